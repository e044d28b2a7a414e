// The model as the conversation screens reach it: by name, from script, with the argument types
// QML passes (strings for addresses and identifiers). A name that is missing or takes other
// arguments fails only at run time in QML, so each is exercised here through a JS engine, and
// each answer signal is checked with what the screens match it by.
#include "ConversationFixtures.h"
#include "RecordingLinkCard.h"
#include "RecordingOpener.h"

#include "client/MediaError.h"
#include "transport/GMTransportError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;

// Builds a message from the other side with two media items that differ in how they can be
// addressed. The first carries only a media identifier, "full-1"; the second carries the media
// identifier "full-2" and the action message identifier "part-2". The attachment test relies on
// exactly this difference, so changing an identifier here changes which names in its table
// resolve.
conversations::Message photoMessage()
{
    auto message = test::messageFrom("a", "m-photo", 2000, false);
    auto *media = message.add_messageinfo()->mutable_mediacontent();
    media->set_mimetype("image/png");
    media->set_mediaid("full-1");
    media->set_decryptionkey("key");
    auto *second = message.add_messageinfo();
    second->set_actionmessageid("part-2");
    second->mutable_mediacontent()->set_mimetype("image/jpeg");
    second->mutable_mediacontent()->set_mediaid("full-2");
    second->mutable_mediacontent()->set_decryptionkey("key");
    return message;
}

// Starts a ready model with "a" open, holding two messages, and "b" empty, then publishes the
// model to a script engine as appModel. Tests drive it with run(), wait with settle() and read the
// results from the fake client, the recording opener or the model itself.
class ScreenInterfaceTest : public test::ReadyModelTest
{
protected:
    void SetUp() override
    {
        // Installed before startReady, so that the recording opener is already in place when the
        // model becomes ready.
        adjustEnvironment = [this](PMAppEnvironment &env) { env.opener = opener; };
        auto a = test::conversationRecord("a", 300, "Ada");
        a.set_defaultoutgoingid("me");
        auto b = test::conversationRecord("b", 200, "Bo");
        b.set_defaultoutgoingid("me");
        client = startReady(
            {a, b},
            {{QStringLiteral("a"),
              test::messagePage({test::messageFrom("a", "m1", 1000, false, "hi"), photoMessage()})},
             {QStringLiteral("b"), test::messagePage({})}},
            QStringLiteral("a"));
        // The tests count from these two messages: a delete in "a" leaves one and a send makes
        // three.
        ASSERT_EQ(model().messages().size(), 2u);
        test::ClientReply uploaded;
        // The reply is computed from the call, so each upload gets its own identifier: argument 0
        // is the file name and argument 1 the MIME type, and "photo.png" comes back as
        // "up-photo.png". The tests read the same two arguments to check what was uploaded.
        uploaded.compute = [](const test::ClientCall &call) {
            conversations::MediaContent media;
            media.set_mediaid("up-" + call.args.value(0).toStdString());
            media.set_mimetype(call.args.value(1).toStdString());
            media.set_decryptionkey("k");
            return std::any(media);
        };
        client->setDefault(ClientOp::uploadMedia, uploaded);
        // An object without a parent that is wrapped by newQObject otherwise belongs to the script
        // engine, whose garbage collector could then delete the model while the fixture still uses
        // it. The ownership has to be set before the wrapping.
        QJSEngine::setObjectOwnership(&model(), QJSEngine::CppOwnership);
        js.globalObject().setProperty(QStringLiteral("appModel"), js.newQObject(&model()));
        log.clear();
    }
    // Runs a line of script as a screen would; fails the test on a script error (a missing name
    // or wrong arguments).
    QJSValue run(const QString &line)
    {
        // evaluate() does not throw; a script exception comes back as an error value, so it has to
        // be looked for here. The check is an EXPECT, so the value is returned and the test goes
        // on even after a failure.
        const QJSValue value = js.evaluate(line);
        EXPECT_FALSE(value.isError())
            << line.toStdString() << ": " << value.toString().toStdString();
        return value;
    }
    // Lets what the call started finish, moving virtual time as it waits.
    void settle(const std::function<bool()> &until)
    {
        // At most 200 steps of 100 ms, which is 20 s of virtual time. The condition is asked
        // before each step, so one that already holds costs no time. It is called repeatedly and
        // once more at the end, so it must have no side effects.
        for (int i = 0; i < 200 && !until(); ++i)
            advance(100ms);
        // A failed ASSERT returns from this helper only, not from the test that called it. Callers
        // that go on to index or dereference a result need a check of their own.
        ASSERT_TRUE(until());
    }
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        // The name may contain a folder, but the folder must already exist, since opening a file
        // does not create it. The local QFile closes on return, so the bytes are written out
        // before the caller passes the path on.
        const QString path = files.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }

    // Shared with the model's environment, so a test can read here which files the model asked to
    // open.
    std::shared_ptr<test::RecordingOpener> opener = std::make_shared<test::RecordingOpener>();
    std::shared_ptr<test::FakeClient> client;
    QJSEngine js;
    // The directory and whatever is left in it are removed when the fixture is destroyed, so tests
    // need not delete their files.
    QTemporaryDir files;
};

