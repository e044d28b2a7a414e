// Reading a conversation as a person does, over the stand-in model: scrolling back through
// history with the wheel while older pages arrive, resizing the window, clicking bubbles and
// their text, pictures of every shape in both directions, and a message of a megabyte.

#include "ConversationScreenSupport.h"
#include "WindowTestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QWheelEvent>

namespace palomet {
namespace {

using namespace test;

MessageList numberedMessages(int from, int to)
{
    MessageList list;
    for (int i = from; i < to; ++i) {
        list.push_back(textMessage("m" + std::to_string(i),
                                   "Message " + std::to_string(i) +
                                       (i % 4 == 0 ? ", a longer one that wraps onto a second line "
                                                     "in a bubble of ordinary width"
                                                   : ""),
                                   i % 3 == 0, 1'700'000'000'000'000 + i * 1000));
    }
    return list;
}

QByteArray pngOf(QSize size, QColor colour, const char *format = "PNG")
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

conversations::Message pictureMessage(const std::string &id, bool fromMe, const QByteArray &png)
{
    conversations::Message m = textMessage(id, "", fromMe);
    auto *media = m.add_messageinfo()->mutable_mediacontent();
    media->set_mimetype("image/png");
    media->set_mediaid("media-" + id);
    media->set_medianame(id + ".png");
    media->set_mediadata(png.constData(), std::size_t(png.size()));
    return m;
}

QRectF sceneRect(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

class ConversationReadingTest : public ConversationScreenTest
{
protected:
    void showWith(MessageList messages, QSize size = QSize(720, 640),
                  const QString &properties = QString())
    {
        model->conversations->replaceAll({conversationEntry("c1", "Alice")});
        model->messages->replaceAll(std::move(messages));
        model->select(QStringLiteral("c1"));
        show(QStringLiteral("ConversationDetailView { appModel: fakeModel; %1 }").arg(properties),
             size);
        settle(100);
    }
    QQuickItem *list() { return item("messageList"); }
    ulong wheelTime = 1000;
    bool listMoving() { return list()->property("moving").toBool(); }
    // One notch of the mouse wheel over the list; positive towards older messages.
    void wheel(int notches)
    {
        const QPointF at = list()->mapToScene(QPointF(list()->width() / 2, list()->height() / 2));
        QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // The list reads the wheel's speed from the events' times, as a real wheel gives them.
        wheelTime += 400;
        event.setTimestamp(wheelTime);
        QGuiApplication::sendEvent(window.get(), &event);
        settle(20);
        waitFor([&] { return !listMoving(); });
    }
    // The message rows drawn inside the list's visible area, top to bottom.
    QList<QQuickItem *> rowsOnScreen()
    {
        const QRectF visible = sceneRect(list());
        QList<QQuickItem *> rows;
        auto *content = list()->property("contentItem").value<QQuickItem *>();
        for (QQuickItem *row : content->childItems()) {
            // A row set aside for reuse keeps the place of what it showed last, undrawn.
            if (row->isVisible() && row->objectName().startsWith(QStringLiteral("messageRow:")) &&
                !isSetAsideByItsView(row) && visible.contains(sceneRect(row)))
                rows.append(row);
        }
        std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) {
            return sceneRect(a).top() < sceneRect(b).top();
        });
        return rows;
    }
    bool newestOnScreen(const QString &id)
    {
        const QList<QQuickItem *> rows = rowsOnScreen();
        return !rows.isEmpty() && rows.last()->objectName() == QStringLiteral("messageRow:") + id;
    }
    bool rowDetails(const char *id)
    {
        return item(QString::fromLatin1(id))->property("isShowingDetails").toBool();
    }
};

// The history from the keyboard: PageUp and PageDown move it a screen (a line of it kept), the
// arrows a little, Home to the oldest message loaded (the older page then loads, as with the
// wheel) and End back to the newest, which new messages then follow. The composer passes on
// PageUp and PageDown, and Home and End while its draft is empty; with a draft they move in it.
TEST_F(ConversationReadingTest, PageKeysHomeAndEndReadThroughTheHistory)
{
    model->hasOlderMessages = true;
    MessageList messages = numberedMessages(100, 160);
    showWith(messages);
    ASSERT_TRUE(newestOnScreen(QStringLiteral("m159")));
    const auto contentY = [&] { return list()->property("contentY").toDouble(); };
    const double height = list()->height();
    const double atNewest = contentY();

    list()->forceActiveFocus(Qt::TabFocusReason);
    const QString topRow = rowsOnScreen().first()->objectName();
    pressKey(Qt::Key_PageUp);
    EXPECT_NEAR(atNewest - contentY(), height - 40, 1);
    EXPECT_FALSE(newestOnScreen(QStringLiteral("m159")));
    // What was at the top is now at the bottom of the screen: nothing is skipped.
    QQuickItem *wasAtTop = item(topRow);
    ASSERT_NE(wasAtTop, nullptr);
    EXPECT_GT(sceneRect(wasAtTop).bottom(), sceneRect(list()).top() + height - 80);
    pressKey(Qt::Key_PageDown);
    EXPECT_NEAR(contentY(), atNewest, 1);
    EXPECT_TRUE(newestOnScreen(QStringLiteral("m159")));
    pressKey(Qt::Key_PageDown); // at the end already: nothing moves past it
    EXPECT_NEAR(contentY(), atNewest, 1);
    pressKey(Qt::Key_Up);
    EXPECT_NEAR(atNewest - contentY(), 48, 1);
    pressKey(Qt::Key_Down);
    EXPECT_NEAR(contentY(), atNewest, 1);
    EXPECT_TRUE(model->callsOf(QStringLiteral("loadOlderMessages")).isEmpty());

    // Home: the oldest message loaded, and the page before it on its way.
    pressKey(Qt::Key_Home);
    EXPECT_TRUE(waitFor(
        [&] { return rowsOnScreen().value(0) == item(QStringLiteral("messageRow:m100")); }));
    EXPECT_EQ(model->callsOf(QStringLiteral("loadOlderMessages")).size(), 1);
    // End: the newest, which a new message then keeps following.
    pressKey(Qt::Key_End);
    EXPECT_TRUE(newestOnScreen(QStringLiteral("m159")));
    messages.push_back(textMessage("m160", "One more", false, 1'700'000'000'000'000 + 160'000));
    model->messages->replaceAll(messages);
    EXPECT_TRUE(waitFor([&] { return newestOnScreen(QStringLiteral("m160")); }));
    EXPECT_TRUE(list()->hasActiveFocus());
    settle(400); // the glide to it
    saveScreenshot(QStringLiteral("history-keys"));

    // From the composer, empty.
    QQuickItem *field = item(QStringLiteral("composerField"));
    click(field);
    ASSERT_TRUE(field->hasActiveFocus());
    double before = contentY();
    pressKey(Qt::Key_PageUp);
    EXPECT_NEAR(before - contentY(), height - 40, 1);
    pressKey(Qt::Key_End);
    EXPECT_TRUE(newestOnScreen(QStringLiteral("m160")));
    pressKey(Qt::Key_Home);
    EXPECT_EQ(rowsOnScreen().value(0), item(QStringLiteral("messageRow:m100")));
    pressKey(Qt::Key_End);
    EXPECT_TRUE(newestOnScreen(QStringLiteral("m160")));
    EXPECT_TRUE(field->hasActiveFocus());

    // With a draft, Home and End are the draft's; PageUp still scrolls.
    typeText(QStringLiteral("draft"));
    before = contentY();
    pressKey(Qt::Key_Home);
    EXPECT_EQ(field->property("cursorPosition").toInt(), 0);
    pressKey(Qt::Key_End);
    EXPECT_EQ(field->property("cursorPosition").toInt(), 5);
    EXPECT_EQ(contentY(), before);
    pressKey(Qt::Key_PageUp);
    EXPECT_NEAR(before - contentY(), height - 40, 1);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("draft"));
}

TEST_F(ConversationReadingTest, ReadingBackKeepsItsPlaceAndOnlyNewMessagesAtTheEndScroll)
{
    model->hasOlderMessages = true;
    MessageList messages = numberedMessages(100, 140);
    showWith(messages);
    ASSERT_TRUE(newestOnScreen(QStringLiteral("m139")));

    // The reader scrolls up with the wheel until the older row comes into view and loads.
    for (int i = 0; i < 60 && model->callsOf(QStringLiteral("loadOlderMessages")).isEmpty(); ++i)
        wheel(3);
    ASSERT_EQ(model->callsOf(QStringLiteral("loadOlderMessages")).size(), 1)
        << "contentY " << list()->property("contentY").toDouble() << " originY "
        << list()->property("originY").toDouble();
    const QList<QQuickItem *> before = rowsOnScreen();
    ASSERT_FALSE(before.isEmpty());
    const QString readID = before.first()->objectName();
    const double readY = sceneRect(before.first()).top();

    // The older page arrives above: the message being read stays where it was.
    MessageList withOlder = numberedMessages(70, 100);
    withOlder.insert(withOlder.end(), messages.begin(), messages.end());
    model->messages->replaceAll(withOlder);
    settle(300);
    QQuickItem *read = item(readID);
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(rowsOnScreen().contains(read)) << readID.toStdString() << " left the screen";
    // Within a line: a wheel's flick may still end its last few points as the page lands.
    EXPECT_NEAR(sceneRect(read).top(), readY, 30);
    saveScreenshot(QStringLiteral("conversation-older-page-kept-place"));

    // Someone else's message at the end does not pull a reader who is reading back.
    withOlder.push_back(textMessage("m140", "New from Alice", false, 1'700'000'000'200'000));
    model->messages->replaceAll(withOlder);
    settle(300);
    EXPECT_NEAR(sceneRect(item(readID)).top(), readY, 30);

    // The user's own message goes to the bottom.
    withOlder.push_back(textMessage("m141", "Mine", true, 1'700'000'000'300'000));
    model->messages->replaceAll(withOlder);
    ASSERT_TRUE(waitFor([&] { return newestOnScreen(QStringLiteral("m141")); }));

    // At the bottom, someone else's new message scrolls into view too.
    settle(300);
    withOlder.push_back(textMessage("m142", "Another from Alice", false, 1'700'000'000'400'000));
    model->messages->replaceAll(withOlder);
    ASSERT_TRUE(waitFor([&] { return newestOnScreen(QStringLiteral("m142")); }));
}

TEST_F(ConversationReadingTest, TheNewestMessageStaysInViewAboveTheComposerThroughResizes)
{
    MessageList messages = numberedMessages(0, 30);
    messages.push_back(textMessage("last", "The last one, sent", true, 1'700'000'001'000'000));
    showWith(messages, QSize(1400, 1000));
    EXPECT_EQ(item("composerCapsule")->property("color").value<QColor>().alpha(), 255)
        << "the composer's field is opaque";

    // Down to the window's minimum and back, through sizes in between.
    for (const QSize size :
         {QSize(1100, 800), QSize(740, 560), QSize(700, 520), QSize(1600, 1000), QSize(700, 520)}) {
        window->resize(size);
        root->setSize(QSizeF(size));
        settle(150);
        const QRectF composer = sceneRect(item("composerBar"));
        const QRectF listRect = sceneRect(list());
        EXPECT_LE(listRect.bottom(), composer.top() + 0.5) << "the list ends above the composer";
        ASSERT_TRUE(newestOnScreen(QStringLiteral("last"))) << size.width() << "x" << size.height();
        // The status line under it ("Delivered") is on screen too, above the composer.
        QQuickItem *status = findItem(item("messageRow:last"), QStringLiteral("statusLine"));
        ASSERT_TRUE(status && status->isVisible());
        EXPECT_LE(sceneRect(status).bottom(), composer.top());
        for (QQuickItem *row : rowsOnScreen())
            EXPECT_FALSE(sceneRect(row).intersects(composer)) << row->objectName().toStdString();
    }
    saveScreenshot(QStringLiteral("conversation-after-resizes"));
}

// Collects Qt's warnings while it lives.
class WarningLog
{
public:
    WarningLog() : m_previous(qInstallMessageHandler(&WarningLog::handle)) { s_current = this; }
    ~WarningLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (s_current && type == QtWarningMsg)
            s_current->lines.append(text);
        if (s_current && s_current->m_previous)
            s_current->m_previous(type, context, text);
    }
    QtMessageHandler m_previous;
    static inline WarningLog *s_current = nullptr;
};

TEST_F(ConversationReadingTest, AClickAnywhereOnABubbleTogglesItsTimeAndADragSelects)
{
    WarningLog warnings;
    conversations::Message photo = pictureMessage("pic", false, pngOf(QSize(64, 48), Qt::red));
    // Not loaded by itself: the picture waits for a click.
    showWith({textMessage("m1", "Are we still on for lunch tomorrow at the usual place?", false),
              textMessage("m2", "Yes, see you there", true), photo},
             QSize(720, 640), QStringLiteral("autoLoadImagePreviews: false"));

    // A click on the text itself (which turns selectable under the pointer).
    QQuickItem *text = findItem(item("messageRow:m1"), QStringLiteral("messageText"));
    QQuickItem *selectable =
        findItem(item("messageRow:m1"), QStringLiteral("selectableMessageText"));
    // Where the text is now: a time line shown or hidden moves the row.
    const auto textPoint = [&](double x) {
        return text->mapToScene(QPointF(x, text->height() / 2)).toPoint();
    };
    QPoint onText = textPoint(20);
    QTest::mouseMove(window.get(), onText);
    ASSERT_TRUE(waitFor([&] { return selectable->property("item").value<QObject *>(); }));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, onText);
    settle(50);
    EXPECT_TRUE(rowDetails("messageRow:m1"));
    QQuickItem *time = findItem(item("messageRow:m1"), QStringLiteral("timeLine"));
    EXPECT_TRUE(time && time->isVisible());
    // Apart enough not to be a double click (which selects a word).
    const int apart = QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100;
    onText = textPoint(20);
    QTest::mouseMove(window.get(), onText);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, onText, apart);
    settle(50);
    EXPECT_FALSE(rowDetails("messageRow:m1"));

    // The bubble's padding, and an outgoing bubble's text, the same.
    click(findItem(item("messageRow:m2"), QStringLiteral("bubble")));
    EXPECT_TRUE(rowDetails("messageRow:m2"));

    // A drag over the text selects it and shows no time.
    onText = textPoint(20);
    QTest::mouseMove(window.get(), onText);
    settle(20);
    const QPoint dragEnd = textPoint(text->width() - 10);
    QTest::mousePress(window.get(), Qt::LeftButton, {}, onText, apart);
    for (int step = 1; step <= 5; ++step)
        QTest::mouseMove(window.get(), onText + (dragEnd - onText) * step / 5);
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, dragEnd);
    settle(50);
    auto *editor = selectable->property("item").value<QObject *>();
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->property("selectedText").toString().isEmpty());
    EXPECT_FALSE(rowDetails("messageRow:m1"));

    // A click that loads the picture only loads it.
    click(item("inlineImagePlaceholder"));
    EXPECT_EQ(model->callsOf(QStringLiteral("attachmentFile")).size(), 1);
    EXPECT_FALSE(rowDetails("messageRow:pic"));

    for (const QString &line : warnings.lines)
        EXPECT_FALSE(line.contains(QStringLiteral("Binding loop"))) << line.toStdString();
}

TEST_F(ConversationReadingTest, PicturesOfEveryShapeSitInsideTheirBubbleWithRoundedCorners)
{
    const QSize shapes[] = {{300, 400}, {400, 400}, {400, 300},
                            {20, 2000}, {2000, 20}, {900, 1600}};
    MessageList messages;
    int n = 0;
    for (const QSize shape : shapes) {
        for (const bool fromMe : {true, false})
            messages.push_back(pictureMessage("p" + std::to_string(n++), fromMe,
                                              pngOf(shape, QColor(220, 30, 30))));
    }
    showWith(messages, QSize(760, 700));
    for (int row = 0; row < n; ++row) {
        const QString id = QStringLiteral("messageRow:p%1").arg(row);
        // As a reader who scrolled there: the view no longer follows the newest message.
        root->setProperty("followsNewest", false);
        // Positioned again on every look, until the pictures around it have their sizes and
        // this one is drawn: one that shows late moves this row, and the list's edge would cut
        // its corners square. The pictures are decoded off the window's thread, so how late
        // depends on the machine: the wait is for the row to sit inside the list with its
        // picture drawn (red through its middle), not for a span of time. The row is looked up
        // on every look too: the one the list shows for the message, not one it set aside for
        // reuse that still bears the message's name where it was (undrawn, never moved again).
        QImage shot;
        const auto isRed = [&](QPoint p) {
            if (!shot.rect().contains(p))
                return false;
            const QColor c = shot.pixelColor(p);
            return c.red() - c.green() > 120;
        };
        QQuickItem *rowItem = nullptr;
        QRectF drawn;
        QPoint middle;
        ASSERT_TRUE(waitFor([&] {
            QMetaObject::invokeMethod(list(), "positionViewAtIndex", Q_ARG(int, n - 1 - row),
                                      Q_ARG(int, 1 /* ListView.Center */));
            rowItem = item(id);
            QQuickItem *picture =
                rowItem ? findItem(rowItem, QStringLiteral("inlinePicture")) : nullptr;
            if (!picture || !picture->isVisible() || picture->width() <= 0)
                return false;
            drawn = sceneRect(picture);
            if (!sceneRect(list()).contains(drawn))
                return false;
            shot = window->grabWindow();
            middle = drawn.center().toPoint();
            // The row has not moved while it was drawn.
            return isRed(middle) && sceneRect(picture) == drawn;
        })) << id.toStdString()
            << " is not drawn inside the list's view";
        const QRectF bubble = sceneRect(findItem(rowItem, QStringLiteral("bubble")));
        EXPECT_TRUE(bubble.contains(drawn))
            << id.toStdString() << ": picture " << drawn.x() << "," << drawn.y() << " "
            << drawn.width() << "x" << drawn.height() << " bubble " << bubble.x() << ","
            << bubble.y() << " " << bubble.width() << "x" << bubble.height();
        EXPECT_TRUE(QRectF(0, 0, window->width(), window->height()).contains(drawn));
        // Rounded like the cards: the corner of the drawn picture (found as the red run through
        // its middle) shows the bubble, not the red picture.
        int left = middle.x(), top = middle.y();
        while (isRed({left - 1, middle.y()}))
            --left;
        while (isRed({middle.x(), top - 1}))
            --top;
        EXPECT_FALSE(isRed({left + 1, top + 1}))
            << id.toStdString() << " has a square corner at " << left << "," << top;
        if (row == 1)
            saveScreenshot(QStringLiteral("conversation-portrait-pictures"));
    }
}

TEST_F(ConversationReadingTest, APictureQtRefusesShowsTheAttachmentCard)
{
    // Qt refuses to decode pictures over its allocation limit; lowered here so that a small
    // picture is over it (a bitmap: Qt decodes it whole even for a smaller display size).
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1);
    const QByteArray big = pngOf(QSize(1200, 1000), Qt::blue, "BMP");
    showWith({pictureMessage("big", false, big)});
    ASSERT_EQ(model->callsOf(QStringLiteral("attachmentFile")).size(), 1);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(big);
    file.close();
    Q_EMIT model->attachmentFileReady(QStringLiteral("big"), QStringLiteral("media:media-big"),
                                      path, QString());
    const bool carded = waitFor([&] {
        QQuickItem *card = item("attachmentCard");
        return card && card->isVisible();
    });
    QImageReader::setAllocationLimit(limit);
    QQuickItem *picture = item("inlinePicture");
    ASSERT_TRUE(carded) << "picture status " << picture->property("status").toInt() << " loading "
                        << item("inlineImage")->property("showsPicture").toBool();
    EXPECT_FALSE(item("inlineImagePlaceholder")->isVisible());
    EXPECT_EQ(item("attachmentTitle")->property("text").toString(), QStringLiteral("big.png"));
    click(item("attachmentCard"));
    EXPECT_EQ(model->callsOf(QStringLiteral("openAttachment")),
              (QList<QStringList>{{QStringLiteral("big"), QStringLiteral("media:media-big")}}));
}

TEST_F(ConversationReadingTest, AMegabyteMessageShowsItsStartAndOpensWholeInAScrollableView)
{
    std::string huge;
    for (int i = 0; huge.size() < 1'000'000; ++i)
        huge += "Paragraph " + std::to_string(i) + " of a very long message." +
                (i % 20 == 19 ? "\n" : " ");
    showWith({textMessage("m1", "Before", true), textMessage("long", huge, false),
              textMessage("m3", "After", true)});
    QQuickItem *row = item("messageRow:long");
    ASSERT_NE(row, nullptr);
    const QString shown = findItem(row, QStringLiteral("messageText"))->property("text").toString();
    EXPECT_LE(shown.size(), 4001);
    EXPECT_TRUE(QString::fromStdString(huge).startsWith(shown.chopped(1)));
    EXPECT_LT(row->height(), 2000);
    QQuickItem *more = findItem(row, QStringLiteral("showMoreButton"));
    ASSERT_TRUE(more && more->isVisible());
    QQuickItem *otherMore = findItem(item("messageRow:m3"), QStringLiteral("showMoreButton"));
    EXPECT_FALSE(otherMore && otherMore->isVisible());
    saveScreenshot(QStringLiteral("conversation-long-message"));

    click(more);
    QObject *view = nullptr;
    ASSERT_TRUE(waitFor([&] {
        view = object("wholeTextView");
        return view && view->property("visible").toBool();
    }));
    EXPECT_FALSE(rowDetails("messageRow:long")) << "Show more is no click on the bubble";
    QQuickItem *pieces = item("wholeTextPieces");
    ASSERT_NE(pieces, nullptr);
    EXPECT_GT(pieces->property("count").toInt(), 400);
    // The text stops short of the sheet's lower edge, as it does at the sides.
    QQuickItem *sheet = qvariant_cast<QQuickItem *>(view->property("background"));
    ASSERT_NE(sheet, nullptr);
    const QRectF sheetBox = sheet->mapRectToScene(sheet->boundingRect());
    const QRectF textBox = pieces->mapRectToScene(pieces->boundingRect());
    EXPECT_GE(sheetBox.bottom() - textBox.bottom(), 12);
    EXPECT_LE(sheetBox.bottom(), window->height());
    // Scrolled to its end, the view shows the text's last words.
    QMetaObject::invokeMethod(pieces, "positionViewAtEnd");
    settle(100);
    const QStringList all = view->property("pieces").toStringList();
    EXPECT_TRUE(QString::fromStdString(huge).trimmed().endsWith(all.last().trimmed()));
    saveScreenshot(QStringLiteral("conversation-long-message-whole"));
}

// The whole text draws emoji as the bubble does: each one glyph of the colour font (a joined one
// too), never the message's markup. The text font had drawn the heart of a mending heart in gray
// beside a bandage.
TEST_F(ConversationReadingTest, TheWholeTextViewDrawsEachEmojiAsOneColourGlyph)
{
    std::string text;
    for (int i = 0; text.size() < 12000; ++i)
        text += "Word " + std::to_string(i) + " \u2764\uFE0F\u200D\U0001FA79 &lt;i&gt; ";
    showWith({textMessage("long", text, false)});
    QQuickItem *more = findItem(item("messageRow:long"), QStringLiteral("showMoreButton"));
    ASSERT_TRUE(more && more->isVisible());
    click(more);
    ASSERT_TRUE(waitFor([&] {
        QObject *view = object("wholeTextView");
        return view && view->property("opened").toBool();
    }));
    QQuickItem *piece = item("wholeTextPiece");
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(piece->property("textFormat").toInt(), int(Qt::RichText));
    QTextDocument doc;
    doc.setHtml(piece->property("text").toString());
    const QString shown = doc.toPlainText();
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8("Word 0 \u2764\u200D\U0001FA79 <i> Word 1 ")))
        << shown.left(80).toStdString();
    const qsizetype hearts = shown.count(QString::fromUtf8("\u2764\u200D\U0001FA79"));
    EXPECT_GT(hearts, 50);
    qsizetype others = 0;
    EXPECT_EQ(colourEmojiGlyphs(piece, &others), hearts);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, shown);
    qsizetype count = 0;
    while (graphemes.toNextBoundary() > 0)
        ++count;
    EXPECT_EQ(others + hearts, count);
    EXPECT_TRUE(showsVividRed(window->grabWindow(), piece));
    saveScreenshot(QStringLiteral("conversation-whole-text-emoji"));
}

} // namespace
} // namespace palomet
