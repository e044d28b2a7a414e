// The window used from the keyboard alone: Return and Space press the focused button, Escape
// leaves what is open, the list's current row is the open conversation, Tab leaves a composer,
// and the menus name the keys they answer to. (Where Tab stands shows: FocusMarksTest.)
#include "WindowTestSupport.h"

#include "ConversationFixtures.h"
#include "MessageListModel.h"
#include "transport/GMHTTPError.h"

#include <QQmlListReference>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using test::ClientOp;

conversations::Conversation conversation(const char *id, const char *name, std::int64_t micros,
                                         const char *preview = "hello")
{
    conversations::Conversation c;
    c.set_conversationid(id);
    c.set_name(name);
    c.mutable_latestmessage()->set_displaycontent(preview);
    c.set_lastmessagetimestamp(micros);
    c.set_status(conversations::ACTIVE);
    return c;
}

class KeyboardUseTest : public test::WindowTest
{
protected:
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QWindow *to = nullptr)
    {
        QTest::keyClick(to ? to : window(), k, modifiers);
        test::settleEvents(30);
    }
    QQuickItem *focused(QQuickWindow *in = nullptr)
    {
        return (in ? in : window())->activeFocusItem();
    }
    int welcomePage()
    {
        return item(QStringLiteral("welcomeView"))->property("currentPage").toInt();
    }

    static std::int64_t minutesAgo(int minutes)
    {
        return (QDateTime::currentMSecsSinceEpoch() - minutes * 60'000) * 1000;
    }
    // The window on a stored session with three conversations.
    void launchReady()
    {
        launchReady({conversation("c1", "Ada Lovelace", minutesAgo(1)),
                     conversation("c2", "Book Club", minutesAgo(2)),
                     conversation("c3", "Grace Hopper", minutesAgo(3))});
    }
    void launchReady(const ConversationList &conversations)
    {
        writeCredentials();
        seedCache(conversations);
        auto client = factory->willMake();
        client::ListConversationsResponse listed;
        for (const auto &c : conversations)
            *listed.add_conversations() = c;
        client->setDefault(ClientOp::listConversations, test::FakeClient::reply(listed));
        launch();
        waitForStartup();
        ASSERT_EQ(currentViewName(), QStringLiteral("messagesRootView"));
    }
};

TEST_F(KeyboardUseTest, ReturnMovesThroughTheWelcomePagesAndNeverPastTheLast)
{
    launch();
    waitForStartup();
    ASSERT_EQ(currentViewName(), QStringLiteral("welcomeView"));
    EXPECT_EQ(focused(), item(QStringLiteral("nextButton")));
    key(Qt::Key_Return);
    EXPECT_EQ(welcomePage(), 1);
    key(Qt::Key_Space);
    EXPECT_EQ(welcomePage(), 2);
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(welcomePage(), 3);
    // The last page: "Next" is gone and its focus with it, to the button shown in its place.
    EXPECT_FALSE(item(QStringLiteral("nextButton"))->isVisible());
    EXPECT_EQ(focused(), item(QStringLiteral("getStartedButton")));
    EXPECT_TRUE(focused()->property("visualFocus").toBool());
    QMetaObject::invokeMethod(item(QStringLiteral("welcomeView")), "next");
    EXPECT_EQ(welcomePage(), 3);
    key(Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return currentViewName() == "pairingRootView"; }));
    // Pairing goes on from the keys: its first step has them, not "Try Demo".
    EXPECT_TRUE(
        test::runUntil([&] { return focused() == item(QStringLiteral("pairWithQRCodeButton")); }));
}

// The alert takes the focus from the list when it opens (the pairing screen shows its errors on
// its own line, without an alert).
TEST_F(KeyboardUseTest, ReturnPressesTheErrorAlertsOK)
{
    writeCredentials();
    seedCache({conversation("c1", "Ada Lovelace", QDateTime::currentMSecsSinceEpoch() * 1000)});
    auto client = factory->willMake();
    client->fail(ClientOp::listMessagesPage, GMHTTPError::httpError(500, {}));
    launch();
    waitForStartup();
    ASSERT_EQ(currentViewName(), QStringLiteral("messagesRootView"));
    QCoro::Task<void> selecting = app().model()->selectConversation(QStringLiteral("c1"));
    QQuickItem *ok = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        ok = item(QStringLiteral("errorOkButton"));
        return ok && ok->isVisible() && ok->hasActiveFocus();
    }));
    key(Qt::Key_Return);
    EXPECT_TRUE(test::runUntil([&] { return !app().model()->hasErrorMessage(); }));
}

