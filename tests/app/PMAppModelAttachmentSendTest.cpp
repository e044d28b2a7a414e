// Sending a file: read off the event loop with its MIME type, uploaded before anything shows,
// then sent with the media first and the caption after it; and how each failure ends.
#include "ConversationFixtures.h"

#include "AttachmentFiles.h"

#include "client/GMClientError.h"
#include "client/MediaError.h"
#include "transport/GMTransportError.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;

// Turns the arguments of a recorded upload call into the media record the fake client answers
// with: name, MIME type and size, in that order. QStringList::value gives an empty string for a
// missing argument, so a short list ends as a size of 0. The fixed media ID is what the tests look
// for in the request and on screen.
conversations::MediaContent uploaded(const QStringList &args)
{
    conversations::MediaContent media;
    media.set_mediaid("uploaded-1");
    media.set_medianame(args.value(0).toStdString());
    media.set_mimetype(args.value(1).toStdString());
    media.set_size(args.value(2).toLongLong());
    media.set_decryptionkey(std::string(32, 'k'));
    return media;
}

// Gives each test a ready model with one conversation that has no messages yet, and a fake client
// whose uploads succeed unless the test queues a failure.
class SendFileTest : public test::ReadyModelTest
{
protected:
    void SetUp() override
    {
        auto a = test::conversationRecord("a", 300, "Ada");
        a.set_defaultoutgoingid("me");
        client =
            startReady({a}, {{QStringLiteral("a"), test::messagePage({})}}, QStringLiteral("a"));
        test::ClientReply reply;
        // Computed per call, so each answer carries the name, type and size of the file just
        // uploaded.
        reply.compute = [](const test::ClientCall &call) { return std::any(uploaded(call.args)); };
        client->setDefault(ClientOp::uploadMedia, reply);
        // Lines logged while the model started would spoil the check for an empty log after a
        // failed read.
        log.clear();
    }
    // Writes a real file and returns its URL. The name matters: it is sent with the upload, and
    // its extension decides the MIME type. QFile flushes and closes in its destructor, so the
    // content is on disk before the caller has the URL.
    QUrl file(const char *name, const QByteArray &content)
    {
        const QString path = files.filePath(QString::fromUtf8(name));
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(content);
        return QUrl::fromLocalFile(path);
    }

    // The directory goes with its contents when the fixture is destroyed, so no test sees the
    // files of another.
    QTemporaryDir files;
    std::shared_ptr<test::FakeClient> client;
};

TEST_F(SendFileTest, TheUploadComesFirstThenTheMessageWithMediaAndCaption)
{
    // Keeps the upload in flight on the test clock, long enough to look at the screen before it
    // ends.
    client->delay(ClientOp::uploadMedia, 3s);
    auto send = test::startShared(
        model().sendFile(file("photo.JPG", "jpeg bytes"), QStringLiteral(" look \n")));
    // The read runs off the event loop, so the test waits for the upload call to appear instead of
    // advancing the clock.
    ASSERT_TRUE(test::runUntil([&] { return client->count(ClientOp::uploadMedia) == 1; }));
    EXPECT_TRUE(model().messages().empty()) << "nothing shows before the upload is done";
    while (!send->done)
        advance(100ms);

    // The extension in capitals still maps to image/jpeg, and 10 is the length of "jpeg bytes" (4
    // + 1 + 5).
    EXPECT_EQ(client->calls(ClientOp::uploadMedia).first().args,
              (QStringList{QStringLiteral("photo.JPG"), QStringLiteral("image/jpeg"),
                           QStringLiteral("10")}));
    EXPECT_EQ(client->uploadedData().first(), QByteArray("jpeg bytes"));
    ASSERT_EQ(client->sentRequests.size(), 1u);
    const auto &items = client->sentRequests.front().messagepayload().messageinfo();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].mediacontent().mediaid(), "uploaded-1");
    EXPECT_EQ(items[1].messagecontent().content(), " look \n"); // as given
    // On screen: the caption first, then the picture; sent.
    ASSERT_EQ(model().messages().size(), 1u);
    const auto &shown = model().messages().front();
    // The order is the reverse of the request, where the media is item 0 and the caption item 1.
    ASSERT_EQ(shown.messageinfo_size(), 2);
    EXPECT_EQ(shown.messageinfo(0).messagecontent().content(), " look \n");
    EXPECT_EQ(shown.messageinfo(1).mediacontent().mediaid(), "uploaded-1");
    EXPECT_EQ(shown.messagestatus().status(), conversations::OUTGOING_COMPLETE);
    EXPECT_EQ(model().conversations().front().latestmessage().displaycontent(), " look \n");

    // A blank caption adds no text; a file without a known extension is plain data.
    drive(model().sendFile(file("notes", "x"), QStringLiteral(" \n ")));
    EXPECT_EQ(client->calls(ClientOp::uploadMedia).last().args.value(1),
              QStringLiteral("application/octet-stream"));
    // Only the media is left. Blankness decides whether there is a caption at all; a caption that
    // is sent keeps its outer whitespace, as " look \n" did above.
    EXPECT_EQ(client->sentRequests.back().messagepayload().messageinfo_size(), 1);
    drive(model().sendFile(file("data.qqzzyy", "x")));
    EXPECT_EQ(client->calls(ClientOp::uploadMedia).last().args.value(1),
              QStringLiteral("application/octet-stream"));
    EXPECT_FALSE(model().hasErrorMessage());
}

