// MediaHandler against the loopback server: the exact requests of an upload and a download,
// both finalize body forms, both download body forms, and the answers that must fail.

#include "ClientTestSupport.h"
#include "LoopbackHttpServer.h"

#include "AESGCMHelper.h"
#include "CryptoError.h"
#include "client/MediaError.h"
#include "client/MediaHandler.h"
#include "support/MessageCodec.h"
#include "transport/AuthData.h"
#include "transport/Endpoints.h"
#include "transport/GMConstants.h"

#include "client.pb.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace palomet;
using namespace palomet::test;

namespace {

// Encodes the answer the server gives to a finalize request. The length is passed on explicitly
// because encoded bytes may contain zeros, at which a conversion from a C string would stop.
QByteArray uploadResponseBytes(const std::string &mediaID, std::int64_t number)
{
    client::UploadMediaResponse response;
    response.mutable_media()->set_mediaid(mediaID);
    response.mutable_media()->set_medianumber(number);
    const std::string bytes = schema::encode(response);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Lowers the names, since HTTP ignores their case, but keeps the order and any repeats, which
// sentInOrder() relies on.
QList<QByteArray> headerNames(const RecordedRequest &request)
{
    QList<QByteArray> names;
    for (const auto &[name, value] : request.headers)
        names.append(name.toLower());
    return names;
}

// The names of `expected`, in order, as a subsequence of what was sent.
bool sentInOrder(const RecordedRequest &request, const QList<QByteArray> &expected)
{
    const auto names = headerNames(request);
    // The position from which the next name is searched. It only moves forward, so a header sent
    // too early is not found and the check fails, while other headers in between are skipped.
    qsizetype at = 0;
    for (const auto &name : expected) {
        at = names.indexOf(name, at);
        if (at < 0)
            return false;
        // Steps past the match, so a name listed twice would need two headers.
        ++at;
    }
    return true;
}

class MediaHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        auth = std::make_shared<AuthData>();
        // The token and the phone below are recognisable values that the tests look for again in
        // the decoded requests.
        auth->updateToken("token-bytes", 0);
        authentication::Device phone;
        phone.set_userid(7);
        phone.set_sourceid("phone-source");
        auth->setMobile(phone);
        // Points every endpoint at the loopback server. Upload start and download then share the
        // path /upload and differ by method, POST and GET.
        handler = std::make_shared<MediaHandler>(auth, Endpoints::allAt(server.baseUrl()));
    }

    // Answers the start request with an upload URL on this server and the finalize request
    // with `finalizeBody`.
    void serveUpload(QByteArray finalizeBody, int finalizeStatus = 200)
    {
        const QByteArray uploadURL = server.baseUrl().toString().toUtf8() + "/upload/session-1";
        // Captures by value, because the handler runs after serveUpload() has returned and its
        // parameters are gone.
        server.setHandler([=](HttpExchange *exchange) {
            if (exchange->request().path == "/upload") {
                // The upload address is sent under a mixed-case header name here and in lower case
                // in the failure tests, so the handler has to find it regardless of case.
                exchange->respond(200, {},
                                  {{"X-Goog-Upload-URL", uploadURL},
                                   {"x-guploader-uploadid", "upload-id"},
                                   {"x-goog-upload-status", "active"},
                                   {"x-goog-upload-chunk-granularity", "+262144"}});
            } else {
                exchange->respond(finalizeStatus, finalizeBody);
            }
        });
    }

    LoopbackHttpServer server;
    std::shared_ptr<AuthData> auth;
    std::shared_ptr<MediaHandler> handler;
};