TEST_F(ScreenInterfaceTest, ThePublishedStateReadsByName)
{
    // One property name and the value it should have right after the start. Entries with {} hold
    // an invalid QVariant, used for the models and objects that have no simple value to compare.
    struct Case
    {
        const char *name;
        QVariant expected; // invalid: only that it reads
    };
    // Texts that are not set must read as empty strings, not as undefined or null, which a
    // comparison with QString() would reject.
    const Case cases[] = {
        {"selectedConversationID", QStringLiteral("a")},
        {"hasOlderMessages", false},
        {"isLoadingOlderMessages", false},
        {"typingIndicatorText", QString()},
        {"isSyncingAllMessages", false},
        {"syncProgressText", QString()},
        {"errorMessage", QString()},
        {"hasErrorMessage", false},
        {"conversations", {}},
        {"messages", {}},
        {"preferences", {}},
        {"contactsProvider", {}},
    };
    for (const Case &c : cases) {
        const QJSValue value = run(QStringLiteral("appModel.") + QLatin1String(c.name));
        // Reading a property that does not exist is no script error but yields undefined, so the
        // check in run() alone would let a misspelled name pass.
        EXPECT_FALSE(value.isUndefined()) << c.name;
        if (c.expected.isValid()) {
            EXPECT_EQ(value.toVariant(), c.expected) << c.name;
        }
    }
    EXPECT_EQ(run(QStringLiteral("appModel.conversations.rowCount()")).toInt(), 2);
    EXPECT_EQ(run(QStringLiteral("appModel.messages.rowCount()")).toInt(), 2);
    EXPECT_TRUE(run(QStringLiteral("appModel.preferences !== null")).toBool());

    // The error line the screens report through.
    run(QStringLiteral("appModel.showErrorMessage('Recording failed')"));
    EXPECT_EQ(model().errorMessage(), QStringLiteral("Recording failed"));
    EXPECT_TRUE(run(QStringLiteral("appModel.hasErrorMessage")).toBool());
    run(QStringLiteral("appModel.clearErrorMessage()"));
    EXPECT_FALSE(model().hasErrorMessage());
}

