/*
 * Plays the server side of the messaging service for tests, using three loopback HTTP servers that
 * all feed handle(). A request is classified by its path, may be caught by an armed fault, and
 * otherwise goes to one endpoint method. Those methods throw to refuse bad input, and handle()
 * turns the exception into an error reply and a log entry. The messaging methods check headers,
 * body, token, session and host before they touch the simulated phone or the long-poll hub. A send
 * is acknowledged in its own reply, while messages for a browser go through the hub to its open
 * stream.
 */
#include "FakeService.h"

#include "FakeServiceContext.h"
#include "PbliteJson.h"
#include "RequestChecks.h"
#include "WebPushSender.h"

#include <palomet/Deployment.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <nlohmann/json.hpp>
#include <utility>

#include <qcoro/qcorosignal.h>

namespace palomet::fakes {

namespace {

constexpr char kRpcPrefix[] = "/$rpc/google.internal.communications.instantmessaging.v1.";

QString hostName(Host host)
{
    switch (host) {
    case Host::Service:
        return QStringLiteral("service");
    case Host::Google:
        return QStringLiteral("Google");
    case Host::MessagesWeb:
        return QStringLiteral("Messages web");
    }
    return {};
}

} // namespace

// The session store receives a function and not a time, so it asks for the current time whenever
// it needs it and follows a clock supplied by a test.
FakeService::FakeService(FakeServiceOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_sessions([this] { return nowMs(); })
{
    if (!m_options.clock)
        m_options.clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    // Only a null key is replaced by the default. An empty key that is not null stays, so a test
    // can deliberately run with an empty one.
    if (m_options.apiKey.isNull())
        m_options.apiKey =
            QByteArray(deployment::googleAPIKey.data(), qsizetype(deployment::googleAPIKey.size()));
    // The default is stored as hex text and decoded here, whereas a value passed in the options
    // must already be raw bytes.
    if (m_options.encryptionKeyInfo.isEmpty())
        m_options.encryptionKeyInfo =
            QByteArray::fromHex(QByteArray(deployment::encryptionKeyInfoHex.data(),
                                           qsizetype(deployment::encryptionKeyInfoHex.size())));

    m_serviceHost = std::make_unique<test::LoopbackHttpServer>();
    m_googleHost = std::make_unique<test::LoopbackHttpServer>();
    m_webHost = std::make_unique<test::LoopbackHttpServer>();
    // Each server binds its own Host value, which is how handle() and later checkMessagingHost()
    // know where a request came in.
    m_serviceHost->setHandler([this](test::HttpExchange *e) { handle(Host::Service, e); });
    m_googleHost->setHandler([this](test::HttpExchange *e) { handle(Host::Google, e); });
    m_webHost->setHandler([this](test::HttpExchange *e) { handle(Host::MessagesWeb, e); });
    // The default origin is the address of the web server, so this has to come after m_webHost is
    // created.
    if (m_options.origin.isEmpty())
        m_options.origin = m_webHost->baseUrl().toString().toLatin1();

    m_hub = new LongPollHub(&m_faults, this);
    m_phone = std::make_unique<SimulatedPhone>(this);
    // Log entries are passed on as requestLogged, the signal that nextRequest() waits for.
    connect(&m_log, &RequestLog::logged, this, &FakeService::requestLogged);
}

FakeService::~FakeService()
{
    // Streams are dropped in the body of the destructor because the servers, the phone and the log
    // still exist here. Members are destroyed only after it has run.
    m_hub->dropStreams();
}

// The JSON library keeps object keys sorted, so conversation "100" with sender "A" and text "Hi"
// gives {"conversationId":"100","sender":"A","text":"Hi"}.
QByteArray FakeService::webPushPayload(const QString &sender, const QString &text,
                                       const QString &conversationId)
{
    const nlohmann::json payload = {{"sender", sender.toStdString()},
                                    {"text", text.toStdString()},
                                    {"conversationId", conversationId.toStdString()}};
    return QByteArray::fromStdString(payload.dump());
}

// Returns how many pushes were posted, not how many arrived. The result of each one is added to
// m_webPushAnswers when its reply finishes, so callers have to wait for that separately and cannot
// rely on session order.
int FakeService::sendWebPush(const QByteArray &payload)
{
    if (!m_pushNetwork) {
        m_pushNetwork = new QNetworkAccessManager(this);
        // Without this, a proxy configured for the application could take requests that are meant
        // for a loopback address.
        m_pushNetwork->setProxy(QNetworkProxy::NoProxy);
    }
    int sent = 0;
    for (BrowserSession *session : m_sessions.all()) {
        const QUrl endpoint(session->pushUrl);
        if (session->pushUrl.isEmpty() || !QHostAddress(endpoint.host()).isLoopback())
            continue;
        const auto decode = [](const QString &text) {
            return QByteArray::fromBase64(text.toLatin1(), QByteArray::Base64UrlEncoding);
        };
        // Encryption happens inside the loop because every session has its own public key and auth
        // secret, so one body cannot serve two browsers.
        const QByteArray body =
            encryptWebPush(payload, decode(session->pushP256dh), decode(session->pushAuth));
        QNetworkRequest request(endpoint);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        request.setRawHeader("Content-Encoding", "aes128gcm");
        request.setRawHeader("TTL", "86400");
        QNetworkReply *reply = m_pushNetwork->post(request, body);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            // When no HTTP response came back the attribute is missing and toInt() records 0.
            m_webPushAnswers << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            reply->deleteLater();
        });
        ++sent;
    }
    return sent;
}

