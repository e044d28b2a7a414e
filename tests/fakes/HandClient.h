// Test support: a "client" built by hand from literal header values and schema messages, with
// QNetworkAccessManager, to exercise the fake service without the real client library.
#pragma once

#include "FakeService.h"
#include "PbliteJson.h"
#include "PhoneCrypto.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUuid>

#include <authentication.pb.h>
#include <client.pb.h>
#include <events.pb.h>
#include <rpc.pb.h>

#include <memory>

namespace palomet::fakes::testing {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// What is left of a request once send() has finished with it. Status stays 0 when no HTTP status
// arrived, for example when the connection was cut before an answer.
struct HttpResult
{
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Set when send() gave up waiting. The abort that follows also leaves a cancel error in the
    // error field, so check this flag first to tell a timeout from other failures.
    bool timedOut = false;
    // Returns the first match, ignoring case. A missing header and one with an empty value both
    // come back empty.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
};

inline QString lowerUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// The browser-like header set of RPC posts, written out here from the protocol's table.
inline Headers rpcHeaderSet(const QByteArray &contentType, const QByteArray &apiKey,
                            const QByteArray &origin)
{
    return {
        {"sec-ch-ua", R"("Google Chrome";v="141", "Chromium";v="141", "Not-A.Brand";v="24")"},
        {"x-user-agent", "grpc-web-javascript/0.1"},
        {"x-goog-api-key", apiKey},
        {"content-type", contentType},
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
        {"accept-language", "en-US,en;q=0.9"},
    };
}

// Works on its own copy, so the caller's list is untouched. Names are compared exactly, and
// rpcHeaderSet writes them in lower case: "origin" is removed, "Origin" removes nothing.
inline Headers without(Headers headers, const QByteArray &name)
{
    headers.removeIf([&](const auto &h) { return h.first == name; });
    return headers;
}

// Changes every entry with exactly this name. It does not add a missing one, so a name absent from
// the list leaves the headers as they were.
inline Headers replaced(Headers headers, const QByteArray &name, const QByteArray &value)
{
    for (auto &h : headers) {
        if (h.first == name)
            h.second = value;
    }
    return headers;
}

inline authentication::ConfigVersion configVersion()
{
    authentication::ConfigVersion v;
    v.set_year(2025);
    v.set_month(11);
    v.set_day(6);
    v.set_v1(4);
    v.set_v2(6);
    return v;
}

// Reads a streamed long-poll answer and cuts it into elements with its own small scanner.
class StreamReader : public QObject
{
public:
    // Starts collecting at once and keeps all bytes for the reader's lifetime. The reader does not
    // delete the reply; it only aborts it when destroyed early.
    explicit StreamReader(QNetworkReply *reply) : m_reply(reply)
    {
        QObject::connect(reply, &QNetworkReply::readyRead, this, [this] {
            // Counts arrivals, not elements: one read may bring several elements or just a part of
            // one.
            ++m_reads;
            m_bytes += m_reply->readAll();
        });
        QObject::connect(reply, &QNetworkReply::finished, this, [this] {
            // An aborted reply is already closed when it reports finished, and reading from a
            // closed device only gives a warning.
            if (m_reply->isOpen())
                m_bytes += m_reply->readAll();
            m_finished = true;
        });
    }
    ~StreamReader() override
    {
        // Aborting emits finished while the destructor body runs, so the handler above still finds
        // its members alive. The null check covers a reply that was deleted before the reader.
        if (m_reply && !m_finished)
            m_reply->abort();
    }
    QNetworkReply *reply() const { return m_reply; }
    const QByteArray &bytes() const { return m_bytes; }
    bool finished() const { return m_finished; }
    int reads() const { return m_reads; }