TEST_F(ScreenInterfaceTest, ListAndMessageOperationsReachTheClient)
{
    // The doubled backslashes leave the escapes for the script engine to decode. It joins the
    // surrogate pair D83D DC4D into the single character U+1F44D, which is what the client must
    // receive.
    run(QStringLiteral("appModel.requestSendReaction('m1', '\\uD83D\\uDC4D')"));
    settle([&] { return client->count(ClientOp::react) == 1; });
    EXPECT_EQ(client->calls(ClientOp::react).first().args.value(0), QStringLiteral("m1"));
    EXPECT_EQ(client->calls(ClientOp::react).first().args.value(1), QStringLiteral("\U0001F44D"));
    run(QStringLiteral("appModel.requestDeleteMessage('m1')"));
    settle([&] { return model().messages().size() == 1; });
    EXPECT_EQ(client->calls(ClientOp::deleteMessageByID).first().args.value(0),
              QStringLiteral("m1"));

    // Taken as a baseline, because the start may already have listed conversations; only a further
    // call counts.
    const int lists = client->count(ClientOp::listConversations);
    run(QStringLiteral("appModel.requestRefreshConversations()"));
    settle([&] { return client->count(ClientOp::listConversations) > lists; });

    const int syncs = client->count(ClientOp::listMessages);
    run(QStringLiteral("appModel.requestSyncAllMessages()"));
    // Both conditions are needed: the sync flag is also false before the sync has begun, so the
    // flag alone could end the wait before anything was asked for.
    settle([&] {
        return !model().isSyncingAllMessages() && client->count(ClientOp::listMessages) > syncs;
    });

    run(QStringLiteral("appModel.requestUpdateOutgoingTyping('h')"));
    settle([&] { return client->count(ClientOp::setTyping) == 1; });
    EXPECT_EQ(client->calls(ClientOp::setTyping).first().args,
              (QStringList{QStringLiteral("a"), QStringLiteral("true")}));
    // Without an older page nothing is asked for.
    const int before = client->count(ClientOp::listMessagesPage);
    // There is nothing to wait for when no request is expected, so a fixed second gives an
    // unwanted one time to show up before the counts are compared.
    run(QStringLiteral("appModel.requestLoadOlderMessages()"));
    advance(1s);
    EXPECT_EQ(client->count(ClientOp::listMessagesPage), before);
}

TEST_F(ScreenInterfaceTest, TextsGoToTheConversationTheComposerNames)
{
    // The spaces around the text are there on purpose: the request must carry "hello" without
    // them.
    run(QStringLiteral("appModel.requestSendText(' hello ', 'a')"));
    settle([&] { return client->sentRequests.size() == 1; });
    EXPECT_EQ(client->sentRequests[0].conversationid(), "a");
    EXPECT_EQ(client->sentRequests[0].messagepayload().messageinfo(0).messagecontent().content(),
              "hello");
    // Waited for separately, since the request reaching the client and the message showing in the
    // open conversation are two different effects.
    settle([&] { return model().messages().size() == 3; });

    // A draft of "b" sent while "a" is open goes to "b" and does not show among "a"'s messages.
    run(QStringLiteral("appModel.requestSendText('to Bo', 'b')"));
    settle([&] { return client->sentRequests.size() == 2; });
    EXPECT_EQ(client->sentRequests[1].conversationid(), "b");
    // The count must stay at three, which no condition can wait for; a second passes first so that
    // a message wrongly added to "a" would be seen.
    advance(1s);
    EXPECT_EQ(model().messages().size(), 3u);
    // Although "b" is not open, its entry in the list must already show the sent text as its
    // latest message.
    EXPECT_EQ(
        model().conversationList()->find(QStringLiteral("b"))->latestmessage().displaycontent(),
        "to Bo");

    // No conversation named: the open one.
    run(QStringLiteral("appModel.requestSendText('again', '')"));
    settle([&] { return client->sentRequests.size() == 3; });
    EXPECT_EQ(client->sentRequests[2].conversationid(), "a");
}

