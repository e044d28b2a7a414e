#include "ConversationScreenSupport.h"
#include "WindowTestSupport.h"

#include "common/FileChooser.h"

#include <QAudioDevice>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QMediaDevices>
#include <QPainter>
#include <QPalette>
#include <QQmlContext>
#include <QQmlProperty>
#include <QTemporaryDir>
#include <QTest>

namespace palomet {
namespace {

using namespace test;

class ConversationDetailViewTest : public ConversationScreenTest
{
protected:
    // Alice (one-to-one) open with a short exchange.
    QQuickItem *showConversation(MessageList messages = {})
    {
        model->conversations->replaceAll(
            {conversationEntry("c1", "Alice"), conversationEntry("c2", "Bob")});
        if (messages.empty()) {
            messages = {textMessage("m1", "Hi! Are we still on for lunch?", false),
                        textMessage("m2", "Yes, 12:30 at the usual place", true),
                        textMessage("m3", "Great, see you there", false)};
        }
        model->messages->replaceAll(std::move(messages));
        model->select(QStringLiteral("c1"));
        return show(QStringLiteral("ConversationDetailView { appModel: fakeModel }"));
    }
    QString composerText() { return item("composerField")->property("text").toString(); }
    QString actionSymbol() { return item("composerActionButton")->property("symbol").toString(); }
};

TEST_F(ConversationDetailViewTest, WithoutASelectionOnlyTheEmptyStateShows)
{
    show(QStringLiteral("ConversationDetailView { appModel: fakeModel }"));
    EXPECT_TRUE(item("emptyState")->isVisible());
    EXPECT_FALSE(item("messageList")->isVisible());
    EXPECT_FALSE(item("composerBar")->isVisible());
    // The user is paired: the text says what to do now, not to pair.
    EXPECT_EQ(item("emptyStateDetail")->property("text").toString(),
              QStringLiteral("Your phone's conversations show in the list once they have synced."));
    model->conversations->replaceAll({conversationEntry("c1", "Alice")});
    EXPECT_EQ(item("emptyStateDetail")->property("text").toString(),
              QStringLiteral("Choose one in the list to read and reply."));
    saveScreenshot(QStringLiteral("conversation-empty"));
}

TEST_F(ConversationDetailViewTest, ShowsTheConversation)
{
    showConversation();
    EXPECT_FALSE(item("emptyState")->isVisible());
    EXPECT_EQ(item("headerTitle")->property("text").toString(), QStringLiteral("Alice"));
    EXPECT_NE(item("messageRow:m1"), nullptr);
    EXPECT_NE(item("messageRow:m3"), nullptr);
    saveScreenshot(QStringLiteral("conversation-basic"));
}

} // namespace
} // namespace palomet