TEST_F(MediaHandlerTest, UploadSendsStartThenFinalizeAndDescribesTheMedia)
{
    serveUpload(uploadResponseBytes("media-1", 42));
    const QByteArray plaintext(70000, 'p');
    const auto content = runTask(
        handler->uploadMedia(plaintext, QStringLiteral("photo.png"), QStringLiteral("image/png")));

    EXPECT_EQ(content.mediaid(), "media-1");
    EXPECT_EQ(content.medianame(), "photo.png");
    EXPECT_EQ(content.mimetype(), "image/png");
    EXPECT_EQ(content.format(), conversations::IMAGE_PNG);
    // The description carries the plaintext size, while the upload headers below carry the
    // encrypted size.
    EXPECT_EQ(content.size(), plaintext.size());
    ASSERT_EQ(content.decryptionkey().size(), 32u);
    EXPECT_FALSE(content.has_dimensions());

    ASSERT_EQ(server.requestCount(), 2);
    // Kept in a local so that the two references below stay valid for the rest of the test.
    const auto requests = server.requests();
    const RecordedRequest &start = requests[0];
    const RecordedRequest &finalize = requests[1];

    // Start: the base64 text of the request message, with the upload protocol headers.
    EXPECT_EQ(start.method, "POST");
    EXPECT_EQ(start.path, "/upload");
    // The body is text although the message is binary, so it is decoded from base64 before it is
    // parsed.
    const auto startRequest =
        schema::decode<client::StartMediaUploadRequest>(QByteArray::fromBase64(start.body));
    EXPECT_EQ(startRequest.attachmenttype(), 1);
    const QString requestID = QString::fromStdString(startRequest.authdata().requestid());
    // Accepts a UUID in upper case without braces. Downloads use lower case, which their own test
    // checks, so the two request IDs cannot share one format.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(requestID)
                    .hasMatch())
        << requestID.toStdString();
    EXPECT_EQ(startRequest.authdata().tachyonauthtoken(), "token-bytes");
    EXPECT_EQ(startRequest.authdata().configversion().year(), 2025);
    EXPECT_EQ(startRequest.mobile().sourceid(), "phone-source");

    // 70000 + 2 + 84 = 70086 bytes. The start request has to announce this encrypted length, and
    // the finalize body further down must have exactly the same size.
    const qsizetype cipherSize = plaintext.size() + 2 + 28 * 3;
    EXPECT_EQ(start.header("x-goog-upload-header-content-length"), QByteArray::number(cipherSize));
    EXPECT_EQ(start.header("x-goog-upload-command"), "start");
    EXPECT_EQ(start.header("x-goog-upload-protocol"), "resumable");
    EXPECT_EQ(start.header("x-goog-upload-header-content-type"), "image/png");
    EXPECT_EQ(start.header("content-type"), "application/x-www-form-urlencoded;charset=UTF-8");
    EXPECT_EQ(start.header("sec-ch-ua-platform"), "\"Android\"");
    EXPECT_FALSE(start.hasHeader("x-goog-api-key"));
    EXPECT_FALSE(start.hasHeader("cookie"));
    EXPECT_TRUE(sentInOrder(
        start,
        {"sec-ch-ua", "x-goog-upload-protocol", "x-goog-upload-header-content-length",
         "sec-ch-ua-mobile", "user-agent", "x-goog-upload-header-content-type", "content-type",
         "x-goog-upload-command", "sec-ch-ua-platform", "accept", "origin", "sec-fetch-site",
         "sec-fetch-mode", "sec-fetch-dest", "referer", "accept-encoding", "accept-language"}));

    // Finalize: the whole ciphertext at offset 0 to the address the start answer gave.
    EXPECT_EQ(finalize.path, "/upload/session-1");
    // One command both uploads and finishes, so the whole body goes in a single request and the
    // offset is 0.
    EXPECT_EQ(finalize.header("x-goog-upload-command"), "upload, finalize");
    EXPECT_EQ(finalize.header("x-goog-upload-offset"), "0");
    EXPECT_FALSE(finalize.hasHeader("x-goog-upload-protocol"));
    EXPECT_EQ(finalize.body.size(), cipherSize);
    EXPECT_TRUE(sentInOrder(finalize,
                            {"sec-ch-ua", "x-goog-upload-header-content-length", "sec-ch-ua-mobile",
                             "user-agent", "x-goog-upload-header-content-type", "content-type",
                             "x-goog-upload-command", "x-goog-upload-offset", "sec-ch-ua-platform",
                             "accept", "origin", "sec-fetch-site", "sec-fetch-mode",
                             "sec-fetch-dest", "referer", "accept-encoding", "accept-language"}));
    // What went up opens with the key that came back.
    EXPECT_EQ(
        AESGCMHelper(QByteArray::fromStdString(content.decryptionkey())).decryptData(finalize.body),
        plaintext);
}