TEST_F(KeyboardUseTest, TheMenusNameTheirKeys)
{
    launchReady();
    auto *menuBar = window()->property("menuBar").value<QQuickItem *>();
    ASSERT_NE(menuBar, nullptr);
    QObject *fileMenu = QQmlListReference(menuBar, "menus").at(0);
    ASSERT_NE(fileMenu, nullptr);
    QMetaObject::invokeMethod(fileMenu, "open");
    test::settleEvents(50);
    QStringList shown;
    auto *list = fileMenu->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(list, nullptr);
    for (QQuickItem *row : list->property("contentItem").value<QQuickItem *>()->childItems()) {
        QQuickItem *keys = test::findItem(row, QStringLiteral("shortcutText"));
        if (!keys || !keys->isVisible())
            continue;
        shown << keys->property("text").toString();
        // The keys stand clear of the label, inside the item.
        auto *label = row->property("contentItem").value<QQuickItem *>();
        const qreal labelRight =
            label->mapToItem(row, QPointF(label->property("implicitWidth").toReal(), 0)).x();
        EXPECT_GT(keys->x(), labelRight) << keys->property("text").toString().toStdString();
        EXPECT_LE(keys->x() + keys->width(), row->width());
    }
    EXPECT_EQ(shown, (QStringList{"Ctrl+N", "Ctrl+F", "Ctrl+R", "Ctrl+,", "Ctrl+W", "Ctrl+Q"}));
    saveScreenshot(QStringLiteral("file-menu"));
    QMetaObject::invokeMethod(fileMenu, "close");
}

TEST_F(KeyboardUseTest, NewMessageFindAndEscapeFromTheKeyboard)
{
    launchReady();
    key(Qt::Key_N, Qt::ControlModifier);
    auto *messages = item(QStringLiteral("messagesRootView"));
    EXPECT_TRUE(messages->property("isComposingNewMessage").toBool());
    key(Qt::Key_Escape);
    EXPECT_FALSE(messages->property("isComposingNewMessage").toBool());

    // Escape out of a new message goes back to the conversation that was open, its half-typed
    // text still in the composer, and the keys on its row in the list.
    app().model()->requestSelectConversation(QStringLiteral("c2"));
    QQuickItem *composer = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        composer = item(QStringLiteral("composerField"));
        return composer && composer->isVisible() &&
               app().model()->selectedConversationIDText() == QStringLiteral("c2");
    }));
    click(composer);
    for (Qt::Key letter : {Qt::Key_S, Qt::Key_O, Qt::Key_O, Qt::Key_N})
        key(letter);
    key(Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *to = item(QStringLiteral("toField"));
        return to && to->hasActiveFocus() && app().model()->selectedConversationIDText().isEmpty();
    }));
    key(Qt::Key_Escape);
    EXPECT_FALSE(messages->property("isComposingNewMessage").toBool());
    EXPECT_TRUE(test::runUntil(
        [&] { return app().model()->selectedConversationIDText() == QStringLiteral("c2"); }));
    composer = item(QStringLiteral("composerField"));
    ASSERT_NE(composer, nullptr);
    EXPECT_TRUE(test::runUntil([&] { return composer->isVisible(); }));
    EXPECT_EQ(composer->property("text").toString(), QStringLiteral("soon"));
    EXPECT_TRUE(item(QStringLiteral("conversationList"))->hasActiveFocus());
    EXPECT_TRUE(test::runUntil([&] {
        QQuickItem *row = item(QStringLiteral("conversationRow:c2"));
        return row && row->property("focusMarked").toBool();
    }));

    // Ctrl+F, a few letters, Return: the first conversation found opens.
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(focused()->objectName(), QStringLiteral("conversationSearchField"));
    for (Qt::Key letter : {Qt::Key_C, Qt::Key_L, Qt::Key_U, Qt::Key_B})
        key(letter);
    key(Qt::Key_Return);
    EXPECT_TRUE(test::runUntil([&] {
        return app().model()->selectedConversationID() == QStringLiteral("c2");
    })) << app().model()->selectedConversationID().value_or(QString()).toStdString();
}

