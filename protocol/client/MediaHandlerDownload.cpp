// MediaHandler's download: one GET keyed by the request message in a header, then decryption,
// with a second try on a body that came as base64 text.

#include "MediaHandler.h"

#include "AESGCMHelper.h"
#include "Base64.h"
#include "MediaError.h"
#include "MediaLog.h"
#include "support/MessageCodec.h"
#include "transport/AuthData.h"
#include "transport/GMConstants.h"

#include "client.pb.h"

#include <QUuid>

#include <exception>

namespace palomet {

namespace {

// MediaHandler.cpp has a helper of the same name; the unnamed namespaces keep the two apart as
// long as the files are compiled separately.
QByteArray bytesOf(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// An empty result means the text was refused, which both callers treat as "not base64" and not as
// an error.
std::optional<QByteArray> strictBase64(const QByteArray &text)
{
    return base64::decodeStandard(std::string_view(text.constData(), std::size_t(text.size())));
}

// One decryption attempt. A body too short to hold the format's header cannot be an encrypted
// attachment: the cipher refuses it, and this guard holds should a cipher ever pass it through.
QByteArray decryptAttempt(const QByteArray &key, const QByteArray &body)
{
    QByteArray plaintext = AESGCMHelper(key).decryptData(body);
    // Placed after the cipher call so that the cipher's own error, when it throws one, is what the
    // caller sees.
    if (body.size() < AESGCMHelper::kHeaderSize)
        throw MediaError::decryptionFailed();
    return plaintext;
}

// An exception_ptr cannot be inspected directly, so the error is thrown again and caught by type.
// The pointer must not be null, which holds for the one caller: it passes the error that the first
// attempt stored.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

BrowserFetch::Headers MediaHandler::downloadHeaders(const QByteArray &metadata) const
{
    const QByteArray origin = BrowserFetch::originOf(m_endpoints);
    BrowserFetch::Headers headers;
    // Holds the whole request message, since the GET is given no body. The caller passes it as
    // base64, which keeps the binary message valid as a header value.
    headers.emplaceBack("x-goog-download-metadata", metadata);
    headers.emplaceBack("sec-ch-ua", bytesOf(GMConstants::secCHUA));
    headers.emplaceBack("sec-ch-ua-mobile", bytesOf(GMConstants::secCHUAMobile));
    headers.emplaceBack("user-agent", bytesOf(GMConstants::userAgent));
    appendBrowserTail(headers, origin);
    return headers;
}

QCoro::Task<QByteArray> MediaHandler::downloadMedia(QString mediaID, QByteArray key,
                                                    CancellationToken token)
{
    // Logs name the attachment by a short prefix only.
    const QString shortID = mediaID.left(6);

    // The key may have been handed over as base64 text of the 32 bytes.
    if (key.size() != 32) {
        // Taken before the key is replaced, so the warning shows the length as given, while the
        // start line below shows the length in use.
        const qsizetype givenLength = key.size();
        // Padded base64 of 32 bytes is 44 characters long: 11 groups of 4. Text that decodes to
        // any other size leaves the key as it was, and the decryption below is then tried with it
        // unchanged.
        if (auto decoded = strictBase64(key); decoded && decoded->size() == 32) {
            key = std::move(*decoded);
            qCWarning(lcMedia).noquote()
                << QStringLiteral("Download key looked base64; decoded mediaID=%1 keyLen=%2")
                       .arg(shortID)
                       .arg(givenLength);
        }
    }
    qCInfo(lcMedia).noquote()
        << QStringLiteral("Download start mediaID=%1 keyLen=%2").arg(shortID).arg(key.size());

    client::DownloadAttachmentRequest request;
    auto *info = request.mutable_info();
    info->set_attachmentid(mediaID.toStdString());
    info->set_encrypted(true);
    auto *auth = request.mutable_authdata();
    auth->set_requestid(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    auth->set_network(m_authData->authNetwork().toStdString());
    // Here `token` is the session token; the cancellation token of the same name is visible again
    // after this statement.
    if (const auto &token = m_authData->tachyonAuthToken())
        auth->set_tachyonauthtoken(token->toStdString());
    *auth->mutable_configversion() = GMConstants::makeConfigVersion();
    const std::string binary = schema::encode(request);

    BrowserFetch::Request http;
    // The download uses the same address as the upload start; the verb and the metadata header set
    // it apart.
    http.url = QUrl(m_endpoints.uploadMediaURL());
    http.verb = "GET";
    http.headers = downloadHeaders(QByteArray(binary.data(), qsizetype(binary.size())).toBase64());
    http.maxBodyBytes = maxDownloadBodyBytes;
    http.badBody = []() { return std::make_exception_ptr(MediaError::invalidResponse()); };
    // The metadata header carries the session token.
    http.sameOriginRedirectsOnly = true;
    const BrowserFetch::Reply reply =
        co_await BrowserFetch::perform(m_session, std::move(http), std::move(token));

    const QString contentType = QString::fromUtf8(reply.header("content-type"));
    const QString encoding = QString::fromUtf8(reply.header("content-encoding"));
    // Refers into `reply`, which lives until the coroutine ends, so a large body is not copied.
    const QByteArray &body = reply.body;
    if (reply.status != 200) {
        // Content type and encoding are filled in by one arg call, so a "%5" inside the content
        // type is not mistaken for the place of the encoding.
        qCWarning(lcMedia).noquote()
            << QStringLiteral("Download failed mediaID=%1 status=%2 bytes=%3 contentType=%4 "
                              "encoding=%5")
                   .arg(shortID)
                   .arg(reply.status)
                   .arg(body.size())
                   .arg(contentType, encoding);
        throw MediaError::downloadFailed(reply.status);
    }
    // The first two bytes are logged only when the body has them; a shorter body gets a line
    // without that field.
    if (body.size() >= 2) {
        qCInfo(lcMedia).noquote()
            << QStringLiteral("Download HTTP 200 mediaID=%1 bytes=%2 encHeader=%3 contentType=%4 "
                              "encoding=%5")
                   .arg(shortID)
                   .arg(body.size())
                   .arg(QString::fromLatin1(body.left(2).toHex()))
                   .arg(contentType, encoding);
    } else {
        qCInfo(lcMedia).noquote()
            << QStringLiteral("Download HTTP 200 mediaID=%1 bytes=%2 contentType=%3 encoding=%4")
                   .arg(shortID)
                   .arg(body.size())
                   .arg(contentType, encoding);
    }

    // Kept outside the handler so that the second attempt can run after the catch block has ended,
    // with the first error still at hand.
    std::exception_ptr firstError;
    try {
        // The body is tried as it came before any decoding, because binary data may by chance pass
        // looksLikeBase64 and decoding would then spoil it.
        QByteArray plaintext = decryptAttempt(key, body);
        qCInfo(lcMedia).noquote() << QStringLiteral(
                                         "Download decrypt ok mediaID=%1 decryptedBytes=%2")
                                         .arg(shortID)
                                         .arg(plaintext.size());
        co_return plaintext;
    } catch (...) {
        firstError = std::current_exception();
    }

    // The scan stops at the first byte outside the alphabet, so a binary body is usually ruled out
    // early, without the cost of decoding it.
    if (looksLikeBase64(body)) {
        if (auto decoded = strictBase64(body)) {
            qCWarning(lcMedia).noquote()
                << QStringLiteral("Download response looked base64; retry decrypt mediaID=%1")
                       .arg(shortID);
            try {
                // Same key and same checks as the first attempt; only the body differs.
                QByteArray plaintext = decryptAttempt(key, *decoded);
                qCInfo(lcMedia).noquote()
                    << QStringLiteral("Download decrypt ok (base64) mediaID=%1 decryptedBytes=%2")
                           .arg(shortID)
                           .arg(plaintext.size());
                co_return plaintext;
            } catch (...) {
                // The first attempt's error is the one that explains the failure.
            }
        }
    }

    // Reached when the body is not base64 or when the second attempt failed too. The success paths
    // have returned by now, so firstError is set.
    qCWarning(lcMedia).noquote() << QStringLiteral(
                                        "Download decrypt failed mediaID=%1 keyLen=%2 err=%3")
                                        .arg(shortID)
                                        .arg(key.size())
                                        .arg(describe(firstError));
    // Throws the stored error with its original type, so callers can still tell a cipher error
    // from a MediaError.
    std::rethrow_exception(firstError);
}

} // namespace palomet