    // Complete elements so far (the bytes between "[[" and "]]" cut at top-level commas). The
    // scan goes on from where the previous call stopped.
    QList<QByteArray> elements() const
    {
        // Stays empty until both opening brackets have arrived, and for good when the stream
        // starts with something else, such as "[{".
        if (!m_bytes.startsWith("[["))
            return {};
        // Skipping the two outer brackets makes depth 0 mean "between elements", so each element's
        // own opening bracket raises the depth to 1.
        if (m_pos < 2)
            m_pos = 2;
        // Position, depth and string state survive between calls, so an element that arrives in
        // two pieces, even cut inside a string or after a backslash, is picked up where the scan
        // stopped.
        for (; m_pos < m_bytes.size() && !m_closed; ++m_pos) {
            const char c = m_bytes[m_pos];
            // Brackets and commas inside strings must not count as structure. The character after
            // a backslash is skipped, so an escaped quote does not end the string.
            if (m_inString) {
                if (m_escape)
                    m_escape = false;
                else if (c == '\\')
                    m_escape = true;
                else if (c == '"')
                    m_inString = false;
                continue;
            }
            if (c == '"') {
                m_inString = true;
            } else if (c == '[') {
                if (m_depth == 0)
                    m_start = m_pos;
                ++m_depth;
            } else if (c == ']') {
                // A closing bracket at depth 0 ends the list and stops the scan for good. For
                // "[[[1],[2,[3]]]]" the first element runs from position 2 to 4 and the second,
                // "[2,[3]]", from 6 to 12; the bracket at 13 closes the list. "[[]]" closes with
                // no elements.
                if (m_depth == 0)
                    m_closed = true;
                else if (--m_depth == 0)
                    m_elements.append(m_bytes.mid(m_start, m_pos - m_start + 1));
            }
        }
        return m_elements;
    }
    // Decodes all elements anew on each call, in order of arrival, with one entry per element.
    QList<rpc::LongPollingPayload> payloads() const
    {
        QList<rpc::LongPollingPayload> out;
        for (const QByteArray &e : elements()) {
            rpc::LongPollingPayload p;
            pblite::decodeText(e, &p);
            out.append(p);
        }
        return out;
    }
    // Leaves out payloads without data, so positions here need not match those in elements().
    QList<rpc::IncomingRPCMessage> dataMessages() const
    {
        QList<rpc::IncomingRPCMessage> out;
        for (const auto &p : payloads()) {
            if (p.has_data())
                out.append(p.data());
        }
        return out;
    }
    // Also stops waiting when the stream ends, since no more can come; the second count then
    // decides between success and failure. It counts all elements, not just those with data.
    bool waitForElements(int count, int timeoutMs = test::eventWaitLimitMs)
    {
        return FakeService::waitUntil([&] { return elements().size() >= count || m_finished; },
                                      timeoutMs) &&
               elements().size() >= count;
    }

private:
    QPointer<QNetworkReply> m_reply;
    QByteArray m_bytes;
    bool m_finished = false;
    int m_reads = 0;
    // Scanner state of elements().
    mutable qsizetype m_pos = 0;
    mutable qsizetype m_start = 0;
    mutable int m_depth = 0;
    mutable bool m_inString = false;
    mutable bool m_escape = false;
    mutable bool m_closed = false;
    mutable QList<QByteArray> m_elements;
};

// Kept outside HandClient and aliased there, because compilers commonly refuse a nested struct
// with member initializers as the empty-brace default argument that sendRpc uses.
struct RpcOptions
{
    bool encrypt = true;
    // Zero is a real value and is sent as such; only a negative number falls back to the token's.
    qint64 ttl = -1; // -1: the token's
    rpc::MessageType messageType = rpc::BUGLE_MESSAGE;
    QString requestId; // empty: fresh
    // Has an effect only once a pair event has filled in the phone's device record; before that
    // the envelope leaves it out anyway.
    bool withMobile = true;
};

// A client identity and the calls of the protocol, built by hand.
class HandClient
{
public:
    // Holds a reference, so the service must outlive the client. The two ids and the keys are made
    // once and stay the same for all calls unless a test overwrites them.
    explicit HandClient(FakeService &service) : m_service(service)
    {
        aesKey = phonecrypto::randomBytes(32);
        hmacKey = phonecrypto::randomBytes(32);
        sessionId = lowerUuid();
        listenId = lowerUuid();
    }

    FakeService &service() { return m_service; }
    QNetworkAccessManager &nam() { return m_nam; }

