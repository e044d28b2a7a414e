// The textures of Palomet's own items live as long as their items: in the window programs the leak
// check cannot see a texture lost at the end (tests/support/sanitizer/lsan-image-items.supp), and
// one kept after its item went would pile up with every picture scrolled past.

#include "common/ItemTextures.h"
#include "conversations/MessageBubbleShape.h"
#include "conversations/RoundedImage.h"

#include "../support/WaitLimits.h"

#include <QBuffer>
#include <QImage>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace palomet::ui {
namespace {

QUrl pictureAddress()
{
    QImage picture(60, 40, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
}

struct MadeByQml : RoundedImage
{
    using RoundedImage::classBegin;
    using RoundedImage::componentComplete;
};

bool liveTexturesBecome(int count)
{
    return QTest::qWaitFor([count] { return liveItemTextures() == count; }, test::eventWaitLimitMs);
}

TEST(ItemTexturesTest, EachTextureGoesWithItsItemAndTheRestWithTheWindow)
{
    const int before = liveItemTextures();
    auto window = std::make_unique<QQuickWindow>();
    window->resize(400, 200);
    std::vector<MadeByQml *> pictures;
    for (int i = 0; i < 3; ++i) {
        auto *picture = new MadeByQml;
        picture->classBegin();
        picture->setParent(window->contentItem());
        picture->setParentItem(window->contentItem());
        picture->setPosition(QPointF(10 + 110 * i, 10));
        picture->setSize(QSizeF(100, 70));
        picture->setTopRadius(12);
        picture->setSource(pictureAddress());
        picture->componentComplete();
        pictures.push_back(picture);
    }
    std::vector<MessageBubbleShape *> bubbles;
    for (int i = 0; i < 2; ++i) {
        auto *bubble = new MessageBubbleShape(window->contentItem());
        bubble->setPosition(QPointF(10 + 160 * i, 100));
        bubble->setSize(QSizeF(150, 60));
        bubble->setIsOutgoing(i == 0);
        bubble->setFillColor(Qt::blue);
        bubbles.push_back(bubble);
    }
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The software scene graph's nine-patch node (the tests' offscreen platform) copies the
    // bubble's picture and deletes the texture at once; the others keep it in the node.
    const int perBubble =
        window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software ? 0 : 1;
    ASSERT_TRUE(liveTexturesBecome(before + 3 + 2 * perBubble)) << liveItemTextures() - before;

    // An item's node goes at the frame after the item, and the node takes its texture along.
    delete pictures[1];
    EXPECT_TRUE(liveTexturesBecome(before + 2 + 2 * perBubble)) << liveItemTextures() - before;
    delete bubbles[0];
    EXPECT_TRUE(liveTexturesBecome(before + 2 + perBubble)) << liveItemTextures() - before;

    // The window's nodes go with it.
    window.reset();
    EXPECT_EQ(liveItemTextures(), before);
}

} // namespace
} // namespace palomet::ui
