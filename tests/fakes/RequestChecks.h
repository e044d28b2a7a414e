// What the fake service requires of a request's header set, authorization digest, identifiers
// and version record, written from the protocol's tables rather than from the client's code.
#pragma once

#include "LoopbackHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <authentication.pb.h>

#include <map>
#include <stdexcept>

namespace palomet::fakes {

// A request the service refuses: `status()` is what it answers, `what()` the reason in the body.
class RequestRejected : public std::runtime_error
{
public:
    explicit RequestRejected(const QString &reason, int status = 400)
        : std::runtime_error(reason.toStdString()), m_status(status)
    {}
    int status() const { return m_status; }

private:
    int m_status;
};

[[noreturn]] void reject(const QString &reason, int status = 400);

namespace wire {
inline constexpr char secChUa[] =
    R"("Google Chrome";v="141", "Chromium";v="141", "Not-A.Brand";v="24")";
inline constexpr char userAgent[] = "Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, "
                                    "like Gecko) Chrome/141.0.0.0 Safari/537.36";
inline constexpr char xUserAgent[] = "grpc-web-javascript/0.1";
inline constexpr char secChUaMobile[] = "?1";
inline constexpr char secChUaPlatform[] = "\"Android\"";
inline constexpr char acceptLanguage[] = "en-US,en;q=0.9";
inline constexpr char pbliteType[] = "application/json+protobuf";
inline constexpr char protobufType[] = "application/x-protobuf";
inline constexpr char formType[] = "application/x-www-form-urlencoded;charset=UTF-8";
inline constexpr char qrNetwork[] = "Bugle";
inline constexpr char googleNetwork[] = "GDitto";
inline constexpr char qrLinkMarker[] = "/messages/?p=web_computer#?c=";
} // namespace wire

// One expected header field. Values are compared exactly unless `anyValue`.
struct ExpectedHeader
{
    QByteArray name; // lower case
    QByteArray value;
    bool anyValue = false;
    bool optional = false;
    bool orderExempt = false; // its place is not checked (a field the client rewrites)
};

struct HeaderPolicy
{
    bool checkOrder = true;
    bool allowCookieAuth = false; // "cookie" and "authorization" may follow the fixed set
};

// Throws RequestRejected when a field is missing, differs, is repeated, out of order, not in lower
// case, or is neither expected nor a transport field the HTTP stack adds (host, connection,
// content-length, accept-encoding, transfer-encoding).
void checkHeaders(const test::RecordedRequest &request, const QList<ExpectedHeader> &expected,
                  const HeaderPolicy &policy);

// The 14-field set of RPC posts (and the long poll), with the given content type.
QList<ExpectedHeader> rpcHeaders(const QByteArray &apiKey, const QByteArray &contentType,
                                 const QByteArray &origin);

// Parses "name=value; name=value". Throws RequestRejected on a malformed entry.
std::map<QByteArray, QByteArray> parseCookieHeader(const QByteArray &value);

// Checks "authorization" against the SAPISID (or __Secure-1PAPISID) cookie of the same request:
// "SAPISIDHASH <seconds>_<sha1 hex of 'seconds cookie origin'>", seconds within `maxSkewSeconds`
// of `nowMs` (a negative skew disables that test). Requires the header exactly when the cookie
// is there. Returns the parsed cookies.
std::map<QByteArray, QByteArray> checkCookieAuthorization(const test::RecordedRequest &request,
                                                          const QByteArray &origin, qint64 nowMs,
                                                          qint64 maxSkewSeconds);

bool isLowerUuid(const QString &text);
bool isUpperUuid(const QString &text);
// Lower-case UUID text, fresh.
QString newLowerUuid();

// Year 2025, Month 11, Day 6, V1 4, V2 6 and nothing else.
void checkConfigVersion(const authentication::ConfigVersion &version, const QString &where);
void checkDevice(const authentication::Device &got, const authentication::Device &expected,
                 const QString &where);
QString describeDevice(const authentication::Device &device);

} // namespace palomet::fakes