namespace palomet {
namespace {

using namespace test;

class ConversationComposerTest : public ConversationScreenTest
{
protected:
    void SetUp() override
    {
        ConversationScreenTest::SetUp();
        model->conversations->replaceAll(
            {conversationEntry("c1", "Alice"), conversationEntry("c2", "Bob")});
        model->messages->replaceAll({textMessage("m1", "Hello", false)});
        model->select(QStringLiteral("c1"));
        show(QStringLiteral("ConversationDetailView { appModel: fakeModel }"));
        click(item("composerField"));
    }
    QString composerText() { return item("composerField")->property("text").toString(); }
    QString actionSymbol() { return item("composerActionButton")->property("symbol").toString(); }
    QStringList typingUpdates()
    {
        QStringList texts;
        for (const QStringList &args : model->callsOf(QStringLiteral("updateOutgoingTyping")))
            texts.append(args.value(0));
        return texts;
    }
};

TEST_F(ConversationComposerTest, TheDraftDrivesTypingTheActionButtonAndReturn)
{
    EXPECT_EQ(actionSymbol(), QStringLiteral("mic.fill"));

    // Blank drafts keep the microphone, and Return adds a line instead of sending.
    typeText(QStringLiteral("  "));
    pressKey(Qt::Key_Return);
    EXPECT_EQ(actionSymbol(), QStringLiteral("mic.fill"));
    EXPECT_TRUE(model->callsOf(QStringLiteral("sendText")).isEmpty());
    EXPECT_EQ(composerText(), QStringLiteral("  \n"));

    item("composerField")->setProperty("text", QString());
    model->clearCalls();
    typeText(QStringLiteral("Hi"));
    EXPECT_EQ(actionSymbol(), QStringLiteral("arrow.up"));
    EXPECT_EQ(typingUpdates(), (QStringList{QStringLiteral("H"), QStringLiteral("Hi")}));

    pressKey(Qt::Key_Return);
    EXPECT_EQ(composerText(), QString());
    EXPECT_EQ(model->callsOf(QStringLiteral("sendText")),
              (QList<QStringList>{{QStringLiteral("Hi"), QStringLiteral("c1")}}));
    // The emptied draft reaches the typing update too, before the send.
    EXPECT_EQ(model->calls.mid(2), (QStringList{QStringLiteral("updateOutgoingTyping()"),
                                                QStringLiteral("sendText(Hi|c1)")}));
    EXPECT_EQ(actionSymbol(), QStringLiteral("mic.fill"));

    // Shift+Return breaks the line; the send button sends.
    typeText(QStringLiteral("a"));
    pressKey(Qt::Key_Return, Qt::ShiftModifier);
    typeText(QStringLiteral("b"));
    EXPECT_EQ(composerText(), QStringLiteral("a\nb"));
    click(item("composerActionButton"));
    EXPECT_EQ(model->callsOf(QStringLiteral("sendText")).last(),
              (QStringList{QStringLiteral("a\nb"), QStringLiteral("c1")}));
}

TEST_F(ConversationComposerTest, ADraftStaysWithItsConversationAndIsSentThere)
{
    typeText(QStringLiteral("for Alice"));
    model->clearCalls();

    model->select(QStringLiteral("c2"));
    settle();
    EXPECT_EQ(composerText(), QString());
    typeText(QStringLiteral("for Bob"));
    pressKey(Qt::Key_Return);

    model->select(QStringLiteral("c1"));
    settle();
    EXPECT_EQ(composerText(), QStringLiteral("for Alice"));
    click(item("composerActionButton"));

    EXPECT_EQ(model->callsOf(QStringLiteral("sendText")),
              (QList<QStringList>{{QStringLiteral("for Bob"), QStringLiteral("c2")},
                                  {QStringLiteral("for Alice"), QStringLiteral("c1")}}));
    // Switching conversations shows a draft without telling the phone about typing.
    EXPECT_FALSE(typingUpdates().contains(QStringLiteral("for Alice")));
}

TEST_F(ConversationComposerTest, ThePickerButtonTogglesTheGridAndAPickCollapsesItBeforeSending)
{
    QQuickItem *button = item("mediaPickerButton");
    EXPECT_EQ(button->property("symbol").toString(), QStringLiteral("plus"));
    click(button);
    EXPECT_EQ(button->property("symbol").toString(), QStringLiteral("xmark"));
    ASSERT_TRUE(waitFor([&] { return item("recentPhotosGrid") != nullptr; }));
    saveScreenshot(QStringLiteral("conversation-photo-picker"));

    QMetaObject::invokeMethod(root.get(), "handlePickedMedia",
                              Q_ARG(QVariant, QVariant(QUrl::fromLocalFile("/tmp/pick-1.jpg"))));
    settle(300);
    EXPECT_FALSE(root->property("isMediaPickerExpanded").toBool());
    // The grid's copy goes as a copy, for the model to delete once sent.
    EXPECT_EQ(
        model->callsOf(QStringLiteral("sendFileCopy")),
        (QList<QStringList>{{QStringLiteral("file:///tmp/pick-1.jpg"), QStringLiteral("c1")}}));

    // A value that is no file address only collapses the grid.
    click(button);
    QMetaObject::invokeMethod(root.get(), "handlePickedMedia",
                              Q_ARG(QVariant, QVariant(QStringLiteral("not a file"))));
    settle();
    EXPECT_FALSE(root->property("isMediaPickerExpanded").toBool());
    EXPECT_EQ(model->callsOf(QStringLiteral("sendFileCopy")).size(), 1);
}

// A picture of the Pictures folder that does not decode shows its name and that it cannot be
// shown, in place of a blank tile; picked, it goes out only as a file, when the user says so.
TEST_F(ConversationComposerTest, ADamagedPictureSaysSoInTheGridAndIsSentOnlyWhenTheUserSaysSo)
{
    QTemporaryDir pictures;
    QTemporaryDir picks;
    {
        QFile damaged(pictures.filePath(QStringLiteral("beach.jpg")));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray("\xff\xd8\xff\xe0") + QByteArray(3000, '\x33'));
    }
    click(item("mediaPickerButton"));
    ASSERT_TRUE(waitFor([&] { return item("recentPhotosGrid") != nullptr; }));
    auto *photos = item("recentPhotosGrid")->property("photos").value<QObject *>();
    photos->setProperty("folder", pictures.path());
    photos->setProperty("exportDirectory", picks.path());
    QMetaObject::invokeMethod(photos, "refresh");
    ASSERT_TRUE(waitFor([&] {
        QQuickItem *tile = item("photoCell:0");
        QQuickItem *note = tile ? findItem(tile, QStringLiteral("unreadablePicture")) : nullptr;
        return note && note->isVisible();
    }));
    QQuickItem *tile = item("photoCell:0");
    EXPECT_EQ(QQmlProperty(tile, QStringLiteral("Accessible.name"), qmlContext(tile)).read(),
              QStringLiteral("beach.jpg, cannot be shown"));
    QQuickItem *note = findItem(tile, QStringLiteral("unreadablePicture"));
    // Inside its tile.
    const QRectF noteRect = note->mapRectToItem(tile, QRectF(0, 0, note->width(), note->height()));
    EXPECT_TRUE(QRectF(0, 0, tile->width(), tile->height()).contains(noteRect));
    saveScreenshot(QStringLiteral("photo-grid-damaged-picture"));

    // Picked: nothing goes out before the user answers; Cancel sends nothing.
    const auto asked = [&] {
        QQuickItem *dialog = item("unreadablePictureText");
        return dialog && dialog->isVisible();
    };
    click(tile);
    ASSERT_TRUE(waitFor(asked));
    EXPECT_TRUE(
        item("unreadablePictureText")
            ->property("text")
            .toString()
            .startsWith(QStringLiteral("\u201Cbeach.jpg\u201D could not be read as a picture")));
    EXPECT_TRUE(model->callsOf(QStringLiteral("sendFileCopy")).isEmpty());
    saveScreenshot(QStringLiteral("photo-grid-damaged-picture-asked"));
    click(item("cancelUnreadable"));
    ASSERT_TRUE(waitFor([&] { return !asked(); }));
    EXPECT_TRUE(model->callsOf(QStringLiteral("sendFileCopy")).isEmpty());
    EXPECT_TRUE(root->property("isMediaPickerExpanded").toBool());

