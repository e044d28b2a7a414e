/*
 * Encrypts an attachment and uploads it in two POST requests, and holds the checks and shared
 * browser headers that the download also uses. uploadMedia drives the flow: it encrypts the data,
 * has startUpload obtain an upload address, and passes that result, ciphertext included, to
 * finalizeUpload, which sends the bytes and reads back the media identifier. The handler itself
 * holds only the auth data, the endpoints and one network session. What belongs to a single
 * transfer moves through parameters and results, so transfers that interleave do not mix.
 */
#include "MediaHandler.h"

#include "AESGCMHelper.h"
#include "Base64.h"
#include "MediaError.h"
#include "MediaTypes.h"
#include "SecureRandom.h"
#include "support/MessageCodec.h"
#include "transport/AuthData.h"
#include "transport/GMConstants.h"
#include "transport/NetworkSession.h"

#include "client.pb.h"

#include <QNetworkAccessManager>
#include <QUuid>

#include <charconv>
#include <limits>

namespace palomet {

namespace {

// Copies the bytes, so the result does not depend on the view's lifetime. The explicit length
// matters because a view need not end in a null byte.
QByteArray bytesOf(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Decimal with an optional sign; 0 for anything else, the empty text included.
std::int64_t parseGranularity(const QByteArray &text)
{
    std::string_view view(text.constData(), std::size_t(text.size()));
    bool negative = false;
    if (!view.empty() && (view.front() == '+' || view.front() == '-')) {
        negative = view.front() == '-';
        view.remove_prefix(1);
    }
    if (view.empty() || view.front() < '0' || view.front() > '9')
        return 0;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), magnitude);
    // Both conditions are needed: the error covers a number too big for 64 bits, the end check
    // covers trailing text, so "12a" gives 0 and not 12.
    if (error != std::errc() || end != view.data() + view.size())
        return 0;
    constexpr auto max = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one further than the positive: 9223372036854775808 is accepted
    // with a minus sign and gives 0 without one.
    if (magnitude > max + (negative ? 1 : 0))
        return 0;
    // The negation is done in unsigned arithmetic, where it wraps, because negating the smallest
    // 64-bit value as a signed number would overflow.
    return negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
}

// Returns the exception instead of throwing it, the form in which the requests below take it as
// badBody.
std::exception_ptr invalidResponse()
{
    return std::make_exception_ptr(MediaError::invalidResponse());
}

} // namespace

// The auth data is shared, and the token and network are read from it when a request is built, not
// here.
MediaHandler::MediaHandler(std::shared_ptr<AuthData> authData, Endpoints endpoints)
    : m_authData(std::move(authData)), m_endpoints(std::move(endpoints)),
      m_session(NetworkSession::create())
{
    // Media exchanges never keep or send cookies: every request turns the jar off.
}

MediaHandler::~MediaHandler() = default;

// Only a cheap filter: "====" passes, and so does binary data whose bytes all happen to fit.
// Callers must still handle a failed decode.
bool MediaHandler::looksLikeBase64(QByteArrayView bytes)
{
    if (bytes.size() % 4 != 0)
        return false;
    for (char c : bytes) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!ok)
            return false;
    }
    return true;
}

bool MediaHandler::isValidMimeType(const QString &mimeType)
{
    if (mimeType.isEmpty())
        return true;
    // RFC 9110 token characters.
    const auto isTokenChar = [](QChar c) {
        // This test must come before the narrowing to char: U+0141 would otherwise shrink to 0x41,
        // the letter "A", and pass.
        if (c.unicode() > 0x7e)
            return false;
        const char ascii = char(c.unicode());
        return (ascii >= 'A' && ascii <= 'Z') || (ascii >= 'a' && ascii <= 'z') ||
               (ascii >= '0' && ascii <= '9') || QByteArrayView("!#$%&'*+-.^_`|~").contains(ascii);
    };
    const qsizetype slash = mimeType.indexOf(QLatin1Char('/'));
    // An index of -1 means no slash and 0 an empty type; the last position means an empty subtype.
    // A second slash, as in "a/b/c", fails in the loop because it is not a token character.
    if (slash <= 0 || slash == mimeType.size() - 1)
        return false;
    for (qsizetype i = 0; i < mimeType.size(); ++i) {
        if (i != slash && !isTokenChar(mimeType.at(i)))
            return false;
    }
    return true;
}

