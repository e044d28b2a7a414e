// The conversation list window: the search as typed, the connection indicator, the rows, the
// selection and composing, and the archive offers of the menu and the swipe.
#include "WindowTestSupport.h"

#include "ConversationFixtures.h"
#include "common/ColorContrast.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPalette>
#include <QTextBoundaryFinder>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;

// Builds a conversation from just the fields these tests vary. The time is in microseconds since
// the epoch. fromMe is a number, not a flag: 0 stands for a received message, and tests pass 1 and
// 7 for sent ones. An empty name is allowed and makes the list fall back on the identifier when
// searching.
conversations::Conversation row(const char *id, const char *name, const char *preview,
                                std::int64_t timestampMicros, bool unread = false,
                                std::int64_t fromMe = 0,
                                conversations::ConversationStatus status = conversations::ACTIVE)
{
    conversations::Conversation c;
    c.set_conversationid(id);
    c.set_name(name);
    c.mutable_latestmessage()->set_displaycontent(preview);
    c.mutable_latestmessage()->set_fromme(fromMe);
    c.set_lastmessagetimestamp(timestampMicros);
    c.set_unread(unread);
    c.set_status(status);
    return c;
}

// Works from the millisecond clock and scales up, so 60s takes 60000 off the milliseconds before
// the multiplication by 1000. Minutes and hours convert to seconds implicitly, and a negative
// duration gives a time in the future.
std::int64_t microsAgo(std::chrono::seconds ago)
{
    return (QDateTime::currentMSecsSinceEpoch() - std::chrono::milliseconds(ago).count()) * 1000;
}

class ConversationListScreenTest : public test::WindowTest
{
protected:
    // The window on a stored session with these conversations cached.
    std::shared_ptr<test::FakeClient> launchWith(const ConversationList &conversations)
    {
        // The session and the cache are written, and the client prepared, before launch(), so that
        // startup already finds all of them.
        writeCredentials();
        seedCache(conversations);
        auto client = factory->willMake();
        // Refreshes from the phone keep what the cache showed.
        client::ListConversationsResponse listed;
        for (const auto &c : conversations)
            *listed.add_conversations() = c;
        client->setDefault(ClientOp::listConversations, test::FakeClient::reply(listed));
        launch();
        waitForStartup();
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not
        // compile in a function that returns one.
        EXPECT_EQ(currentViewName(), QStringLiteral("messagesRootView"));
        return client;
    }
    // Searches the items the list view has built, not its model. A view builds rows only around
    // its visible part, so a conversation far down the list gives nullptr just as an unknown one
    // does. Hidden items are passed over, so one the view keeps without showing it is not taken
    // for the row.
    QQuickItem *rowOf(QQuickItem *scope, const QString &conversationID)
    {
        QQuickItem *list = test::findItem(scope, QStringLiteral("conversationList"));
        auto *content = list->property("contentItem").value<QQuickItem *>();
        for (QQuickItem *child : content->childItems()) {
            if (child->property("conversationID").toString() == conversationID &&
                child->isVisible())
                return child;
        }
        return nullptr;
    }
    // A part that is not found gives a marker text, so a comparison fails with a readable message
    // instead of a null pointer being read.
    QString rowText(QQuickItem *rowItem, const char *part)
    {
        QQuickItem *found = test::findItem(rowItem, QString::fromLatin1(part));
        return found ? found->property("text").toString() : QStringLiteral("<none>");
    }
};