    // Only Host::Service selects the service address; any other value, MessagesWeb included, goes
    // to the Google one. The method is given with its service part, as in "Messaging/SendMessage".
    QUrl rpcUrl(Host host, const char *method) const
    {
        const QUrl base =
            host == Host::Service ? m_service.serviceBaseUrl() : m_service.googleBaseUrl();
        return QUrl(base.toString() + "/$rpc/google.internal.communications.instantmessaging.v1." +
                    method);
    }
    // Built anew for each request, so changes to the cookies take effect on the next call and the
    // authorization hash gets a current time.
    Headers headers(const QByteArray &contentType) const
    {
        Headers h = rpcHeaderSet(contentType, m_service.options().apiKey, m_service.origin());
        if (!cookies.isEmpty())
            h += cookieHeaders(cookies);
        return h;
    }
    // Joins the jar into one cookie header. The authorization header is added only when a SAPISID
    // cookie with a value is present; if there are several, the last one counts.
    Headers cookieHeaders(const QList<QPair<QByteArray, QByteArray>> &jar) const
    {
        QByteArrayList parts;
        QByteArray sapisid;
        for (const auto &c : jar) {
            parts.append(c.first + '=' + c.second);
            if (c.first == "SAPISID")
                sapisid = c.second;
        }
        Headers h = {{"cookie", parts.join("; ")}};
        if (!sapisid.isEmpty()) {
            // The time comes from the service's clock, so it follows a faked time, and is cut to
            // whole seconds: 1700000000123 ms becomes 1700000000. The same text goes into the hash
            // and in front of it, since a checker needs it to compute the hash again.
            const QByteArray seconds = QByteArray::number(m_service.nowMs() / 1000);
            h.append({"authorization",
                      "SAPISIDHASH " + seconds + '_' +
                          phonecrypto::sha1(seconds + ' ' + sapisid + ' ' + m_service.origin())
                              .toHex()});
        }
        return h;
    }

