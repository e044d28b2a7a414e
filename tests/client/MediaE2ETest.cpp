// Media end to end: a media message the phone can open, the phone's attachments downloaded in
// both body forms, and the media store's failures as typed errors that send nothing further.

#include "E2ETestSupport.h"

#include "client/MediaError.h"

using namespace palomet;
using namespace palomet::test;

namespace {

class MediaTest : public ClientE2ETest
{
protected:
    void SetUp() override
    {
        ClientE2ETest::SetUp();
        client = pairedAndConnected();
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests can
        // use the client without checking it again.
        ASSERT_TRUE(client);
    }

    void TearDown() override
    {
        // Dropped before the fixture settles, so that its pending waits end with it.
        client.reset();
        ClientE2ETest::TearDown();
    }

    std::shared_ptr<GMClient> client;
    // 16 bytes repeated 3000 times, 48000 bytes in all. It is no real image, so the format and
    // type the tests expect can come only from the arguments and not from the content.
    const QByteArray picture = QByteArray("\x89PNG-not-really ").repeated(3000);
};

TEST_F(MediaTest, MediaMessageReachesThePhoneDecryptable)
{
    const auto response = runTask(
        client->sendMediaMessage("100", picture, QStringLiteral("photo.png"),
                                 QStringLiteral("image/png"), QStringLiteral("look at this")));
    EXPECT_EQ(response.status(), client::SendMessageResponse::SUCCESS);

    const auto sends = service.phone().receivedRpcs(rpc::SEND_MESSAGE);
    // Must stop the test on failure, since the next line reads element 0.
    ASSERT_EQ(sends.size(), 1);
    const auto request = sends[0].payloadAs<client::SendMessageRequest>();
    ASSERT_EQ(request.messagepayload().messageinfo_size(), 1);
    const auto &media = request.messagepayload().messageinfo(0).mediacontent();
    EXPECT_FALSE(request.messagepayload().messageinfo(0).has_actionmessageid());
    EXPECT_EQ(media.format(), conversations::IMAGE_PNG);
    EXPECT_EQ(media.medianame(), "photo.png");
    // The size in the message is that of the plaintext, not of the larger encrypted body that was
    // uploaded.
    EXPECT_EQ(media.size(), picture.size());
    EXPECT_EQ(request.messagepayload().messagepayloadcontent().messagecontent().content(),
              "look at this");
    // The phone uses the ID and key from the message, so this fails if either does not match the
    // upload.
    EXPECT_EQ(service.phone().receivedMedia(QString::fromStdString(media.mediaid())), picture);

    // What was uploaded comes back down with the key the message carried.
    EXPECT_EQ(runTask(client->downloadMedia(QString::fromStdString(media.mediaid()),
                                            QByteArray::fromStdString(media.decryptionkey()))),
              picture);
}

TEST_F(MediaTest, MediaMessageWithoutTextStillCarriesAnEmptyContentPart)
{
    runTask(client->sendMediaMessage("100", "%PDF", QStringLiteral("a.pdf"),
                                     QStringLiteral("application/pdf")));
    const auto request = service.phone()
                             .receivedRpcs(rpc::SEND_MESSAGE)
                             .constLast()
                             .payloadAs<client::SendMessageRequest>();
    // The outer part must be present even without a caption, while the inner one with the text
    // stays absent. Checking the outer one alone would also pass for a message with an empty text.
    EXPECT_TRUE(request.messagepayload().has_messagepayloadcontent());
    EXPECT_FALSE(request.messagepayload().messagepayloadcontent().has_messagecontent());
}

TEST_F(MediaTest, PhonesAttachmentDownloadsRawAndAsBase64)
{
    const auto media =
        service.phone().addMedia(picture, QStringLiteral("image/jpeg"), QStringLiteral("p.jpg"));
    const QString id = QString::fromStdString(media.mediaid());
    const QByteArray key = QByteArray::fromStdString(media.decryptionkey());
    EXPECT_EQ(runTask(client->downloadMedia(id, key)), picture);

    // The count of 1 limits the fault to the next download, so the first one above was served as
    // raw bytes. The key is passed as base64 text here as well, so both conversions happen in the
    // same call.
    service.setFault(fakes::Fault::Base64DownloadBody, fakes::Endpoint::Download, 1);
    EXPECT_EQ(runTask(client->downloadMedia(id, key.toBase64())), picture);

    const auto downloads = service.log().to(fakes::Endpoint::Download);
    ASSERT_EQ(downloads.size(), 2);
    EXPECT_TRUE(downloads[0].accepted());
}

TEST_F(MediaTest, Base64FinalizeBodyIsAccepted)
{
    service.setFault(fakes::Fault::Base64FinalizeBody, fakes::Endpoint::UploadFinalize, 1);
    const auto content =
        runTask(client->uploadMedia(picture, QStringLiteral("p.gif"), QStringLiteral("image/gif")));
    EXPECT_FALSE(content.mediaid().empty());
    // The ID read from the base64 answer must lead to a stored object; a wrongly decoded answer
    // could still give a text that is not empty.
    EXPECT_TRUE(service.storedMedia(QString::fromStdString(content.mediaid())));
}

// One failure and its expected trace. The status is 0 for errors that do not come from an HTTP
// status, and finalizeRequests tells whether the upload got past its start request: 0 if it failed
// there, 1 if it failed later.
struct MediaFault
{
    const char *name;
    fakes::Fault fault;
    fakes::Endpoint where;
    MediaError::Kind kind;
    int status;
    int finalizeRequests;
};

TEST_F(MediaTest, StoreFailuresAreTypedAndSendNoMessage)
{
    rejectionsExpected = true;
    const MediaFault cases[] = {
        {"start 500", fakes::Fault::Http500, fakes::Endpoint::UploadStart,
         MediaError::Kind::uploadFailed, 500, 0},
        {"no upload URL", fakes::Fault::UploadStartWithoutUrl, fakes::Endpoint::UploadStart,
         MediaError::Kind::missingUploadURL, 0, 0},
        {"finalize 403", fakes::Fault::Http403, fakes::Endpoint::UploadFinalize,
         MediaError::Kind::uploadFailed, 403, 1},
        {"empty finalize body", fakes::Fault::EmptyFinalizeBody, fakes::Endpoint::UploadFinalize,
         MediaError::Kind::invalidResponse, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The log keeps growing over the cases, so each one compares against its own baseline.
        // Each fault is used up by the one request it hits, which leaves the next case a working
        // service.
        const int finalizeBefore = service.log().count(fakes::Endpoint::UploadFinalize);
        service.setFault(c.fault, c.where, 1);
        const auto error = runExpectingError<MediaError>(client->sendMediaMessage(
            "100", picture, QStringLiteral("x.png"), QStringLiteral("image/png")));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(error->statusCode(), c.status);
        EXPECT_EQ(service.log().count(fakes::Endpoint::UploadFinalize) - finalizeBefore,
                  c.finalizeRequests);
    }
    // Checked once after the loop: none of the four failures may let a message through that points
    // to media the store does not have.
    EXPECT_TRUE(service.phone().receivedRpcs(rpc::SEND_MESSAGE).isEmpty());
}

TEST_F(MediaTest, UnknownMediaIsDownloadFailed)
{
    rejectionsExpected = true;
    // The key has a valid length of 32 bytes, so the error can come only from the unknown ID.
    const auto error = runExpectingError<MediaError>(
        client->downloadMedia(QStringLiteral("no-such-media"), QByteArray(32, '\x01')));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MediaError::Kind::downloadFailed);
    EXPECT_EQ(error->statusCode(), 404);
}

} // namespace