TEST_F(MediaHandlerTest, FinalizeBodyMayBeBase64Text)
{
    // The same answer as base64 text. The handler has to recognise the form from the body itself,
    // as the server does not announce it.
    serveUpload(uploadResponseBytes("media-b64", 5).toBase64());
    const auto content = runTask(handler->uploadMedia("x", "a.txt", "text/plain"));
    EXPECT_EQ(content.mediaid(), "media-b64");
    EXPECT_EQ(content.format(), conversations::APP_TXT);
}

TEST_F(MediaHandlerTest, EmptyMimeTypeSendsNoContentTypeHeader)
{
    // An empty type is allowed: the description then has an unspecified format and an empty type.
    // The header must be missing from both requests, not sent with an empty value.
    serveUpload(uploadResponseBytes("m", 1));
    const auto content = runTask(handler->uploadMedia("data", "blob", ""));
    EXPECT_EQ(content.format(), conversations::APP_UNSPECIFIED);
    EXPECT_TRUE(content.mimetype().empty());
    for (const auto &request : server.requests())
        EXPECT_FALSE(request.hasHeader("x-goog-upload-header-content-type"));
}

TEST_F(MediaHandlerTest, TwoUploadsOfTheSameBytesUseTwoKeys)
{
    serveUpload(uploadResponseBytes("m", 1));
    const auto first = runTask(handler->uploadMedia("same", "a", "text/plain"));
    const auto second = runTask(handler->uploadMedia("same", "a", "text/plain"));
    EXPECT_NE(first.decryptionkey(), second.decryptionkey());
    // Each upload sends two requests, so the finalize bodies are at 1 and 3. They must differ
    // because the same bytes are encrypted under a new key each time.
    EXPECT_NE(server.requests()[1].body, server.requests()[3].body);
}

// One way for an upload to fail. serve installs the server's behaviour; status is 0 when the error
// is not about an HTTP status; requestsSent is 1 if the start answer ends the upload and 2 if the
// finalize answer does.
struct UploadFailure
{
    const char *name;
    std::function<void(LoopbackHttpServer &)> serve;
    MediaError::Kind kind;
    int status;
    int requestsSent;
};

