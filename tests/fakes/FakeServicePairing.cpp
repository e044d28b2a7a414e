// FakeService: the Pairing service (QR registration, new link, web key, revocation) and the
// Registration service (Google-account sign-in, token refresh).
#include "FakeService.h"

#include "FakeServiceContext.h"
#include "PbliteJson.h"
#include "PhoneCrypto.h"
#include "RequestChecks.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

namespace palomet::fakes {

namespace {

// Parses the binary bodies of the service host's RPCs; the Google host's handlers use
// pblite::decodeCanonical() instead. A body that parses must also serialize back to the same
// bytes.
template <class T> std::shared_ptr<T> parseBinary(const QByteArray &body)
{
    auto message = std::make_shared<T>();
    if (!message->ParseFromArray(body.constData(), int(body.size())))
        reject(QStringLiteral("body is not a binary %1")
                   .arg(QString::fromStdString(T::descriptor()->full_name())));
    // This catches bodies that mean the same but are written differently, such as fields out of
    // order or a varint with needless extra bytes.
    if (QByteArray::fromStdString(message->SerializeAsString()) != body)
        reject(QStringLiteral("body is not the canonical binary form of its %1")
                   .arg(QString::fromStdString(T::descriptor()->full_name())));
    return message;
}

// The message knows two names, so any expected host other than Service is reported as Google.
void requireHost(Host host, Host expected, const char *what)
{
    if (host != expected)
        reject(QStringLiteral("%1 is served on the %2 host only")
                   .arg(QString::fromLatin1(what), expected == Host::Service
                                                       ? QStringLiteral("service")
                                                       : QStringLiteral("Google")));
}

// Type and user agent must match exactly, while the OS field is a free device name and just has to
// be non-empty.
void checkBrowserDetails(const authentication::BrowserDetails &b)
{
    if (b.useragent() != wire::userAgent)
        reject(QStringLiteral("browserDetails.userAgent differs from the user agent"));
    if (b.browsertype() != authentication::OTHER)
        reject(QStringLiteral("browserDetails.browserType must be OTHER (1)"));
    if (b.devicetype() != authentication::TABLET)
        reject(QStringLiteral("browserDetails.deviceType must be TABLET (2)"));
    if (b.os().empty())
        reject(QStringLiteral("browserDetails.OS must name the device"));
}

// 91 bytes is what a P-256 key takes with an uncompressed point: 26 bytes of DER header and 65 of
// point. The size is tested first, so for a wrong size the parser does not run and the message
// ends without a detail.
void checkPublicKey(const std::string &der, const QString &where)
{
    std::string why;
    if (der.size() != 91 ||
        !phonecrypto::isP256SubjectPublicKeyInfo(QByteArray::fromStdString(der), &why))
        reject(QStringLiteral("%1 must be the 91-byte DER SubjectPublicKeyInfo of a P-256 key%2")
                   .arg(where, why.empty() ? QString()
                                           : QStringLiteral(": ") + QString::fromStdString(why)));
}

// The upper bound is excluded, so the value lies between 1 and 999999 and is not 0.
authentication::CoordinateMessage coordinates()
{
    authentication::CoordinateMessage c;
    c.set_coord1(QRandomGenerator::global()->bounded(1, 1000000));
    return c;
}

} // namespace

// First step of QR pairing: checks the client's key, opens a session for it and returns a pairing
// key and a first token. The session is created after the last check, so a rejected request leaves
// none behind. Until it leaves the Registered state, refreshPhoneRelay() can replace its pairing
// key.
void FakeService::registerPhoneRelay(Context &ctx)
{
    requireHost(ctx.host, Host::Service, "RegisterPhoneRelay");
    checkRpcHeaders(ctx, wire::protobufType);
    auto c = parseBinary<authentication::AuthenticationContainer>(ctx.request.body);
    ctx.entry.message = c;
    if (!c->has_authmessage())
        reject(QStringLiteral("authMessage missing"));
    checkAuthMessage(c->authmessage(), wire::qrNetwork, QStringLiteral("authMessage"));
    // This call issues the first token, so the client cannot have one yet.
    if (!c->authmessage().tachyonauthtoken().empty())
        reject(QStringLiteral("authMessage.tachyonAuthToken must be empty when registering"));
    if (!c->has_browserdetails())
        reject(QStringLiteral("browserDetails missing"));
    checkBrowserDetails(c->browserdetails());
    if (!c->has_keydata())
        reject(QStringLiteral("keyData missing"));
    const auto &k = c->keydata();
    if (k.has_mobile() || k.has_webauthkeydata() || k.has_browser() || !k.has_ecdsakeys())
        reject(QStringLiteral("keyData must hold ecdsaKeys only"));
    if (k.ecdsakeys().field1() != 2)
        reject(QStringLiteral("ecdsaKeys.field1 must be 2"));
    // The field must hold a plain DER public key, whatever its name says. It goes into the session
    // and is the one registerRefresh() verifies signatures with.
    checkPublicKey(k.ecdsakeys().encryptedkeys(), QStringLiteral("ecdsaKeys.encryptedKeys"));

    BrowserSession &session = m_sessions.create(
        PairingKind::Qr, QByteArray::fromStdString(k.ecdsakeys().encryptedkeys()));
    // The session and the reply hold the same 32 bytes, so the key in a scanned link can be
    // matched to this session.
    session.pairingKey = phonecrypto::randomBytes(32);
    authentication::RegisterPhoneRelayResponse reply;
    *reply.mutable_coordinates() = coordinates();
    reply.set_pairingkey(session.pairingKey.toStdString());
    reply.set_validfor(120000);
    // The ttl sent to the client is the same option the registry gets for the token. With the
    // default of 86400000000 microseconds that is 24 hours.
    reply.mutable_authkeydata()->set_tachyonauthtoken(
        m_sessions.issueToken(session.id, m_options.tokenTtlMicros).toStdString());
    reply.mutable_authkeydata()->set_ttl(m_options.tokenTtlMicros);
    reply.set_responseid(newLowerUuid().toStdString());
    // false selects a binary reply; the Google host's handlers pass true for pblite.
    respondProto(ctx, reply, false);
}

// Gives a waiting QR registration a new link: the same session and token, but a new pairing key.
// The old key is overwritten, so a link made from it no longer matches the session.
void FakeService::refreshPhoneRelay(Context &ctx)
{
    requireHost(ctx.host, Host::Service, "RefreshPhoneRelay");
    checkRpcHeaders(ctx, wire::protobufType);
    auto c = parseBinary<authentication::AuthenticationContainer>(ctx.request.body);
    ctx.entry.message = c;
    // DATA_NOT_SET means that no member of the oneof is present, so keyData or another payload is
    // refused as well.
    if (!c->has_authmessage() || c->has_browserdetails() ||
        c->data_case() != authentication::AuthenticationContainer::DATA_NOT_SET)
        reject(QStringLiteral("RefreshPhoneRelay carries authMessage only"));
    checkAuthMessage(c->authmessage(), wire::qrNetwork, QStringLiteral("authMessage"));
    BrowserSession &session =
        sessionOf(requireToken(c->authmessage().tachyonauthtoken(), "authMessage"));
    // A session that has moved on from Registered, for instance a revoked one, gets no new link,
    // and neither does a Google one.
    if (session.kind != PairingKind::Qr || session.state != BrowserSession::State::Registered)
        reject(QStringLiteral("no QR registration waits for a new link"));
    session.pairingKey = phonecrypto::randomBytes(32);
    authentication::RefreshPhoneRelayResponse reply;
    *reply.mutable_coordinates() = coordinates();
    reply.set_pairkey(session.pairingKey.toStdString());
    reply.set_validfor(120000);
    respondProto(ctx, reply, false);
}

// Serves QR and Google sessions alike. Each call makes a new 32-byte key and replaces the previous
// one in the session, so a client must use the latest reply.
void FakeService::getWebEncryptionKey(Context &ctx)
{
    requireHost(ctx.host, Host::Service, "GetWebEncryptionKey");
    checkRpcHeaders(ctx, wire::protobufType);
    auto c = parseBinary<authentication::AuthenticationContainer>(ctx.request.body);
    ctx.entry.message = c;
    if (!c->has_authmessage() || c->has_browserdetails() ||
        c->data_case() != authentication::AuthenticationContainer::DATA_NOT_SET)
        reject(QStringLiteral("GetWebEncryptionKey carries authMessage only"));
    checkAuthMessage(c->authmessage(), QString(), QStringLiteral("authMessage"));
    BrowserSession &session =
        sessionOf(requireToken(c->authmessage().tachyonauthtoken(), "authMessage"));
    session.webEncryptionKey = phonecrypto::randomBytes(32);
    authentication::WebEncryptionKeyResponse reply;
    *reply.mutable_coordinates() = coordinates();
    reply.set_key(session.webEncryptionKey.toStdString());
    respondProto(ctx, reply, false);
}

// Ends a QR pairing from the browser's side. The phone forgets the browser first, then the session
// is marked Revoked and its tokens end; the token in this request has to be looked up before that.
void FakeService::revokeRelayPairing(Context &ctx)
{
    requireHost(ctx.host, Host::Service, "RevokeRelayPairing");
    checkRpcHeaders(ctx, wire::protobufType);
    auto r = parseBinary<authentication::RevokeRelayPairingRequest>(ctx.request.body);
    ctx.entry.message = r;
    if (!r->has_authmessage())
        reject(QStringLiteral("authMessage missing"));
    checkAuthMessage(r->authmessage(), QString(), QStringLiteral("authMessage"));
    BrowserSession &session =
        sessionOf(requireToken(r->authmessage().tachyonauthtoken(), "authMessage"));
    if (session.kind != PairingKind::Qr)
        reject(QStringLiteral("RevokeRelayPairing is for QR-paired browsers"));
    // If the session holds no device record yet, the request may come without one and the field is
    // not checked. Once there is a record, it must be sent and must match.
    if (!session.browserRecord.sourceid().empty()) {
        if (!r->has_browser())
            reject(QStringLiteral("browser missing: the client holds its device record"));
        checkDevice(r->browser(), session.browserRecord, QStringLiteral("browser"));
    }
    // Another browser may be the paired one by now, and its keys must survive. The ID and both
    // keys are cleared before unpaired is emitted, so directly connected slots already see the
    // phone without a pairing.
    if (m_phone->pairedBrowserId() == session.id) {
        m_phone->m_pairedBrowser = 0;
        m_phone->m_aesKey.clear();
        m_phone->m_hmacKey.clear();
        Q_EMIT m_phone->unpaired(session.id);
    }
    // registerRefresh() skips Revoked sessions when it looks one up without a token, so the
    // browser cannot get back in that way.
    session.state = BrowserSession::State::Revoked;
    m_sessions.revokeTokens(session.id);
    respondProto(ctx, authentication::RevokeRelayPairingResponse(), false);
}

// Google-account sign-in: checks the cookies, the device ID and the client's key, opens a session
// and returns the account's devices with a first token. The session is created after all checks.
// Unlike the QR path it fills both device records at once, before any exchange with the phone.
void FakeService::signInGaia(Context &ctx)
{
    requireHost(ctx.host, Host::Google, "SignInGaia");
    checkRpcHeaders(ctx, wire::pbliteType);
    // Each configured cookie must be present with its exact value; others are ignored. An empty
    // accountCookies map therefore asks for none.
    for (const auto &[name, value] : m_options.accountCookies) {
        const auto it = ctx.cookies.find(name);
        if (it == ctx.cookies.end() || it->second != value)
            reject(QStringLiteral("not signed in: cookie '%1' missing or wrong")
                       .arg(QString::fromLatin1(name)),
                   401);
    }
    auto r = std::make_shared<authentication::SignInGaiaRequest>();
    pblite::decodeCanonical(ctx.request.body, r.get());
    ctx.entry.message = r;
    if (!r->has_authmessage())
        reject(QStringLiteral("authMessage missing"));
    checkAuthMessage(r->authmessage(), wire::googleNetwork, QStringLiteral("authMessage"));
    if (!r->authmessage().tachyonauthtoken().empty())
        reject(QStringLiteral("authMessage.tachyonAuthToken must be empty when signing in"));
    if (r->network() != wire::googleNetwork)
        reject(QStringLiteral("network must be GDitto"));
    // For a missing submessage protobuf returns a default instance, so taking the reference before
    // has_inner() is tested is fine.
    const auto &inner = r->inner();
    if (!r->has_inner() || !inner.has_deviceid() || inner.deviceid().unknownint1() != 3)
        reject(QStringLiteral("inner.deviceID must be present with unknownInt1 3"));
    const QString deviceId = QString::fromStdString(inner.deviceid().deviceid());
    static const QRegularExpression shape(QStringLiteral("^messages-web-[0-9a-f]{32}$"));
    if (!shape.match(deviceId).hasMatch())
        reject(QStringLiteral("inner.deviceID.deviceID must be messages-web- and 32 lower-case hex "
                              "digits, got '%1'")
                   .arg(deviceId));
    // Skipped if no web configuration was served, so a test may sign in without fetching one.
    // mid(13) drops "messages-web-" and leaves the 32 hex digits.
    if (!m_servedDeviceIds.isEmpty()) {
        const QString hex = deviceId.mid(13);
        bool match = false;
        // Served IDs are UUIDs with dashes, so these are removed and the rest is lowered before
        // comparing. An earlier ID counts as well as the latest one.
        for (const QString &served : std::as_const(m_servedDeviceIds))
            match = match || QString(served).remove(QLatin1Char('-')).toLower() == hex;
        if (!match)
            reject(QStringLiteral("inner.deviceID does not carry the device ID of /web/config"));
    }
    if (!inner.has_somedata())
        reject(QStringLiteral("inner.someData missing"));
    checkPublicKey(inner.somedata().somedata(), QStringLiteral("inner.someData.someData"));

    BrowserSession &session = m_sessions.create(
        PairingKind::Gaia, QByteArray::fromStdString(inner.somedata().somedata()));
    session.signInDeviceId = deviceId;
    // The account's record of the phone; upper-case letters in sourceID on purpose: the client
    // keeps it as given for itself and in lower case for the phone.
    authentication::Device device;
    device.set_userid(m_phone->device().userid());
    // Gives for example "Phone-0A1B2C3D4E5F"; the session's mobileRecord below then holds
    // "phone-0a1b2c3d4e5f".
    device.set_sourceid(("Phone-" + phonecrypto::randomBytes(6).toHex().toUpper()).toStdString());
    device.set_network(wire::googleNetwork);
    // registerRefresh() compares currBrowserDevice with browserRecord, and uploadStart() compares
    // mobile with mobileRecord. A client that mixes up the two spellings is caught there.
    session.browserRecord = device;
    session.mobileRecord = device;
    session.mobileRecord.set_sourceid(
        QString::fromStdString(device.sourceid()).toLower().toStdString());

    // The clock gives milliseconds and the reply needs microseconds.
    const qint64 nowMicros = nowMs() * 1000;
    authentication::SignInGaiaResponse reply;
    reply.mutable_header()->set_unknownint2(0x8000000000000005ULL);
    reply.mutable_header()->set_unknowntimestamp(nowMicros);
    reply.set_maybebrowseruuid(newLowerUuid().toStdString());
    auto *devices = reply.mutable_devicedata();
    *devices->mutable_devicewrapper()->mutable_device() = device;
    // The phone, and a newer registration that is not a phone (unknownInt4 2).
    auto *phone = devices->add_unknownitems2();
    // The same registration ID appears again in unknownItems3, which is how the two lists can be
    // joined.
    phone->set_destorsourceuuid(m_phone->registrationId().toStdString());
    phone->set_unknownint4(1);
    phone->set_languagecode("en-US");
    phone->set_unknownbigint7(m_phone->registrationNumber());
    // Made once and used in both lists, so that the tablet's two entries belong together.
    const std::string tabletId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    auto *tablet = devices->add_unknownitems2();
    tablet->set_destorsourceuuid(tabletId);
    tablet->set_unknownint4(2);
    tablet->set_languagecode("en-US");
    tablet->set_unknownbigint7(7);
    auto *seenPhone = devices->add_unknownitems3();
    seenPhone->set_destorsourceuuid(m_phone->registrationId().toStdString());
    // The phone was last seen 60 seconds ago and the tablet 1 second ago. A client that just takes
    // the latest entry ends up with the tablet.
    seenPhone->set_unknowntimestampmicroseconds(nowMicros - 60000000);
    auto *seenTablet = devices->add_unknownitems3();
    seenTablet->set_destorsourceuuid(tabletId);
    seenTablet->set_unknowntimestampmicroseconds(nowMicros - 1000000);
    reply.mutable_tokendata()->set_tachyonauthtoken(
        m_sessions.issueToken(session.id, m_options.tokenTtlMicros).toStdString());
    reply.mutable_tokendata()->set_ttl(m_options.tokenTtlMicros);
    respondProto(ctx, reply, true);
}

// Hands out a new token against a signature made with the key from pairing. The session is found
// first, by token or by device record, because the expected network, device and public key all
// come from it.
void FakeService::registerRefresh(Context &ctx)
{
    requireHost(ctx.host, Host::Google, "RegisterRefresh");
    checkRpcHeaders(ctx, wire::pbliteType);
    auto r = std::make_shared<authentication::RegisterRefreshRequest>();
    pblite::decodeCanonical(ctx.request.body, r.get());
    ctx.entry.message = r;
    if (!r->has_messageauth())
        reject(QStringLiteral("messageAuth missing"));
    BrowserSession *session = nullptr;
    // Passes allowExpired as true, since a client usually refreshes because its token has run out.
    if (!r->messageauth().tachyonauthtoken().empty()) {
        session =
            &sessionOf(requireToken(r->messageauth().tachyonauthtoken(), "messageAuth", true));
    } else {
        // Without a token the browser is recognized by its sourceID. Sessions without one are
        // skipped, or a request lacking currBrowserDevice, whose sourceID reads as empty, would
        // match them. The loop does not stop at a hit, so the last match wins.
        for (BrowserSession *s : m_sessions.all()) {
            if (s->state != BrowserSession::State::Revoked &&
                !s->browserRecord.sourceid().empty() &&
                s->browserRecord.sourceid() == r->currbrowserdevice().sourceid())
                session = s;
        }
        if (!session)
            reject(QStringLiteral("refresh without token from an unknown browser"), 401);
    }
    checkAuthMessage(r->messageauth(), session->authNetwork(), QStringLiteral("messageAuth"));
    if (!r->has_currbrowserdevice())
        reject(QStringLiteral("currBrowserDevice missing"));
    checkDevice(r->currbrowserdevice(), session->browserRecord,
                QStringLiteral("currBrowserDevice"));
    const qint64 nowMicros = nowMs() * 1000;
    // Both times are in microseconds, so the default of 300 seconds allows a difference of
    // 300000000 either way. A negative option turns the test off.
    if (m_options.maxClockSkewSeconds >= 0 &&
        std::llabs(r->unixtimestamp() - nowMicros) > m_options.maxClockSkewSeconds * 1000000)
        reject(QStringLiteral("unixTimestamp %1 is not now in microseconds (%2)")
                   .arg(r->unixtimestamp())
                   .arg(nowMicros));
    // Rebuilds the signed text from the request's own fields, such as
    // "<requestID>:1700000000000000". A request ID or timestamp that differs from the signed one
    // therefore fails the verification.
    const QByteArray signedText = QByteArray::fromStdString(r->messageauth().requestid()) + ':' +
                                  QByteArray::number(r->unixtimestamp());
    bool valid = false;
    // A key that cannot be used is reported with 500, to keep it apart from a signature that does
    // not match, which gets 401.
    try {
        valid = phonecrypto::ecdsaVerify(session->publicKeyDer, signedText,
                                         QByteArray::fromStdString(r->signature()));
    } catch (const PhoneCryptoError &e) {
        reject(QStringLiteral("registered key unusable: %1").arg(QString::fromUtf8(e.what())), 500);
    }
    if (!valid)
        reject(QStringLiteral("signature does not verify over '<requestID>:<unixTimestamp>' with "
                              "the key registered at pairing"),
               401);
    if (!r->has_parameters() || !r->parameters().has_emptyarr())
        reject(QStringLiteral("parameters with its emptyArr missing"));
    // The push registration is optional. A refresh without it leaves an earlier subscription of
    // the session in place.
    if (r->parameters().has_moreparameters()) {
        const auto &more = r->parameters().moreparameters();
        static const QRegularExpression url64(QStringLiteral("^[A-Za-z0-9_-]+$"));
        const auto &push = more.pushreg();
        if (more.three() != 3 || !more.has_pushreg() || push.type() != "messages_web" ||
            push.url().empty())
            reject(QStringLiteral("moreParameters must hold three 3 and a messages_web pushReg "
                                  "with a URL"));
        // The pattern needs at least one character, so empty keys fail too, as do "=", "+" and "/"
        // from standard base64.
        if (!url64.match(QString::fromStdString(push.p256dh())).hasMatch() ||
            !url64.match(QString::fromStdString(push.auth())).hasMatch())
            reject(QStringLiteral("pushReg keys must be base64url without padding"));
        // sendWebPush() needs the endpoint and both keys from the session; a new registration
        // replaces the old one.
        session->pushUrl = QString::fromStdString(push.url());
        session->pushP256dh = QString::fromStdString(push.p256dh());
        session->pushAuth = QString::fromStdString(push.auth());
    }
    if (r->messagetype() != 2)
        reject(QStringLiteral("messageType must be 2"));
    // Counts refreshes that passed all checks, including those the fault below answers without a
    // token.
    ++session->refreshCount;

    authentication::RegisterRefreshResponse reply;
    // With this fault the reply is a success that lacks tokenData. No token is issued either, so
    // the client has to go on with what it had.
    if (!m_faults.consume(Fault::RefreshWithoutToken, Endpoint::RegisterRefresh)) {
        reply.mutable_tokendata()->set_tachyonauthtoken(
            m_sessions.issueToken(session->id, m_options.tokenTtlMicros).toStdString());
        reply.mutable_tokendata()->set_ttl(m_options.tokenTtlMicros);
    }
    respondProto(ctx, reply, true);
}

} // namespace palomet::fakes
