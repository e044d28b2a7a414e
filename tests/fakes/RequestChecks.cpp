/*
 * Compares recorded HTTP requests and decoded message fields with expected values and throws at
 * the first mismatch. checkHeaders works through an ordered list like the one rpcHeaders builds;
 * it checks only the name and place of cookie and authorization, while checkCookieAuthorization
 * verifies their contents. The UUID tests return a bool and leave any rejection to their caller.
 */
#include "RequestChecks.h"

#include "PhoneCrypto.h"

#include <QRegularExpression>
#include <QUuid>

#include <set>

namespace palomet::fakes {

// Always throws and never returns. The checks depend on this: checkHeaders, for example, uses an
// iterator right after reject has ruled out that it is end().
void reject(const QString &reason, int status)
{
    throw RequestRejected(reason, status);
}

namespace {

bool isTransportHeader(const QByteArray &lowerName)
{
    // These belong to the connection and not to the request's own header set, so the last loop of
    // checkHeaders lets them pass. The names are compared as they stand, so pass them in lower
    // case.
    static const std::set<QByteArray> names = {"host", "connection", "content-length",
                                               "accept-encoding", "transfer-encoding"};
    return names.count(lowerName) > 0;
}

QString q(const QByteArray &b)
{
    return QString::fromLatin1(b);
}

} // namespace

void checkHeaders(const test::RecordedRequest &request, const QList<ExpectedHeader> &expected,
                  const HeaderPolicy &policy)
{
    std::map<QByteArray, qsizetype> position;
    for (qsizetype i = 0; i < request.headers.size(); ++i) {
        const QByteArray lower = request.headers[i].first.toLower();
        // emplace fails when the key is already there. Keys are in lower case, so "Accept" and
        // "accept" count as the same header sent twice.
        if (!position.emplace(lower, i).second)
            reject(QStringLiteral("header '%1' sent more than once").arg(q(lower)));
    }

    std::set<QByteArray> known;
    qsizetype lastPos = -1;
    QByteArray lastName;
    for (const ExpectedHeader &e : expected) {
        known.insert(e.name);
        const auto it = position.find(e.name);
        if (it == position.end()) {
            // Skipping an absent optional header leaves lastPos alone, so the order of its
            // neighbours is still checked.
            if (e.optional)
                continue;
            reject(QStringLiteral("missing header '%1'").arg(q(e.name)));
        }
        const auto &field = request.headers[it->second];
        // The lookup ignores the case that was sent, so this comparison is what catches "Accept"
        // in place of "accept". The expected names must themselves be in lower case, or they are
        // never found.
        if (field.first != e.name)
            reject(QStringLiteral("header name '%1' is not in lower case").arg(q(field.first)));
        if (!e.anyValue && field.second != e.value)
            reject(QStringLiteral("header '%1': expected '%2', got '%3'")
                       .arg(q(e.name), q(e.value), q(field.second)));
        if (policy.checkOrder && !e.orderExempt) {
            // Only relative order counts, so other headers may sit in between. If a, b and c are
            // expected and found at positions 0, 3 and 2, c is rejected because 2 < 3, and the
            // message names b as the one before it.
            if (it->second < lastPos)
                reject(QStringLiteral("header '%1' comes before '%2'; expected after")
                           .arg(q(e.name), q(lastName)));
            lastPos = it->second;
            lastName = e.name;
        }
    }

    // Both headers are optional here. Without this policy they are rejected as unexpected below,
    // unless the expected list names them.
    if (policy.allowCookieAuth) {
        known.insert("cookie");
        known.insert("authorization");
        const auto cookie = position.find("cookie");
        const auto auth = position.find("authorization");
        for (const auto &it : {cookie, auth}) {
            if (it == position.end())
                continue;
            const auto &field = request.headers[it->second];
            if (field.first != field.first.toLower())
                reject(QStringLiteral("header name '%1' is not in lower case").arg(q(field.first)));
            // lastPos now holds the place of the last ordered header, so both of these must come
            // after it.
            if (policy.checkOrder && it->second < lastPos)
                reject(QStringLiteral("header '%1' must follow the fixed header set")
                           .arg(q(it->first)));
        }
        if (policy.checkOrder && cookie != position.end() && auth != position.end() &&
            auth->second < cookie->second)
            reject(QStringLiteral("header 'authorization' comes before 'cookie'"));
    }

    for (const auto &field : request.headers) {
        // Runs last, when known is complete, and rejects whatever is neither expected nor a
        // transport header.
        const QByteArray lower = field.first.toLower();
        if (known.count(lower) == 0 && !isTransportHeader(lower))
            reject(QStringLiteral("unexpected header '%1'").arg(q(field.first)));
    }
}

QList<ExpectedHeader> rpcHeaders(const QByteArray &apiKey, const QByteArray &contentType,
                                 const QByteArray &origin)
{
    // The order of this list matters, because checkHeaders takes it as the order of sending. Pass
    // origin without a trailing slash, since referer adds one.
    return {
        {"sec-ch-ua", wire::secChUa},
        {"x-user-agent", wire::xUserAgent},
        // A build without an API key cannot be told from one that leaves the header out.
        {"x-goog-api-key", apiKey, false, apiKey.isEmpty()},
        {"content-type", contentType},
        {"sec-ch-ua-mobile", wire::secChUaMobile},
        {"user-agent", wire::userAgent},
        {"sec-ch-ua-platform", wire::secChUaPlatform},
        {"accept", "*/*"},
        {"origin", origin},
        {"sec-fetch-site", "cross-site"},
        {"sec-fetch-mode", "cors"},
        {"sec-fetch-dest", "empty"},
        {"referer", origin + "/"},
        {"accept-language", wire::acceptLanguage},
    };
}

std::map<QByteArray, QByteArray> parseCookieHeader(const QByteArray &value)
{
    std::map<QByteArray, QByteArray> out;
    const QList<QByteArray> parts = value.split(';');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QByteArray part = parts[i];
        if (i > 0) {
            // "a=1; b=2" splits into "a=1" and " b=2", so each part after the first must start
            // with the space. A trailing ";" leaves an empty part and is rejected here.
            if (!part.startsWith(' '))
                reject(QStringLiteral("cookie entries must be joined by \"; \""));
            part = part.mid(1);
        }
        const qsizetype eq = part.indexOf('=');
        // Rejects an entry with no "=" (-1) and one with an empty name (0). The split is at the
        // first "=", so a value may contain more of them.
        if (eq <= 0)
            reject(QStringLiteral("malformed cookie entry"));
        out[part.left(eq)] = part.mid(eq + 1);
    }
    return out;
}

