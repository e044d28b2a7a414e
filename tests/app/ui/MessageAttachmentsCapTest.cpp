// A message with thousands of attachments, as the reader sees it: the first hundred in the
// bubble and a line that counts the rest, inside the bubble under the last one shown.

#include "ConversationScreenSupport.h"
#include "WindowTestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QLocale>

namespace palomet {
namespace {

using namespace test;

QRectF sceneRectOf(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

QByteArray smallPng(int i)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 47) % 360, 180, 210));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class MessageAttachmentsCapTest : public ConversationScreenTest
{
};

TEST_F(MessageAttachmentsCapTest, TheFirstHundredShowAndALineCountsTheRest)
{
    conversations::Message many = textMessage("many", "", false);
    for (int i = 0; i < 2000; ++i) {
        auto *media = many.add_messageinfo()->mutable_mediacontent();
        media->set_mediaid("picture-" + std::to_string(i));
        media->set_mimetype("image/png");
        const QByteArray png = smallPng(i);
        media->set_mediadata(png.constData(), std::size_t(png.size()));
    }
    conversations::Message few = textMessage("few", "", true);
    for (int i = 0; i < 3; ++i) {
        auto *media = few.add_messageinfo()->mutable_mediacontent();
        media->set_mediaid("file-" + std::to_string(i));
        media->set_medianame("notes-" + std::to_string(i) + ".pdf");
        media->set_mimetype("application/pdf");
        media->set_size(2048);
    }
    model->conversations->replaceAll({conversationEntry("c1", "Alice")});
    model->messages->replaceAll({many, few});
    model->select(QStringLiteral("c1"));
    show(QStringLiteral("ConversationDetailView { appModel: fakeModel }"), QSize(720, 640));
    settle(100);

    // The few: all of them, no line.
    QQuickItem *fewRow = nullptr;
    ASSERT_TRUE(waitFor([&] { return (fewRow = item(QStringLiteral("messageRow:few"))); }));
    QQuickItem *fewLine = findItem(fewRow, QStringLiteral("moreAttachments"));
    ASSERT_NE(fewLine, nullptr);
    EXPECT_FALSE(fewLine->isVisible());

    // The many, just above: the end of its bubble, where its line is, is in view.
    QQuickItem *row = nullptr;
    QQuickItem *line = nullptr;
    ASSERT_TRUE(waitFor([&] {
        row = item(QStringLiteral("messageRow:many"));
        line = row ? findItem(row, QStringLiteral("moreAttachments")) : nullptr;
        return line && line->isVisible() && line->height() > 0;
    }));
    settle(100);
    EXPECT_EQ(line->property("text").toString(),
              QStringLiteral("and %1 more").arg(QLocale().toString(1900)));
    // One delegate per shown attachment, not per attachment of the message. All but the first
    // few are made over the frames after the row's own.
    QQuickItem *column = line->parentItem();
    int attachments = 0;
    qreal lowest = 0;
    const auto countShown = [&] {
        attachments = 0;
        lowest = 0;
        for (QQuickItem *child : column->childItems()) {
            if (child == line || !child->isVisible() || child->height() <= 0)
                continue;
            ++attachments;
            lowest = std::max(lowest, sceneRectOf(child).bottom());
        }
        return attachments >= 100;
    };
    EXPECT_TRUE(waitFor(countShown));
    settle(100);
    countShown();
    EXPECT_EQ(attachments, 100);
    const QRectF bubble = sceneRectOf(findItem(row, QStringLiteral("bubble")));
    const QRectF drawn = sceneRectOf(line);
    EXPECT_TRUE(bubble.contains(drawn)) << "line " << drawn.y() << "+" << drawn.height()
                                        << " bubble " << bubble.y() << "+" << bubble.height();
    EXPECT_GE(drawn.top(), lowest) << "the line sits under the last attachment shown";
    EXPECT_TRUE(sceneRectOf(item(QStringLiteral("messageList"))).contains(drawn));
    saveScreenshot(QStringLiteral("conversation-attachments-cap"));
}

} // namespace
} // namespace palomet