bool FakeService::isListening() const
{
    return m_serviceHost->isListening() && m_googleHost->isListening() && m_webHost->isListening();
}

QUrl FakeService::serviceBaseUrl() const
{
    return m_serviceHost->baseUrl();
}
QUrl FakeService::googleBaseUrl() const
{
    return m_googleHost->baseUrl();
}
QUrl FakeService::messagesWebBaseUrl() const
{
    return m_webHost->baseUrl();
}
QByteArray FakeService::origin() const
{
    return m_options.origin;
}

void FakeService::setFault(Fault fault, Endpoint where, int times)
{
    m_faults.set(fault, where, times);
    // Other faults wait in m_faults until a matching request consumes them. Offline also acts at
    // once, by making all three servers refuse connections.
    if (fault == Fault::Offline) {
        for (test::LoopbackHttpServer *host :
             {m_serviceHost.get(), m_googleHost.get(), m_webHost.get()})
            host->setRefusingConnections(true);
    }
}

void FakeService::goOffline()
{
    setFault(Fault::Offline, Endpoint::Any);
    dropStreams();
    // The predicate stays false, so this wait uses its full timeout and gives the dropped
    // connections time to show on the client's side before the test goes on.
    test::LoopbackHttpServer::waitUntil([] { return false; },
                                        test::LoopbackHttpServer::cutReachesClientMs);
}

void FakeService::clearFault(Fault fault)
{
    m_faults.clear(fault);
    // Clearing the stored fault is not enough for Offline, because the servers hold their refusing
    // state themselves.
    if (fault == Fault::Offline) {
        for (test::LoopbackHttpServer *host :
             {m_serviceHost.get(), m_googleHost.get(), m_webHost.get()})
            host->setRefusingConnections(false);
    }
}

// The servers are set to accept connections again whether or not Offline was armed, so no earlier
// state has to be checked.
void FakeService::clearFaults()
{
    m_faults.clearAll();
    for (test::LoopbackHttpServer *host :
         {m_serviceHost.get(), m_googleHost.get(), m_webHost.get()})
        host->setRefusingConnections(false);
}

void FakeService::releaseHungRequests()
{
    // A client may have given up while its request was held, hence the test for a missing or
    // closed exchange. The 503 is sent directly and adds no log entry, since the request was
    // logged with status 0 when it was hung.
    for (const auto &[host, e] : std::as_const(m_hung)) {
        if (e && e->isOpen())
            e->respond(503, "released");
    }
    m_hung.clear();
}

void FakeService::serveHungRequests()
{
    // The list is moved out first because handle() appends to m_hung again if another Hang fault
    // is armed, and that would disturb a loop over the member itself. A request served this way
    // passes through handle() a second time, so it gets a second log entry with a new sequence
    // number.
    const auto held = std::exchange(m_hung, {});
    for (const auto &[host, e] : held) {
        if (e && e->isOpen())
            handle(host, e);
    }
}