    // Sent anyway: a copy under its own name, as a file.
    click(item("photoCell:0"));
    ASSERT_TRUE(waitFor(asked));
    click(item("sendUnreadableAsFile"));
    ASSERT_TRUE(waitFor([&] { return !model->callsOf(QStringLiteral("sendFileCopy")).isEmpty(); }));
    const QStringList sent = model->callsOf(QStringLiteral("sendFileCopy")).first();
    EXPECT_EQ(QUrl(sent.value(0)).fileName(), QStringLiteral("beach.jpg"));
    EXPECT_EQ(sent.value(1), QStringLiteral("c1"));
}

// A video too large to send, picked in the grid, is refused before it is copied, and the alert
// says why; the panel stays open for another pick.
TEST_F(ConversationComposerTest, AVideoTooLargeToSendIsRefusedWithAWord)
{
    QTemporaryDir pictures;
    QTemporaryDir picks;
    {
        QFile video(pictures.filePath(QStringLiteral("whole concert.mp4")));
        ASSERT_TRUE(video.open(QIODevice::WriteOnly));
        ASSERT_TRUE(video.resize((qint64(100) << 20) + 1)); // a hole: no room taken
    }
    click(item("mediaPickerButton"));
    ASSERT_TRUE(waitFor([&] { return item("recentPhotosGrid") != nullptr; }));
    auto *photos = item("recentPhotosGrid")->property("photos").value<QObject *>();
    photos->setProperty("folder", pictures.path());
    photos->setProperty("exportDirectory", picks.filePath(QStringLiteral("photo-picks")));
    QMetaObject::invokeMethod(photos, "refresh");
    ASSERT_TRUE(waitFor([&] { return item("photoCell:0") != nullptr; }));

    click(item("photoCell:0"));
    ASSERT_TRUE(waitFor([&] { return model->hasErrorMessage(); }));
    EXPECT_EQ(model->errorMessageText(),
              QStringLiteral("Failed to send media: The file \"whole concert.mp4\" is larger than "
                             "100 MB."));
    EXPECT_TRUE(model->callsOf(QStringLiteral("sendFileCopy")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(picks.filePath(QStringLiteral("photo-picks"))));
    EXPECT_TRUE(root->property("isMediaPickerExpanded").toBool());
}

// A voice message whose send failed is offered above the composer, for its own conversation.
TEST_F(ConversationComposerTest, AnUnsentVoiceMessageIsOfferedAgainAboveTheComposer)
{
    QQuickItem *bar = item("unsentVoiceBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());
    const auto sceneRect = [](QQuickItem *it) {
        return QRectF(it->mapToScene(QPointF(0, 0)), QSizeF(it->width(), it->height()));
    };
    const QRectF capsuleBefore = sceneRect(item("composerCapsule"));

    model->setUnsentVoiceRecordings(
        {{QStringLiteral("c1"), QStringList{QStringLiteral("/private/voice-1.m4a"),
                                            QStringLiteral("/private/voice-2.m4a")}}});
    settle(100);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(item("unsentVoiceText")->property("text").toString(),
              QStringLiteral("2 voice messages not sent"));
    // Above the capsule, which stays where it was, and inside the view.
    const QRectF barRect = sceneRect(bar);
    const QRectF capsule = sceneRect(item("composerCapsule"));
    EXPECT_EQ(capsule, capsuleBefore);
    EXPECT_LE(barRect.bottom(), capsule.top());
    EXPECT_GE(barRect.left(), 0);
    EXPECT_LE(barRect.right(), root->width());
    // The newest message stays above the bar.
    const QRectF newest = sceneRect(item("messageRow:m1"));
    EXPECT_LE(newest.bottom(), barRect.top());
    saveScreenshot(QStringLiteral("conversation-unsent-voice"));

    click(item("resendVoiceButton"));
    click(item("discardVoiceButton"));
    EXPECT_EQ(model->callsOf(QStringLiteral("resendVoiceRecordings")),
              (QList<QStringList>{{QStringLiteral("c1")}}));
    EXPECT_EQ(model->callsOf(QStringLiteral("discardVoiceRecordings")),
              (QList<QStringList>{{QStringLiteral("c1")}}));

    // Another conversation has none to offer.
    model->select(QStringLiteral("c2"));
    settle();
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(ConversationComposerTest, TheGridsPickAndTheFileChoosersChoiceAreSent)
{
    click(item("mediaPickerButton"));
    ASSERT_TRUE(waitFor([&] { return item("recentPhotosGrid") != nullptr; }));
    QMetaObject::invokeMethod(item("recentPhotosGrid"), "selectAsset",
                              Q_ARG(QVariant, QVariant(QUrl::fromLocalFile("/tmp/pick-2.jpg"))));
    settle(300);
    EXPECT_FALSE(root->property("isMediaPickerExpanded").toBool());

    // The grid's "Files" tile opens the chooser, which is made only then. Without the desktop's
    // chooser, Palomet's own shows: over the window, where the last file was chosen (else home),
    // with the usual places at its side.
    ui::FileChooser::setDesktopChooserByDefault(false);
    EXPECT_EQ(object("fileDialog"), nullptr);
    click(item("mediaPickerButton"));
    ASSERT_TRUE(waitFor([&] { return item("filesTile") != nullptr; }));
    QMetaObject::invokeMethod(item("filesTile"), "clicked");
    QObject *dialog = nullptr;
    ASSERT_TRUE(waitFor([&] {
        return (dialog = object("fileChooserDialog")) && dialog->property("opened").toBool();
    }));
    const QUrl startFolder = object("fileChooser")->property("startFolder").toUrl();
    EXPECT_EQ(dialog->property("folder").toUrl(), startFolder);
    QQuickItem *card = qvariant_cast<QQuickItem *>(dialog->property("background"));
    ASSERT_NE(card, nullptr);
    const QRectF box = card->mapRectToScene(card->boundingRect());
    EXPECT_GE(box.left(), 0);
    EXPECT_GE(box.top(), 0);
    EXPECT_LE(box.right(), window->width());
    EXPECT_LE(box.bottom(), window->height());
    EXPECT_NE(item("fileChooserPlace:Home"), nullptr);
    saveScreenshot(QStringLiteral("file-chooser"));

    QTemporaryDir folder;
    const auto write = [&](const QString &name) {
        QDir().mkpath(QFileInfo(folder.filePath(name)).path());
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    };
    write(QStringLiteral("notes.pdf"));
    write(QStringLiteral("photo.png"));
    write(QStringLiteral("readme.xyz"));
    write(QStringLiteral("sub/inner.txt"));
    const QString notes = folder.filePath(QStringLiteral("notes.pdf"));
    // As a click on a place does.
    QMetaObject::invokeMethod(dialog, "openFolder",
                              Q_ARG(QVariant, QVariant(QUrl::fromLocalFile(folder.path()))));
    ASSERT_TRUE(waitFor([&] { return item("fileChooserEntry:notes.pdf") != nullptr; }));
    EXPECT_EQ(item("fileChooserEntry:readme.xyz"), nullptr) << "not of the kinds offered";
    QQuickItem *files = item("fileChooserFiles");
    EXPECT_TRUE(files->hasActiveFocus());
    // Folders first: Return opens the highlighted folder, Backspace goes back up.
    ASSERT_TRUE(waitFor([&] { return files->property("currentIndex").toInt() == 0; }));
    EXPECT_TRUE(item("fileChooserEntry:sub")->property("highlighted").toBool());
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return item("fileChooserEntry:inner.txt") != nullptr; }));
    pressKey(Qt::Key_Backspace);
    ASSERT_TRUE(waitFor([&] { return item("fileChooserEntry:notes.pdf") != nullptr; }));
    // Down to the file, and Return picks it.
    ASSERT_TRUE(waitFor([&] { return files->property("currentIndex").toInt() == 0; }));
    pressKey(Qt::Key_Down);
    EXPECT_TRUE(item("fileChooserEntry:notes.pdf")->property("highlighted").toBool());
    pressKey(Qt::Key_Return);
    settle(300);
    EXPECT_FALSE(dialog->property("visible").toBool());
    EXPECT_EQ(
        model->callsOf(QStringLiteral("sendFileCopy")),
        (QList<QStringList>{{QStringLiteral("file:///tmp/pick-2.jpg"), QStringLiteral("c1")}}));
    // The chooser's file is the user's own and is sent as it is; the + panel closes, as after a
    // photo.
    EXPECT_EQ(model->callsOf(QStringLiteral("sendFile")),
              (QList<QStringList>{{QUrl::fromLocalFile(notes).toString(), QStringLiteral("c1")}}));
    EXPECT_FALSE(root->property("isMediaPickerExpanded").toBool());

    // The next time it starts in that folder; Escape leaves it without sending.
    click(item("mediaPickerButton"));
    ASSERT_TRUE(waitFor([&] { return item("filesTile") != nullptr; }));
    QMetaObject::invokeMethod(item("filesTile"), "clicked");
    ASSERT_TRUE(waitFor([&] { return dialog->property("opened").toBool(); }));
    EXPECT_EQ(dialog->property("folder").toUrl(), QUrl::fromLocalFile(folder.path()));
    pressKey(Qt::Key_Escape);
    settle(300);
    EXPECT_FALSE(dialog->property("visible").toBool());
    EXPECT_EQ(model->callsOf(QStringLiteral("sendFile")).size(), 1);
    ui::FileChooser::setDesktopChooserByDefault(true);
}

class ConversationListBehaviourTest : public ConversationScreenTest
{
protected:
    void showWith(MessageList messages, bool group = false)
    {
        model->conversations->replaceAll({conversationEntry("c1", "Climbing", group)});
        model->messages->replaceAll(std::move(messages));
        model->select(QStringLiteral("c1"));
        show(QStringLiteral("ConversationDetailView { appModel: fakeModel }"));
    }
    QQuickItem *list() { return item("messageList"); }
    void triggerMenuItem(const QString &name)
    {
        QObject *menuItem = object(name);
        ASSERT_NE(menuItem, nullptr) << name.toStdString();
        QMetaObject::invokeMethod(menuItem, "triggered");
        settle();
    }
};

TEST_F(ConversationListBehaviourTest, RowsShowSenderStatusAndHideTombstones)
{
    conversations::Message joined = textMessage("t1", "Bob joined", false);
    joined.mutable_messagestatus()->set_status(conversations::MessageStatusType(200));
    conversations::Message deleted = textMessage("d1", "", false);
    deleted.mutable_messagestatus()->set_status(conversations::MESSAGE_DELETED);
    conversations::Message mine = textMessage("m2", "On my way", true);
    showWith({textMessage("m1", "Who brings the rope?", false), mine, deleted, joined}, true);

    EXPECT_EQ(item("messageRow:t1"), nullptr);
    ASSERT_NE(item("messageRow:d1"), nullptr);
    auto visibleIn = [&](const char *row, const char *part) {
        QQuickItem *found = findItem(item(QString::fromLatin1(row)), QString::fromLatin1(part));
        return found && found->isVisible();
    };
    EXPECT_TRUE(visibleIn("messageRow:m1", "senderLine"));
    EXPECT_FALSE(visibleIn("messageRow:m2", "senderLine"));
    EXPECT_TRUE(visibleIn("messageRow:m2", "statusLine"));
    EXPECT_FALSE(visibleIn("messageRow:m1", "statusLine"));

    // A click shows the send time, a second hides it.
    QQuickItem *row = item("messageRow:m2");
    EXPECT_FALSE(row->property("isShowingDetails").toBool());
    QMetaObject::invokeMethod(row, "toggleDetails");
    EXPECT_TRUE(row->property("isShowingDetails").toBool());
    QMetaObject::invokeMethod(row, "toggleDetails");
    EXPECT_FALSE(row->property("isShowingDetails").toBool());
    saveScreenshot(QStringLiteral("conversation-group"));
}

// A text of the user's that did not go out says so under its own bubble, wherever it is in the
// conversation, with Send Again beside it; a sent one shows its status line as before.
TEST_F(ConversationListBehaviourTest, ATextThatWasNotSentOffersSendAgainUnderItsBubble)
{
    conversations::Message failed = textMessage("tmp_000000000007", "Running late", true, 200);
    failed.set_tmpid("tmp_000000000007");
    failed.mutable_messagestatus()->set_status(conversations::OUTGOING_FAILED_GENERIC);
    conversations::Message later = textMessage("m3", "See you there", true, 300);
    showWith({textMessage("m1", "When do you come?", false, 100), failed, later});

    QQuickItem *row = item("messageRow:tmp_000000000007");
    ASSERT_NE(row, nullptr);
    QQuickItem *line = findItem(row, QStringLiteral("notSentLine"));
    QQuickItem *button = findItem(row, QStringLiteral("sendAgainButton"));
    QQuickItem *bubble = findItem(row, QStringLiteral("bubble"));
    ASSERT_TRUE(line && button && bubble);
    EXPECT_TRUE(line->isVisible());
    const auto shownIn = [](QQuickItem *under, const char *name) {
        QQuickItem *found = under ? findItem(under, QString::fromLatin1(name)) : nullptr;
        return found && found->isVisible();
    };
    EXPECT_FALSE(shownIn(row, "statusLine"));
    // Under the bubble, at its right edge, inside the row, on screen.
    const QRectF bubbleRect =
        bubble->mapRectToScene(QRectF(0, 0, bubble->width(), bubble->height()));
    const QRectF buttonRect =
        button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
    const QRectF rowRect = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
    EXPECT_GE(buttonRect.top(), bubbleRect.bottom());
    EXPECT_NEAR(buttonRect.right(), bubbleRect.right(), 12);
    EXPECT_TRUE(rowRect.contains(buttonRect));
    EXPECT_GE(buttonRect.height(), 12);
    EXPECT_FALSE(shownIn(item("messageRow:m3"), "notSentLine"));
    EXPECT_TRUE(shownIn(item("messageRow:m3"), "statusLine"));
    saveScreenshot(QStringLiteral("conversation-not-sent"));

    click(button);
    EXPECT_EQ(model->callsOf(QStringLiteral("sendAgain")),
              QList<QStringList>{{QStringLiteral("tmp_000000000007")}});
}

// A row shows its text as a plain Text (fast to lay out in a long list); under the pointer the
// selectable text takes its place at the same size, keeps a selection when the pointer leaves,
// and goes again once nothing is selected.
TEST_F(ConversationListBehaviourTest, TheTextTurnsSelectableUnderThePointerWithoutMoving)
{
    const std::string longText =
        "The forecast says sun until three, then showers; bring a jacket and the spare rope, "
        "we meet at the car park by the old mill at half past eight. Details: "
        "https://weather.example.com/crag";
    showWith({textMessage("m1", longText, false), textMessage("m2", "Great", true)}, false);
    QQuickItem *row = item("messageRow:m1");
    ASSERT_NE(row, nullptr);
    QQuickItem *shown = findItem(row, QStringLiteral("messageText"));
    QQuickItem *selectable = findItem(row, QStringLiteral("selectableMessageText"));
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(selectable, nullptr);
    const auto editor = [&] { return selectable->property("item").value<QQuickItem *>(); };
    EXPECT_EQ(editor(), nullptr);
    EXPECT_TRUE(shown->isVisible());
    const QSizeF staticSize(shown->width(), shown->height());
    EXPECT_GT(staticSize.height(), 2 * QFontMetricsF(QGuiApplication::font()).height())
        << "the text wraps";

    const QPointF start = shown->mapToScene(QPointF(2, 4));
    const QPointF end = shown->mapToScene(QPointF(shown->width() / 2, 4));
    QTest::mouseMove(window.get(), start.toPoint());
    ASSERT_TRUE(waitFor([&] { return editor() != nullptr; }));
    EXPECT_FALSE(shown->isVisible());
    EXPECT_EQ(QSizeF(editor()->width(), editor()->height()), staticSize);

    QTest::mousePress(window.get(), Qt::LeftButton, {}, start.toPoint());
    QTest::mouseMove(window.get(), end.toPoint());
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, end.toPoint());
    settle();
    const QString selected = editor()->property("selectedText").toString();
    EXPECT_TRUE(QString::fromStdString(longText).startsWith(selected) && !selected.isEmpty())
        << selected.toStdString();
    // Away from the text, the selection holds it.
    QTest::mouseMove(window.get(), QPoint(window.get()->width() - 4, 4));
    settle();
    ASSERT_NE(editor(), nullptr);
    QMetaObject::invokeMethod(editor(), "deselect");
    ASSERT_TRUE(waitFor([&] { return editor() == nullptr; }));
    EXPECT_TRUE(shown->isVisible());
}