TEST_F(ScreenInterfaceTest, FilesAsURLsOrPathsAndCopiesThatAreDeletedOnceSent)
{
    // The contents are just three letters and not a real image, which is enough because the fake
    // client answers the upload.
    const QString photo = writeFile(QStringLiteral("photo.png"), "png");
    // A file URL here and a plain path below must lead to the same upload, as a screen may hand
    // over either.
    run(QStringLiteral("appModel.requestSendFile('%1', 'a')")
            .arg(QUrl::fromLocalFile(photo).toString()));
    settle([&] { return client->sentRequests.size() == 1; });
    run(QStringLiteral("appModel.requestSendFile('%1', 'a')").arg(photo));
    settle([&] { return client->sentRequests.size() == 2; });
    EXPECT_EQ(client->count(ClientOp::uploadMedia), 2);
    EXPECT_TRUE(QFile::exists(photo)) << "a picked file is the user's own";

    // A copy made for one send (a photo pick) goes once its send has ended, sent or not, with
    // the folder made for it: the original stays in the user's pictures. It goes out under its
    // own name, the user's name for the picture.
    QDir(files.path()).mkpath(QStringLiteral("pick-1"));
    const QString copy = writeFile(QStringLiteral("pick-1/summit.png"), "png");
    run(QStringLiteral("appModel.requestSendFileCopy('%1', 'a')")
            .arg(QUrl::fromLocalFile(copy).toString()));
    // Waits for the request and the deletion together; the request alone would not show that the
    // copy has gone.
    settle([&] { return client->sentRequests.size() == 3 && !QFile::exists(copy); });
    EXPECT_EQ(client->calls(ClientOp::uploadMedia).last().args.value(0),
              QStringLiteral("summit.png"));
    EXPECT_FALSE(QFileInfo::exists(files.filePath(QStringLiteral("pick-1"))));
    // Applies to the next upload only; later ones get the default reply from SetUp again.
    client->fail(ClientOp::uploadMedia, MediaError::uploadFailed(500));
    QDir(files.path()).mkpath(QStringLiteral("pick-2"));
    const QString failedCopy = writeFile(QStringLiteral("pick-2/view.png"), "png");
    const QString neighbour = writeFile(QStringLiteral("pick-2/other.png"), "png");
    run(QStringLiteral("appModel.requestSendFileCopy('%1', 'a')").arg(failedCopy));
    settle([&] { return model().hasErrorMessage(); });
    // The error and the deletion are waited for one after the other, so the test does not depend
    // on which of them comes first.
    settle([&] { return !QFile::exists(failedCopy); });
    // Still the two sends of the picked photo and the one of the first copy: a failed upload must
    // not lead to a message.
    EXPECT_EQ(client->sentRequests.size(), 3u);
    EXPECT_TRUE(QFile::exists(neighbour)) << "a folder holding anything else stays";
}