// The keyboard's current row is the open conversation. Found by the search, reached with Tab and
// two Downs, the second row found is the one marked and the one Return opens; a click, or the
// model selecting another conversation, moves the current row with it.
TEST_F(KeyboardUseTest, ReturnInTheListOpensTheRowTheKeysMovedTo)
{
    launchReady({conversation("ada", "Ada Lovelace", minutesAgo(1), "hi"),
                 conversation("bob", "Bob Stone", minutesAgo(2), "hi"),
                 conversation("dana", "Dana Scully", minutesAgo(3), "hi"),
                 conversation("grace", "Grace Hopper", minutesAgo(4), "hi"),
                 conversation("eve", "Eve", minutesAgo(5), "hi")});
    const auto selected = [&] { return app().model()->selectedConversationIDText(); };
    const auto row = [&](const char *id) {
        return item(QStringLiteral("conversationRow:") + QString::fromLatin1(id));
    };
    // The rows whose focus mark shows.
    const auto marked = [&] {
        QStringList ids;
        for (const char *id : {"ada", "bob", "dana", "grace", "eve"}) {
            QQuickItem *found = row(id);
            QQuickItem *mark = found ? test::findItem(found, QStringLiteral("focusMark")) : nullptr;
            if (found && found->isVisible() && mark && mark->isVisible())
                ids << QString::fromLatin1(id);
        }
        return ids;
    };
    click(row("dana"));
    ASSERT_TRUE(test::runUntil([&] { return selected() == QStringLiteral("dana"); }));

    // "o" finds Ada, Bob and Grace; Dana, still open, is not among them.
    key(Qt::Key_F, Qt::ControlModifier);
    key(Qt::Key_O);
    key(Qt::Key_Tab);
    ASSERT_TRUE(item(QStringLiteral("conversationList"))->hasActiveFocus());
    key(Qt::Key_Down);
    ASSERT_TRUE(test::runUntil([&] { return selected() == QStringLiteral("ada"); }));
    EXPECT_EQ(marked(), QStringList{QStringLiteral("ada")});
    key(Qt::Key_Down);
    ASSERT_TRUE(test::runUntil([&] { return selected() == QStringLiteral("bob"); }));
    EXPECT_EQ(marked(), QStringList{QStringLiteral("bob")});
    EXPECT_TRUE(row("bob")->property("selected").toBool());
    key(Qt::Key_Return);
    test::settleEvents(50);
    EXPECT_EQ(selected(), QStringLiteral("bob"));
    EXPECT_EQ(marked(), QStringList{QStringLiteral("bob")});
    // Two quick keys, without waiting for the model between them, land two rows on.
    key(Qt::Key_Up);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return selected() == QStringLiteral("grace"); }));
    test::settleEvents(50);
    EXPECT_EQ(selected(), QStringLiteral("grace"));
    EXPECT_EQ(marked(), QStringList{QStringLiteral("grace")});

    // A click makes its row current: Down goes on from there, and Return opens where it went.
    click(row("ada"));
    ASSERT_TRUE(test::runUntil([&] { return selected() == QStringLiteral("ada"); }));
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return selected() == QStringLiteral("bob"); }));
    test::settleEvents(50);
    EXPECT_EQ(selected(), QStringLiteral("bob"));

    // The model opens another conversation (a notification, a new message): the current row
    // follows, and Return keeps it open.
    app().model()->requestSelectConversation(QStringLiteral("grace"));
    ASSERT_TRUE(test::runUntil([&] { return selected() == QStringLiteral("grace"); }));
    test::settleEvents(50);
    EXPECT_EQ(marked(), QStringList{QStringLiteral("grace")});
    key(Qt::Key_Return);
    test::settleEvents(50);
    EXPECT_EQ(selected(), QStringLiteral("grace"));
    saveScreenshot(QStringLiteral("conversation-list-keyboard"));

    // Out of the list the mark goes.
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(marked().isEmpty());
}

