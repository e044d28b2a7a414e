// FakeService: the media store ("/upload" start, finalize, download), the web configuration and
// the plain pages.
#include "FakeService.h"

#include "FakeServiceContext.h"
#include "PbliteJson.h"
#include "PhoneCrypto.h"
#include "RequestChecks.h"

#include <client.pb.h>

namespace palomet::fakes {

namespace {

QList<ExpectedHeader> browserTail(const QByteArray &origin)
{
    return {
        {"accept", "*/*"},          {"origin", origin},          {"sec-fetch-site", "cross-site"},
        {"sec-fetch-mode", "cors"}, {"sec-fetch-dest", "empty"}, {"referer", origin + "/"},
    };
}

// Decodes, parses and serializes again, and accepts the text if the bytes come out the same. The
// shared pointer lets the caller keep the message in its log entry as well.
template <class T>
std::shared_ptr<T> parseBase64Message(const QByteArray &text, const QString &where)
{
    QByteArray raw;
    if (!pblite::decodeBase64Strict(text, &raw))
        reject(QStringLiteral("%1 is not standard base64 with padding").arg(where));
    auto message = std::make_shared<T>();
    // Parsing alone is too lenient: a varint 1 written as 81 00 parses, but serializes as 01, so
    // the comparison rejects it.
    if (!message->ParseFromArray(raw.constData(), int(raw.size())) ||
        QByteArray::fromStdString(message->SerializeAsString()) != raw)
        reject(QStringLiteral("%1 does not hold a canonical binary %2")
                   .arg(where, QString::fromStdString(T::descriptor()->full_name())));
    return message;
}

} // namespace

// Checks the request from the outside in (host, method, headers, body, token, devices) and records
// the upload after the last check, so a rejected start leaves nothing in m_uploads. The client
// gets its upload URL in the reply headers; the body is empty.
void FakeService::uploadStart(Context &ctx)
{
    if (ctx.host != Host::Service)
        reject(QStringLiteral("/upload is served on the service host only"));
    if (ctx.request.method != "POST")
        reject(QStringLiteral("upload start must be a POST"), 405);
    const QByteArray mime = ctx.request.header("x-goog-upload-header-content-type");
    QList<ExpectedHeader> expected = {
        {"sec-ch-ua", wire::secChUa},
        {"x-goog-upload-protocol", "resumable"},
        {"x-goog-upload-header-content-length", {}, true},
        {"sec-ch-ua-mobile", wire::secChUaMobile},
        {"user-agent", wire::userAgent},
        {"x-goog-upload-header-content-type", {}, true, true},
        {"content-type", wire::formType},
        {"x-goog-upload-command", "start"},
        {"sec-ch-ua-platform", wire::secChUaPlatform},
    };
    expected += browserTail(origin());
    expected += {{"accept-encoding", "gzip, deflate"}, {"accept-language", wire::acceptLanguage}};
    checkHeaders(ctx.request, expected, {m_options.checkHeaderOrder, false});
    // A missing header and an empty one both read as an empty mime, so hasHeader() tells them
    // apart. Leaving it out is accepted, and the upload is then stored with an empty MIME type.
    if (mime.isEmpty() && ctx.request.hasHeader("x-goog-upload-header-content-type"))
        reject(QStringLiteral("x-goog-upload-header-content-type must be left out when empty"));
    bool ok = false;
    // A missing or non-numeric header fails through ok. The minimum of 2 fits uploadFinalize(),
    // which needs two leading bytes to recognize the format. The number is compared with real data
    // at finalize.
    const qint64 length = ctx.request.header("x-goog-upload-header-content-length").toLongLong(&ok);
    if (!ok || length < 2)
        reject(QStringLiteral("x-goog-upload-header-content-length must be the ciphertext length"));

    auto r = parseBase64Message<client::StartMediaUploadRequest>(ctx.request.body,
                                                                 QStringLiteral("start body"));
    // Set right after parsing, so the entry already holds the message if a later check rejects the
    // request.
    ctx.entry.message = r;
    if (r->attachmenttype() != 1)
        reject(QStringLiteral("attachmentType must be 1"));
    if (!r->has_authdata())
        reject(QStringLiteral("authData missing"));
    const auto &auth = r->authdata();
    if (!isUpperUuid(QString::fromStdString(auth.requestid())))
        reject(QStringLiteral("authData.requestID must be an upper-case UUID, got '%1'")
                   .arg(QString::fromStdString(auth.requestid())));
    // The token decides which session the upload belongs to. The expected network then comes from
    // that session, as QR and Google sessions differ in it.
    BrowserSession &session = sessionOf(requireToken(auth.tachyonauthtoken(), "authData"));
    if (QString::fromStdString(auth.network()) != session.authNetwork())
        reject(QStringLiteral("authData.network must be '%1'").arg(session.authNetwork()));
    if (!auth.has_configversion())
        reject(QStringLiteral("authData.configVersion missing"));
    checkConfigVersion(auth.configversion(), QStringLiteral("authData"));
    if (!r->has_mobile())
        reject(QStringLiteral("mobile missing"));
    // The phone must be named as this session knows it. After a Google sign-in that is the record
    // with the lower-case sourceID, not the one the client was given.
    checkDevice(r->mobile(), session.mobileRecord, QStringLiteral("mobile"));

    // 12 random bytes become 24 hex digits, which need no escaping in the URL's query. The ID is
    // what connects the finalize request to this start.
    const QString uploadId = QString::fromLatin1(phonecrypto::randomBytes(12).toHex());
    // Length and MIME type are kept because uploadFinalize() requires the same values again;
    // finished starts as false.
    m_uploads[uploadId] = {session.id, length, QString::fromLatin1(mime)};
    const QByteArray url = serviceBaseUrl().toString().toLatin1() +
                           "/upload?upload_id=" + uploadId.toLatin1() +
                           "&upload_protocol=resumable";
    test::HttpHeaders headers = {{"x-guploader-uploadid", uploadId.toLatin1()},
                                 {"x-goog-upload-status", "active"},
                                 {"x-goog-upload-chunk-granularity", "262144"},
                                 {"x-goog-upload-control-url", url}};
    // With this fault the start still succeeds and the upload exists, but x-goog-upload-url is
    // left out. The same address stays in x-goog-upload-control-url.
    if (!m_faults.consume(Fault::UploadStartWithoutUrl, Endpoint::UploadStart))
        headers.prepend({"x-goog-upload-url", url});
    respond(ctx, 200, {}, "text/plain", headers);
}

// Takes the whole ciphertext in one request: the offset must be 0 and the command "upload,
// finalize". No token is read here; the upload_id from the start reply ties the body to an
// earlier, authenticated start.
void FakeService::uploadFinalize(Context &ctx)
{
    if (ctx.host != Host::Service)
        reject(QStringLiteral("/upload is served on the service host only"));
    if (ctx.request.method != "POST")
        reject(QStringLiteral("upload finalize must be a POST"), 405);
    QList<ExpectedHeader> expected = {
        {"sec-ch-ua", wire::secChUa},
        {"x-goog-upload-header-content-length", {}, true},
        {"sec-ch-ua-mobile", wire::secChUaMobile},
        {"user-agent", wire::userAgent},
        {"x-goog-upload-header-content-type", {}, true, true},
        {"content-type", wire::formType},
        {"x-goog-upload-command", "upload, finalize"},
        {"x-goog-upload-offset", "0"},
        {"sec-ch-ua-platform", wire::secChUaPlatform},
    };
    expected += browserTail(origin());
    expected += {{"accept-encoding", "gzip, deflate"}, {"accept-language", wire::acceptLanguage}};
    checkHeaders(ctx.request, expected, {m_options.checkHeaderOrder, false});

    QString uploadId;
    // mid(10) drops the ten characters of "upload_id=", so
    // "upload_id=ab12&upload_protocol=resumable" gives "ab12". If the parameter is missing, the ID
    // stays empty and the lookup below answers 404.
    for (const QByteArray &pair : ctx.request.query.split('&')) {
        if (pair.startsWith("upload_id="))
            uploadId = QString::fromLatin1(pair.mid(10));
    }
    // The code below dereferences the iterator, so it relies on reject() not returning.
    const auto it = m_uploads.find(uploadId);
    if (it == m_uploads.end())
        reject(QStringLiteral("no upload was started with id '%1'").arg(uploadId), 404);
    // The flag is set after all checks have passed, so a rejected finalize can be tried again with
    // the same ID, while a second one after a success is refused.
    if (it->second.finished)
        reject(QStringLiteral("upload '%1' was already finalized").arg(uploadId));
    const QByteArray body = ctx.request.body;
    // A missing or unreadable length gives 0, which cannot match, since uploadStart() accepts no
    // length below 2.
    const qint64 declared = ctx.request.header("x-goog-upload-header-content-length").toLongLong();
    // Three numbers must agree: the length at start, the length now and the real body size. With
    // 1000 at start and 1000 now, a body of 998 bytes is rejected.
    if (declared != it->second.declaredLength || declared != body.size())
        reject(QStringLiteral("content length %1 at start, %2 now, body of %3 bytes")
                   .arg(it->second.declaredLength)
                   .arg(declared)
                   .arg(body.size()));
    // A missing header reads as empty, which matches an upload started without a MIME type.
    if (QString::fromLatin1(ctx.request.header("x-goog-upload-header-content-type")) !=
        it->second.mimeType)
        reject(QStringLiteral("MIME type differs from the start request"));
    // The size test must come first, because the next two index the body. Just the leading bytes
    // 00 0F are looked at; nothing is decrypted here.
    if (body.size() < 2 || body[0] != '\0' || body[1] != '\x0f')
        reject(QStringLiteral("upload body is not in the chunked media format (00 0F ...)"));
    it->second.finished = true;

    const QString mediaId = storeMedia(body, it->second.mimeType);
    client::UploadMediaResponse reply;
    reply.mutable_media()->set_mediaid(mediaId.toStdString());
    reply.mutable_media()->set_medianumber(m_nextMedia);
    reply.set_message("ok");
    const QByteArray binary = QByteArray::fromStdString(reply.SerializeAsString());
    // The media is stored and the upload closed before a fault changes the answer, so the client
    // gets an odd reply to an upload that succeeded. If both faults are set, the empty body wins
    // and the Base64 one is not consulted.
    if (m_faults.consume(Fault::EmptyFinalizeBody, Endpoint::UploadFinalize))
        respond(ctx, 200, {}, "text/plain");
    else if (m_faults.consume(Fault::Base64FinalizeBody, Endpoint::UploadFinalize))
        respond(ctx, 200, binary.toBase64(), "text/plain");
    else
        respond(ctx, 200, binary, wire::protobufType);
}

// The request message travels as base64 in the x-goog-download-metadata header, so the body must
// be empty. The reply is the ciphertext as it was stored; decrypting is left to the client.
void FakeService::download(Context &ctx)
{
    if (ctx.host != Host::Service)
        reject(QStringLiteral("/upload is served on the service host only"));
    QList<ExpectedHeader> expected = {
        {"x-goog-download-metadata", {}, true},        {"sec-ch-ua", wire::secChUa},
        {"sec-ch-ua-mobile", wire::secChUaMobile},     {"user-agent", wire::userAgent},
        {"sec-ch-ua-platform", wire::secChUaPlatform},
    };
    expected += browserTail(origin());
    expected += {{"accept-encoding", "gzip, deflate"}, {"accept-language", wire::acceptLanguage}};
    checkHeaders(ctx.request, expected, {m_options.checkHeaderOrder, false});
    if (!ctx.request.body.isEmpty())
        reject(QStringLiteral("download carries no body"));
    auto r = parseBase64Message<client::DownloadAttachmentRequest>(
        ctx.request.header("x-goog-download-metadata"), QStringLiteral("x-goog-download-metadata"));
    ctx.entry.message = r;
    if (!r->has_info() || r->info().attachmentid().empty() || !r->info().encrypted())
        reject(QStringLiteral("info must name the attachment with encrypted true"));
    if (!r->has_authdata())
        reject(QStringLiteral("authData missing"));
    BrowserSession &session = sessionOf(requireToken(r->authdata().tachyonauthtoken(), "authData"));
    checkAuthMessage(r->authdata(), session.authNetwork(), QStringLiteral("authData"));
    // An unknown ID is answered with respond() rather than reject(), because the request itself is
    // well formed.
    const auto media = storedMedia(QString::fromStdString(r->info().attachmentid()));
    if (!media) {
        respond(ctx, 404, "no such media", "text/plain");
        return;
    }
    if (m_faults.consume(Fault::Base64DownloadBody, Endpoint::Download))
        respond(ctx, 200, media->ciphertext.toBase64(), "text/plain");
    else
        respond(ctx, 200, media->ciphertext, "application/octet-stream");
}

void FakeService::webConfig(Context &ctx)
{
    if (ctx.host != Host::MessagesWeb)
        reject(QStringLiteral("/web/config is served on the Messages web host only"));
    if (ctx.request.method != "GET")
        reject(QStringLiteral("/web/config must be a GET"), 405);
    // With an empty apiKey option the x-goog-api-key entry gets the same fourth flag as the
    // optional MIME header of the uploads.
    const QList<ExpectedHeader> expected = {
        {"sec-ch-ua", wire::secChUa},
        {"x-goog-api-key", m_options.apiKey, false, m_options.apiKey.isEmpty()},
        {"sec-ch-ua-mobile", wire::secChUaMobile},
        {"user-agent", wire::userAgent},
        {"sec-ch-ua-platform", wire::secChUaPlatform},
        {"accept", "*/*"},
        // The client rewrites this one after building the set; where it lands is its stack's
        // business.
        {"sec-fetch-site", "same-origin", false, false, true},
        {"sec-fetch-mode", "cors"},
        {"sec-fetch-dest", "empty"},
        {"referer", origin() + "/"},
        {"accept-language", wire::acceptLanguage},
    };
    checkHeaders(ctx.request, expected, {m_options.checkHeaderOrder, true});
    ctx.cookies =
        checkCookieAuthorization(ctx.request, origin(), nowMs(), m_options.maxClockSkewSeconds);
    // Works on a copy, so a filled-in device ID does not stick to m_webConfig: while the
    // configured one is empty, each request gets a fresh UUID.
    config::Config reply = m_webConfig;
    if (reply.deviceinfo().deviceid().empty())
        reply.mutable_deviceinfo()->set_deviceid(newLowerUuid().toStdString());
    // Keeps every ID handed out, because signInGaia() accepts a device ID that matches one of
    // them.
    m_servedDeviceIds.append(QString::fromStdString(reply.deviceinfo().deviceid()));
    // Compares the start of the type, so parameters such as "; charset=utf-8" still select the
    // pblite encoding. Other types get binary protobuf.
    if (m_webConfigType.startsWith(wire::pbliteType))
        respond(ctx, 200, pblite::encodeText(reply), m_webConfigType);
    else
        respond(ctx, 200, QByteArray::fromStdString(reply.SerializeAsString()), m_webConfigType);
}

void FakeService::page(Context &ctx)
{
    if (ctx.request.method != "GET")
        reject(QStringLiteral("pages are fetched with GET"), 405);
    QList<ExpectedHeader> expected = {
        {"sec-ch-ua", wire::secChUa},
        {"sec-ch-ua-mobile", wire::secChUaMobile},
        {"user-agent", wire::userAgent},
        {"sec-ch-ua-platform", wire::secChUaPlatform},
    };
    expected += browserTail(origin());
    expected += {{"accept-language", wire::acceptLanguage}};
    checkHeaders(ctx.request, expected, {m_options.checkHeaderOrder, false});
    // The path is decoded before the lookup, so "/a%20b" finds a page added as "/a b". at() throws
    // for a path that was not added, so only known pages may be routed here.
    const Page &p = m_pages.at(QByteArray::fromPercentEncoding(ctx.request.path));
    respond(ctx, p.status, p.body, p.contentType);
}

// The content type also picks the encoding in webConfig(). Device IDs served earlier are kept, so
// a sign-in with one of them still passes.
void FakeService::setWebConfig(const config::Config &config, const QByteArray &contentType)
{
    m_webConfig = config;
    m_webConfigType = contentType;
}

// The ID of the latest answer, or a null string before the first one.
QString FakeService::webConfigDeviceId() const
{
    return m_servedDeviceIds.isEmpty() ? QString() : m_servedDeviceIds.constLast();
}

// Adding the same path again replaces the page. Give the path in decoded form, since page()
// decodes before it looks it up.
void FakeService::addPage(const QByteArray &path, const QByteArray &body, int status,
                          const QByteArray &contentType)
{
    m_pages[path] = {body, status, contentType};
}

// Returns a copy, so the result stays valid whatever happens to the store afterwards.
std::optional<StoredMedia> FakeService::storedMedia(const QString &mediaId) const
{
    const auto it = m_media.find(mediaId);
    if (it == m_media.end())
        return std::nullopt;
    return it->second;
}

// The counter makes the ID unique even if the random part repeats: the first one looks like
// "media-1-0a1b2c3d4e5f". After the call m_nextMedia is already one further.
QString FakeService::storeMedia(const QByteArray &ciphertext, const QString &mimeType)
{
    const QString id = QStringLiteral("media-%1-%2")
                           .arg(m_nextMedia++)
                           .arg(QString::fromLatin1(phonecrypto::randomBytes(6).toHex()));
    m_media[id] = {id, ciphertext, mimeType};
    return id;
}

} // namespace palomet::fakes
