// Inline images and link previews inside message rows, over the stand-in model: what shows
// while loading, after a load and after a failure, and what a click does.

#include "ConversationScreenSupport.h"
#include "WindowTestSupport.h"

#include "conversations/AttachmentImage.h"
#include "services/LinkPreviewPictures.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QWheelEvent>

namespace palomet {
namespace {

using namespace test;

QByteArray png(QColor colour, QSize size = QSize(64, 40))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class AttachmentViewsTest : public ConversationScreenTest
{
protected:
    // One incoming message with an image attachment (inline bytes optional).
    void showImage(const QByteArray &inlineBytes, bool autoLoad = true)
    {
        conversations::Message m = textMessage("m1", "", false);
        auto *media = m.add_messageinfo()->mutable_mediacontent();
        media->set_mimetype("IMAGE/JPEG");
        media->set_mediaid("media-1");
        media->set_mediadata(inlineBytes.constData(), std::size_t(inlineBytes.size()));
        model->conversations->replaceAll({conversationEntry("c1", "Alice")});
        model->messages->replaceAll({m});
        model->select(QStringLiteral("c1"));
        show(QStringLiteral(
                 "ConversationDetailView { appModel: fakeModel; autoLoadImagePreviews: %1 }")
                 .arg(autoLoad ? "true" : "false"));
    }
    bool pictureShown()
    {
        QQuickItem *picture = item("inlinePicture");
        return picture && picture->isVisible();
    }
    QString placeholderText() { return item("inlineImageText")->property("text").toString(); }
    QString writeFile(const QByteArray &bytes)
    {
        const QString path = dir.filePath(QStringLiteral("full-%1.png").arg(++files));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QTemporaryDir dir;
    int files = 0;
};

TEST_F(AttachmentViewsTest, InlineBytesShowAtOnceAndAFailedDownloadKeepsThem)
{
    showImage(png(Qt::red));
    ASSERT_TRUE(waitFor([&] { return pictureShown(); }));
    ASSERT_EQ(model->callsOf(QStringLiteral("attachmentFile")),
              (QList<QStringList>{{QStringLiteral("m1"), QStringLiteral("media:media-1")}}));
    Q_EMIT model->attachmentFileReady(QStringLiteral("m1"), QStringLiteral("media:media-1"),
                                      QString(), QStringLiteral("Not connected"));
    settle();
    EXPECT_TRUE(pictureShown());

    // Loaded: a click opens the file.
    click(item("inlinePicture"));
    EXPECT_EQ(model->callsOf(QStringLiteral("openAttachment")),
              (QList<QStringList>{{QStringLiteral("m1"), QStringLiteral("media:media-1")}}));
}

// While the window is in the background its scene graph gives the drawn picture back, and the
// inline bytes it was drawn from may fall out of their budget as other pictures show. When the
// picture is drawn again (here: its scene graph made anew, in another window) it is read again
// from the message instead of staying blank.
TEST_F(AttachmentViewsTest, APictureWhoseBytesWereLetGoIsReadAgainWhenDrawn)
{
    showImage(png(Qt::red, QSize(320, 200)));
    ASSERT_TRUE(waitFor([&] { return pictureShown(); }));
    Q_EMIT model->attachmentFileReady(QStringLiteral("m1"), QStringLiteral("media:media-1"),
                                      QString(), QStringLiteral("Not connected"));
    QQuickItem *picture = item("inlinePicture");
    const auto redAtPictureIn = [&](QQuickWindow *shown) {
        const QPointF middle =
            picture->mapToScene(QPointF(picture->width() / 2, picture->height() / 2));
        const QImage grabbed = shown->grabWindow();
        const QPoint at = (middle * grabbed.devicePixelRatio()).toPoint();
        return grabbed.valid(at) && grabbed.pixelColor(at) == QColor(Qt::red);
    };
    ASSERT_TRUE(waitFor([&] { return redAtPictureIn(window.get()); }));
    const QUrl source = picture->property("source").toUrl();
    ASSERT_FALSE(ui::InlineImageProvider::heldBytes(source).isEmpty());

    // Other pictures take the whole budget (48 MiB).
    ui::InlineImageProvider::store(QStringLiteral("other pictures"),
                                   QByteArray(48 * 1024 * 1024, 'x'));
    ASSERT_TRUE(ui::InlineImageProvider::heldBytes(source).isEmpty());
    QQuickWindow again;
    again.resize(window->size());
    root->setParentItem(again.contentItem());
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again, test::eventWaitLimitMs));
    EXPECT_TRUE(waitFor([&] { return redAtPictureIn(&again); }, test::eventWaitLimitMs)) << "blank";
    EXPECT_TRUE(picture->isVisible());
    root->setParentItem(window->contentItem());
}

// A very thin picture shows as a strip cut out of it, decoded for that strip: at least as many
// pixels as the strip takes on the screen, so it is not stretched (blurred).
TEST_F(AttachmentViewsTest, AVeryThinPictureIsDrawnSharp)
{
    const struct
    {
        const char *id;
        QSize size;
    } cases[] = {{"m1", QSize(1800, 60)}, {"m2", QSize(60, 1800)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const QByteArray bytes = png(Qt::darkGreen, c.size);
        if (qstrcmp(c.id, "m1") == 0) {
            showImage(bytes);
        } else {
            // Another message in its place: a new bubble with its own picture.
            conversations::Message m = textMessage(c.id, "", false);
            auto *media = m.add_messageinfo()->mutable_mediacontent();
            media->set_mimetype("image/png");
            media->set_mediaid("media-2");
            media->set_mediadata(bytes.constData(), std::size_t(bytes.size()));
            model->messages->replaceAll({m});
        }
        QQuickItem *picture = nullptr;
        ASSERT_TRUE(waitFor([&] {
            QQuickItem *row = item(QStringLiteral("messageRow:") + QString::fromLatin1(c.id));
            picture = row ? findItem(row, QStringLiteral("inlinePicture")) : nullptr;
            return picture && picture->isVisible() && picture->implicitWidth() > 0;
        }));
        const double dpr = picture->window()->effectiveDevicePixelRatio();
        EXPECT_EQ(std::min(picture->width(), picture->height()), 48);
        EXPECT_GE(picture->implicitWidth(),
                  std::min(picture->width() * dpr, double(c.size.width())));
        EXPECT_GE(picture->implicitHeight(),
                  std::min(picture->height() * dpr, double(c.size.height())));
        saveScreenshot(c.size.width() > c.size.height()
                           ? QStringLiteral("inline-image-wide-strip")
                           : QStringLiteral("inline-image-tall-strip"));
    }
}

// A tiny picture shows at its own size, pixel for pixel, never blown up past its pixels, in the
// middle of a frame as large as a tap target, which takes the click.
TEST_F(AttachmentViewsTest, ATinyPictureShowsAtItsOwnSizeOnAFrameAsLargeAsATapTarget)
{
    for (const int side : {24, 8, 1}) {
        SCOPED_TRACE(side);
        // A red square in a blue one: a blown-up or blurred picture shows neither as drawn.
        QImage picture(side, side, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        for (int y = side / 4; y < side - side / 4; ++y) {
            for (int x = side / 4; x < side - side / 4; ++x)
                picture.setPixelColor(x, y, Qt::red);
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        showImage(bytes);
        ASSERT_TRUE(waitFor([&] { return pictureShown(); }));
        QQuickItem *shown = item("inlinePicture");
        QQuickItem *frame = item("inlineImage");
        EXPECT_EQ(shown->width(), side);
        EXPECT_EQ(shown->height(), side);
        EXPECT_GE(frame->width(), 48);
        EXPECT_GE(frame->height(), 48);
        EXPECT_TRUE(item("inlinePictureFrame")->isVisible());
        const QPointF middle = shown->mapToItem(frame, QPointF(side / 2.0, side / 2.0));
        EXPECT_NEAR(middle.x(), frame->width() / 2, 0.5);
        EXPECT_NEAR(middle.y(), frame->height() / 2, 0.5);

        // Drawn as it is, pixel for pixel: as many red and blue pixels on the screen as in the
        // picture, and no blend of them (a blown-up or blurred picture has other counts).
        settle(100);
        const QImage image = window->grabWindow();
        const double dpr = image.devicePixelRatio();
        const auto count = [](const QImage &in, const QRect &area, QRgb colour) {
            int n = 0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x)
                    n += in.pixel(x, y) == colour;
            }
            return n;
        };
        const QRect onScreen =
            QRectF(frame->mapToScene(QPointF(0, 0)) * dpr, frame->size() * dpr).toAlignedRect();
        const double perPixel = dpr * dpr;
        EXPECT_EQ(count(image, onScreen, QColor(Qt::red).rgb()),
                  count(picture, picture.rect(), QColor(Qt::red).rgb()) * perPixel);
        EXPECT_EQ(count(image, onScreen, QColor(Qt::blue).rgb()),
                  count(picture, picture.rect(), QColor(Qt::blue).rgb()) * perPixel);
        // Around it, the frame.
        const QColor beside =
            image.pixelColor((frame->mapToScene(QPointF(4, frame->height() / 2)) * dpr).toPoint());
        EXPECT_NE(beside.rgb(), QColor(Qt::blue).rgb());
        EXPECT_NE(beside.rgb(), QColor(Qt::red).rgb());
        if (side == 24)
            saveScreenshot(QStringLiteral("inline-image-tiny"));

        // The whole frame takes the click: its corner opens the file.
        model->clearCalls();
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          frame->mapToScene(QPointF(3, 3)).toPoint());
        EXPECT_EQ(model->callsOf(QStringLiteral("openAttachment")).size(), 1);
        root.reset();
        window.reset();
    }
}

TEST_F(AttachmentViewsTest, WithoutThePreferenceNothingLoadsUntilAClickAndFailuresShowTheirText)
{
    showImage({}, false);
    EXPECT_FALSE(pictureShown());
    EXPECT_EQ(placeholderText(), QStringLiteral("Loading attachment..."));
    EXPECT_TRUE(model->callsOf(QStringLiteral("attachmentFile")).isEmpty());
    saveScreenshot(QStringLiteral("attachment-not-loaded"));

    click(item("inlineImagePlaceholder"));
    click(item("inlineImagePlaceholder")); // one load at a time
    EXPECT_EQ(model->callsOf(QStringLiteral("attachmentFile")).size(), 1);
    const QString reason = QStringLiteral(
        "Attachment isn't available to download yet. Open Google Messages on your phone and "
        "download it there first, then try again.");
    Q_EMIT model->attachmentFileReady(QStringLiteral("m1"), QStringLiteral("media:media-1"),
                                      QString(), reason);
    settle();
    EXPECT_EQ(placeholderText(), reason);
    EXPECT_EQ(item("inlineImageSymbol")->property("symbol").toString(),
              QStringLiteral("exclamationmark.triangle.fill"));
    saveScreenshot(QStringLiteral("attachment-failed"));

    // A new click tries again; the full file replaces the placeholder.
    click(item("inlineImagePlaceholder"));
    EXPECT_EQ(model->callsOf(QStringLiteral("attachmentFile")).size(), 2);
    Q_EMIT model->attachmentFileReady(QStringLiteral("m1"), QStringLiteral("media:media-1"),
                                      writeFile(png(Qt::blue)), QString());
    ASSERT_TRUE(waitFor([&] { return pictureShown(); }));
    EXPECT_TRUE(model->callsOf(QStringLiteral("openAttachment")).isEmpty());
}

// Bytes Qt cannot show as a picture give the attachment card, never "Loading attachment..." for
// ever; the card opens the file.
TEST_F(AttachmentViewsTest, BytesThatAreNoImageShowTheAttachmentCardWhichOpensTheFile)
{
    showImage({}, true);
    Q_EMIT model->attachmentFileReady(QStringLiteral("m1"), QStringLiteral("media:media-1"),
                                      writeFile("this is not an image"), QString());
    ASSERT_TRUE(waitFor([&] {
        QQuickItem *card = item("attachmentCard");
        return card && card->isVisible();
    }));
    EXPECT_FALSE(pictureShown());
    EXPECT_FALSE(item("inlineImagePlaceholder")->isVisible());
    click(item("attachmentCard"));
    EXPECT_EQ(model->callsOf(QStringLiteral("openAttachment")).size(), 1);
}

class LinkPreviewTest : public ConversationScreenTest
{
protected:
    void showLink(bool autoLoad)
    {
        model->conversations->replaceAll({conversationEntry("c1", "Alice")});
        model->messages->replaceAll({textMessage("m1", "Look: HTTPS://Example.com/page", false)});
        model->select(QStringLiteral("c1"));
        show(QStringLiteral(
                 "ConversationDetailView { appModel: fakeModel; autoLoadLinkPreviews: %1 }")
                 .arg(autoLoad ? "true" : "false"));
    }
    // Link-preview cards still made (shown or set aside for reuse) that hold a preview.
    int cardsHoldingPreviews() const
    {
        const std::function<int(QQuickItem *)> count = [&](QQuickItem *under) {
            int holding = under->objectName() == QLatin1String("linkPreview") &&
                                  !under->property("heldMetadata").isNull()
                              ? 1
                              : 0;
            for (QQuickItem *child : under->childItems())
                holding += count(child);
            return holding;
        };
        return count(window->contentItem());
    }
    const QString url = QStringLiteral("https://example.com/page");
};

TEST_F(LinkPreviewTest, LoadPreviewOnRequestWithOneLoadAtATime)
{
    showLink(false);
    EXPECT_TRUE(model->callsOf(QStringLiteral("linkMetadata")).isEmpty());
    EXPECT_EQ(item("linkPreviewHost")->property("text").toString(), QStringLiteral("example.com"));
    QQuickItem *button = item("loadPreviewButton");
    ASSERT_TRUE(button && button->isVisible());
    click(button);
    click(button);
    EXPECT_EQ(model->callsOf(QStringLiteral("linkMetadata")).size(), 1);
    EXPECT_EQ(model->callsOf(QStringLiteral("linkMetadata")).first().first(), url);
    EXPECT_TRUE(item("linkPreviewSpinner")->isVisible());

    // Nothing found: the card and its button stay.
    EXPECT_EQ(model->answerLinkMetadataUnavailable(url), 1);
    settle();
    EXPECT_FALSE(item("linkPreviewSpinner")->isVisible());
    EXPECT_TRUE(item("loadPreviewButton")->isVisible());

    click(item("loadPreviewButton"));
    EXPECT_EQ(model->answerLinkMetadata(url, {{QStringLiteral("title"), QStringLiteral("A page")}}),
              1);
    settle();
    EXPECT_TRUE(item("linkPreviewRich")->isVisible());
    EXPECT_EQ(item("linkPreviewTitle")->property("text").toString(), QStringLiteral("A page"));
}

TEST_F(LinkPreviewTest, ComingBackToAConversationShowsItsPreviewAtOnceAndALoadShowsProgress)
{
    model->conversations->replaceAll({conversationEntry("c1", "Alice"),
                                      conversationEntry("c2", "Bob"),
                                      conversationEntry("c3", "Carol")});
    const auto open = [&](const char *id, const std::vector<conversations::Message> &messages) {
        model->messages->replaceAll(messages);
        model->select(QString::fromLatin1(id));
        settle(100);
        // (However slow the machine: the list shows the conversation's rows.)
        EXPECT_TRUE(waitFor([&] {
            QQuickItem *list = item("messageList");
            return list && list->property("count").toInt() == int(messages.size());
        }));
    };
    const auto linkMessage = [](const char *id, const char *text) {
        return textMessage(id, text, false);
    };
    const QString other = QStringLiteral("https://example.com/other");
    // Rows are recycled: one set aside may still hold a preview, so only the rows of the shown
    // messages count.
    const std::function<QQuickItem *(QQuickItem *, const QString &)> find =
        [&](QQuickItem *under, const QString &name) -> QQuickItem * {
        for (QQuickItem *child : under->childItems()) {
            if (!child->isVisible())
                continue;
            if (child->objectName() == name)
                return child;
            if (QQuickItem *found = find(child, name))
                return found;
        }
        return nullptr;
    };
    const auto shown = [&](const char *name) -> QQuickItem * {
        QQuickItem *list = item("messageList");
        for (int i = 0; list && i < list->property("count").toInt(); ++i) {
            QQuickItem *row = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row),
                                      Q_ARG(int, i));
            if (QQuickItem *found = row ? find(row, QString::fromLatin1(name)) : nullptr)
                return found;
        }
        return nullptr;
    };
    showLink(true);

    // A load shows a spinner one can see, in the card's title row.
    QQuickItem *spinner = shown("linkPreviewSpinner");
    ASSERT_TRUE(spinner);
    auto *wheel = spinner->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(wheel);
    EXPECT_GE(wheel->width(), 14);
    EXPECT_GE(wheel->height(), 14);
    const QRectF cardBounds = shown("linkPreview")
                                  ->mapRectToScene(QRectF(0, 0, shown("linkPreview")->width(),
                                                          shown("linkPreview")->height()));
    EXPECT_TRUE(cardBounds.contains(spinner->mapRectToScene(QRectF(0, 0, 18, 18))));

    // The preview arrives; the model keeps it.
    QImage picture(QSize(640, 260), QImage::Format_RGB32);
    picture.fill(QColor(70, 130, 200));
    QByteArray pictureBytes;
    QBuffer buffer(&pictureBytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    QImage icon(QSize(256, 256), QImage::Format_RGB32);
    icon.fill(QColor(200, 60, 60));
    QByteArray iconBytes;
    QBuffer iconBuffer(&iconBytes);
    iconBuffer.open(QIODevice::WriteOnly);
    icon.save(&iconBuffer, "PNG");
    // As the model gives them: addresses of the bytes it holds.
    const QVariantMap preview{
        {QStringLiteral("title"), QStringLiteral("A page")},
        {QStringLiteral("host"), QStringLiteral("example.com")},
        {QStringLiteral("imageSource"),
         LinkPreviewPictures::hold(QStringLiteral("page-image"), pictureBytes)},
        {QStringLiteral("iconSource"),
         LinkPreviewPictures::hold(QStringLiteral("page-icon"), iconBytes)}};
    model->knownPreviews.insert(url, preview);
    EXPECT_EQ(model->answerLinkMetadata(url, preview), 1);
    const auto richShown = [&] {
        QQuickItem *image = shown("linkPreviewImage");
        QQuickItem *siteIcon = shown("linkPreviewIcon");
        QQuickItem *card = shown("linkPreview");
        // The card's own height follows its layout one polish later than the picture's.
        return shown("linkPreviewRich") && image && image->height() > 100 && siteIcon &&
               siteIcon->property("status").toInt() == 1 && card &&
               card->height() > image->height();
    };
    ASSERT_TRUE(waitFor(richShown));
    // The icon in the title row at its size, decoded no larger than twice that.
    QQuickItem *siteIcon = shown("linkPreviewIcon");
    EXPECT_EQ(siteIcon->size(), QSizeF(20, 20));
    EXPECT_LE(siteIcon->implicitWidth(), 40);
    EXPECT_TRUE(
        siteIcon->mapRectToScene(QRectF(0, 0, 20, 20))
            .intersected(shown("linkPreviewTitle")
                             ->mapRectToScene(QRectF(0, 0, shown("linkPreviewTitle")->width(),
                                                     shown("linkPreviewTitle")->height())))
            .isEmpty());
    // The picture across the card, decoded at the card's width, not the page's.
    EXPECT_LT(shown("linkPreviewImage")->implicitWidth(), 640);
    const QSizeF loadedSize = shown("linkPreview")->size();

    // Away and back: the same card at once, at its full size, with nothing loading. (Rows are
    // recycled on the way: the link's row comes back in one that showed a plain text.)
    open("c2", {textMessage("m9", "Nothing to preview", false)});
    EXPECT_EQ(shown("linkPreview"), nullptr);
    // Each preview given to a card is handed back once the card shows another or goes, and
    // the rows the list kept aside for reuse go with the conversation that was left: no card
    // holds its preview, and the model holds the pictures of none.
    EXPECT_GT(model->previewsGiven, 0);
    EXPECT_EQ(cardsHoldingPreviews(), 0);
    EXPECT_EQ(model->previewsGiven, model->previewsHandedBack);
    open("c3", {textMessage("m10", "Nor here", false)});
    model->clearCalls();
    open("c1", {textMessage("m0", "Saturday 9am at the gym", false),
                textMessage("m0b", "I'll bring the rope", false),
                linkMessage("m1", "Look: HTTPS://Example.com/page")});
    ASSERT_TRUE(waitFor(richShown));
    EXPECT_EQ(model->previewsGiven - model->previewsHandedBack, cardsHoldingPreviews());
    // (Its layout settles a polish or two after the picture: a slow machine shows that.)
    EXPECT_TRUE(waitFor([&] { return shown("linkPreview")->size() == loadedSize; }))
        << shown("linkPreview")->width() << "x" << shown("linkPreview")->height();
    EXPECT_EQ(shown("linkPreviewSpinner"), nullptr);
    EXPECT_EQ(shown("linkPreviewTitle")->property("text").toString(), QStringLiteral("A page"));

    // A load still running when the user comes back shows its spinner and ends in the card.
    open("c2", {linkMessage("m8", "And https://example.com/other")});
    open("c1", {linkMessage("m1", "Look: HTTPS://Example.com/page")});
    open("c2", {linkMessage("m8", "And https://example.com/other")});
    EXPECT_NE(shown("linkPreviewSpinner"), nullptr);
    EXPECT_EQ(model->answerLinkMetadataUnavailable(other), 1);
    ASSERT_TRUE(waitFor([&] {
        return shown("linkPreviewSpinner") == nullptr && shown("linkPreviewCard") != nullptr;
    }));
    EXPECT_EQ(shown("linkPreviewHost")->property("text").toString(), QStringLiteral("example.com"));
}