// Home, End, PageUp and PageDown in the list open the first row, the last, and the row a page
// away, which comes wholly into view.
TEST_F(KeyboardUseTest, HomeEndAndPagingKeysMoveThroughTheList)
{
    ConversationList many;
    for (int i = 0; i < 40; ++i) {
        const QByteArray id = "c" + QByteArray::number(i);
        const QByteArray name = "Friend " + QByteArray::number(i);
        many.push_back(conversation(id.constData(), name.constData(), minutesAgo(i + 1)));
    }
    launchReady(many);
    const auto selected = [&] { return app().model()->selectedConversationIDText(); };
    QQuickItem *list = item(QStringLiteral("conversationList"));
    list->forceActiveFocus(Qt::TabFocusReason);
    // The open conversation's row: wholly inside the list's viewport.
    const auto rowInView = [&](const QString &id) {
        QQuickItem *row = item(QStringLiteral("conversationRow:") + id);
        if (!row || !row->isVisible())
            return false;
        const QRectF box = row->mapRectToItem(list, row->boundingRect());
        return box.top() >= -0.5 && box.bottom() <= list->height() + 0.5;
    };
    const auto rowIndex = [&] { return selected().mid(1).toInt(); };

    key(Qt::Key_End);
    ASSERT_TRUE(test::runUntil([&] { return selected() == QStringLiteral("c39"); }));
    EXPECT_TRUE(test::runUntil([&] { return rowInView(QStringLiteral("c39")); }));
    key(Qt::Key_Home);
    ASSERT_TRUE(test::runUntil([&] { return selected() == QStringLiteral("c0"); }));
    EXPECT_TRUE(test::runUntil([&] { return rowInView(QStringLiteral("c0")); }));

    // A page is the rows the list shows, less one kept in sight.
    QQuickItem *first = item(QStringLiteral("conversationRow:c0"));
    const int perPage = int(list->height() / first->height());
    ASSERT_GE(perPage, 3);
    key(Qt::Key_PageDown);
    ASSERT_TRUE(test::runUntil([&] { return selected() != QStringLiteral("c0"); }));
    const int down = rowIndex();
    EXPECT_EQ(down, perPage - 1);
    EXPECT_TRUE(test::runUntil([&] { return rowInView(selected()); }));
    key(Qt::Key_PageDown);
    ASSERT_TRUE(test::runUntil([&] { return rowIndex() == 2 * down; }));
    EXPECT_TRUE(test::runUntil([&] { return rowInView(selected()); }));
    key(Qt::Key_PageUp);
    ASSERT_TRUE(test::runUntil([&] { return rowIndex() == down; }));
    EXPECT_TRUE(test::runUntil([&] { return rowInView(selected()); }));
    key(Qt::Key_PageUp);
    key(Qt::Key_PageUp);
    ASSERT_TRUE(test::runUntil([&] { return selected() == QStringLiteral("c0"); }));
    // The current row is the one marked.
    EXPECT_TRUE(item(QStringLiteral("conversationRow:c0"))->property("focusMarked").toBool());
    saveScreenshot(QStringLiteral("conversation-list-paging"));
}