bool FakeService::waitUntil(const std::function<bool()> &predicate, int timeoutMs)
{
    return test::LoopbackHttpServer::waitUntil(predicate, timeoutMs);
}

// Compares with the count kept in the log, so requests logged before the call count too. Hung and
// dropped requests are included, as they are logged with status 0.
bool FakeService::waitForRequests(Endpoint endpoint, int count, int timeoutMs)
{
    return waitUntil([&] { return m_log.count(endpoint) >= count; }, timeoutMs);
}

QCoro::Task<std::optional<LoggedRequest>> FakeService::nextRequest(Endpoint endpoint, int timeoutMs)
{
    // One deadline covers the whole wait. With a timeout of 3000 ms, an unrelated request after
    // 1000 ms leaves 2000 ms for the next pass instead of starting again.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const auto entry = co_await qCoro(this, &FakeService::requestLogged,
                                          std::chrono::milliseconds(deadline.remainingTime()));
        // An empty entry means that the signal did not come within the remaining time.
        if (!entry)
            co_return std::nullopt;
        if (endpoint == Endpoint::Any || entry->endpoint == endpoint)
            co_return *entry;
    }
    co_return std::nullopt;
}

void FakeService::setResponseCookie(const QByteArray &name, const QByteArray &value)
{
    // Setting the same name again replaces its value. The cookie goes out with later replies,
    // through cookieHeaders().
    m_setCookies[name] = value;
}

test::HttpHeaders FakeService::cookieHeaders() const
{
    test::HttpHeaders out;
    // A cookie named a with value b becomes "a=b; Path=/", in a Set-Cookie header of its own.
    for (const auto &c : m_setCookies)
        out.append({"Set-Cookie", c.first + '=' + c.second + "; Path=/"});
    return out;
}

// ---- dispatch -------------------------------------------------------------------------------

Endpoint FakeService::classify(Host host, const test::RecordedRequest &request) const
{
    Q_UNUSED(host);
    // The path is decoded first because a client may send the dollar sign of the prefix as %24.
    const QByteArray path = QByteArray::fromPercentEncoding(request.path);
    if (path.startsWith(kRpcPrefix)) {
        static const std::map<QByteArray, Endpoint> methods = {
            {"Pairing/RegisterPhoneRelay", Endpoint::RegisterPhoneRelay},
            {"Pairing/RefreshPhoneRelay", Endpoint::RefreshPhoneRelay},
            {"Pairing/GetWebEncryptionKey", Endpoint::GetWebEncryptionKey},
            {"Pairing/RevokeRelayPairing", Endpoint::RevokeRelayPairing},
            {"Registration/SignInGaia", Endpoint::SignInGaia},
            {"Registration/RegisterRefresh", Endpoint::RegisterRefresh},
            {"Messaging/ReceiveMessages", Endpoint::ReceiveMessages},
            {"Messaging/SendMessage", Endpoint::SendMessage},
            {"Messaging/AckMessages", Endpoint::AckMessages},
        };
        // sizeof counts the terminating zero of the prefix, so one is subtracted. What remains of
        // the path is, for example, "Messaging/SendMessage", the form used as key in the table.
        const auto it = methods.find(path.mid(qsizetype(sizeof kRpcPrefix) - 1));
        return it == methods.end() ? Endpoint::Unknown : it->second;
    }
    // Three endpoints share this path: a GET is a download, an upload_id in the query marks the
    // finalize step, and anything else starts an upload.
    if (path == "/upload") {
        if (request.method == "GET")
            return Endpoint::Download;
        if (request.query.contains("upload_id="))
            return Endpoint::UploadFinalize;
        return Endpoint::UploadStart;
    }
    if (path == "/web/config")
        return Endpoint::WebConfig;
    // Pages are looked up last, so a page added under /upload or /web/config does not replace the
    // built-in endpoint.
    if (m_pages.count(path))
        return Endpoint::Page;
    return Endpoint::Unknown;
}