std::map<QByteArray, QByteArray> checkCookieAuthorization(const test::RecordedRequest &request,
                                                          const QByteArray &origin, qint64 nowMs,
                                                          qint64 maxSkewSeconds)
{
    std::map<QByteArray, QByteArray> cookies;
    if (request.hasHeader("cookie"))
        cookies = parseCookieHeader(request.header("cookie"));
    QByteArray source;
    // SAPISID is preferred, and the other cookie counts only when it is absent. The digest below
    // must be made from the same choice.
    if (cookies.count("SAPISID"))
        source = cookies["SAPISID"];
    else if (cookies.count("__Secure-1PAPISID"))
        source = cookies["__Secure-1PAPISID"];

    const QByteArray auth = request.header("authorization");
    // Cookie and authorization go together: with neither of the two cookies the header must be
    // absent, and with one of them it must be present.
    if (source.isNull()) {
        if (!auth.isNull())
            reject(QStringLiteral("'authorization' sent without a SAPISID cookie"));
        return cookies;
    }
    if (auth.isNull())
        reject(QStringLiteral("missing header 'authorization' (a SAPISID cookie is present)"));
    static const QRegularExpression shape(
        QStringLiteral("^SAPISIDHASH (-?[0-9]+)_([0-9a-f]{40})$"));
    const auto match = shape.match(QString::fromLatin1(auth));
    if (!match.hasMatch())
        reject(QStringLiteral("'authorization' is not \"SAPISIDHASH <seconds>_<40 hex>\""));
    const QByteArray seconds = match.captured(1).toLatin1();
    // The hash covers the seconds exactly as sent, the cookie value and the origin, joined by
    // single spaces. toHex gives lower case, as the pattern above demands.
    const QByteArray expected = phonecrypto::sha1(seconds + ' ' + source + ' ' + origin).toHex();
    if (expected != match.captured(2).toLatin1())
        reject(
            QStringLiteral("'authorization' digest does not match the SAPISID cookie and origin"));
    // A negative maxSkewSeconds turns this check off. With nowMs 10500 the current second is 10,
    // so a timestamp of 7 passes with a limit of 3 and fails with a limit of 2.
    if (maxSkewSeconds >= 0 && std::llabs(seconds.toLongLong() - nowMs / 1000) > maxSkewSeconds)
        reject(QStringLiteral("'authorization' timestamp %1 is too far from now (%2)")
                   .arg(QString::fromLatin1(seconds))
                   .arg(nowMs / 1000));
    return cookies;
}

bool isLowerUuid(const QString &text)
{
    // Checks only the 8-4-4-4-12 layout and the case of the letters, not the UUID version. A UUID
    // without letters passes this test and isUpperUuid.
    static const QRegularExpression re(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return re.match(text).hasMatch();
}

bool isUpperUuid(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return re.match(text).hasMatch();
}

QString newLowerUuid()
{
    // The braces are left out because isLowerUuid does not accept them.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

void checkConfigVersion(const authentication::ConfigVersion &v, const QString &where)
{
    // An unknown field also fails the check, even when all five numbers are right. The message
    // then shows the same numbers on both sides.
    if (v.year() != 2025 || v.month() != 11 || v.day() != 6 || v.v1() != 4 || v.v2() != 6 ||
        !v.GetReflection()->GetUnknownFields(v).empty())
        reject(QStringLiteral("%1: configVersion must be 2025/11/6 v1 4 v2 6, got %2/%3/%4 v1 %5 "
                              "v2 %6")
                   .arg(where)
                   .arg(v.year())
                   .arg(v.month())
                   .arg(v.day())
                   .arg(v.v1())
                   .arg(v.v2()));
}

QString describeDevice(const authentication::Device &d)
{
    // The two strings are filled in by one arg call, so a "%3" inside the sourceID stays plain
    // text and is not replaced.
    return QStringLiteral("{userID %1, sourceID '%2', network '%3'}")
        .arg(d.userid())
        .arg(QString::fromStdString(d.sourceid()), QString::fromStdString(d.network()));
}

void checkDevice(const authentication::Device &got, const authentication::Device &expected,
                 const QString &where)
{
    // Compares these three fields alone; where tells the reader of the error which message was
    // being checked.
    if (got.userid() != expected.userid() || got.sourceid() != expected.sourceid() ||
        got.network() != expected.network())
        reject(QStringLiteral("%1: expected device %2, got %3")
                   .arg(where, describeDevice(expected), describeDevice(got)));
}

} // namespace palomet::fakes