TEST_F(MediaHandlerTest, UploadFailures)
{
    // The handlers capture this copy, so they can build an upload address without reaching back
    // into the fixture.
    const QByteArray base = server.baseUrl().toString().toUtf8();
    const UploadFailure cases[] = {
        {"start 201",
         [](LoopbackHttpServer &s) { s.setHandler([](HttpExchange *e) { e->respond(201); }); },
         MediaError::Kind::uploadFailed, 201, 1},
        {"no upload URL",
         [](LoopbackHttpServer &s) { s.setHandler([](HttpExchange *e) { e->respond(200); }); },
         MediaError::Kind::missingUploadURL, 0, 1},
        {"upload URL of a local file",
         [](LoopbackHttpServer &s) {
             // The address is well formed but not HTTP, so it must be refused by its scheme. The
             // request count of 1 confirms that no second request reached the server.
             s.setHandler([](HttpExchange *e) {
                 e->respond(200, {}, {{"x-goog-upload-url", "file:///etc/passwd"}});
             });
         },
         MediaError::Kind::invalidUploadURL, 0, 1},
        {"upload URL not a URL",
         [](LoopbackHttpServer &s) {
             // A space in the host and a broken percent escape keep this from being parsed as a
             // URL at all.
             s.setHandler([](HttpExchange *e) {
                 e->respond(200, {}, {{"x-goog-upload-url", "http://exa mple/%zz"}});
             });
         },
         MediaError::Kind::invalidUploadURL, 0, 1},
        {"finalize 500",
         [base](LoopbackHttpServer &s) {
             s.setHandler([base](HttpExchange *e) {
                 if (e->request().path == "/upload")
                     e->respond(200, {}, {{"x-goog-upload-url", base + "/f"}});
                 else
                     e->respond(500, "nope");
             });
         },
         MediaError::Kind::uploadFailed, 500, 2},
        {"finalize empty body",
         [base](LoopbackHttpServer &s) {
             s.setHandler([base](HttpExchange *e) {
                 if (e->request().path == "/upload")
                     e->respond(200, {}, {{"x-goog-upload-url", base + "/f"}});
                 else
                     e->respond(200);
             });
         },
         MediaError::Kind::invalidResponse, 0, 2},
        {"finalize base64 that does not decode",
         [base](LoopbackHttpServer &s) {
             // "A===" has a length of 4 and only base64 characters, so it passes looksLikeBase64()
             // but fails the real decoding. That must end as an invalid response, not as an
             // attempt to read the text as a binary message.
             s.setHandler([base](HttpExchange *e) {
                 if (e->request().path == "/upload")
                     e->respond(200, {}, {{"x-goog-upload-url", base + "/f"}});
                 else
                     e->respond(200, "A===");
             });
         },
         MediaError::Kind::invalidResponse, 0, 2},
        {"finalize answer without media",
         [base](LoopbackHttpServer &s) {
             // The body parses, but has no media in it. Its length is 4, yet it holds control
             // characters, so it is taken as raw bytes and not as base64.
             s.setHandler([base](HttpExchange *e) {
                 if (e->request().path == "/upload")
                     e->respond(200, {}, {{"x-goog-upload-url", base + "/f"}});
                 else
                     e->respond(200, QByteArray("\x12\x02hi", 4)); // only `message`
             });
         },
         MediaError::Kind::invalidResponse, 0, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Requests are counted per case, so the previous case's have to go. serve() then replaces
        // the handler that case left behind.
        server.clearRequests();
        c.serve(server);
        const auto error =
            runExpectingError<MediaError>(handler->uploadMedia("data", "f", "text/plain"));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(error->statusCode(), c.status);
        EXPECT_EQ(server.requestCount(), c.requestsSent);
    }
}

TEST_F(MediaHandlerTest, AMimeTypeOutsideTheTokenGrammarIsRefusedBeforeAnythingIsSent)
{
    // The server would complete an upload, so a failure below can come only from the check of the
    // type.
    serveUpload(uploadResponseBytes("media-1", 1));
    // The type ends up as a header value, where a line break would start another header.
    // Parameters, a missing half, spaces, a second slash and characters outside ASCII are refused
    // as well.
    for (const char *mime :
         {"text/plain\r\nX-Injected: yes", "image/png\n", "text/plain; a=b", "text", "/plain",
          "text/", "te xt/plain", "text/pl/ain", "t\u00e4xt/plain"}) {
        SCOPED_TRACE(mime);
        server.clearRequests();
        const auto error = runExpectingError<MediaError>(
            handler->uploadMedia("data", "f", QString::fromUtf8(mime)));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), MediaError::Kind::invalidMimeType);
        EXPECT_EQ(server.requestCount(), 0);
    }
    // The empty type passes because it means that no header is sent. Dots, hyphens and plus signs
    // are valid in the second half.
    for (const char *mime : {"", "image/png", "application/vnd.ms-excel", "audio/x-m4a+ogg"}) {
        SCOPED_TRACE(mime);
        EXPECT_EQ(runTask(handler->uploadMedia("data", "f", QString::fromUtf8(mime))).mediaid(),
                  "media-1");
    }
}