TEST_F(ConversationListBehaviourTest, TheMenusStartTheModelsOperations)
{
    showWith({textMessage("m1", "<b>Hi</b> &amp; welcome", false)});
    // Made on first use: the conversation shows without them.
    for (const char *name : {"messageMenu", "chatActionsMenu", "emojiPicker", "fileDialog"})
        EXPECT_EQ(object(QString::fromLatin1(name)), nullptr) << name;
    QQuickItem *row = item("messageRow:m1");
    ASSERT_NE(row, nullptr);
    QMetaObject::invokeMethod(row, "menuRequested", Q_ARG(QVariant, QVariant::fromValue(row)));
    settle();
    ASSERT_TRUE(object("messageMenu")->property("visible").toBool());
    EXPECT_TRUE(item("copyTextItem")->isVisible());
    // The quick reactions are made when their submenu opens.
    QMetaObject::invokeMethod(object("reactMenu"), "open");
    ASSERT_TRUE(waitFor([&] { return object(QStringLiteral("quickReaction:👍")) != nullptr; }));
    triggerMenuItem(QStringLiteral("quickReaction:👍"));
    triggerMenuItem(QStringLiteral("deleteMessageItem"));
    triggerMenuItem(QStringLiteral("copyTextItem"));

    // "More..." opens the picker; a choice sends the reaction with its selector kept.
    triggerMenuItem(QStringLiteral("moreReactionsItem"));
    ASSERT_TRUE(waitFor([&] {
        QObject *picker = object("emojiPicker");
        return picker && picker->property("visible").toBool();
    }));
    saveScreenshot(QStringLiteral("emoji-picker"));
    item("emojiSearch")->setProperty("text", QStringLiteral("HEART"));
    settle(100);
    QQuickItem *heart = item(QStringLiteral("emoji:❤️"));
    ASSERT_NE(heart, nullptr);
    QMetaObject::invokeMethod(heart, "clicked");
    ASSERT_TRUE(waitFor([&] { return !object("emojiPicker")->property("visible").toBool(); }));

    click(item("chatActionsButton"));
    ASSERT_TRUE(waitFor([&] {
        QObject *menu = object("chatActionsMenu");
        return menu && menu->property("visible").toBool();
    }));
    triggerMenuItem(QStringLiteral("refreshAction"));
    triggerMenuItem(QStringLiteral("syncAction"));

    EXPECT_EQ(model->calls, (QStringList{QStringLiteral("sendReaction(m1|👍)"),
                                         QStringLiteral("deleteMessage(m1)"),
                                         QStringLiteral("sendReaction(m1|❤️)"),
                                         QStringLiteral("refreshConversations()"),
                                         QStringLiteral("syncAllMessages()")}));
    // The copied text is the message as stored, tags and entities included.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("<b>Hi</b> &amp; welcome"));
}

