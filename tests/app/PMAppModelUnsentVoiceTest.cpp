// Voice messages whose send failed outlive the run that recorded them: a new model on the same
// storage offers them again in their conversations until they are sent, deleted or the user
// logs out; a logout leaves none of them on disk, also one whose send was under way.
#include "ConversationFixtures.h"

#include "QuitGate.h"
#include "transport/GMTransportError.h"

#include "../platform/PlatformTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;

class UnsentVoiceTest : public test::ReadyModelTest
{
protected:
    void SetUp() override
    {
        auto a = test::conversationRecord("a", 300, "Ada");
        a.set_defaultoutgoingid("me");
        auto b = test::conversationRecord("b", 200, "Bo");
        b.set_defaultoutgoingid("me");
        conversations = {a, b};
        client = startReady(conversations, {}, QStringLiteral("a"));
        uploads(*client);
    }
    // Uploads succeed unless a test says otherwise.
    static void uploads(test::FakeClient &client)
    {
        test::ClientReply uploaded;
        uploaded.compute = [](const test::ClientCall &call) {
            conversations::MediaContent media;
            media.set_mediaid("up-" + call.args.value(0).toStdString());
            media.set_mimetype(call.args.value(1).toStdString());
            media.set_decryptionkey("k");
            return std::any(media);
        };
        client.setDefault(ClientOp::uploadMedia, uploaded);
    }
    // The next upload answers (as uploads does) only once `delay` has passed: held open.
    void holdNextUpload(Clock::Duration delay)
    {
        test::ClientReply held;
        held.delay = delay;
        held.compute = [](const test::ClientCall &call) {
            conversations::MediaContent media;
            media.set_mediaid("up-" + call.args.value(0).toStdString());
            media.set_mimetype(call.args.value(1).toStdString());
            media.set_decryptionkey("k");
            return std::any(media);
        };
        client->script(ClientOp::uploadMedia, held);
    }
    // A recording as the recorder hands it over, in its own (session-bound) folder.
    QString recording(const QString &name, const QByteArray &bytes)
    {
        const QString path = recorderFolder.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }
    // Lets what was started finish, moving virtual time as it waits.
    void settle(const std::function<bool()> &until)
    {
        for (int i = 0; i < 200 && !until(); ++i)
            advance(100ms);
        ASSERT_TRUE(until());
    }
    void failSend(const QString &path, const QString &conversationID)
    {
        client->fail(ClientOp::uploadMedia,
                     GMTransportError::fromReply(QNetworkReply::HostNotFoundError));
        const auto before = model().unsentVoiceRecordingsByConversation().value(conversationID);
        model().requestSendVoiceRecording(path, conversationID);
        settle([&] {
            return model().unsentVoiceRecordingsByConversation().value(conversationID).size() ==
                   before.size() + 1;
        });
    }
    // Palomet quits and starts again on the same storage (the recorder's folder emptied, as the
    // desktop session's end does).
    void restart()
    {
        for (const QString &name : QDir(recorderFolder.path()).entryList(QDir::Files))
            QFile::remove(recorderFolder.filePath(name));
        client = factory->willMake();
        uploads(*client);
        PMAppModel &m = makeModel();
        drive(m.start(false));
        advance(100ms);
    }
    QString keptFolder() const
    {
        return storageDirectory() + QStringLiteral("/UnsentVoiceMessages");
    }
    QStringList keptFiles() const { return QDir(keptFolder()).entryList(QDir::Files, QDir::Name); }

    ConversationList conversations;
    std::shared_ptr<test::FakeClient> client;
    QTemporaryDir recorderFolder;
};