TEST_F(ScreenInterfaceTest, AVoiceRecordingGoesOnceSentAndIsKeptForAnotherTryWhenItFails)
{
    // Counts changes of the offer, so the first part can show that a successful send never touches
    // it and the second can wait for the first change.
    QSignalSpy offered(&model(), &PMAppModel::unsentVoiceRecordingsChanged);
    const QString voice = writeFile(QStringLiteral("voice.m4a"), "aac");
    run(QStringLiteral("appModel.requestSendVoiceRecording('%1', 'a')").arg(voice));
    settle([&] { return client->sentRequests.size() == 1 && !QFile::exists(voice); });
    EXPECT_EQ(client->uploadedData().last(), QByteArray("aac"));
    EXPECT_EQ(client->calls(ClientOp::uploadMedia).last().args.value(1),
              QStringLiteral("audio/mp4"));
    EXPECT_TRUE(offered.isEmpty());

    // Offline: the upload fails; the recording moves to the storage directory (the recorder's
    // folder goes with the desktop session) and is offered for its conversation.
    const QString keptFolder = storageDirectory() + QStringLiteral("/UnsentVoiceMessages");
    // Returns a marker text for a file that cannot be opened, so a missing recording fails the
    // comparison visibly and is not taken for an empty one.
    const auto contents = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    };
    client->fail(ClientOp::uploadMedia,
                 GMTransportError::fromReply(QNetworkReply::HostNotFoundError));
    const QString second = writeFile(QStringLiteral("voice2.m4a"), "aac 2");
    run(QStringLiteral("appModel.requestSendVoiceRecording('%1', 'a')").arg(second));
    settle([&] { return !offered.isEmpty(); });
    EXPECT_TRUE(model().errorMessage()->startsWith(QStringLiteral("Failed to send media: ")));
    EXPECT_FALSE(QFile::exists(second));
    // Read through script as a screen does: a map from conversation identifier to a list of paths.
    // A conversation without kept recordings has no key, so 'b' below reads as undefined and not
    // as an empty list.
    const QStringList keptSecond =
        run(QStringLiteral("appModel.unsentVoiceRecordings['a']")).toVariant().toStringList();
    ASSERT_EQ(keptSecond.size(), 1);
    EXPECT_EQ(QFileInfo(keptSecond[0]).absolutePath(), keptFolder);
    EXPECT_EQ(contents(keptSecond[0]), QByteArray("aac 2"));
    EXPECT_TRUE(run(QStringLiteral("appModel.unsentVoiceRecordings['b']")).isUndefined());

    // The phone refuses a third one: kept as well, after the second.
    client->answer(ClientOp::sendMessage, [] {
        client::SendMessageResponse r;
        r.set_status(client::SendMessageResponse::FAILURE_2);
        return r;
    }());
    const QString third = writeFile(QStringLiteral("voice3.m4a"), "aac 3");
    run(QStringLiteral("appModel.requestSendVoiceRecording('%1', 'a')").arg(third));
    settle([&] { return model().unsentVoiceRecordingsByConversation().value("a").size() == 2; });
    const QStringList keptBoth = model().unsentVoiceRecordingsByConversation().value("a");
    // The earlier recording keeps both its place and its path when another one is added behind it.
    EXPECT_EQ(keptBoth.value(0), keptSecond.value(0));
    EXPECT_EQ(contents(keptBoth.value(1)), QByteArray("aac 3"));

    // Sent again: both leave the offer at once and go once the phone has them.
    const std::size_t before = client->sentRequests.size();
    run(QStringLiteral("appModel.requestResendVoiceRecordings('a')"));
    // Checked without any time passing: the offer must be empty as soon as the call returns, so
    // that a second press cannot send the same recordings again.
    EXPECT_TRUE(model().unsentVoiceRecordingsByConversation().isEmpty());
    settle([&] {
        return client->sentRequests.size() == before + 2 && !QFile::exists(keptBoth[0]) &&
               !QFile::exists(keptBoth[1]);
    });
    QList<QByteArray> resent = client->uploadedData().mid(client->uploadedData().size() - 2);
    // The two uploads may reach the client in either order, so they are sorted before the
    // comparison.
    std::sort(resent.begin(), resent.end());
    EXPECT_EQ(resent, (QList<QByteArray>{"aac 2", "aac 3"}));
    EXPECT_TRUE(model().unsentVoiceRecordingsByConversation().isEmpty());
    EXPECT_TRUE(QDir(keptFolder).isEmpty()) << "no record is left behind";

    // Or deleted without a send.
    client->fail(ClientOp::uploadMedia, MediaError::uploadFailed(500));
    const QString fourth = writeFile(QStringLiteral("voice4.m4a"), "aac 4");
    run(QStringLiteral("appModel.requestSendVoiceRecording('%1', 'b')").arg(fourth));
    settle([&] { return model().unsentVoiceRecordingsByConversation().contains("b"); });
    // The path is read before the discard, because the discard removes the entry that holds it.
    const QString keptFourth = model().unsentVoiceRecordingsByConversation().value("b").value(0);
    run(QStringLiteral("appModel.requestDiscardVoiceRecordings('b')"));
    // No settle here either: the file must be gone by the time the discard returns.
    EXPECT_FALSE(QFile::exists(keptFourth));
    EXPECT_TRUE(QDir(keptFolder).isEmpty()) << "no record is left behind";
    EXPECT_TRUE(model().unsentVoiceRecordingsByConversation().isEmpty());
    // Neither the failed upload nor the discard may have sent anything, so the count is still that
    // of the two resends.
    EXPECT_EQ(client->sentRequests.size(), before + 2);

    // A logout takes what the leaving session kept with it.
    client->fail(ClientOp::uploadMedia, MediaError::uploadFailed(500));
    const QString fifth = writeFile(QStringLiteral("voice5.m4a"), "aac 5");
    run(QStringLiteral("appModel.requestSendVoiceRecording('%1', 'a')").arg(fifth));
    settle([&] { return model().unsentVoiceRecordingsByConversation().contains("a"); });
    drive(model().logout());
    EXPECT_FALSE(QFile::exists(fifth));
    // Here the folder itself must be gone, which is stricter than the emptiness checked after a
    // resend or a discard.
    EXPECT_FALSE(QFileInfo::exists(keptFolder));
    EXPECT_TRUE(model().unsentVoiceRecordingsByConversation().isEmpty());
}

