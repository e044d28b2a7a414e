// Media upload, download, web configuration and plain pages of the fake service, by hand.
#include "HandClient.h"

#include <config.pb.h>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace palomet::fakes;
using namespace palomet::fakes::testing;

namespace {

// Callers pick entries of this list by position: uploadHeaders() takes 0, 1 and 2 and then
// everything from 3 on, and WebConfigAndPages takes 0 to 4 and 7 to 9. Inserting or moving a
// header here changes what those requests send, so the indexes must move with it.
Headers browserHeaders(const QByteArray &origin)
{
    return {
        {"sec-ch-ua", R"("Google Chrome";v="141", "Chromium";v="141", "Not-A.Brand";v="24")"},
        {"sec-ch-ua-mobile", "?1"},
        {"user-agent", "Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like Gecko) "
                       "Chrome/141.0.0.0 Safari/537.36"},
        {"sec-ch-ua-platform", "\"Android\""},
        {"accept", "*/*"},
        {"origin", origin},
        {"sec-fetch-site", "cross-site"},
        {"sec-fetch-mode", "cors"},
        {"sec-fetch-dest", "empty"},
        {"referer", origin + "/"},
    };
}

class FakeMediaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service.phone().data().seedSample();
        stream = client.pairByQr();
        // A null stream is a fatal failure in SetUp(), so the test body does not run and can
        // dereference the stream without checking it.
        ASSERT_TRUE(stream);
    }

    // Builds the header list for both upload steps, in the order it is sent. The start step adds
    // the protocol header and the other step adds an offset of 0, since the whole content goes in
    // one piece. An empty mime leaves out the content type of the media.
    Headers uploadHeaders(const QByteArray &command, qsizetype length, const QByteArray &mime)
    {
        const Headers b = browserHeaders(service.origin());
        Headers h = {b[0]};
        if (command == "start")
            h += Headers{{"x-goog-upload-protocol", "resumable"}};
        h += Headers{{"x-goog-upload-header-content-length", QByteArray::number(length)}};
        h += {b[1], b[2]};
        if (!mime.isEmpty())
            h += Headers{{"x-goog-upload-header-content-type", mime}};
        h += Headers{{"content-type", "application/x-www-form-urlencoded;charset=UTF-8"}};
        h += Headers{{"x-goog-upload-command", command}};
        if (command != "start")
            h += Headers{{"x-goog-upload-offset", "0"}};
        h += b.mid(3);
        h += {{"accept-encoding", "gzip, deflate"}, {"accept-language", "en-US,en;q=0.9"}};
        return h;
    }
    // The body is a serialised request in base64 text. With upperCaseId false the request ID stays
    // as client.auth() made it, which the rejection test uses to get a 400.
    QByteArray startBody(bool upperCaseId = true)
    {
        client::StartMediaUploadRequest r;
        r.set_attachmenttype(1);
        *r.mutable_authdata() = client.auth(QString());
        if (upperCaseId)
            r.mutable_authdata()->set_requestid(
                QString::fromStdString(r.authdata().requestid()).toUpper().toStdString());
        *r.mutable_mobile() = client.mobile;
        return QByteArray::fromStdString(r.SerializeAsString()).toBase64();
    }
    // Only the size of the cipher goes out here, as the declared length. The bytes themselves
    // follow in finalize(), at the URL that this reply carries in x-goog-upload-url.
    HttpResult start(const QByteArray &cipher, const QByteArray &mime)
    {
        return client.post(QUrl(service.serviceBaseUrl().toString() + "/upload"),
                           uploadHeaders("start", cipher.size(), mime), startBody());
    }
    // The length header comes from the bytes passed in, so a shortened cipher agrees with its own
    // header and differs only from the length declared to start().
    HttpResult finalize(const QByteArray &url, const QByteArray &cipher, const QByteArray &mime)
    {
        return client.post(QUrl(QString::fromLatin1(url)),
                           uploadHeaders("upload, finalize", cipher.size(), mime), cipher);
    }
    // The request message travels base64-encoded in a header because this is a GET without a body.
    // It shares the /upload path with start(), and the service tells the two apart by the HTTP
    // method.
    HttpResult download(const QString &mediaId)
    {
        client::DownloadAttachmentRequest r;
        r.mutable_info()->set_attachmentid(mediaId.toStdString());
        r.mutable_info()->set_encrypted(true);
        *r.mutable_authdata() = client.auth(QString());
        Headers h = {{"x-goog-download-metadata",
                      QByteArray::fromStdString(r.SerializeAsString()).toBase64()}};
        h += browserHeaders(service.origin());
        h += {{"accept-encoding", "gzip, deflate"}, {"accept-language", "en-US,en;q=0.9"}};
        return client.send("GET", QUrl(service.serviceBaseUrl().toString() + "/upload"), h);
    }

    FakeService service;
    // The client is built from the service, so the service must be declared first. Destruction
    // runs the other way: stream, client, then service.
    HandClient client{service};
    std::unique_ptr<StreamReader> stream;
};

} // namespace