TEST_F(ConversationListScreenTest, TheListFiltersAsTheSearchIsTyped)
{
    // The times run from 60 to 300 seconds ago, so the rows are written newest first and the
    // expected lists below keep this order. The archived conversation is there to show that it is
    // listed and searched like the others.
    launchWith(
        {row("club-1", "Book Club", "See you Thursday", microsAgo(60s)),
         row("cafe-2", "Caf\xC3\xA9 Luna", "Table for two", microsAgo(120s)),
         row("thread-42", "", "Unnamed thread", microsAgo(180s)),
         row("alice-7", "Alice", "Are we still on for lunch?", microsAgo(240s)),
         row("bob-8", "Bob", "Call me", microsAgo(300s), false, 0, conversations::ARCHIVED)});
    QQuickItem *field = item(QStringLiteral("conversationSearchField"));
    QQuickItem *list = item(QStringLiteral("conversationList"));
    ASSERT_NE(list, nullptr);
    auto *filterObject = list->property("model").value<QObject *>();
    ASSERT_NE(filterObject, nullptr);
    // Asks the filtered model instead of the row items, so rows the view has not built count too.
    // The order of the identifiers is part of each comparison.
    auto listedIds = [&] {
        QStringList ids;
        auto *model = qobject_cast<QAbstractItemModel *>(filterObject);
        for (int i = 0; i < model->rowCount(); ++i) {
            QString id;
            // The method is called by its name at run time. If the call fails the identifier stays
            // empty, which the comparison with the expected list then shows.
            QMetaObject::invokeMethod(filterObject, "conversationIDAt", Q_RETURN_ARG(QString, id),
                                      Q_ARG(int, i));
            ids.append(id);
        }
        return ids;
    };

    // Typed into the field, key by key.
    click(field);
    // Keys go to the item with the focus, hence the click first. The spaces matter: "Book Club"
    // has none after its last word, so an untrimmed search would find nothing. The loop runs over
    // a std::string because a bare literal would also yield its terminating null character.
    for (char key : std::string(" club "))
        QTest::keyClick(window(), key);
    test::settleEvents(30);
    EXPECT_EQ(listedIds(), QStringList{QStringLiteral("club-1")});
    EXPECT_EQ(list->property("count").toInt(), 1);
    saveScreenshot(QStringLiteral("conversation-list-search"));

    // Case is ignored but accents are not: the capital accented form finds the café, while "cafe"
    // finds nothing, not even through the identifier "cafe-2", since that row has a name. The
    // search "o" leaves out only thread-42, which has no such letter in its preview or its
    // identifier.
    const struct
    {
        const char *search;
        QStringList ids;
    } cases[] = {
        {"", {"club-1", "cafe-2", "thread-42", "alice-7", "bob-8"}},
        {" \n ", {"club-1", "cafe-2", "thread-42", "alice-7", "bob-8"}},
        {"cafe", {}},
        {"CAF\xC3\x89", {"cafe-2"}},
        {"ead-4", {"thread-42"}}, // no name: the identifier is searched
        {"alice-7", {}},          // a name: the identifier is not
        {"lunch", {"alice-7"}},   // the preview
        {"o", {"club-1", "cafe-2", "alice-7", "bob-8"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.search);
        // Setting the property replaces the whole search at once, so no case depends on the one
        // before it.
        field->setProperty("text", QString::fromUtf8(c.search));
        test::settleEvents(10);
        EXPECT_EQ(listedIds(), c.ids);
        // The empty notice must agree with the list both ways: shown for "cafe" and "alice-7",
        // hidden for the other cases.
        EXPECT_EQ(item(QStringLiteral("conversationListEmpty"))->isVisible(), c.ids.isEmpty());
    }
}

TEST_F(ConversationListScreenTest, ASecondaryClickOpensOnlyTheRowsMenu)
{
    auto client = launchWith({row("c-1", "Ana", "Hi", microsAgo(60s)),
                              row("c-2", "Bo", "Are you there?", microsAgo(120s), true)});
    QQuickItem *bo = nullptr;
    // The row appears some time after startup, so the lookup is repeated until it succeeds. The
    // assignment inside the condition keeps the item that was found.
    ASSERT_TRUE(test::runUntil(
        [&] { return (bo = rowOf(window()->contentItem(), QStringLiteral("c-2"))); }, 10000));
    // Whatever is open after startup is the baseline. If it were already c-2, an unchanged
    // selection would prove nothing, so the test stops there.
    const QString openBefore = app().model()->selectedConversationIDText();
    ASSERT_NE(openBefore, QStringLiteral("c-2"));
    // Mouse events take window coordinates, so the row's own centre is mapped to the scene. Both
    // clicks below use this one point.
    const QPoint centre = bo->mapToScene(QPointF(bo->width() / 2, bo->height() / 2)).toPoint();

    QTest::mouseClick(window(), Qt::RightButton, {}, centre);
    // Waiting for a menu entry to show proves that the click reached the row. Otherwise the checks
    // that nothing was opened would also pass for a click that went nowhere.
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *menuItem = item(QStringLiteral("copyConversationIDItem"));
        return menuItem && menuItem->isVisible();
    }));
    // Well past the delay of a read receipt: the conversation was not opened.
    advance(3s);
    test::settleEvents(30);
    EXPECT_EQ(app().model()->selectedConversationIDText(), openBefore);
    EXPECT_TRUE(bo->property("unread").toBool());
    EXPECT_EQ(client->count(ClientOp::markRead), 0);

    // The primary button opens it.
    QTest::keyClick(window(), Qt::Key_Escape);
    test::settleEvents(30);
    QTest::mouseClick(window(), Qt::LeftButton, {}, centre);
    EXPECT_TRUE(test::runUntil(
        [&] { return app().model()->selectedConversationIDText() == QStringLiteral("c-2"); }));
}