TEST_F(MediaHandlerTest, RequestsCarryingTheTokenFollowNoRedirectToAnotherOrigin)
{
    LoopbackHttpServer other;
    ASSERT_TRUE(other.isListening());
    // Answers 200, so a redirect that was followed would change the reported status and also show
    // up in this server's request count.
    other.setHandler([](HttpExchange *e) { e->respond(200, "got it"); });
    const QByteArray elsewhere = other.baseUrl().toString().toUtf8() + "/steal";
    const QByteArray key(32, '\x11');
    const QByteArray plaintext("attachment");

    // Upload start (the token in its body) answered with 302, download (the token in a header)
    // with 307, both pointing at another port of the same host: a different origin.
    server.setHandler([&](HttpExchange *e) {
        e->respond(e->request().method == "POST" ? 302 : 307, {}, {{"Location", elsewhere}});
    });
    // "a/b" is the shortest kind of type that passes the check, so the upload does reach the
    // server.
    const auto upload = runExpectingError<MediaError>(handler->uploadMedia("data", "f", "a/b"));
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(upload->kind(), MediaError::Kind::uploadFailed);
    EXPECT_EQ(upload->statusCode(), 302);
    const auto download = runExpectingError<MediaError>(handler->downloadMedia("m", key));
    ASSERT_TRUE(download.has_value());
    EXPECT_EQ(download->kind(), MediaError::Kind::downloadFailed);
    EXPECT_EQ(download->statusCode(), 307);
    EXPECT_EQ(other.requestCount(), 0);

    // Within the same origin a redirect is still followed.
    const QByteArray sameOrigin = server.baseUrl().toString().toUtf8() + "/moved";
    const QByteArray ciphertext = AESGCMHelper(key).encryptData(plaintext);
    // The download asks for /upload, gets 307 and then fetches /moved, which returns the
    // ciphertext. Decrypting it proves that the second answer was used.
    server.setHandler([&](HttpExchange *e) {
        if (e->request().path == "/moved")
            e->respond(200, ciphertext);
        else
            e->respond(307, {}, {{"Location", sameOrigin}});
    });
    EXPECT_EQ(runTask(handler->downloadMedia("m", key)), plaintext);
}

// Pins the exact texts of the errors. Only the upload and download failures carry a number, the
// HTTP status they were made with.
TEST(MediaErrorText, DescriptionsAreTheSystemsOwn)
{
    EXPECT_STREQ(MediaError::uploadFailed(201).what(), "Upload failed with status code 201");
    EXPECT_STREQ(MediaError::downloadFailed(404).what(), "Download failed with status code 404");
    EXPECT_STREQ(MediaError::invalidResponse().what(), "Invalid response from server");
    EXPECT_STREQ(MediaError::missingUploadURL().what(), "Missing upload URL in response");
    EXPECT_STREQ(MediaError::invalidUploadURL().what(), "Invalid upload URL");
    EXPECT_STREQ(MediaError::encryptionFailed().what(), "Failed to encrypt media");
    EXPECT_STREQ(MediaError::decryptionFailed().what(), "Failed to decrypt media");
    EXPECT_STREQ(MediaError::invalidMimeType().what(), "Invalid MIME type");
}

// A cheap look at length and alphabet, not a decoding. The empty text passes, and so does "=A==",
// as the place of the padding is not checked. "QUJ" fails by its length of 3, and "QU-D" because
// the URL alphabet is not accepted. Whoever relies on a true result still has to handle a decoding
// that fails.
TEST(MediaHandlerBase64, LooksLikeBase64)
{
    EXPECT_TRUE(MediaHandler::looksLikeBase64(""));
    EXPECT_TRUE(MediaHandler::looksLikeBase64("QUJD"));
    EXPECT_TRUE(MediaHandler::looksLikeBase64("=A=="));
    EXPECT_FALSE(MediaHandler::looksLikeBase64("QUJ"));
    EXPECT_FALSE(MediaHandler::looksLikeBase64("QU-D"));
    EXPECT_FALSE(MediaHandler::looksLikeBase64(QByteArray("\x00\x0f\x01\x02", 4)));
}

// --- download ----------------------------------------------------------------------------------

class MediaDownloadTest : public MediaHandlerTest
{
protected:
    void serveBody(QByteArray body, int status = 200)
    {
        server.setHandler([=](HttpExchange *e) { e->respond(status, body); });
    }

    const QByteArray key = QByteArray(32, '\x11');
    // 17 bytes repeated 5000 times, 85000 bytes, so decryption is tried on more than a short body.
    const QByteArray plaintext = QByteArray("attachment bytes ").repeated(5000);
};