TEST_F(FakeMediaTest, UploadSendDownloadRoundTrip)
{
    const QByteArray photo(50000, 'p');
    const QByteArray key = phonecrypto::randomBytes(32);
    // The service receives only encrypted bytes. The key reaches the phone later, inside the
    // message that refers to the media.
    const QByteArray cipher = phonecrypto::encryptMedia(key, photo);
    const HttpResult started = start(cipher, "image/jpeg");
    ASSERT_EQ(started.status, 200) << started.body.toStdString();
    const QByteArray url = started.header("x-goog-upload-url");
    ASSERT_FALSE(url.isEmpty());
    const HttpResult done = finalize(url, cipher, "image/jpeg");
    ASSERT_EQ(done.status, 200) << done.body.toStdString();
    client::UploadMediaResponse uploaded;
    ASSERT_TRUE(uploaded.ParseFromArray(done.body.constData(), int(done.body.size())));
    const QString mediaId = QString::fromStdString(uploaded.media().mediaid());
    ASSERT_FALSE(mediaId.isEmpty());

    // The phone decrypts what a sent message points at.
    client::SendMessageRequest send;
    send.set_conversationid("100");
    auto *media = send.mutable_messagepayload()->add_messageinfo()->mutable_mediacontent();
    media->set_mediaid(mediaId.toStdString());
    media->set_decryptionkey(key.toStdString());
    // This is the size of the plain photo, 50000, whereas the upload headers declared the size of
    // the encrypted bytes.
    media->set_size(photo.size());
    media->set_mimetype("image/jpeg");
    QString requestId;
    // Status 200 shows only that the service took the request. The phone's verdict arrives on the
    // stream and is matched by requestId.
    ASSERT_EQ(client.sendRpc(rpc::SEND_MESSAGE, &send, {}, &requestId).status, 200);
    const auto answer = client.waitForAnswer(*stream, requestId);
    ASSERT_TRUE(answer);
    client::SendMessageResponse sent;
    sent.ParseFromArray(answer->constData(), int(answer->size()));
    EXPECT_EQ(sent.status(), client::SendMessageResponse::SUCCESS)
        << service.phone().lastProblem().toStdString();
    // Comparing with the plain photo shows that the phone fetched the upload and opened it with
    // the key from the message.
    EXPECT_EQ(service.phone().receivedMedia(mediaId), photo);

    const HttpResult got = download(mediaId);
    ASSERT_EQ(got.status, 200) << got.body.toStdString();
    EXPECT_EQ(phonecrypto::decryptMedia(key, got.body), photo);

    // A key that does not open the media makes the phone refuse the send.
    media->set_decryptionkey(phonecrypto::randomBytes(32).toStdString());
    // The media pointer refers into send, so the new key is already part of this second message.
    // requestId is overwritten, which makes the next wait look for the new answer and not the
    // first one.
    ASSERT_EQ(client.sendRpc(rpc::SEND_MESSAGE, &send, {}, &requestId).status, 200);
    const auto refused = client.waitForAnswer(*stream, requestId);
    ASSERT_TRUE(refused);
    sent.ParseFromArray(refused->constData(), int(refused->size()));
    EXPECT_EQ(sent.status(), client::SendMessageResponse::FAILURE_2);
    EXPECT_TRUE(service.phone().lastProblem().contains("does not decrypt"));

    // Phone-side media downloads the same way.
    const auto phoneMedia = service.phone().addMedia("hello", "text/plain", "a.txt");
    // The phone made its own key for this file, so the key from the upload above plays no part
    // here.
    const HttpResult fromPhone = download(QString::fromStdString(phoneMedia.mediaid()));
    EXPECT_EQ(phonecrypto::decryptMedia(QByteArray::fromStdString(phoneMedia.decryptionkey()),
                                        fromPhone.body),
              "hello");
}