TEST_F(ConversationListBehaviourTest, ScrollingToTheOlderRowLoadsOnePage)
{
    MessageList many;
    for (int i = 0; i < 40; ++i)
        many.push_back(textMessage("m" + std::to_string(i), "Message " + std::to_string(i),
                                   i % 3 == 0, 1'700'000'000'000'000 + i));
    model->hasOlderMessages = true;
    showWith(many);
    settle(100);
    // The newest message is on screen, the older row is not: nothing loads.
    EXPECT_TRUE(list()->property("atYEnd").toBool() || list()->property("atYBeginning").toBool());
    EXPECT_TRUE(model->callsOf(QStringLiteral("loadOlderMessages")).isEmpty());

    // Scrolled to the top, the row comes into view and starts exactly one load.
    QMetaObject::invokeMethod(list(), "positionViewAtEnd");
    settle(100);
    EXPECT_EQ(model->callsOf(QStringLiteral("loadOlderMessages")).size(), 1);
    model->isLoadingOlderMessages = true;
    Q_EMIT model->isLoadingOlderMessagesChanged();
    settle();
    EXPECT_TRUE(item("loadingOlderLabel")->isVisible());

    // Away and back while it loads: nothing more.
    QMetaObject::invokeMethod(list(), "positionViewAtBeginning");
    settle(50);
    QMetaObject::invokeMethod(list(), "positionViewAtEnd");
    settle(50);
    EXPECT_EQ(model->callsOf(QStringLiteral("loadOlderMessages")).size(), 1);
    saveScreenshot(QStringLiteral("conversation-loading-older"));
}

TEST_F(ConversationListBehaviourTest, NewMessagesScrollToTheBottomAndReactionsDoNot)
{
    MessageList many;
    for (int i = 0; i < 40; ++i)
        many.push_back(textMessage("m" + std::to_string(i), "Message " + std::to_string(i),
                                   i % 2 == 0, 1'700'000'000'000'000 + i));
    showWith(many);
    settle(100);
    const double bottom = list()->property("contentY").toDouble();

    QMetaObject::invokeMethod(list(), "positionViewAtEnd");
    settle(50);
    const double top = list()->property("contentY").toDouble();
    ASSERT_NE(top, bottom);

    // A reaction changes a row but not the count: the view stays.
    conversations::Message reacted = many.back();
    reacted.add_reactions()->mutable_data()->set_unicode("👍");
    many.back() = reacted;
    model->messages->replaceAll(many);
    settle(300);
    // (The taller row moves the content a little; the view does not go to the bottom.)
    EXPECT_LT(std::abs(list()->property("contentY").toDouble() - top), 40);

    // A new message glides to the bottom.
    many.push_back(textMessage("m40", "Newest", false, 1'700'000'000'000'100));
    model->messages->replaceAll(many);
    ASSERT_TRUE(
        waitFor([&] { return std::abs(list()->property("contentY").toDouble() - bottom) < 60; }));
}

TEST_F(ConversationListBehaviourTest, MessagesArrivingTogetherEachShowTheirOwnRow)
{
    MessageList messages{textMessage("m1", "First", false, 1'700'000'000'000'000)};
    showWith(messages);
    settle(100);
    // Two arrivals in one turn of the event loop, as a busy stream hands them over: the view
    // scrolls to the newest on the first while it has not yet taken in the second.
    model->messages->insertAt(1, textMessage("m2", "Second", false, 1'700'000'000'000'100));
    model->messages->insertAt(2, textMessage("m3", "Third", false, 1'700'000'000'000'200));
    settle(100);
    // The rows the list holds, by name (one it set aside keeps the name it had).
    const auto rowsNamed = [this](const char *id) {
        const QString name = QStringLiteral("messageRow:") + QLatin1String(id);
        QList<QQuickItem *> found;
        for (QQuickItem *row :
             list()->property("contentItem").value<QQuickItem *>()->childItems()) {
            if (row->objectName() == name && row->isVisible() && !isSetAsideByItsView(row))
                found << row;
        }
        return found;
    };
    const auto eachOnce = [&]() {
        for (const char *id : {"m1", "m2", "m3"}) {
            if (rowsNamed(id).size() != 1)
                return false;
        }
        return true;
    };
    waitFor(eachOnce);
    for (const char *id : {"m1", "m2", "m3"})
        ASSERT_EQ(rowsNamed(id).size(), 1) << id;
    // Oldest at the top, each below the one before.
    const auto sceneRect = [](QQuickItem *it) {
        return it->mapRectToScene(QRectF(0, 0, it->width(), it->height()));
    };
    const QRectF first = sceneRect(rowsNamed("m1").first());
    const QRectF second = sceneRect(rowsNamed("m2").first());
    const QRectF third = sceneRect(rowsNamed("m3").first());
    EXPECT_LE(first.bottom(), second.top());
    EXPECT_LE(second.bottom(), third.top());
    EXPECT_TRUE(sceneRect(list()).contains(third));
}

TEST_F(ConversationListBehaviourTest, AKnownPreviewShowsWithItsRowAndOneStillToComeFollows)
{
    model->knownPreviews.insert(QStringLiteral("https://known.example.com/a"),
                                {{QStringLiteral("title"), QStringLiteral("A page seen before")},
                                 {QStringLiteral("host"), QStringLiteral("known.example.com")}});
    showWith({textMessage("m1", "First", false, 1'700'000'000'000'000)});
    // As in the application's window, what is made asynchronously is made between frames.
    engine->setIncubationController(window->incubationController());
    settle(100);
    model->messages->insertAt(
        1, textMessage("m2", "Again https://known.example.com/a", false, 1'700'000'000'000'100));
    model->messages->insertAt(
        2, textMessage("m3", "New https://new.example.com/b", false, 1'700'000'000'000'200));
    // The layout that makes the rows, with no turn of the event loop after it.
    QMetaObject::invokeMethod(list(), "forceLayout");
    const auto sceneRect = [](QQuickItem *it) {
        return it->mapRectToScene(QRectF(0, 0, it->width(), it->height()));
    };
    QQuickItem *knownRow = item("messageRow:m2");
    QQuickItem *newRow = item("messageRow:m3");
    ASSERT_TRUE(knownRow && newRow);
    // The preview seen before is in its row already, at its full size: the row does not grow
    // under the reader a frame later.
    QQuickItem *rich = findItem(knownRow, QStringLiteral("linkPreviewRich"));
    ASSERT_TRUE(rich && rich->isVisible());
    EXPECT_GT(rich->height(), 20);
    EXPECT_TRUE(sceneRect(knownRow).contains(sceneRect(rich)));
    // A card whose preview is still to come is made after the frame, not in it.
    EXPECT_EQ(findItem(newRow, QStringLiteral("linkPreview")), nullptr);
    ASSERT_TRUE(waitFor([&] {
        QQuickItem *card = findItem(newRow, QStringLiteral("linkPreviewCard"));
        return card && card->isVisible() && card->height() > 20;
    }));
    settle(100);
    QQuickItem *card = findItem(newRow, QStringLiteral("linkPreviewCard"));
    EXPECT_TRUE(sceneRect(newRow).contains(sceneRect(card)));
    EXPECT_LE(sceneRect(knownRow).bottom(), sceneRect(newRow).top());
    // And the newest, grown by its card, is still in view.
    EXPECT_TRUE(sceneRect(list()).contains(sceneRect(newRow)));
}

TEST_F(ConversationListBehaviourTest, TypingLineAndSyncBanner)
{
    showWith({textMessage("m1", "Hi", false)});
    EXPECT_FALSE(item("typingIndicator")->isVisible());
    EXPECT_FALSE(item("syncBanner")->isVisible());

    model->typingIndicatorText = QStringLiteral("Alice is typing...");
    Q_EMIT model->typingIndicatorTextChanged();
    // A sync without its text shows no banner.
    model->isSyncingAllMessages = true;
    Q_EMIT model->isSyncingAllMessagesChanged();
    settle();
    EXPECT_TRUE(item("typingIndicator")->isVisible());
    EXPECT_FALSE(item("syncBanner")->isVisible());

    model->syncProgressText = QStringLiteral("Fetched 200 messages...");
    Q_EMIT model->syncProgressTextChanged();
    settle();
    EXPECT_TRUE(item("syncBanner")->isVisible());
    saveScreenshot(QStringLiteral("conversation-typing-and-sync"));
}

} // namespace
} // namespace palomet

namespace palomet {
namespace {

using namespace test;

using VoiceWithoutMicrophoneTest = ConversationComposerTest;

// Without any audio input (no sound server here) the button says so, as a refusal would: it
// hides no error that is showing. Nobody refused anything, so the text names no permission.
TEST_F(VoiceWithoutMicrophoneTest, TheMicrophoneButtonSaysNoMicrophoneWasFoundWithoutHidingAnError)
{
    if (!QMediaDevices::audioInputs().isEmpty())
        GTEST_SKIP() << "this machine has an audio input";
    model->setError(QStringLiteral("Failed to send message: offline"));
    click(item("composerActionButton"));
    EXPECT_EQ(model->errorMessage, QStringLiteral("Failed to send message: offline"));

    model->setError(std::nullopt);
    click(item("composerActionButton"));
    EXPECT_EQ(model->errorMessage,
              QStringLiteral("No microphone was found. Connect one and try again."));
    EXPECT_EQ(actionSymbol(), QStringLiteral("mic.fill"));
}

} // namespace
} // namespace palomet

namespace palomet {
namespace {

using namespace test;

// A conversation with everything a bubble can hold, in the light and the dark palette, for
// people to look at.
class ConversationLookTest : public ConversationScreenTest,
                             public ::testing::WithParamInterface<bool>
{
protected:
    void TearDown() override
    {
        ConversationScreenTest::TearDown();
        QGuiApplication::setPalette(QPalette());
    }
};

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A small mountain landscape, so that the screenshots show a picture and not a flat colour.
QImage landscape(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    const qreal w = size.width();
    const qreal h = size.height();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(0x5d, 0x9c, 0xd8));
    sky.setColorAt(0.75, QColor(0xf4, 0xcf, 0x9a));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0xe6, 0x9a));
    painter.drawEllipse(QPointF(w * 0.74, h * 0.3), h * 0.08, h * 0.08);
    painter.setBrush(QColor(0x56, 0x66, 0x84));
    painter.drawPolygon(QPolygonF({{0, h * 0.78},
                                   {w * 0.28, h * 0.32},
                                   {w * 0.42, h * 0.55},
                                   {w * 0.62, h * 0.24},
                                   {w, h * 0.74},
                                   {w, h},
                                   {0, h}}));
    painter.setBrush(QColor(0xf2, 0xf4, 0xf8));
    painter.drawPolygon(QPolygonF({{w * 0.62, h * 0.24},
                                   {w * 0.56, h * 0.34},
                                   {w * 0.6, h * 0.33},
                                   {w * 0.64, h * 0.37},
                                   {w * 0.69, h * 0.33}}));
    painter.setBrush(QColor(0x3b, 0x78, 0x4c));
    painter.drawPolygon(QPolygonF(
        {{0, h * 0.86}, {w * 0.35, h * 0.72}, {w * 0.7, h * 0.82}, {w, h * 0.78}, {w, h}, {0, h}}));
    painter.end();
    return image;
}

TEST_P(ConversationLookTest, EveryKindOfBubble)
{
    const bool dark = GetParam();
    if (dark) {
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
        palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        palette.setColor(QPalette::AlternateBase, QColor(0x3a, 0x3a, 0x3a));
        palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
        palette.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
        palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
        palette.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
        QGuiApplication::setPalette(palette);
    }
    model->conversations->replaceAll({conversationEntry("c1", "Climbing group", true)});
    conversations::Message photo = textMessage("m3", "", false);
    photo.mutable_senderparticipant()->set_firstname("Bob");
    auto *image = photo.add_messageinfo()->mutable_mediacontent();
    image->set_mimetype("image/png");
    image->set_mediaid("img-1");
    const QByteArray png = pngBytes(landscape(QSize(480, 300)));
    image->set_mediadata(png.constData(), std::size_t(png.size()));
    conversations::Message file = textMessage("m4", "Here is the topo", true);
    auto *pdf = file.add_messageinfo()->mutable_mediacontent();
    pdf->set_mimetype("application/pdf");
    pdf->set_medianame("crag-topo.pdf");
    pdf->set_size(2'400'000);
    conversations::Message link =
        textMessage("m2", "Forecast: <b>https://weather.example.com/crag</b>", false);
    auto *reaction = link.add_reactions();
    reaction->mutable_data()->set_unicode("👍");
    reaction->add_participantids("a");
    reaction->add_participantids("b");
    link.add_reactions()->mutable_data()->set_unicode("❤️");
    model->messages->replaceAll({textMessage("m1", "Who is coming on Saturday?", false), link,
                                 photo, file, textMessage("m5", "Count me in! &lt;3", true)});
    model->typingIndicatorText = QStringLiteral("Alice is typing...");
    model->select(QStringLiteral("c1"));
    show(QStringLiteral("ConversationDetailView { appModel: fakeModel }"), QSize(760, 820));
    // The inline bytes show at once, while the full file is asked of the model.
    ASSERT_TRUE(waitFor([&] {
        QQuickItem *picture = item("inlinePicture");
        return picture && picture->isVisible();
    }));
    EXPECT_EQ(model->callsOf(QStringLiteral("attachmentFile")).size(), 1);
    EXPECT_EQ(model->callsOf(QStringLiteral("linkMetadata")),
              (QList<QStringList>{{QStringLiteral("https://weather.example.com/crag")}}));
    EXPECT_EQ(model->answerLinkMetadata(
                  QStringLiteral("https://weather.example.com/crag"),
                  {{QStringLiteral("title"), QStringLiteral("Crag forecast")},
                   {QStringLiteral("host"), QStringLiteral("weather.example.com")},
                   {QStringLiteral("imageSource"),
                    QStringLiteral("data:image/png;base64,") +
                        QString::fromLatin1(pngBytes(landscape(QSize(640, 260))).toBase64())}}),
              1);
    settle(100);
    EXPECT_TRUE(item("linkPreviewRich")->isVisible());
    // The page's picture is decoded off the event-loop thread; once it is there it takes room.
    QQuickItem *picture = item("linkPreviewImage");
    EXPECT_TRUE(waitFor([&] { return picture->isVisible() && picture->height() > 0; }))
        << "picture laid out " << picture->width() << "x" << picture->height();
    saveScreenshot(dark ? QStringLiteral("conversation-dark")
                        : QStringLiteral("conversation-light"));
    // And it is drawn: the top of its strip shows the landscape's blue sky, which neither
    // palette's card has.
    const QImage shot = window->grabWindow();
    const QPointF top = picture->mapToScene(QPointF(picture->width() / 2, 4));
    const QColor sky = shot.pixelColor(top.toPoint());
    EXPECT_GT(sky.blue() - sky.red(), 60)
        << "pixel under the picture: " << sky.name().toStdString();
    // Its top corners are the card's rounded ones: the very corner shows the card, not the sky.
    const QColor corner = shot.pixelColor(picture->mapToScene(QPointF(1, 1)).toPoint());
    EXPECT_LT(corner.blue() - corner.red(), 30)
        << "pixel in the picture's corner: " << corner.name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Palettes, ConversationLookTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Dark" : "Light"; });

} // namespace
} // namespace palomet