// Tab in a composer moves on, as in every other field, instead of typing a tab; Shift+Tab comes
// back. The same in the new conversation's message field.
TEST_F(KeyboardUseTest, TabInTheComposerMovesOnAndShiftTabComesBack)
{
    launchReady();
    app().model()->requestSelectConversation(QStringLiteral("c1"));
    ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("composerField")); }));
    QQuickItem *composer = item(QStringLiteral("composerField"));
    click(composer);
    for (Qt::Key letter : {Qt::Key_H, Qt::Key_I})
        key(letter);
    key(Qt::Key_Tab);
    EXPECT_EQ(composer->property("text").toString(), QStringLiteral("hi"));
    EXPECT_EQ(focused()->objectName(), QStringLiteral("composerActionButton"));
    EXPECT_TRUE(focused()->property("visualFocus").toBool());
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), composer);
    EXPECT_EQ(composer->property("text").toString(), QStringLiteral("hi"));

    key(Qt::Key_N, Qt::ControlModifier);
    QQuickItem *message = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        message = item(QStringLiteral("firstMessageField"));
        return message && message->isVisible();
    }));
    for (Qt::Key digit : {Qt::Key_5, Qt::Key_5, Qt::Key_5, Qt::Key_0, Qt::Key_1})
        key(digit);
    message->forceActiveFocus(Qt::MouseFocusReason);
    key(Qt::Key_O);
    key(Qt::Key_K);
    key(Qt::Key_Tab);
    EXPECT_EQ(message->property("text").toString(), QStringLiteral("ok"));
    EXPECT_EQ(focused()->objectName(), QStringLiteral("newConversationSend"));
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), message);
}

// Return closes "About Palomet" and the answer of "Check for Updates...", as Escape does.
TEST_F(KeyboardUseTest, ReturnAndEscapeCloseAboutAndTheUpdateAnswer)
{
    launchReady();
    const struct
    {
        const char *open;
        const char *dialog;
    } dialogs[] = {{"openAbout", "aboutDialog"}, {"checkForUpdates", "updateDialog"}};
    for (const auto &d : dialogs) {
        for (const Qt::Key k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            SCOPED_TRACE(std::string(d.dialog) + " " + QKeySequence(k).toString().toStdString());
            QMetaObject::invokeMethod(window(), d.open);
            auto *dialog = window()->findChild<QObject *>(QString::fromLatin1(d.dialog));
            ASSERT_NE(dialog, nullptr);
            ASSERT_TRUE(test::runUntil([&] { return dialog->property("opened").toBool(); }));
            key(k);
            EXPECT_TRUE(test::runUntil([&] { return !dialog->property("visible").toBool(); }));
        }
    }
}

// Escape closes what is open over the conversation, wherever the focus is in it: the + panel
// (the keys go back to the composer), the emoji picker, the whole text of a message and a new
// message.
TEST_F(KeyboardUseTest, EscapeClosesEverySheetAndPanelOfTheConversation)
{
    launchReady();
    app().model()->requestSelectConversation(QStringLiteral("c1"));
    ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("composerField")); }));
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
    app().model()->messageList()->replaceAll(
        {test::messageFrom("c1", "m1", now - 1000, false, "See you at noon")});
    QQuickItem *detail = item(QStringLiteral("conversationDetailView"));
    QQuickItem *composer = item(QStringLiteral("composerField"));

    // The + panel, with the focus in the composer and then in the panel itself.
    const auto panelOpen = [&] { return detail->property("isMediaPickerExpanded").toBool(); };
    for (const bool focusInPanel : {false, true}) {
        SCOPED_TRACE(focusInPanel ? "focus in the panel" : "focus in the composer");
        click(item(QStringLiteral("mediaPickerButton")));
        ASSERT_TRUE(test::runUntil([&] {
            QQuickItem *grid = item(QStringLiteral("recentPhotosGrid"));
            return panelOpen() && grid && grid->isVisible();
        }));
        if (focusInPanel) {
            QQuickItem *inPanel = item(QStringLiteral("filesTile"));
            if (!inPanel || !inPanel->isVisible())
                inPanel = item(QStringLiteral("chooseFileInstead"));
            ASSERT_NE(inPanel, nullptr);
            inPanel->forceActiveFocus(Qt::TabFocusReason);
        } else {
            composer->forceActiveFocus(Qt::TabFocusReason);
        }
        key(Qt::Key_Escape);
        EXPECT_TRUE(test::runUntil([&] { return !panelOpen(); }));
        EXPECT_TRUE(composer->hasActiveFocus());
    }

    // The emoji picker, with the focus on an emoji.
    QMetaObject::invokeMethod(detail, "openEmojiPicker", Q_ARG(QVariant, QStringLiteral("m1")));
    QObject *picker = window()->findChild<QObject *>(QStringLiteral("emojiPicker"));
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return picker->property("opened").toBool(); }));
    QQuickItem *emoji = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        emoji = item(QStringLiteral("emoji:\U0001F600"));
        return emoji && emoji->isVisible();
    }));
    emoji->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Escape);
    EXPECT_TRUE(test::runUntil([&] { return !picker->property("visible").toBool(); }));
    EXPECT_TRUE(app().model()->errorMessageText().isEmpty());

    // The whole text of a message, with the focus in its text.
    QMetaObject::invokeMethod(detail, "openWholeText",
                              Q_ARG(QVariant, QStringLiteral("A long story. ").repeated(400)));
    QObject *wholeText = window()->findChild<QObject *>(QStringLiteral("wholeTextView"));
    ASSERT_NE(wholeText, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return wholeText->property("opened").toBool(); }));
    QQuickItem *piece = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        piece = item(QStringLiteral("wholeTextPiece"));
        return piece && piece->isVisible();
    }));
    click(piece);
    ASSERT_TRUE(piece->hasActiveFocus());
    key(Qt::Key_Escape);
    EXPECT_TRUE(test::runUntil([&] { return !wholeText->property("visible").toBool(); }));

    // A new message, with the focus in its message field.
    key(Qt::Key_N, Qt::ControlModifier);
    auto *messages = item(QStringLiteral("messagesRootView"));
    ASSERT_TRUE(messages->property("isComposingNewMessage").toBool());
    QQuickItem *messageField = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        messageField = item(QStringLiteral("firstMessageField"));
        return messageField && messageField->isVisible();
    }));
    messageField->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Escape);
    EXPECT_FALSE(messages->property("isComposingNewMessage").toBool());
}