void FakeService::handle(Host host, test::HttpExchange *exchange)
{
    // The context lives on this stack frame, so an endpoint method that answers later has to copy
    // what it needs. The entry is filled before faults are tried, which lets hung and dropped
    // requests be logged in full.
    Context ctx;
    ctx.host = host;
    ctx.exchange = exchange;
    ctx.request = exchange->request();
    ctx.endpoint = classify(host, ctx.request);
    LoggedRequest &e = ctx.entry;
    e.sequence = m_log.nextSequence();
    e.host = host;
    e.endpoint = ctx.endpoint;
    e.method = ctx.request.method;
    e.path = ctx.request.path;
    e.query = ctx.request.query;
    e.headers = ctx.request.headers;
    e.body = ctx.request.body;

    // Faults are tried in a fixed order: Hang, Unreachable, then the HTTP statuses. The first that
    // applies ends the request, so the ones after it are not consumed by it.
    if (m_faults.consume(Fault::Hang, ctx.endpoint)) {
        m_hung.append({host, exchange});
        // Status 0 in the log stands for a request that got no HTTP reply.
        finishLog(ctx, 0);
        return;
    }
    if (m_faults.consume(Fault::Unreachable, ctx.endpoint)) {
        finishLog(ctx, 0);
        exchange->drop();
        return;
    }
    for (const auto &[fault, status] :
         {std::pair{Fault::Http401, 401}, {Fault::Http403, 403}, {Fault::Http500, 500}}) {
        if (m_faults.consume(fault, ctx.endpoint)) {
            // This comes before the endpoint methods, so an injected status changes no session,
            // phone or hub state.
            respond(ctx, status, "injected failure", "text/plain");
            return;
        }
    }

    try {
        switch (ctx.endpoint) {
        case Endpoint::RegisterPhoneRelay:
            return registerPhoneRelay(ctx);
        case Endpoint::RefreshPhoneRelay:
            return refreshPhoneRelay(ctx);
        case Endpoint::GetWebEncryptionKey:
            return getWebEncryptionKey(ctx);
        case Endpoint::RevokeRelayPairing:
            return revokeRelayPairing(ctx);
        case Endpoint::SignInGaia:
            return signInGaia(ctx);
        case Endpoint::RegisterRefresh:
            return registerRefresh(ctx);
        case Endpoint::ReceiveMessages:
            return receiveMessages(ctx);
        case Endpoint::SendMessage:
            return sendMessage(ctx);
        case Endpoint::AckMessages:
            return ackMessages(ctx);
        case Endpoint::UploadStart:
            return uploadStart(ctx);
        case Endpoint::UploadFinalize:
            return uploadFinalize(ctx);
        case Endpoint::Download:
            return download(ctx);
        case Endpoint::WebConfig:
            return webConfig(ctx);
        case Endpoint::Page:
            return page(ctx);
        case Endpoint::Any:
        case Endpoint::Unknown:
            // reject() throws, and the handler below catches it like a refusal from any endpoint
            // method. classify() does not return Any; it is a wildcard for faults and waits.
            reject(QStringLiteral("no such method or page: %1 %2")
                       .arg(QString::fromLatin1(ctx.request.method),
                            QString::fromLatin1(ctx.request.path)),
                   404);
        }
    } catch (const RequestRejected &r) {
        // The same reason goes into the log entry and the reply body, so a test can check it from
        // either side.
        const QString reason = QString::fromUtf8(r.what());
        ctx.entry.rejection = reason;
        respond(ctx, r.status(), reason.toUtf8(), "text/plain; charset=utf-8");
    } catch (const pblite::PbliteError &p) {
        // A body that cannot be decoded is the client's mistake, so it gets 400 and not the 500 of
        // the next handler.
        const QString reason = QString::fromUtf8(p.what());
        ctx.entry.rejection = reason;
        respond(ctx, 400, reason.toUtf8(), "text/plain; charset=utf-8");
    } catch (const std::exception &x) {
        // The prefix and the 500 set a failure inside the fake apart from a request that it
        // refused on purpose.
        const QString reason = QStringLiteral("fake service error: ") + QString::fromUtf8(x.what());
        ctx.entry.rejection = reason;
        respond(ctx, 500, reason.toUtf8(), "text/plain; charset=utf-8");
    }
}

void FakeService::finishLog(Context &ctx, int status, const QString &rejection)
{
    // Only the first call appends an entry, so a method may log early and still reach respond(). A
    // status or rejection that arrives later does not alter the entry already in the log.
    if (ctx.logged)
        return;
    ctx.logged = true;
    ctx.entry.status = status;
    if (!rejection.isEmpty())
        ctx.entry.rejection = rejection;
    m_log.append(ctx.entry);
}