TEST_F(ScreenInterfaceTest, AttachmentsByTheViewsItemNames)
{
    // Gives the same bytes for whatever is asked, so the identifier in the recorded call, not the
    // content, shows which item was fetched.
    client->setDefault(ClientOp::downloadMedia, test::FakeClient::reply(QByteArray("pixels")));
    QSignalSpy ready(&model(), &PMAppModel::attachmentFileReady);

    // The names the view gives: by media identifier, by action message, by position.
    struct Case
    {
        const char *itemID;
        const char *download; // empty: no such item
    };
    // Each name is tried against photoMessage(). Its first item resolves by "media:full-1"; its
    // second, which has both identifiers, resolves by "part:part-2" and leads to the download of
    // "full-2". The remaining names match no item and must be answered with an error.
    const Case cases[] = {
        {"media:full-1", "full-1"},
        {"part:part-2", "full-2"},
        {"media:part-2", ""}, // an action message is named by its part only
        {"idx:0", ""},        // a position names only an item without identifiers
        {"media:nothing", ""},
    };
    // Keeps the path answered for each item, for the comparison with the opened file at the end.
    std::map<std::string, QString> paths;
    for (const Case &c : cases) {
        // Cleared before the request, so that the one signal waited for belongs to this case and
        // not to the one before.
        ready.clear();
        run(QStringLiteral("appModel.requestAttachmentFile('m-photo', '%1')")
                .arg(QLatin1String(c.itemID)));
        settle([&] { return ready.size() == 1; });
        // The signal carries the message identifier, the item name as asked, the file path and the
        // error text, in that order. Exactly one of the last two is filled, and the first two let
        // a screen match the answer to its request.
        const QList<QVariant> answer = ready.first();
        EXPECT_EQ(answer.value(0).toString(), QStringLiteral("m-photo")) << c.itemID;
        EXPECT_EQ(answer.value(1).toString(), QLatin1String(c.itemID));
        if (*c.download) {
            EXPECT_EQ(client->calls(ClientOp::downloadMedia).last().args.value(0),
                      QLatin1String(c.download));
            QFile file(answer.value(2).toString());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.itemID;
            EXPECT_EQ(file.readAll(), QByteArray("pixels"));
            EXPECT_TRUE(answer.value(3).toString().isEmpty());
            paths[c.itemID] = answer.value(2).toString();
        } else {
            EXPECT_TRUE(answer.value(2).toString().isEmpty()) << c.itemID;
            EXPECT_FALSE(answer.value(3).toString().isEmpty()) << c.itemID;
        }
    }

    // A download that fails answers with its description.
    client->fail(ClientOp::downloadMedia, MediaError::downloadFailed(404));
    // A new message with an identifier that was not fetched before, so that no file from the loop
    // above can stand in for the failing download.
    auto message = test::messageFrom("a", "m-later", 3000, false);
    message.add_messageinfo()->mutable_mediacontent()->set_mediaid("full-9");
    message.mutable_messageinfo(0)->mutable_mediacontent()->set_decryptionkey("key");
    model().upsertOpenConversationMessage(message);
    ready.clear();
    run(QStringLiteral("appModel.requestAttachmentFile('m-later', 'media:full-9')"));
    settle([&] { return ready.size() == 1; });
    EXPECT_TRUE(ready.first().value(2).toString().isEmpty());
    EXPECT_FALSE(ready.first().value(3).toString().isEmpty());

    // Opening by item: the second attachment, not the first.
    run(QStringLiteral("appModel.requestOpenAttachment('m-photo', 'part:part-2')"));
    settle([&] { return opener->launched.size() == 1; });
    // Opening must use the same file that the earlier request answered with for this item.
    EXPECT_EQ(opener->launched.first(), paths["part:part-2"]);
    // Without this the check above would prove little: if both attachments shared one path,
    // opening the wrong one would pass as well.
    EXPECT_NE(paths["part:part-2"], paths["media:full-1"]);
}