// The whole text of a long message reads from the keyboard as it opens from "Show more":
// Ctrl+End brings its last line into view and Ctrl+Home its first, PageDown moves a page, also
// with the focus in the text.
TEST_F(KeyboardUseTest, TheWholeTextOfALongMessageReadsFromTheKeyboard)
{
    launchReady();
    app().model()->requestSelectConversation(QStringLiteral("c1"));
    ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("composerField")); }));
    QString story;
    for (int line = 1; line <= 400; ++line)
        story += QStringLiteral("Line %1 of a long story that goes on and on.\n").arg(line);
    story += QStringLiteral("The end.");
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
    app().model()->messageList()->replaceAll(
        {test::messageFrom("c1", "m1", now - 1000, false, story.toStdString())});
    QQuickItem *showMore = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        showMore = item(QStringLiteral("showMoreButton"));
        return showMore && showMore->isVisible();
    }));
    click(showMore);
    QObject *sheet = window()->findChild<QObject *>(QStringLiteral("wholeTextView"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return sheet->property("opened").toBool(); }));
    QQuickItem *pieces = item(QStringLiteral("wholeTextPieces"));
    ASSERT_NE(pieces, nullptr);
    const auto pieceAt = [&](int index) {
        QQuickItem *piece = nullptr;
        QMetaObject::invokeMethod(pieces, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, piece),
                                  Q_ARG(int, index));
        return piece;
    };
    // Where the piece at `index` lies in the sheet's view of the text, once laid out.
    const auto pieceBox = [&](int index) {
        QQuickItem *piece = pieceAt(index);
        if (!piece || !piece->isVisible())
            return QRectF();
        return piece->mapRectToItem(pieces, piece->boundingRect());
    };
    // The text's first line, or its last, in the view.
    const auto beginningInView = [&] {
        const QRectF box = pieceBox(0);
        return !box.isNull() && box.top() >= -0.5 && box.top() < pieces->height();
    };
    const int last = pieces->property("count").toInt() - 1;
    const auto endInView = [&] {
        const QRectF box = pieceBox(last);
        return !box.isNull() && box.bottom() > 0 && box.bottom() <= pieces->height() + 0.5;
    };
    ASSERT_GT(last, 0);
    ASSERT_TRUE(beginningInView());
    ASSERT_FALSE(endInView());

    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(test::runUntil([&] { return endInView(); }));
    EXPECT_TRUE(pieces->property("atYEnd").toBool());
    key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_TRUE(test::runUntil([&] { return beginningInView(); }));
    EXPECT_TRUE(pieces->property("atYBeginning").toBool());

    // PageDown: a page on, a little of the last kept in sight; PageUp back.
    const qreal top = pieces->property("contentY").toReal();
    key(Qt::Key_PageDown);
    const qreal paged = pieces->property("contentY").toReal() - top;
    EXPECT_GT(paged, pieces->height() / 2);
    EXPECT_LT(paged, pieces->height());
    key(Qt::Key_PageUp);
    EXPECT_TRUE(pieces->property("atYBeginning").toBool());

    // With the focus in the text, as after a click to select some of it.
    QQuickItem *piece = pieceAt(0);
    ASSERT_NE(piece, nullptr);
    const QPointF inText = piece->mapToScene(QPointF(40, 10));
    QTest::mouseClick(window(), Qt::LeftButton, {}, inText.toPoint());
    test::settleEvents(20);
    ASSERT_TRUE(piece->hasActiveFocus());
    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(test::runUntil([&] { return endInView(); }));
    saveScreenshot(QStringLiteral("whole-text-end"));
    key(Qt::Key_Escape);
    EXPECT_TRUE(test::runUntil([&] { return !sheet->property("visible").toBool(); }));
}