// Appends to the caller's list, so these entries follow the ones already in it.
void MediaHandler::appendBrowserTail(BrowserFetch::Headers &headers, const QByteArray &origin)
{
    headers.emplaceBack("sec-ch-ua-platform", BrowserFetch::secCHUAPlatformValue());
    headers.emplaceBack("accept", "*/*");
    headers.emplaceBack("origin", origin);
    headers.emplaceBack("sec-fetch-site", "cross-site");
    headers.emplaceBack("sec-fetch-mode", "cors");
    headers.emplaceBack("sec-fetch-dest", "empty");
    headers.emplaceBack("referer", origin + '/');
    headers.emplaceBack("accept-encoding", "gzip, deflate");
    headers.emplaceBack("accept-language", "en-US,en;q=0.9");
}

BrowserFetch::Headers MediaHandler::uploadHeaders(qsizetype encryptedSize, const QString &mimeType,
                                                  bool finalize) const
{
    // uploadMedia has checked the type already, but startUpload and finalizeUpload are public and
    // can be called directly. Throwing here stops them before the request is sent.
    if (!isValidMimeType(mimeType))
        throw MediaError::invalidMimeType();
    const QByteArray origin = BrowserFetch::originOf(m_endpoints);
    BrowserFetch::Headers headers;
    headers.emplaceBack("sec-ch-ua", bytesOf(GMConstants::secCHUA));
    if (!finalize)
        headers.emplaceBack("x-goog-upload-protocol", "resumable");
    // Both steps announce the size of the ciphertext, not of the attachment.
    headers.emplaceBack("x-goog-upload-header-content-length", QByteArray::number(encryptedSize));
    headers.emplaceBack("sec-ch-ua-mobile", bytesOf(GMConstants::secCHUAMobile));
    headers.emplaceBack("user-agent", bytesOf(GMConstants::userAgent));
    if (!mimeType.isEmpty())
        headers.emplaceBack("x-goog-upload-header-content-type", mimeType.toUtf8());
    headers.emplaceBack("content-type", "application/x-www-form-urlencoded;charset=UTF-8");
    if (finalize) {
        // The whole ciphertext goes in this one request, so it starts at offset 0 and the same
        // command completes the upload.
        headers.emplaceBack("x-goog-upload-command", "upload, finalize");
        headers.emplaceBack("x-goog-upload-offset", "0");
    } else {
        headers.emplaceBack("x-goog-upload-command", "start");
    }
    appendBrowserTail(headers, origin);
    return headers;
}

// The arguments are taken by value so that the coroutine owns them across its waits, whatever the
// caller does with its own.
QCoro::Task<conversations::MediaContent> MediaHandler::uploadMedia(QByteArray data,
                                                                   QString fileName,
                                                                   QString mimeType,
                                                                   CancellationToken token)
{
    // The finalize step runs on this handler after the start's wait.
    auto self = shared_from_this();
    // Checked before the encryption, so that a bad type costs no work.
    if (!isValidMimeType(mimeType))
        throw MediaError::invalidMimeType();
    const conversations::MediaFormats format = MediaTypes::mediaFormat(mimeType);
    // A fresh key for every upload: the key travels only inside the message that carries it.
    const QByteArray key = generateKey(32);
    const QByteArray encrypted = AESGCMHelper(key).encryptData(data);

    // The token is copied here and moved only into the second step, so one cancellation covers
    // both requests.
    StartUploadResponse start = co_await startUpload(encrypted, mimeType, token);
    const UploadedMedia uploaded = co_await finalizeUpload(std::move(start), token);

    conversations::MediaContent content;
    content.set_format(format);
    content.set_mediaid(uploaded.mediaID.toStdString());
    content.set_medianame(fileName.toStdString());
    // The size of the plaintext, unlike the sizes in the upload headers.
    content.set_size(data.size());
    // The raw 32 bytes, one of the two forms downloadMedia accepts.
    content.set_decryptionkey(key.toStdString());
    content.set_mimetype(mimeType.toStdString());
    co_return content;
}

