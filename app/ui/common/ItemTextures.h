#pragma once

class QImage;
class QQuickWindow;
class QSGTexture;

namespace palomet::ui {

// The textures that Palomet's own items (rounded pictures, bubbles) hand to the scene graph, made
// here so that they can be counted. In the programs that show Qt Quick's images and icons, the
// leak check leaves every texture out of its count (Qt's software scene graph loses those items'
// textures at the end: tests/support/sanitizer/lsan-image-items.supp), so a texture that one of our
// nodes forgot to delete would go unseen there; the count lets the tests see each go with its item.
//
// `window->createTextureFromImage(image)`, counted until the texture is deleted.
QSGTexture *createItemTexture(QQuickWindow *window, const QImage &image);

// How many textures made by createItemTexture() live now (on any window).
int liveItemTextures();

} // namespace palomet::ui