// Escape closes the demo from wherever its focus is (its message field, its list, or as it
// opened: nothing in it chosen yet), and the keys are back on "Try Demo".
TEST_F(KeyboardUseTest, EscapeClosesTheDemo)
{
    launch();
    waitForStartup();
    drive(app().model()->start(true));
    ASSERT_TRUE(test::runUntil([&] { return currentViewName() == "pairingRootView"; }));
    for (const char *focus : {"", "demoMessageField", "demoConversationList"}) {
        SCOPED_TRACE(focus);
        click(item(QStringLiteral("tryDemoButton")));
        QQuickItem *target = nullptr;
        ASSERT_TRUE(test::runUntil([&] {
            target = item(*focus ? QString::fromLatin1(focus) : QStringLiteral("demoView"));
            return target && target->isVisible();
        }));
        if (*focus)
            target->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Escape);
        EXPECT_TRUE(test::runUntil([&] {
            QQuickItem *demo = item(QStringLiteral("demoView"));
            return !demo || !demo->isVisible();
        }));
        EXPECT_TRUE(item(QStringLiteral("tryDemoButton"))->hasActiveFocus());
    }
}

TEST_F(KeyboardUseTest, EscapeAndCtrlWCloseTheSettingsAndEscapeTheFeedbackForm)
{
    launchReady();
    key(Qt::Key_Comma, Qt::ControlModifier);
    QQuickWindow *settings = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        settings = window()->findChild<QQuickWindow *>(QStringLiteral("settingsWindow"));
        return settings && settings->isVisible();
    }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    settings->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    key(Qt::Key_Escape, Qt::NoModifier, settings);
    EXPECT_TRUE(test::runUntil([&] { return !settings->isVisible(); }));

    QMetaObject::invokeMethod(window(), "openSettings");
    ASSERT_TRUE(test::runUntil([&] { return settings->isVisible(); }));
    key(Qt::Key_W, Qt::ControlModifier, settings);
    EXPECT_TRUE(test::runUntil([&] { return !settings->isVisible(); }));

    QMetaObject::invokeMethod(window(), "openSettings");
    ASSERT_TRUE(test::runUntil([&] { return settings->isVisible(); }));
    settings->property("view").value<QObject *>()->setProperty("showFeedback", true);
    QQuickWindow *feedback = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        feedback = settings->findChild<QQuickWindow *>(QStringLiteral("feedbackWindow"));
        return feedback && feedback->isVisible();
    }));
    feedback->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(feedback));
    key(Qt::Key_Escape, Qt::NoModifier, feedback);
    EXPECT_TRUE(test::runUntil(
        [&] { return !settings->findChild<QQuickWindow *>(QStringLiteral("feedbackWindow")); }));
    EXPECT_TRUE(settings->isVisible());
}

} // namespace
} // namespace palomet