TEST_F(FakeMediaTest, MediaFaultsAndRejections)
{
    const QByteArray key = phonecrypto::randomBytes(32);
    const QByteArray cipher = phonecrypto::encryptMedia(key, "abc");

    // Faults in this test are armed with a count of 1, and the request they are meant for follows
    // before the next step relies on normal behaviour.
    service.setFault(Fault::UploadStartWithoutUrl, Endpoint::UploadStart, 1);
    const HttpResult noUrl = start(cipher, {});
    EXPECT_EQ(noUrl.status, 200);
    // The status is still 200 under this fault, so a client has to check for the URL header
    // itself.
    EXPECT_TRUE(noUrl.header("x-goog-upload-url").isEmpty());

    struct Case
    {
        Fault fault;
        bool base64;
        bool empty;
    } cases[] = {{Fault::EmptyFinalizeBody, false, true}, {Fault::Base64FinalizeBody, true, false}};
    for (const Case &c : cases) {
        // Each case begins a new upload, so neither depends on the URL that the other one
        // finalized.
        const QByteArray url = start(cipher, {}).header("x-goog-upload-url");
        service.setFault(c.fault, Endpoint::UploadFinalize, 1);
        const HttpResult r = finalize(url, cipher, {});
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.body.isEmpty(), c.empty);
        if (c.base64) {
            client::UploadMediaResponse m;
            // Under this fault the reply is the usual UploadMediaResponse wrapped in base64, so it
            // parses once it is decoded.
            const QByteArray raw = QByteArray::fromBase64(r.body);
            EXPECT_TRUE(m.ParseFromArray(raw.constData(), int(raw.size())));
            EXPECT_FALSE(m.media().mediaid().empty());
            service.setFault(Fault::Base64DownloadBody, Endpoint::Download, 1);
            const HttpResult got = download(QString::fromStdString(m.media().mediaid()));
            // The download returns what was uploaded, so the decoded body equals the cipher and
            // not the plain "abc".
            EXPECT_EQ(QByteArray::fromBase64(got.body), cipher);
        }
    }

    // Strictness: a lower-case request ID, an API key, a length that does not match.
    const HttpResult lower =
        client.post(QUrl(service.serviceBaseUrl().toString() + "/upload"),
                    uploadHeaders("start", cipher.size(), {}), startBody(false));
    EXPECT_EQ(lower.status, 400);
    // handle() sends the reason for a rejection as the response body, which lets the test tell
    // this 400 from others.
    EXPECT_TRUE(lower.body.contains("upper-case UUID"));
    const HttpResult keyed = client.post(
        QUrl(service.serviceBaseUrl().toString() + "/upload"),
        uploadHeaders("start", cipher.size(), {}) + Headers{{"x-goog-api-key", "k"}}, startBody());
    EXPECT_EQ(keyed.status, 400);
    EXPECT_TRUE(keyed.body.contains("unexpected header"));
    const QByteArray url = start(cipher, {}).header("x-goog-upload-url");
    // One byte is cut off, so the content no longer has the length that start() declared.
    const HttpResult shortBody = finalize(url, cipher.left(cipher.size() - 1), {});
    EXPECT_EQ(shortBody.status, 400);
    EXPECT_EQ(download("media-none").status, 404);
}

TEST_F(FakeMediaTest, WebConfigAndPages)
{
    const Headers b = browserHeaders(service.origin());
    // A same-origin GET from a browser carries no origin header, so entry 5 is left out, and the
    // cross-site value of entry 6 is replaced by same-origin.
    Headers config = {b[0],
                      {"x-goog-api-key", service.options().apiKey},
                      b[1],
                      b[2],
                      b[3],
                      b[4],
                      {"sec-fetch-site", "same-origin"},
                      b[7],
                      b[8],
                      b[9],
                      {"accept-language", "en-US,en;q=0.9"}};
    // The wait has to begin before the request is sent: nextRequest() listens for new log entries
    // and does not look at those already logged.
    auto awaited = service.nextRequest(Endpoint::WebConfig, 3000);
    const HttpResult r =
        client.send("GET", QUrl(service.messagesWebBaseUrl().toString() + "/web/config"), config);
    const std::optional<LoggedRequest> seen = QCoro::waitFor(std::move(awaited));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->path, "/web/config");
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    config::Config c;
    ASSERT_TRUE(c.ParseFromArray(r.body.constData(), int(r.body.size())));
    EXPECT_EQ(QString::fromStdString(c.deviceinfo().deviceid()), service.webConfigDeviceId());
    EXPECT_EQ(c.deviceinfo().deviceid().size(), 36u);

    // The same headers with an origin added must fail, which shows that the service also refuses
    // surplus headers and not just missing ones.
    const HttpResult withOrigin =
        client.send("GET", QUrl(service.messagesWebBaseUrl().toString() + "/web/config"),
                    config + Headers{{"origin", service.origin()}});
    EXPECT_EQ(withOrigin.status, 400);

    service.addPage("/preview.html", "<title>Hi</title>");
    Headers page = b;
    page += Headers{{"accept-language", "en-US,en;q=0.9"}};
    const HttpResult p =
        client.send("GET", QUrl(service.googleBaseUrl().toString() + "/preview.html"), page);
    EXPECT_EQ(p.status, 200);
    EXPECT_EQ(p.body, "<title>Hi</title>");
    // A path that was not added as a page is classified as Unknown, which handle() turns into a
    // 404.
    EXPECT_EQ(
        client.send("GET", QUrl(service.googleBaseUrl().toString() + "/missing"), page).status,
        404);
}