TEST_F(UnsentVoiceTest, AFailedVoiceMessageIsOfferedAgainAfterARestartUntilItIsSent)
{
    failSend(recording(QStringLiteral("voice-1.m4a"), "to Ada"), QStringLiteral("a"));
    failSend(recording(QStringLiteral("voice-2.m4a"), "to Bo, first"), QStringLiteral("b"));
    advance(1s);
    failSend(recording(QStringLiteral("voice-3.m4a"), "to Bo, second"), QStringLiteral("b"));
    // Each recording and its record, private.
    ASSERT_EQ(keptFiles().size(), 6) << keptFiles().join(' ').toStdString();
    EXPECT_EQ(test::modeOf(keptFolder()), 0700);
    for (const QString &name : keptFiles())
        EXPECT_EQ(test::modeOf(QDir(keptFolder()).filePath(name)), 0600) << name.toStdString();
    const QHash<QString, QStringList> before = model().unsentVoiceRecordingsByConversation();

    restart();
    settle([&] { return model().unsentVoiceRecordingsByConversation().size() == 2; });
    EXPECT_EQ(model().unsentVoiceRecordingsByConversation(), before)
        << "each in its conversation, oldest first";
    const QStringList toBo = model().unsentVoiceRecordingsByConversation().value("b");
    EXPECT_EQ(test::contentsOf(toBo.value(0)), "to Bo, first");
    EXPECT_EQ(test::contentsOf(toBo.value(1)), "to Bo, second");

    // Sent again from the new run: gone once the phone has them, records and all.
    model().requestResendVoiceRecordings(QStringLiteral("b"));
    settle([&] { return client->sentRequests.size() == 2 && keptFiles().size() == 2; });
    QList<QByteArray> sent = client->uploadedData();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (QList<QByteArray>{"to Bo, first", "to Bo, second"}));
    for (const auto &request : client->sentRequests)
        EXPECT_EQ(request.conversationid(), "b");

    // One failing again stays offered, in this run and the next.
    restart();
    settle([&] { return !model().unsentVoiceRecordingsByConversation().isEmpty(); });
    client->fail(ClientOp::uploadMedia,
                 GMTransportError::fromReply(QNetworkReply::HostNotFoundError));
    model().requestResendVoiceRecordings(QStringLiteral("a"));
    settle([&] { return model().unsentVoiceRecordingsByConversation().contains("a"); });
    EXPECT_EQ(model().unsentVoiceRecordingsByConversation(),
              (QHash<QString, QStringList>{{QStringLiteral("a"), before.value("a")}}));
    restart();
    settle([&] { return !model().unsentVoiceRecordingsByConversation().isEmpty(); });
    EXPECT_EQ(model().unsentVoiceRecordingsByConversation(),
              (QHash<QString, QStringList>{{QStringLiteral("a"), before.value("a")}}));

    // Deleted: nothing is left to offer to the next run.
    model().requestDiscardVoiceRecordings(QStringLiteral("a"));
    EXPECT_TRUE(keptFiles().isEmpty()) << keptFiles().join(' ').toStdString();
    restart();
    advance(1s);
    EXPECT_TRUE(model().unsentVoiceRecordingsByConversation().isEmpty());
}

// A voice message whose send ended unconfirmed (the phone's answer never came) is kept and offered
// again; should the phone's copy of its message come after all, it went: the offer is withdrawn
// and the recording deleted, record and all.
TEST_F(UnsentVoiceTest, AKeptVoiceMessageWhosePhoneCopyComesIsWithdrawn)
{
    client->delay(ClientOp::sendMessage, 1h);
    model().requestSendVoiceRecording(recording(QStringLiteral("voice-1.m4a"), "to Ada"),
                                      QStringLiteral("a"));
    for (int i = 0; i < 1000 && !model().unsentVoiceRecordingsByConversation().contains("a");
         ++i)
        advance(100ms);
    ASSERT_TRUE(model().unsentVoiceRecordingsByConversation().contains("a"));
    ASSERT_EQ(keptFiles().size(), 2);
    ASSERT_EQ(client->sentRequests.size(), 1u);

    auto echo = test::messageRecord("a", "phone-1", 5000, {}, client->sentRequests[0].tmpid());
    echo.mutable_senderparticipant()->set_isme(true);
    *echo.add_messageinfo() = client->sentRequests[0].messagepayload().messageinfo(0);
    client->raise(GMEvent::message(echo, false));
    settle([&] { return model().unsentVoiceRecordingsByConversation().isEmpty(); });
    EXPECT_TRUE(keptFiles().isEmpty()) << keptFiles().join(' ').toStdString();
    EXPECT_FALSE(model().hasErrorMessage());
}