TEST_F(ScreenInterfaceTest, AnAddressWithoutPreviewIsAnsweredUnavailableAsAsked)
{
    test::RecordingLinkCard card;
    // The card lives on the stack, so the script engine must never take ownership and try to
    // delete it.
    QJSEngine::setObjectOwnership(&card, QJSEngine::CppOwnership);
    js.globalObject().setProperty(QStringLiteral("card"), js.newQObject(&card));
    // One well-formed address that is not a web page and one string that is no address at all.
    // Both must still be answered, or the card would wait for ever.
    for (const char *address : {"mailto:ada@example.com", "not an address"}) {
        card.answers.clear();
        run(QStringLiteral("appModel.requestLinkMetadata('%1', card)").arg(QLatin1String(address)));
        settle([&] { return card.answers.size() == 1; });
        // A timeout in settle() does not end the test, so this stops it before first() is called
        // on an empty list.
        ASSERT_EQ(card.answers.size(), 1);
        // The address must come back exactly as it was passed, not in a normalised form, because
        // the card matches the answer by it.
        EXPECT_EQ(card.answers.first().url, QLatin1String(address));
        EXPECT_FALSE(card.answers.first().metadata);
    }
}

TEST_F(ScreenInterfaceTest, ANewConversationAnnouncesWhetherItOpened)
{
    QSignalSpy finished(&model(), &PMAppModel::startConversationFinished);
    client::GetOrCreateConversationResponse created;
    // The reply names a conversation that is already in the list, so "b" can be opened and the
    // first text sent to it.
    created.mutable_conversation()->set_conversationid("b");
    client->answer(ClientOp::startConversation, created);
    run(QStringLiteral("appModel.requestStartConversation('555 123 4567', 'hi')"));
    settle([&] { return finished.size() == 1; });
    EXPECT_TRUE(finished.first().value(0).toBool());
    EXPECT_EQ(model().selectedConversationID(), QStringLiteral("b"));
    // Ends the test here if nothing was sent, since back() on an empty container is undefined
    // behaviour.
    ASSERT_FALSE(client->sentRequests.empty());
    EXPECT_EQ(client->sentRequests.back().conversationid(), "b");

    // No number in the recipient, or a reply without a conversation: not started.
    finished.clear();
    // A refusal has to be announced too: the signal must come with false, or a screen waiting for
    // it would never learn the outcome.
    run(QStringLiteral("appModel.requestStartConversation('nobody', '')"));
    settle([&] { return finished.size() == 1; });
    EXPECT_FALSE(finished.first().value(0).toBool());
    finished.clear();
    // A default response has no conversation set. The number itself is usable this time, so the
    // failure comes from the reply and must also leave an error message.
    client->answer(ClientOp::startConversation, client::GetOrCreateConversationResponse());
    run(QStringLiteral("appModel.requestStartConversation('5551234567', '')"));
    settle([&] { return finished.size() == 1; });
    EXPECT_FALSE(finished.first().value(0).toBool());
    EXPECT_TRUE(model().hasErrorMessage());
}

} // namespace
} // namespace palomet