// Sends the request message as base64 text in the body. The result is read from the answer's
// headers; its body is not looked at.
QCoro::Task<MediaHandler::StartUploadResponse>
MediaHandler::startUpload(QByteArray encryptedData, QString mimeType, CancellationToken token)
{
    client::StartMediaUploadRequest request;
    request.set_attachmenttype(1);
    auto *auth = request.mutable_authdata();
    // Upper case here, unlike every other request identifier: the upload endpoint's own form.
    auth->set_requestid(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    auth->set_network(m_authData->authNetwork().toStdString());
    // This `token` is the session token and hides the parameter only inside the if; the
    // cancellation token is still what perform receives below.
    if (const auto &token = m_authData->tachyonAuthToken())
        auth->set_tachyonauthtoken(token->toStdString());
    *auth->mutable_configversion() = GMConstants::makeConfigVersion();
    if (const auto &mobile = m_authData->mobile())
        *request.mutable_mobile() = *mobile;

    const std::string binary = schema::encode(request);
    BrowserFetch::Request http;
    http.url = QUrl(m_endpoints.uploadMediaURL());
    http.verb = "POST";
    http.headers = uploadHeaders(encryptedData.size(), mimeType, false);
    http.body = QByteArray(binary.data(), qsizetype(binary.size())).toBase64();
    http.maxBodyBytes = maxFinalizeBodyBytes;
    http.badBody = invalidResponse;
    // The body carries the session token.
    http.sameOriginRedirectsOnly = true;
    const BrowserFetch::Reply reply =
        co_await BrowserFetch::perform(m_session, std::move(http), std::move(token));

    // Only 200 counts as success; a 201 or 204 fails as well.
    if (reply.status != 200)
        throw MediaError::uploadFailed(reply.status);
    // Only presence is checked here; finalizeUpload decides whether the value is a usable address.
    if (!reply.hasHeader("x-goog-upload-url"))
        throw MediaError::missingUploadURL();

    StartUploadResponse start;
    start.uploadID = QString::fromUtf8(reply.header("x-guploader-uploadid"));
    start.uploadURL = QString::fromUtf8(reply.header("x-goog-upload-url"));
    start.uploadStatus = QString::fromUtf8(reply.header("x-goog-upload-status"));
    // Malformed text gives 0 and does not fail the upload.
    start.chunkGranularity = parseGranularity(reply.header("x-goog-upload-chunk-granularity"));
    start.controlURL = QString::fromUtf8(reply.header("x-goog-upload-control-url"));
    // Type and ciphertext can be moved out only now, after the headers were built from them. They
    // travel on because the finalize request needs both.
    start.mimeType = std::move(mimeType);
    start.encryptedData = std::move(encryptedData);
    co_return start;
}

QCoro::Task<MediaHandler::UploadedMedia> MediaHandler::finalizeUpload(StartUploadResponse start,
                                                                      CancellationToken token)
{
    // The address comes from the server's answer; only a web address may receive the upload.
    const QUrl url(start.uploadURL, QUrl::StrictMode);
    if (!BrowserFetch::isWebURL(url))
        throw MediaError::invalidUploadURL();

    BrowserFetch::Request http;
    http.url = url;
    http.verb = "POST";
    // Must come before the move on the next line: afterwards the data's size would no longer be
    // the length to announce.
    http.headers = uploadHeaders(start.encryptedData.size(), start.mimeType, true);
    http.body = std::move(start.encryptedData);
    http.maxBodyBytes = maxFinalizeBodyBytes;
    http.badBody = invalidResponse;
    // The upload belongs to the address the start named, nowhere else.
    http.sameOriginRedirectsOnly = true;
    const BrowserFetch::Reply reply =
        co_await BrowserFetch::perform(m_session, std::move(http), std::move(token));

    if (reply.status != 200)
        throw MediaError::uploadFailed(reply.status);
    // An empty answer names no media: the upload cannot be referenced, so it failed.
    if (reply.body.isEmpty())
        throw MediaError::invalidResponse();

    QByteArray binary = reply.body;
    // The answer may be the message's raw bytes or base64 text of them. Text that passes the
    // filter but does not decode ends the upload; unlike the download, there is no second reading
    // as raw bytes.
    if (looksLikeBase64(reply.body)) {
        auto decoded = base64::decodeStandard(
            std::string_view(reply.body.constData(), std::size_t(reply.body.size())));
        if (!decoded)
            throw MediaError::invalidResponse();
        binary = std::move(*decoded);
    }
    const auto response = schema::decode<client::UploadMediaResponse>(binary);
    // A message can decode and still name no media. Without this check uploadMedia would return
    // content with an empty media identifier.
    if (!response.has_media() || response.media().mediaid().empty())
        throw MediaError::invalidResponse();

    UploadedMedia uploaded;
    uploaded.mediaID = QString::fromStdString(response.media().mediaid());
    uploaded.mediaNumber = response.media().medianumber();
    co_return uploaded;
}

} // namespace palomet