TEST_F(ConversationListScreenTest, TheStatusDotFollowsTheConnectionText)
{
    // The app is launched for its QML engine, which the hosted view below shares. The view itself
    // reads a separate state model, so the test can set the status directly.
    PalometApp &palomet = launch();
    waitForStartup();
    // Declared before the host, which gets only its address: locals are destroyed in reverse
    // order, so the model outlives the view that uses it.
    test::ScreenStateModel state(environment());
    test::ViewHost host(palomet.engine(), QStringLiteral("Palomet.Conversations"),
                        QStringLiteral("MessagesRootView"), &state);
    // Only the exact text "Connected" gives the green dot. The lower-case spelling and
    // "Reconnecting..." get the orange one, so neither a case-insensitive nor a substring match
    // would pass. An empty text hides the indicator, and its colour entry is not used.
    const struct
    {
        const char *status;
        bool shown;
        QColor dot;
    } cases[] = {
        {"", false, {}},
        {"Connecting...", true, QColor(0xff, 0x95, 0x00)},
        {"Connected", true, QColor(0x34, 0xc7, 0x59)},
        {"connected", true, QColor(0xff, 0x95, 0x00)},
        {"Reconnecting...", true, QColor(0xff, 0x95, 0x00)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        state.setConnectionStatusText(QString::fromUtf8(c.status));
        test::settleEvents(5);
        QQuickItem *indicator = host.item(QStringLiteral("connectionStatus"));
        EXPECT_EQ(indicator->isVisible(), c.shown);
        if (!c.shown)
            continue;
        EXPECT_EQ(host.item(QStringLiteral("connectionDot"))->property("color").value<QColor>(),
                  c.dot);
        EXPECT_EQ(host.item(QStringLiteral("connectionStatusText"))->property("text").toString(),
                  QString::fromUtf8(c.status));
    }
}

TEST_F(ConversationListScreenTest, RowsShowTitleTimeUnreadMarkAndPreview)
{
    PalometApp &palomet = launch();
    waitForStartup();
    test::ScreenStateModel state(environment());
    conversations::Conversation colored =
        row("c-1", "Ana Lima", "<b>not bold</b>\nsecond line", microsAgo(30s), true, 1);
    colored.set_avatarhexcolor("#34A853");
    // Each row holds an edge case. c-2 has no preview text and is 2 h 5 min old, shown as "2h".
    // c-3 lies an hour ahead and must read "Just now", not a negative age. c-4 is 1,700,000,000
    // seconds after the epoch, in mid-November 2023, so its year is the same in every time zone.
    state.setConversations({colored, row("c-2", "north-east", "", microsAgo(2h + 5min), false, 7),
                            row("c-3", "Future", "from the future", microsAgo(-3600s)),
                            row("c-4", "Old friend", "hi", 1700000000000000LL)});
    state.setConnectionStatusText(QStringLiteral("Connected"));
    state.setSelectedConversationID(QStringLiteral("c-2"));
    test::ViewHost host(palomet.engine(), QStringLiteral("Palomet.Conversations"),
                        QStringLiteral("MessagesRootView"), &state);
    QQuickItem *view = host.view();

    QQuickItem *unread = rowOf(view, QStringLiteral("c-1"));
    ASSERT_NE(unread, nullptr);
    EXPECT_EQ(rowText(unread, "rowTitle"), QStringLiteral("Ana Lima"));
    EXPECT_EQ(rowText(unread, "rowTime"), QStringLiteral("Just now"));
    EXPECT_EQ(rowText(unread, "avatarInitials"), QStringLiteral("AL"));
    // The phone's colour, as dark as the white initials need.
    EXPECT_EQ(
        test::findItem(unread, QStringLiteral("rowAvatar"))->property("color").value<QColor>(),
        ui::shadeWithContrast(QColor(0x34, 0xA8, 0x53), Qt::white, ui::minimumTextContrast));
    EXPECT_TRUE(test::findItem(unread, QStringLiteral("rowUnreadDot"))->isVisible());
    EXPECT_EQ(test::findItem(unread, QStringLiteral("rowTitle"))
                  ->property("font")
                  .value<QFont>()
                  .weight(),
              QFont::Bold);
    // The message text shows as typed, never as markup, on at most two lines.
    const QString preview = rowText(unread, "rowPreview");
    // The prefix and the body are checked separately, so the test does not fix what stands between
    // them. The text property holds markup, which is why the typed angle brackets appear as
    // entities and the newline as a line break tag.
    EXPECT_TRUE(preview.contains(QStringLiteral("You: "))) << preview.toStdString();
    EXPECT_TRUE(preview.contains(QStringLiteral("&lt;b&gt;not bold&lt;/b&gt;<br>second line")))
        << preview.toStdString();
    EXPECT_EQ(test::findItem(unread, QStringLiteral("rowPreview"))->property("lineCount").toInt(),
              2);

    QQuickItem *read = rowOf(view, QStringLiteral("c-2"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(rowText(read, "rowTime"), QStringLiteral("2h"));
    // A hyphen separates words as a space does, and lower-case letters are raised: "north-east"
    // gives NE.
    EXPECT_EQ(rowText(read, "avatarInitials"), QStringLiteral("NE"));
    EXPECT_FALSE(test::findItem(read, QStringLiteral("rowUnreadDot"))->isVisible());
    EXPECT_EQ(
        test::findItem(read, QStringLiteral("rowTitle"))->property("font").value<QFont>().weight(),
        QFont::DemiBold);
    // A fromMe of 7 brings the prefix just as 1 does, and it stays in front of the placeholder for
    // an empty preview.
    EXPECT_TRUE(rowText(read, "rowPreview").contains(QStringLiteral("You: ")));
    EXPECT_TRUE(rowText(read, "rowPreview").contains(QStringLiteral("(no messages)")));
    EXPECT_TRUE(read->property("selected").toBool());
    EXPECT_FALSE(unread->property("selected").toBool());

    EXPECT_EQ(rowText(rowOf(view, QStringLiteral("c-3")), "rowTime"), QStringLiteral("Just now"));
    EXPECT_FALSE(rowText(rowOf(view, QStringLiteral("c-3")), "rowPreview").contains("You: "));
    // Only the year is looked for, so the check does not depend on how the rest of the date is
    // written.
    EXPECT_TRUE(
        rowText(rowOf(view, QStringLiteral("c-4")), "rowTime").contains(QStringLiteral("2023")));
    test::saveWindowScreenshot(host.window(), QStringLiteral("conversation-rows"));

    // The same in a dark palette.
    const QPalette light = QGuiApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
    QGuiApplication::setPalette(dark);
    test::settleEvents(50);
    test::saveWindowScreenshot(host.window(), QStringLiteral("conversation-rows-dark"));
    QGuiApplication::setPalette(light);
    test::settleEvents(20);
}

// A conversation event that takes a conversation from far down the list to its top leaves the
// list where the reader has it: the row at the top of the view stays there (the list is not built
// again and sent back to its top), and the moved conversation comes first.
TEST_F(ConversationListScreenTest, AConversationMovingToTheTopKeepsTheReadersPlace)
{
    PalometApp &palomet = launch();
    waitForStartup();
    test::ScreenStateModel state(environment());
    ConversationList list;
    for (int i = 0; i < 200; ++i) {
        const std::string id = "c-" + std::to_string(i);
        const std::string name = "Conversation " + std::to_string(i);
        // Conversation i is i + 1 minutes old, from 1 minute for c-0 to 200 minutes for c-199, so
        // the list starts out newest first with c-199 last. The strings live for one pass only,
        // which is enough because the message copies them.
        list.push_back(
            row(id.c_str(), name.c_str(), "hello", microsAgo(std::chrono::minutes(i + 1))));
    }
    state.setConversations(list);
    test::ViewHost host(palomet.engine(), QStringLiteral("Palomet.Conversations"),
                        QStringLiteral("MessagesRootView"), &state);
    QQuickItem *listView = host.item(QStringLiteral("conversationList"));
    ASSERT_NE(listView, nullptr);
    // Half of the scrollable distance: a content height of 12000 in a view of 600 would give 5700.
    // The check after it makes sure the list is longer than the view, without which there would be
    // no place to keep.
    const qreal middle = (listView->property("contentHeight").toReal() - listView->height()) / 2;
    ASSERT_GT(middle, 0);
    listView->setProperty("contentY", middle);
    test::settleEvents(30);
    // itemAt takes content coordinates, so the scroll position is added; the 2 extra pixels step
    // inside the row instead of hitting its edge. Rows are compared by identifier and not by
    // contentY, since that number may change when a row is inserted above while the same rows stay
    // in view.
    const auto topRow = [&] {
        QQuickItem *found = nullptr;
        const qreal y = listView->property("contentY").toReal() + 2;
        QMetaObject::invokeMethod(listView, "itemAt", Q_RETURN_ARG(QQuickItem *, found),
                                  Q_ARG(qreal, 10), Q_ARG(qreal, y));
        return found ? found->property("conversationID").toString() : QString();
    };
    const QString before = topRow();
    ASSERT_FALSE(before.isEmpty());
    ASSERT_NE(before, QStringLiteral("c-0"));

    // The event carries a known identifier with a newer time, so it must move the existing row
    // rather than add one. It is handled asynchronously, and the checks need it finished.
    test::await(state.handleEvent(
        GMEvent::conversation(row("c-199", "Conversation 199", "new", microsAgo(1s))), 0));
    test::settleEvents(30);
    EXPECT_EQ(state.conversations()[0].conversationid(), "c-199");
    EXPECT_EQ(topRow(), before);
    // The top is read from originY instead of being taken as 0, because a list view may shift the
    // origin of its content when rows are inserted above the visible ones.
    listView->setProperty("contentY", listView->property("originY"));
    test::settleEvents(30);
    EXPECT_EQ(topRow(), QStringLiteral("c-199"));
}

// What a rich text shows as plain text.
QString plainTextOf(QQuickItem *text)
{
    // Parsing the text as HTML removes the tags and turns entities back into characters, so the
    // result can be compared with what was typed.
    QTextDocument doc;
    doc.setHtml(text->property("text").toString());
    return doc.toPlainText();
}

// Counts characters as a reader sees them. The finder starts at 0 and returns each following
// boundary, then -1: "ab" gives 1, 2, -1, so the count is 2. The joined family emoji is 8 UTF-16
// units but counts as 1, and an empty text gives 0.
qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// The preview draws emoji as the bubbles do: each one glyph of the colour font (a joined one
// too) at full colour, and a long preview still takes two lines and ends in an ellipsis. Styled
// text had drawn the heart of a mending heart in the text font (gray) beside a bandage.
TEST_F(ConversationListScreenTest, APreviewDrawsEachEmojiAsOneColourGlyphOnItsTwoLines)
{
    PalometApp &palomet = launch();
    waitForStartup();
    test::ScreenStateModel state(environment());
    // The heart is written with the variation selector U+FE0F. The preview leaves it out, so the
    // texts expected below have only the heart, the joiner and the bandage.
    const std::string mending = "\u2764\uFE0F\u200D\U0001FA79";
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    std::string longText;
    // Forty repeats are far more than two lines hold, so this preview has to be cut.
    for (int i = 0; i < 40; ++i)
        longText += "and then " + mending + " ";
    // The typed text already contains an entity. It must be escaped again, or the reader would see
    // a bare ampersand instead of what was written.
    state.setConversations(
        {row("c-1", "Ana", ("Get well " + mending + " <b>&amp;</b> " + family).c_str(),
             microsAgo(30s), false, 1),
         row("c-2", "Bo", longText.c_str(), microsAgo(60s))});
    test::ViewHost host(palomet.engine(), QStringLiteral("Palomet.Conversations"),
                        QStringLiteral("MessagesRootView"), &state);
    QQuickItem *view = host.view();
    QQuickItem *shortPreview =
        test::findItem(rowOf(view, QStringLiteral("c-1")), QStringLiteral("rowPreview"));
    QQuickItem *longPreview =
        test::findItem(rowOf(view, QStringLiteral("c-2")), QStringLiteral("rowPreview"));
    ASSERT_TRUE(shortPreview && longPreview);

    const QPalette light = QGuiApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    for (const bool isDark : {false, true}) {
        SCOPED_TRACE(isDark ? "dark" : "light");
        QGuiApplication::setPalette(isDark ? dark : light);
        test::settleEvents(50);

        // Markup shows as written; every glyph is one character or one emoji.
        const QString shortText = plainTextOf(shortPreview);
        EXPECT_EQ(shortText, QString::fromUtf8("You: Get well \u2764\u200D\U0001FA79 <b>&amp;</b> "
                                               "\U0001F468\u200D\U0001F469\u200D\U0001F467"));
        // Receives the number of glyphs that are not colour emoji. The two colour ones are the
        // mending heart and the family; together with the others they must equal the characters a
        // reader counts, so a joined emoji drawn as separate pieces would fail here.
        qsizetype others = 0;
        EXPECT_EQ(test::colourEmojiGlyphs(shortPreview, &others), 2);
        EXPECT_EQ(others + 2, graphemeCount(shortText));

        const QString longShown = plainTextOf(longPreview);
        // The ellipsis is looked for in the text property itself, so the text must already be
        // shortened there and not merely cut off when drawn.
        EXPECT_TRUE(longShown.endsWith(QChar(0x2026))) << longShown.toStdString();
        // How many hearts fit depends on the font and the width, so the number is taken from the
        // shown text. Requiring more than one keeps the comparison below from passing on an almost
        // empty preview.
        const qsizetype hearts = longShown.count(QString::fromUtf8("\u2764\u200D\U0001FA79"));
        EXPECT_GT(hearts, 1);
        EXPECT_EQ(test::colourEmojiGlyphs(longPreview, &others), hearts);
        EXPECT_EQ(others + hearts, graphemeCount(longShown));
        // Two lines: twice the height of the one-line preview's text.
        const qreal oneLine = shortPreview->property("contentHeight").toReal();
        const qreal twoLines = longPreview->property("contentHeight").toReal();
        // With a line of 20 the long preview must be higher than 32 and at most 41, so neither one
        // line (20) nor three (60) passes. The extra 1 allows for rounding.
        EXPECT_GT(twoLines, 1.6 * oneLine);
        EXPECT_LE(twoLines, 2 * oneLine + 1);

        // The hearts are red, not faded by the softened text colour.
        const QImage shot = host.window()->grabWindow();
        EXPECT_TRUE(test::showsVividRed(shot, shortPreview));
        EXPECT_TRUE(test::showsVividRed(shot, longPreview));
        test::saveWindowScreenshot(host.window(),
                                   isDark ? QStringLiteral("conversation-rows-emoji-dark")
                                          : QStringLiteral("conversation-rows-emoji"));
    }
    // Undoes the application-wide palette left by the last pass, which is the dark one.
    QGuiApplication::setPalette(light);
    test::settleEvents(20);
}

} // namespace
} // namespace palomet