void FakeService::respond(Context &ctx, int status, const QByteArray &body,
                          const QByteArray &contentType, test::HttpHeaders extra)
{
    // Logging comes before sending, so the entry exists by the time the client can see the reply.
    // It is also written when the client has already gone and nothing can be sent.
    finishLog(ctx, status);
    if (!ctx.exchange || !ctx.exchange->isOpen())
        return;
    test::HttpHeaders headers;
    if (!contentType.isEmpty())
        headers.append({"Content-Type", contentType});
    headers += extra;
    headers += cookieHeaders();
    ctx.exchange->respond(status, body, headers);
}

void FakeService::respondProto(Context &ctx, const google::protobuf::Message &message, bool pblite)
{
    // Messages go out either as JSON text or as binary protobuf. Both forms carry status 200,
    // since errors leave through respond() directly.
    if (pblite)
        respond(ctx, 200, pblite::encodeText(message), "application/json+protobuf; charset=UTF-8");
    else
        respond(ctx, 200, QByteArray::fromStdString(message.SerializeAsString()),
                wire::protobufType);
}

// ---- shared checks --------------------------------------------------------------------------

void FakeService::checkRpcHeaders(Context &ctx, const QByteArray &contentType)
{
    if (ctx.request.method != "POST")
        reject(QStringLiteral("%1 must be a POST")
                   .arg(QString::fromLatin1(endpointName(ctx.endpoint))),
               405);
    HeaderPolicy policy;
    policy.checkOrder = m_options.checkHeaderOrder;
    policy.allowCookieAuth = true;
    // The expected list is built from this service's own API key and origin, so changing either
    // option changes what is accepted. The outcome of the cookie check is kept in ctx for the
    // endpoint methods.
    checkHeaders(ctx.request, rpcHeaders(m_options.apiKey, contentType, origin()), policy);
    ctx.cookies =
        checkCookieAuthorization(ctx.request, origin(), nowMs(), m_options.maxClockSkewSeconds);
}

// Every refusal here is a 401, and the text tells the cases apart. allowExpired skips only the
// last test, so an empty, unknown or revoked token fails in any case. The result refers to the
// entry in the session store and is not a copy.
const TokenInfo &FakeService::requireToken(const std::string &token, const QString &where,
                                           bool allowExpired)
{
    if (token.empty())
        reject(QStringLiteral("%1: tachyonAuthToken is empty").arg(where), 401);
    const TokenInfo *info = m_sessions.token(token);
    if (!info)
        reject(QStringLiteral("%1: the service never issued this token").arg(where), 401);
    if (info->revoked)
        reject(QStringLiteral("%1: token of an unpaired browser").arg(where), 401);
    if (!allowExpired && m_sessions.isExpired(*info))
        reject(QStringLiteral("%1: token expired").arg(where), 401);
    return *info;
}

BrowserSession &FakeService::sessionOf(const TokenInfo &info)
{
    BrowserSession *s = m_sessions.find(info.browserId);
    // A token can pass requireToken() although its browser has gone, so the session's own state is
    // checked as well.
    if (!s || s->state == BrowserSession::State::Revoked)
        reject(QStringLiteral("browser session ended"), 401);
    return *s;
}

// The expected network comes from the caller because it depends on the kind of session. A request
// ID in upper case is refused here, the opposite of what the start of an upload demands.
void FakeService::checkAuthMessage(const authentication::AuthMessage &auth, const QString &network,
                                   const QString &where)
{
    const QString id = QString::fromStdString(auth.requestid());
    if (!isLowerUuid(id))
        reject(QStringLiteral("%1: requestID must be a lower-case UUID, got '%2'").arg(where, id));
    if (QString::fromStdString(auth.network()) != network)
        reject(QStringLiteral("%1: network must be '%2', got '%3'")
                   .arg(where, network, QString::fromStdString(auth.network())));
    if (!auth.has_configversion())
        reject(QStringLiteral("%1: configVersion missing").arg(where));
    checkConfigVersion(auth.configversion(), where);
}