    // Makes an asynchronous request look blocking: a local event loop runs until the reply
    // finishes or the timer fires, so other handlers of this thread run meanwhile.
    HttpResult send(const QByteArray &verb, const QUrl &url, const Headers &headers,
                    const QByteArray &body = {}, int timeoutMs = 5000)
    {
        QNetworkRequest request(url);
        for (const auto &h : headers)
            request.setRawHeader(h.first, h.second);
        QNetworkReply *reply = m_nam.sendCustomRequest(request, verb, body);
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeoutMs);
        loop.exec();
        HttpResult r;
        // Whether the reply finished decides what is a timeout, not which signal ended the loop.
        // After the abort the device is closed, so the body stays empty.
        if (!reply->isFinished()) {
            r.timedOut = true;
            reply->abort();
        }
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->isOpen())
            r.body = reply->readAll();
        r.headers = reply->rawHeaderPairs();
        r.error = reply->error();
        // The result is copied out before this; deletion is left to the event loop, as Qt asks for
        // replies.
        reply->deleteLater();
        return r;
    }
    HttpResult post(const QUrl &url, const Headers &headers, const QByteArray &body,
                    int timeoutMs = 5000)
    {
        return send("POST", url, headers, body, timeoutMs);
    }

    // Each call makes a new request id. Registration passes false because it has no token yet.
    authentication::AuthMessage auth(const QString &network, bool withToken = true) const
    {
        authentication::AuthMessage a;
        a.set_requestid(lowerUuid().toStdString());
        a.set_network(network.toStdString());
        if (withToken)
            a.set_tachyonauthtoken(token.toStdString());
        *a.mutable_configversion() = configVersion();
        return a;
    }

    // "/RegisterPhoneRelay" with a fresh refresh key; keeps the token it returns.
    HttpResult registerQr(authentication::RegisterPhoneRelayResponse *out = nullptr)
    {
        authentication::AuthenticationContainer c;
        *c.mutable_authmessage() = auth("Bugle", false);
        auto *b = c.mutable_browserdetails();
        b->set_useragent("Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like Gecko) "
                         "Chrome/141.0.0.0 Safari/537.36");
        b->set_browsertype(authentication::OTHER);
        b->set_os("Test Desktop");
        b->set_devicetype(authentication::TABLET);
        auto *k = c.mutable_keydata()->mutable_ecdsakeys();
        k->set_field1(2);
        k->set_encryptedkeys(refreshKey.publicKeyDer().toStdString());
        HttpResult r = post(rpcUrl(Host::Service, "Pairing/RegisterPhoneRelay"),
                            headers("application/x-protobuf"),
                            QByteArray::fromStdString(c.SerializeAsString()));
        authentication::RegisterPhoneRelayResponse reply;
        // The keys, the token and the caller's output change only on a 200 that decodes. After a
        // failure they keep their earlier values, while the returned result still shows what went
        // wrong.
        if (r.status == 200 && reply.ParseFromArray(r.body.constData(), int(r.body.size()))) {
            pairingKey = QByteArray::fromStdString(reply.pairingkey());
            token = QByteArray::fromStdString(reply.authkeydata().tachyonauthtoken());
            ttl = reply.authkeydata().ttl();
            if (out)
                *out = reply;
        }
        return r;
    }

    // Needs a successful registerQr first, which supplies the pairing key. The link also hands the
    // phone this client's AES and HMAC keys, so both sides can read each other's payloads. The
    // data sits behind the '#', in the URL fragment.
    QString qrLink() const
    {
        authentication::URLData d;
        d.set_pairingkey(pairingKey.toStdString());
        d.set_aeskey(aesKey.toStdString());
        d.set_hmackey(hmacKey.toStdString());
        return QStringLiteral("https://") + FakeService::pairingHelpHost() +
               QStringLiteral("/messages/?p=web_computer#?c=") +
               QString::fromLatin1(QByteArray::fromStdString(d.SerializeAsString()).toBase64());
    }

    QByteArray receiveBody() const
    {
        client::ReceiveMessagesRequest r;
        *r.mutable_auth() = auth(network());
        // Replaces the random id from auth() with the client's fixed one, so every stream this
        // client opens carries the same request id.
        r.mutable_auth()->set_requestid(listenId.toStdString());
        // Calling the mutable accessors is enough to make the empty nested messages present in the
        // encoded request.
        r.mutable_unknown()->mutable_unknown();
        return pblite::encodeText(r);
    }
    // Returns without waiting for an answer. Callers that need the stream to be up wait for the
    // service's open stream count, as pairByQr does. Dropping the returned reader cuts the
    // connection.
    std::unique_ptr<StreamReader> openStream(Host host = Host::Google)
    {
        QNetworkRequest request(rpcUrl(host, "Messaging/ReceiveMessages"));
        for (const auto &h : headers("application/json+protobuf"))
            request.setRawHeader(h.first, h.second);
        return std::make_unique<StreamReader>(m_nam.post(request, receiveBody()));
    }

    // Takes the pair event from a stream: the token and both device records.
    bool takePairEvent(const StreamReader &stream)
    {
        // The first pair event decides: if it does not decode or has no paired part, the search
        // ends with false and nothing is changed. On success its token replaces the one from
        // registration.
        for (const auto &m : stream.dataMessages()) {
            if (m.bugleroute() != rpc::PairEvent)
                continue;
            events::RPCPairData pair;
            if (!pair.ParseFromString(m.messagedata()) || !pair.has_paired())
                return false;
            token = QByteArray::fromStdString(pair.paired().tokendata().tachyonauthtoken());
            ttl = pair.paired().tokendata().ttl();
            mobile = pair.paired().mobile();
            browser = pair.paired().browser();
            return true;
        }
        return false;
    }

    using RpcOptions = testing::RpcOptions;
    // Builds the message in two layers: the inner request data, with the payload sealed or plain,
    // is serialized into the outer message's data field. A null payload sets neither payload
    // field.
    rpc::OutgoingRPCMessage envelope(rpc::ActionType action,
                                     const google::protobuf::Message *payload, const RpcOptions &o,
                                     QString *requestIdOut = nullptr) const
    {
        // One id goes into the inner data, the outer data and the auth part. The caller needs it
        // to find the phone's answer later.
        const QString id = o.requestId.isEmpty() ? lowerUuid() : o.requestId;
        rpc::OutgoingRPCData data;
        data.set_requestid(id.toStdString());
        data.set_action(action);
        if (payload) {
            const QByteArray bytes = QByteArray::fromStdString(payload->SerializeAsString());
            if (o.encrypt)
                data.set_encryptedprotodata(
                    phonecrypto::sealRequest(aesKey, hmacKey, bytes).toStdString());
            else
                data.set_unencryptedprotodata(bytes.toStdString());
        }
        data.set_sessionid(sessionId.toStdString());
        rpc::OutgoingRPCMessage m;
        if (o.withMobile && !mobile.sourceid().empty())
            *m.mutable_mobile() = mobile;
        auto *d = m.mutable_data();
        d->set_requestid(id.toStdString());
        d->set_bugleroute(rpc::DataEvent);
        d->set_messagedata(data.SerializeAsString());
        d->mutable_messagetypedata()->mutable_emptyarr();
        d->mutable_messagetypedata()->set_messagetype(o.messageType);
        m.mutable_auth()->set_requestid(id.toStdString());
        m.mutable_auth()->set_tachyonauthtoken(token.toStdString());
        *m.mutable_auth()->mutable_configversion() = configVersion();
        // A value from the options wins, then the token's, then the constant. With the default -1
        // and a token value of 0, 86400000000 is sent; an explicit 0 in the options sends 0.
        m.set_ttl(o.ttl >= 0 ? o.ttl : (ttl == 0 ? 86400000000LL : ttl));
        if (!destRegId.isEmpty())
            m.add_destregistrationids(destRegId.toStdString());
        if (requestIdOut)
            *requestIdOut = id;
        return m;
    }
    // The result is only the HTTP answer to the post. What the phone replies arrives on the open
    // stream; pass the id from requestIdOut to waitForAnswer to get it.
    HttpResult sendRpc(rpc::ActionType action, const google::protobuf::Message *payload,
                       const RpcOptions &o = {}, QString *requestIdOut = nullptr,
                       Host host = Host::Google)
    {
        return post(rpcUrl(host, "Messaging/SendMessage"), headers("application/json+protobuf"),
                    pblite::encodeText(envelope(action, payload, o, requestIdOut)));
    }

    // The decrypted (or plain) payload of the phone's answer to `requestId`, when it arrived.
    std::optional<QByteArray> answerTo(const StreamReader &stream, const QString &requestId) const
    {
        for (const auto &m : stream.dataMessages()) {
            // In an answer the session id field holds the id of the request it belongs to, so it
            // is compared with that and not with this client's sessionId.
            rpc::RPCMessageData d;
            if (!d.ParseFromString(m.messagedata()) || d.sessionid() != requestId.toStdString())
                continue;
            if (!d.encrypteddata().empty())
                return phonecrypto::openRequest(aesKey, hmacKey,
                                                QByteArray::fromStdString(d.encrypteddata()));
            // An answer without encrypted data gives its plain bytes, possibly none. An empty
            // array therefore means "answered with nothing", and nullopt means "no answer yet".
            return QByteArray::fromStdString(d.unencrypteddata());
        }
        return std::nullopt;
    }
    // Searches the whole stream again at each check, so an answer that came before this call is
    // found too. On timeout the result is nullopt.
    std::optional<QByteArray> waitForAnswer(const StreamReader &stream, const QString &requestId,
                                            int timeoutMs = test::eventWaitLimitMs) const
    {
        std::optional<QByteArray> out;
        FakeService::waitUntil(
            [&] {
                out = answerTo(stream, requestId);
                return out.has_value();
            },
            timeoutMs);
        return out;
    }

    // Pairs by QR from scratch: register, open the stream, let the phone scan, take the pair
    // event, open the paired stream. Returns the paired stream.
    std::unique_ptr<StreamReader> pairByQr()
    {
        if (registerQr().status != 200)
            return nullptr;
        auto pairing = openStream();
        // The stream must be open before the phone scans, since the pair event is read from it.
        if (!FakeService::waitUntil([&] { return m_service.longPoll().openStreamCount() > 0; }))
            return nullptr;
        m_service.phone().scanQrCode(qrLink());
        if (!pairing->waitForElements(1) || !takePairEvent(*pairing))
            return nullptr;
        // Destroying the reader aborts the first stream. Waiting for the count to drop to 0
        // matters because the next wait asks only for more than 0, which the old stream would
        // satisfy.
        pairing.reset();
        FakeService::waitUntil([&] { return m_service.longPoll().openStreamCount() == 0; });
        // Opened after takePairEvent, so this request carries the token from pairing instead of
        // the one from registration.
        auto stream = openStream();
        if (!FakeService::waitUntil([&] { return m_service.longPoll().openStreamCount() > 0; }))
            return nullptr;
        return stream;
    }

    // Used for the receive request; registerQr passes its own network name instead.
    QString network() const { return gaia ? QStringLiteral("GDitto") : QString(); }

    phonecrypto::P256KeyPair refreshKey;
    QByteArray aesKey;
    QByteArray hmacKey;
    QByteArray pairingKey;
    QByteArray token;
    // Zero until a registration or pair event supplies one; envelope then uses its fallback.
    qint64 ttl = 0;
    authentication::Device mobile;
    authentication::Device browser;
    QString sessionId;
    QString listenId;
    // Added to outgoing messages as a destination registration id only when not empty.
    QString destRegId;
    bool gaia = false;
    // When not empty, headers() adds them to every request it builds headers for, registration
    // included.
    QList<QPair<QByteArray, QByteArray>> cookies;

private:
    FakeService &m_service;
    QNetworkAccessManager m_nam;
};

} // namespace palomet::fakes::testing