TEST_F(LinkPreviewTest, OnlyRowsOnScreenWaitForTheirPreviews)
{
    MessageList many;
    for (int i = 0; i < 60; ++i)
        many.push_back(textMessage("m" + std::to_string(i),
                                   "Post " + std::to_string(i) + ": https://site" +
                                       std::to_string(i % 5) + ".example/" + std::to_string(i),
                                   i % 2 == 0, 1'700'000'000'000'000 + i));
    model->conversations->replaceAll({conversationEntry("c1", "Alice")});
    model->messages->replaceAll(many);
    model->select(QStringLiteral("c1"));
    show(QStringLiteral("ConversationDetailView { appModel: fakeModel }"), QSize(720, 640));
    settle(100);
    QQuickItem *list = item("messageList");
    ASSERT_TRUE(list);
    const double reach = list->property("cacheBuffer").toDouble();

    // The addresses of the rows the list holds now, the ones it made ahead within its cache
    // margin included; a row set aside for reuse is not among them.
    const auto liveRows = [&]() {
        QSet<QString> urls;
        for (int i = 0; i < list->property("count").toInt(); ++i) {
            QQuickItem *row = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row),
                                      Q_ARG(int, i));
            if (!row || !row->isVisible())
                continue;
            const QRectF bounds =
                row->mapRectToItem(list, QRectF(0, 0, row->width(), row->height()));
            EXPECT_TRUE(bounds.bottom() >= -reach - 1 && bounds.top() <= list->height() + reach + 1)
                << "row " << i << " is held far off screen";
            urls.insert(row->property("firstWebURL").toString());
        }
        return urls;
    };
    const auto waiting = [&]() {
        const QList<QString> open = model->openLinkRequests.values();
        return QSet<QString>(open.begin(), open.end());
    };
    EXPECT_FALSE(waiting().isEmpty());
    EXPECT_EQ(waiting(), liveRows());

    // Scrolled from the newest to the oldest with the wheel: each step leaves only the rows now
    // held waiting.
    ulong wheelTime = 1000;
    int steps = 0;
    while (!list->property("atYBeginning").toBool() && steps++ < 300) {
        const QPointF at = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
        QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, 360), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        wheelTime += 400;
        wheel.setTimestamp(wheelTime);
        QGuiApplication::sendEvent(window.get(), &wheel);
        waitFor([&] { return !list->property("moving").toBool(); });
        settle(10);
        const QSet<QString> held = liveRows();
        const QSet<QString> open = waiting();
        EXPECT_TRUE(held.contains(open))
            << "a row that left still waits, step " << steps << ": "
            << QStringList(QSet<QString>(open).subtract(held).values()).join(u' ').toStdString()
            << " held " << QStringList(held.values()).join(u' ').toStdString();
        EXPECT_EQ(open.size(), model->openLinkRequests.size()) << "one request per row";
    }
    ASSERT_TRUE(list->property("atYBeginning").toBool());
    EXPECT_GT(model->callsOf(QStringLiteral("withdrawLinkMetadata")).size(), 30);
    EXPECT_TRUE(waiting().contains(QStringLiteral("https://site0.example/0")));

    // Answered requests are done: nothing is left to withdraw for them.
    for (const QString &url : waiting())
        EXPECT_EQ(model->answerLinkMetadataUnavailable(url), 1);
    settle();
    const qsizetype withdrawn = model->callsOf(QStringLiteral("withdrawLinkMetadata")).size();
    model->messages->replaceAll({textMessage("n1", "No address", false)});
    settle(100);
    EXPECT_EQ(model->callsOf(QStringLiteral("withdrawLinkMetadata")).size(), withdrawn);
}

TEST_F(LinkPreviewTest, WithoutLinkPreviewsTheTextStillLinksButNoCardShows)
{
    model->conversations->replaceAll({conversationEntry("c1", "Alice")});
    model->messages->replaceAll({textMessage("m1", "mail me: a@b.com or ftp://x.org", false),
                                 textMessage("m2", "https://example.com", true)});
    model->select(QStringLiteral("c1"));
    show(QStringLiteral(
        "ConversationDetailView { appModel: fakeModel; linkPreviewsEnabled: false }"));
    EXPECT_EQ(item("linkPreview"), nullptr);
    EXPECT_TRUE(model->callsOf(QStringLiteral("linkMetadata")).isEmpty());
    // Mail addresses and other schemes stay plain text.
    const QString plain =
        findItem(item("messageRow:m1"), QStringLiteral("messageText"))->property("text").toString();
    EXPECT_EQ(plain, QStringLiteral("mail me: a@b.com or ftp://x.org"));
    const QString linked =
        findItem(item("messageRow:m2"), QStringLiteral("messageText"))->property("text").toString();
    EXPECT_TRUE(linked.contains(QStringLiteral("<a href=\"https://example.com\"")))
        << linked.toStdString();
}

} // namespace
} // namespace palomet