void FakeService::checkMessagingHost(Context &ctx, const BrowserSession &session)
{
    const bool cookies = ctx.request.hasHeader("cookie");
    // Cookies always lead to the Google host. Without them, a QR session still uses the Google
    // host and only a Google-account session uses the service host.
    const Host expected = (cookies || !session.isGaia()) ? Host::Google : Host::Service;
    if (ctx.host != expected)
        reject(QStringLiteral("Messaging method on the %1 host; a %2 session %3 cookies uses the "
                              "%4 host")
                   .arg(hostName(ctx.host), session.isGaia() ? "Google-account" : "QR",
                        cookies ? "with" : "without", hostName(expected)));
}

// ---- Messaging ------------------------------------------------------------------------------

void FakeService::receiveMessages(Context &ctx)
{
    checkRpcHeaders(ctx, wire::pbliteType);
    auto request = std::make_shared<client::ReceiveMessagesRequest>();
    pblite::decodeCanonical(ctx.request.body, request.get());
    // The message is attached to the log entry before the checks, so a refused request can still
    // be inspected in decoded form.
    ctx.entry.message = request;
    if (!request->has_auth())
        reject(QStringLiteral("ReceiveMessages without auth"));
    const TokenInfo &token = requireToken(request->auth().tachyonauthtoken(), "auth");
    BrowserSession &session = sessionOf(token);
    checkAuthMessage(request->auth(), session.authNetwork(), QStringLiteral("auth"));
    // Both fields are tested for presence, not content: an empty nested message passes, an absent
    // one does not.
    if (!request->has_unknown() || !request->unknown().has_unknown())
        reject(QStringLiteral("ReceiveMessages must carry field 4 holding field 2 (empty)"));
    checkMessagingHost(ctx, session);
    // The reply stays open as a stream and respond() is not called, so the entry has to be
    // completed here before the hub takes over the exchange.
    finishLog(ctx, 200);
    m_hub->openStream(ctx.exchange, session.id);
}

void FakeService::sendMessage(Context &ctx)
{
    checkRpcHeaders(ctx, wire::pbliteType);
    auto envelope = std::make_shared<rpc::OutgoingRPCMessage>();
    pblite::decodeCanonical(ctx.request.body, envelope.get());
    ctx.entry.message = envelope;
    if (!envelope->has_data() || !envelope->has_auth())
        reject(QStringLiteral("envelope without data or auth"));
    const auto &d = envelope->data();
    const QString requestId = QString::fromStdString(d.requestid());
    if (!isLowerUuid(requestId))
        reject(QStringLiteral("data.requestID must be a lower-case UUID, got '%1'").arg(requestId));
    if (d.bugleroute() != rpc::DataEvent)
        reject(
            QStringLiteral("data.bugleRoute must be DataEvent (19), got %1").arg(d.bugleroute()));
    if (!d.has_messagetypedata() || !d.messagetypedata().has_emptyarr())
        reject(QStringLiteral("data.messageTypeData must be present with its emptyArr"));
    const auto &auth = envelope->auth();
    // The request ID occurs three times, in data, in auth and in the inner OutgoingRPCData, and
    // all three must be equal because the phone's answer is matched by it.
    if (auth.requestid() != d.requestid())
        reject(QStringLiteral("auth.requestID differs from data.requestID"));
    if (!auth.has_configversion())
        reject(QStringLiteral("auth.configVersion missing"));
    checkConfigVersion(auth.configversion(), QStringLiteral("auth"));
    const TokenInfo &token = requireToken(auth.tachyonauthtoken(), "auth");
    BrowserSession &session = sessionOf(token);
    checkMessagingHost(ctx, session);

    rpc::OutgoingRPCData data;
    // Parsing alone is too lenient. Encoding the result again must give the same bytes, so data
    // whose fields are written out of order is refused even though it parses.
    if (!data.ParseFromString(d.messagedata()) || data.SerializeAsString() != d.messagedata())
        reject(QStringLiteral("data.messageData is not a canonical OutgoingRPCData"));
    if (data.requestid() != d.requestid())
        reject(QStringLiteral("OutgoingRPCData.requestID differs from data.requestID"));

    // The phone is involved only after every check has passed, so a refused send leaves it
    // untouched. What it made of the request is put in the log entry before that entry is
    // completed.
    const ReceivedRpc rpc = m_phone->accept(*envelope, data, session, token);
    ctx.entry.action = rpc.action;
    ctx.entry.rpcPayload = rpc.payload;
    ctx.entry.phoneNote = rpc.ignoredBecause;

    // The local variable rpc does not get in the way here, because a name before :: is looked up
    // only among namespaces and types.
    rpc::OutgoingRPCResponse reply;
    reply.mutable_someidentifier()->set_somenumber("1");
    // The timestamp is in microseconds: a clock value of 5 ms is sent as "5000".
    reply.set_timestamp(std::to_string(nowMs() * 1000));
    QPointer<SimulatedPhone> phone = m_phone.get();
    // Turns the usual order round: the phone answers at once and the HTTP reply follows 150 ms
    // later, so a client meets the answer to a send that it still sees as pending.
    if (m_faults.consume(Fault::AnswerBeforeSendReply, Endpoint::SendMessage)) {
        finishLog(ctx, 200);
        m_phone->answer(rpc);
        const QPointer<test::HttpExchange> exchange = ctx.exchange;
        // Body and headers are built now and captured by value, because ctx no longer exists when
        // the timer fires. For the same reason respond() cannot be used there and the entry is
        // completed above.
        const QByteArray body = pblite::encodeText(reply);
        const test::HttpHeaders headers =
            test::HttpHeaders{{"Content-Type", "application/json+protobuf; charset=UTF-8"}} +
            cookieHeaders();
        QTimer::singleShot(150, this, [exchange, body, headers] {
            if (exchange && exchange->isOpen())
                exchange->respond(200, body, headers);
        });
        return;
    }
    respondProto(ctx, reply, true);
    // The reply is on its way before the answer is scheduled. The timer holds a copy of the
    // request and a guarded pointer, so a phone that is gone by then is skipped.
    QTimer::singleShot(m_phone->m_answerDelayMs, this, [phone, rpc] {
        if (phone)
            phone->answer(rpc);
    });
}