TEST_F(SendFileTest, AFileThatCannotBeReadIsReportedAndNothingElseHappens)
{
    // The directory exists but this file was never written, so it is the read that fails.
    drive(model().sendFile(QUrl::fromLocalFile(files.filePath(QStringLiteral("gone.png")))));
    EXPECT_EQ(model().errorMessage(),
              QStringLiteral("Failed to read file: The file \"gone.png\" does not exist."));
    drive(model().sendFile(QUrl(QStringLiteral("https://example.com/a.png"))));
    EXPECT_EQ(model().errorMessage(),
              QStringLiteral("Failed to read file: Only files on this computer can be sent."));
    // Both attempts end before the client is called, so the error text is their only trace.
    EXPECT_EQ(client->count(ClientOp::uploadMedia), 0);
    EXPECT_TRUE(model().messages().empty());
    EXPECT_TRUE(log.records().isEmpty()) << log.dump().toStdString();
}

TEST_F(SendFileTest, FailuresAfterTheReadAreShownAndNeverQueued)
{
    // A refusal by the phone: the message that was shown fails.
    client->answer(ClientOp::sendMessage, [] {
        // The lambda is called on the spot, so the queued answer is the filled response and not a
        // function.
        client::SendMessageResponse r;
        r.set_status(client::SendMessageResponse::FAILURE_2);
        return r;
    }());
    drive(model().sendFile(file("a.png", "png")));
    EXPECT_EQ(model().errorMessage(),
              QStringLiteral("Failed to send media: Send failed (status=2)"));
    // The upload succeeded, so the message was already on screen; it stays there, marked as
    // failed, with the reason in its status.
    ASSERT_EQ(model().messages().size(), 1u);
    EXPECT_EQ(model().messages().front().messagestatus().status(),
              conversations::OUTGOING_FAILED_GENERIC);
    EXPECT_EQ(model().messages().front().messagestatus().errmsg(), "Send failed (status=2)");
    // The temporary ID differs from send to send, so the line is matched up to it and the file
    // name after it is checked apart.
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Failed to send media conv=a tmpID=")), 1);
    EXPECT_TRUE(log.records().last().message.contains(QStringLiteral(" file=a.png: ")));

    // A failed upload, also for lack of network: no message, the alert, nothing queued.
    client->fail(ClientOp::uploadMedia,
                 GMTransportError::fromReply(QNetworkReply::HostNotFoundError));
    drive(model().sendFile(file("b.png", "png")));
    EXPECT_EQ(model().errorMessage(),
              QStringLiteral("Failed to send media: A server with that host name could not be "
                             "found."));
    // The one message is still the failed a.png; b.png never got far enough to add its own.
    EXPECT_EQ(model().messages().size(), 1u);
    EXPECT_TRUE(model().pendingMessageQueue().empty());
    client->fail(ClientOp::uploadMedia, MediaError::uploadFailed(413));
    drive(model().sendFile(file("c.png", "png")));
    EXPECT_EQ(model().errorMessage(),
              QStringLiteral("Failed to send media: Upload failed with status code 413"));
}

TEST_F(SendFileTest, AnExpiredSessionDuringTheUploadEndsIt)
{
    client->fail(ClientOp::uploadMedia, GMClientError::notLoggedIn());
    drive(model().sendFile(file("a.png", "png")));
    EXPECT_EQ(model().screen(), PMAppModel::Screen::NeedsPairing);
    EXPECT_EQ(model().errorMessage(),
              QStringLiteral("Session expired while sending media. Pair your phone again."));
    // The end of the session replaces the usual failure: it has its own text and leaves no "Failed
    // to send media" line.
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Failed to send media")), 0);
}

} // namespace
} // namespace palomet
