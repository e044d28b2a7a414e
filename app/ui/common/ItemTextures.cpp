#include "ItemTextures.h"

#include <QImage>
#include <QQuickWindow>
#include <QSGTexture>

#include <atomic>

namespace palomet::ui {

namespace {

// Textures are made and deleted on the window's render thread, one per window under the threaded
// render loop.
std::atomic<int> live{0};

} // namespace

QSGTexture *createItemTexture(QQuickWindow *window, const QImage &image)
{
    QSGTexture *texture = window->createTextureFromImage(image);
    if (!texture)
        return nullptr;
    live.fetch_add(1, std::memory_order_relaxed);
    // A direct connection without a context: it runs in the texture's destructor, on whichever
    // thread deletes it.
    QObject::connect(texture, &QObject::destroyed,
                     [] { live.fetch_sub(1, std::memory_order_relaxed); });
    return texture;
}

int liveItemTextures()
{
    return live.load(std::memory_order_relaxed);
}

} // namespace palomet::ui