void FakeService::ackMessages(Context &ctx)
{
    checkRpcHeaders(ctx, wire::pbliteType);
    auto request = std::make_shared<client::AckMessageRequest>();
    pblite::decodeCanonical(ctx.request.body, request.get());
    ctx.entry.message = request;
    if (!request->has_authdata())
        reject(QStringLiteral("AckMessages without authData"));
    const TokenInfo &token = requireToken(request->authdata().tachyonauthtoken(), "authData");
    BrowserSession &session = sessionOf(token);
    checkAuthMessage(request->authdata(), session.authNetwork(), QStringLiteral("authData"));
    checkMessagingHost(ctx, session);
    if (!request->has_emptyarr())
        reject(QStringLiteral("AckMessages must carry its emptyArr"));
    if (request->acks_size() == 0)
        reject(QStringLiteral("AckMessages with no acknowledgement"));
    // Acknowledgements are all checked in this loop before the hub hears of any, so one bad entry
    // refuses the whole request and leaves the delivery state as it was.
    QSet<QString> seen;
    for (const auto &ack : request->acks()) {
        const QString id = QString::fromStdString(ack.requestid());
        if (seen.contains(id))
            reject(QStringLiteral("responseID %1 acknowledged twice in one request").arg(id));
        seen.insert(id);
        if (!ack.has_device())
            reject(QStringLiteral("acknowledgement without the browser's device"));
        checkDevice(ack.device(), session.browserRecord, QStringLiteral("ack device"));
        // Delivery is looked up per session, so a browser cannot acknowledge a response that went
        // only to another one.
        if (!m_hub->wasDelivered(session.id, id))
            reject(QStringLiteral("acknowledgement of responseID %1, which was never delivered")
                       .arg(id));
    }
    m_hub->acknowledge(session.id, seen);
    rpc::OutgoingRPCResponse reply;
    reply.set_timestamp(std::to_string(nowMs() * 1000));
    respondProto(ctx, reply, true);
}

// Wraps the message in the payload type that the hub streams. The browser ID selects the session,
// the same ID under which receiveMessages() opened the stream.
void FakeService::deliver(int browserId, const rpc::IncomingRPCMessage &message)
{
    rpc::LongPollingPayload payload;
    *payload.mutable_data() = message;
    m_hub->deliver(browserId, payload);
}

} // namespace palomet::fakes