TEST_F(MediaDownloadTest, RawBodyIsDecryptedAndRequestCarriesTheMetadata)
{
    serveBody(AESGCMHelper(key).encryptData(plaintext));
    EXPECT_EQ(runTask(handler->downloadMedia("media-xyz-123", key)), plaintext);

    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest request = server.lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/upload");
    // A GET has no body here, so the ID, the token and the encryption flag all travel as base64 in
    // one header, decoded below.
    EXPECT_TRUE(request.body.isEmpty());
    EXPECT_FALSE(request.hasHeader("content-type"));
    EXPECT_FALSE(request.hasHeader("x-goog-api-key"));
    const auto metadata = schema::decode<client::DownloadAttachmentRequest>(
        QByteArray::fromBase64(request.header("x-goog-download-metadata")));
    EXPECT_EQ(metadata.info().attachmentid(), "media-xyz-123");
    EXPECT_TRUE(metadata.info().encrypted());
    EXPECT_EQ(metadata.authdata().tachyonauthtoken(), "token-bytes");
    const QString requestID = QString::fromStdString(metadata.authdata().requestid());
    // Equal to its own lower-case form, so it has no capitals; 36 characters is a UUID with
    // hyphens and without braces.
    EXPECT_EQ(requestID, requestID.toLower());
    EXPECT_EQ(requestID.size(), 36);
    EXPECT_TRUE(sentInOrder(request, {"x-goog-download-metadata", "sec-ch-ua", "sec-ch-ua-mobile",
                                      "user-agent", "sec-ch-ua-platform", "accept", "origin",
                                      "sec-fetch-site", "sec-fetch-mode", "sec-fetch-dest",
                                      "referer", "accept-encoding", "accept-language"}));
}

TEST_F(MediaDownloadTest, Base64BodyAndBase64KeyAreAccepted)
{
    // Body and key are both base64 text here, and each is recognised on its own: the test above
    // passes both as raw bytes.
    serveBody(AESGCMHelper(key).encryptData(plaintext).toBase64());
    EXPECT_EQ(runTask(handler->downloadMedia("m", key.toBase64())), plaintext);
}

TEST_F(MediaDownloadTest, NonOkStatusIsDownloadFailed)
{
    // The status decides before the body is looked at; otherwise this text would be reported as a
    // decryption problem.
    serveBody("not here", 404);
    const auto error = runExpectingError<MediaError>(handler->downloadMedia("m", key));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MediaError::Kind::downloadFailed);
    EXPECT_EQ(error->statusCode(), 404);
}

TEST_F(MediaDownloadTest, BodiesThatCannotBeMediaFail)
{
    // Too short to hold the format's header, empty, not the format, the wrong key.
    for (const QByteArray &body : {QByteArray(), QByteArray("\x00", 1), QByteArray("plain text"),
                                   AESGCMHelper(QByteArray(32, '\x22')).encryptData(plaintext)}) {
        server.clearRequests();
        serveBody(body);
        // Started by hand instead of through runExpectingError(), which needs one error type. The
        // test requires only that each body ends in some error and without a value.
        const auto outcome = startTask(handler->downloadMedia("m", key));
        ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
        EXPECT_FALSE(outcome->value.has_value()) << body.size();
        EXPECT_TRUE(outcome->error);
    }
}

TEST_F(MediaDownloadTest, KeyOfWrongLengthFailsWithTheCiphersError)
{
    serveBody(AESGCMHelper(key).encryptData(plaintext));
    // Unpadded base64 of the key does not decode strictly, so the text itself is the key.
    QByteArray unpadded = key.toBase64();
    // 32 bytes give 44 base64 characters with one "=" at the end. Without it 43 are left, and used
    // directly as a key they have no valid length.
    unpadded.chop(1);
    const auto error = runExpectingError<CryptoError>(handler->downloadMedia("m", unpadded));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), CryptoError::Kind::invalidKeyLength);
}

TEST_F(MediaDownloadTest, GzipCodedBodyIsDecoded)
{
    const QByteArray encrypted = AESGCMHelper(key).encryptData(plaintext);
    // qCompress is zlib-wrapped with a 4-byte length prefix; drop the prefix.
    const QByteArray zlib = qCompress(encrypted).mid(4);
    // The body is compressed after encryption, so the HTTP layer has to undo the coding named in
    // the header before the handler decrypts. Decrypting the bytes as sent would fail.
    server.setHandler([=](HttpExchange *e) {
        e->respond(200, zlib, {{"Content-Encoding", "deflate"}});
    });
    EXPECT_EQ(runTask(handler->downloadMedia("m", key)), plaintext);
}

} // namespace
