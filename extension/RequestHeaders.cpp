/*
 * Builds the header list for a request from login cookies, endpoint settings and a time given by
 * the caller. makeRequestHeaders starts with a fixed set and, when cookies exist, screens them
 * with hasControlCharacter, joins them into one header and signs with sha1Hex. The clock is not
 * read here, so equal input gives equal headers.
 */
#include "RequestHeaders.h"

#include "ExtensionEndpoints.h"

#include <openssl/evp.h>

namespace palomet::extension {

namespace {
bool hasControlCharacter(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}
} // namespace

// Returns 40 lowercase hex characters for the 20-byte digest, or an empty array when OpenSSL
// reports failure.
QByteArray sha1Hex(const QByteArray &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (EVP_Q_digest(nullptr, "SHA1", nullptr, text.constData(), std::size_t(text.size()), digest,
                     &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), qsizetype(length)).toHex();
}

HeaderFields makeRequestHeaders(const NSEAuthData &auth, const ExtensionEndpoints &endpoints,
                                const QDateTime &now)
{
    HeaderFields headers = {
        {"sec-ch-ua", R"("Google Chrome";v="141", "Chromium";v="141", "Not-A.Brand";v="24")"},
        {"x-user-agent", "grpc-web-javascript/0.1"},
        {"x-goog-api-key", endpoints.apiKey},
        {"content-type", "application/json+protobuf"},
        {"sec-ch-ua-mobile", "?1"},
        {"user-agent", "Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like Gecko) "
                       "Chrome/141.0.0.0 Safari/537.36"},
        {"sec-ch-ua-platform", "\"Android\""},
        {"accept", "*/*"},
        {"origin", endpoints.messagesOrigin},
        {"sec-fetch-site", "cross-site"},
        {"sec-fetch-mode", "cors"},
        {"sec-fetch-dest", "empty"},
        {"referer", endpoints.messagesOrigin + '/'},
        {"accept-language", "en-US,en;q=0.9"},
    };
    if (auth.cookies.isEmpty())
        return headers;

    QByteArrayList pairs;
    // These point into auth.cookies, which works because the loop below binds each cookie by
    // reference; a copy would leave them dangling.
    const QString *sapisid = nullptr;
    const QString *securePapisid = nullptr;
    for (const auto &cookie : auth.cookies) {
        // A line break would end the header and start a forged one: such a cookie is not sent.
        if (hasControlCharacter(cookie.first) || hasControlCharacter(cookie.second))
            continue;
        pairs.append(cookie.first.toUtf8() + '=' + cookie.second.toUtf8());
        if (cookie.first == QLatin1String("SAPISID"))
            sapisid = &cookie.second;
        else if (cookie.first == QLatin1String("__Secure-1PAPISID"))
            securePapisid = &cookie.second;
    }
    if (!pairs.isEmpty())
        headers.append({"cookie", pairs.join("; ")});
    // SAPISID is preferred when both cookies are present; with neither, no authorization header is
    // added. The same seconds appear in the hashed text and in the header: 1700000000 gives
    // "SAPISIDHASH 1700000000_" and then the hash.
    if (const QString *chosen = sapisid ? sapisid : securePapisid) {
        const QByteArray seconds = QByteArray::number(now.toSecsSinceEpoch());
        headers.append({"authorization", "SAPISIDHASH " + seconds + '_' +
                                             sha1Hex(seconds + ' ' + chosen->toUtf8() + ' ' +
                                                     endpoints.messagesOrigin)});
    }
    return headers;
}

} // namespace palomet::extension