// A recording stopped because the window was hidden is the user's and was never sent: it is kept
// as an unsent one, without a try to send it, and offered after a restart too.
TEST_F(UnsentVoiceTest, ARecordingStoppedByHidingTheWindowIsKeptUnsent)
{
    const QString path = recording(QStringLiteral("voice-1.m4a"), "half a thought");
    drive(model().keepVoiceRecording(path, QStringLiteral("b")));
    EXPECT_EQ(client->count(ClientOp::uploadMedia), 0);
    EXPECT_FALSE(QFileInfo::exists(path)) << "still in the recorder's folder";
    const QStringList kept = model().unsentVoiceRecordingsByConversation().value("b");
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(test::contentsOf(kept[0]), "half a thought");
    EXPECT_EQ(keptFiles().size(), 2) << "the recording and its record";

    restart();
    settle([&] { return !model().unsentVoiceRecordingsByConversation().isEmpty(); });
    EXPECT_EQ(model().unsentVoiceRecordingsByConversation().value("b"), kept);
}

TEST_F(UnsentVoiceTest, ALogoutLeavesNoUnsentVoiceMessageBehind)
{
    // One kept by an earlier run, one by this run, one still on its way.
    failSend(recording(QStringLiteral("voice-1.m4a"), "earlier"), QStringLiteral("a"));
    restart();
    settle([&] { return !model().unsentVoiceRecordingsByConversation().isEmpty(); });
    failSend(recording(QStringLiteral("voice-2.m4a"), "this run"), QStringLiteral("b"));
    const QString underWay = recording(QStringLiteral("voice-3.m4a"), "under way");
    client->fail(ClientOp::uploadMedia,
                 GMTransportError::fromReply(QNetworkReply::HostNotFoundError), 2s);
    model().requestSendVoiceRecording(underWay, QStringLiteral("a"));
    settle([&] { return client->count(ClientOp::uploadMedia) == 2; });

    drive(model().logout());
    // The send under way fails once the session is gone; its recording goes rather than being
    // kept for the next session.
    settle([&] { return !QFileInfo::exists(underWay); });
    advance(1s);
    EXPECT_TRUE(model().unsentVoiceRecordingsByConversation().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(keptFolder()));

    // A new pairing later finds nothing of the old session's voice messages.
    writeCredentials();
    restart();
    advance(1s);
    EXPECT_TRUE(model().unsentVoiceRecordingsByConversation().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(keptFolder()));
}

// Palomet ends while a voice message is being uploaded, and the upload may never finish: the
// recording is kept as an unsent one before the event loop ends (the end waits for that), and
// the next start offers it again. An upload that still goes through meanwhile takes the kept
// copy with it.
TEST_F(UnsentVoiceTest, AVoiceMessageBeingSentAsPalometEndsIsKeptForTheNextStart)
{
    const QString held = recording(QStringLiteral("voice-1.m4a"), "said at the end");
    holdNextUpload(std::chrono::hours(1));
    model().requestSendVoiceRecording(held, QStringLiteral("a"));
    settle([&] { return client->count(ClientOp::uploadMedia) == 1; });

    model().beginEnding();
    EXPECT_TRUE(QuitGate::instance().isHeld()) << "the end waits for the recording";
    settle([&] { return !QuitGate::instance().isHeld(); });
    EXPECT_FALSE(QFileInfo::exists(held)) << "still in the recorder's folder";
    EXPECT_EQ(keptFiles().size(), 2) << "the recording and its record";
    EXPECT_TRUE(client->sentRequests.empty());

    restart();
    settle([&] { return !model().unsentVoiceRecordingsByConversation().isEmpty(); });
    const QStringList offered = model().unsentVoiceRecordingsByConversation().value("a");
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(test::contentsOf(offered[0]), "said at the end");
    model().requestDiscardVoiceRecordings(QStringLiteral("a"));
    ASSERT_TRUE(keptFiles().isEmpty());

    // This time the phone takes it during the end.
    const QString sentAtTheEnd = recording(QStringLiteral("voice-2.m4a"), "made it");
    holdNextUpload(3s);
    model().requestSendVoiceRecording(sentAtTheEnd, QStringLiteral("b"));
    settle([&] { return client->count(ClientOp::uploadMedia) == 1; });
    model().beginEnding();
    settle([&] { return client->sentRequests.size() == 1 && !QuitGate::instance().isHeld(); });
    advance(1s);
    EXPECT_TRUE(keptFiles().isEmpty()) << keptFiles().join(' ').toStdString();
    EXPECT_TRUE(model().unsentVoiceRecordingsByConversation().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(sentAtTheEnd));
}

} // namespace
} // namespace palomet
