// palomet::fakes: an in-process stand-in for the instant-messaging service and the paired phone,
// for end-to-end tests. Three loopback listeners (service host, Google host, Messages web host)
// serve the Pairing, Messaging and Registration methods, "/upload", "/web/config" and plain
// pages. Every request is checked strictly and logged: a malformed one gets 400 (bad or unknown
// token: 401) with the reason as body, and shows in log().rejected(). Faults are switched on per
// test (setFault). Time comes from FakeServiceOptions::clock; share it with the client.
//
// Typical use:
//     FakeService service(options);                        // listening at once
//     endpoints: service host  = serviceBaseUrl(), Google host = googleBaseUrl(),
//                Messages web  = messagesWebBaseUrl(), pairing help = "https://" +
//                pairingHelpHost()
//     service.phone().data().seedSample();                 // three conversations, contacts
//     ... the client starts QR pairing, shows its link ...
//     service.waitUntil([&] { return service.openStreamCount() > 0; });
//     service.phone().scanQrCode(link);                    // pair event on the client's poll
//     ... the client lists conversations, sends a text: the phone answers on the long poll ...
//     service.phone().receiveText("100", "hello");         // incoming message update
//     service.setFault(Fault::DropMidStream);              // next element resets the stream
//     service.phone().waitForRpc(rpc::SEND_MESSAGE);       // or co_await nextRequest(...)
//     EXPECT_TRUE(service.log().rejected().isEmpty());
//
// Google-account pairing: give the client the cookies of FakeServiceOptions::accountCookies;
// phone().setGaiaChoice(...) decides the user's answer, phone().expectedEmoji() is what the
// phone shows. Media: phone().receivedMedia(id) is what the phone decrypted from a sent message;
// phone().addMedia(...) makes media the client can download.
#pragma once

#include "Fault.h"
#include "LongPollHub.h"
#include "RequestLog.h"
#include "SessionRegistry.h"
#include "SimulatedPhone.h"

#include "LoopbackHttpServer.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <config.pb.h>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace palomet::fakes {

struct FakeServiceOptions
{
    // The API key every RPC must carry; default: the build's deployment key.
    QByteArray apiKey;
    // The web origin the client sends in "origin"/"referer"; default: messagesWebBaseUrl().
    QByteArray origin;
    // Time of the service and the phone (token expiry, signature and digest freshness).
    Clock clock;
    // Lifetime of the tokens the service hands out, in microseconds (0 means 24 h to clients).
    qint64 tokenTtlMicros = 86400000000LL;
    // How far client timestamps (authorization digest, refresh signature, pairing start) may be
    // from the service's clock; negative disables the test.
    qint64 maxClockSkewSeconds = 300;
    bool checkHeaderOrder = true;
    // HKDF salt of the Google-account request keys; default: the build's deployment value.
    QByteArray encryptionKeyInfo;
    // The Google account's cookies a signed-in client must present to "/SignInGaia".
    std::map<QByteArray, QByteArray> accountCookies = {{"SAPISID", "fake-sapisid-value"},
                                                       {"SID", "fake-sid-value"}};
    // Every text the phone receives is also pushed to the registered Web Push subscriptions.
    bool webPushOnIncoming = false;
};

// One stored attachment of the media store.
struct StoredMedia
{
    QString mediaId;
    QByteArray ciphertext;
    QString mimeType;
};

class FakeService : public QObject
{
    Q_OBJECT
public:
    explicit FakeService(FakeServiceOptions options = {}, QObject *parent = nullptr);
    ~FakeService() override;

    bool isListening() const;
    // "http://127.0.0.1:<port>" of each listener, without a trailing slash.
    QUrl serviceBaseUrl() const;     // Pairing, Messaging (API host), "/upload"
    QUrl googleBaseUrl() const;      // Registration, Messaging (web-client host)
    QUrl messagesWebBaseUrl() const; // "/web/config", and the origin of every request
    QByteArray origin() const;
    // A host name for the QR link prefix; the phone accepts any host.
    static QString pairingHelpHost() { return QStringLiteral("pairing.fake.invalid"); }

    SimulatedPhone &phone() { return *m_phone; }
    SessionRegistry &sessions() { return m_sessions; }
    const FakeServiceOptions &options() const { return m_options; }
    qint64 nowMs() const { return m_options.clock(); }

    // --- faults ---------------------------------------------------------------------------------
    // `times` < 0: until cleared. HTTP faults and Hang apply to `where` (Any: every request).
    void setFault(Fault fault, Endpoint where = Endpoint::Any, int times = -1);
    void clearFault(Fault fault);
    void clearFaults();
    // The network goes as a whole: every host refuses connections (Fault::Offline) and the open
    // long polls are cut too. Returns once a client in this process has seen the cuts, so that
    // what it sends next meets a refused connection, not one cut under it.
    void goOffline();
    // Answers every request held by Fault::Hang with 503.
    void releaseHungRequests();
    // Serves every request held by Fault::Hang, in the order they came, as if they arrived now:
    // a request that was slow on its way.
    void serveHungRequests();

    // --- long poll ------------------------------------------------------------------------------
    LongPollHub &longPoll() { return *m_hub; }
    int openStreamCount() const { return m_hub->openStreamCount(); }
    void endStreams() { m_hub->endStreams(); }   // "]]", then the answer ends
    void dropStreams() { m_hub->dropStreams(); } // connection reset
    void sendHeartbeat() { m_hub->sendHeartbeat(); }
    void setRedeliverUnacked(bool on) { m_hub->setRedeliverUnacked(on); }

    // --- request log and waiting ----------------------------------------------------------------
    RequestLog &log() { return m_log; }
    // Spins the event loop until `count` requests to `endpoint` are logged (in all) or the time
    // is up.
    bool waitForRequests(Endpoint endpoint, int count = 1, int timeoutMs = test::eventWaitLimitMs);
    // Spins the event loop until the predicate holds or the time is up.
    static bool waitUntil(const std::function<bool()> &predicate,
                          int timeoutMs = test::eventWaitLimitMs);
    // The next request to `endpoint` logged from now on; nullopt on timeout.
    QCoro::Task<std::optional<LoggedRequest>> nextRequest(Endpoint endpoint,
                                                          int timeoutMs = test::eventWaitLimitMs);

    // --- account, cookies, configuration, pages, media ------------------------------------------
    // A cookie every later reply sets ("Set-Cookie: name=value; Path=/").
    void setResponseCookie(const QByteArray &name, const QByteArray &value);
    // The "/web/config" answer; its deviceInfo.deviceID is filled with a fresh UUID when empty.
    void setWebConfig(const config::Config &config,
                      const QByteArray &contentType = "application/x-protobuf");
    QString webConfigDeviceId() const;
    // A page for fetches with browser headers, on every host.
    void addPage(const QByteArray &path, const QByteArray &body, int status = 200,
                 const QByteArray &contentType = "text/html; charset=utf-8");
    std::optional<StoredMedia> storedMedia(const QString &mediaId) const;
    QString storeMedia(const QByteArray &ciphertext, const QString &mimeType);
    // Ends every token of the browser now, so that its next request needs a refresh.
    void expireTokens(int browserId) { m_sessions.expireTokens(browserId); }

    // --- Web Push -------------------------------------------------------------------------------
    // Encrypts the payload to every browser's registered Web Push subscription and POSTs it to
    // its endpoint, on loopback only (other endpoints are skipped). Returns the POSTs sent.
    int sendWebPush(const QByteArray &payload);
    // A new message's payload: {"sender", "text", "conversationId"}.
    static QByteArray webPushPayload(const QString &sender, const QString &text,
                                     const QString &conversationId);
    // The status of each endpoint's answer so far (0: no HTTP answer).
    QList<int> webPushAnswers() const { return m_webPushAnswers; }

Q_SIGNALS:
    void requestLogged(const palomet::fakes::LoggedRequest &entry);

private:
    friend class SimulatedPhone;

    struct Context; // one request on its way through the checks
    void handle(Host host, test::HttpExchange *exchange);
    Endpoint classify(Host host, const test::RecordedRequest &request) const;
    void finishLog(Context &ctx, int status, const QString &rejection = {});
    void respond(Context &ctx, int status, const QByteArray &body, const QByteArray &contentType,
                 test::HttpHeaders extra = {});
    void respondProto(Context &ctx, const google::protobuf::Message &message, bool pblite);
    test::HttpHeaders cookieHeaders() const;

    // Checks shared by the RPC posts.
    void checkRpcHeaders(Context &ctx, const QByteArray &contentType);
    const TokenInfo &requireToken(const std::string &token, const QString &where,
                                  bool allowExpired = false);
    BrowserSession &sessionOf(const TokenInfo &info);
    void checkAuthMessage(const authentication::AuthMessage &auth, const QString &network,
                          const QString &where);
    void checkMessagingHost(Context &ctx, const BrowserSession &session);

    // Endpoints.
    void registerPhoneRelay(Context &ctx);
    void refreshPhoneRelay(Context &ctx);
    void getWebEncryptionKey(Context &ctx);
    void revokeRelayPairing(Context &ctx);
    void signInGaia(Context &ctx);
    void registerRefresh(Context &ctx);
    void receiveMessages(Context &ctx);
    void sendMessage(Context &ctx);
    void ackMessages(Context &ctx);
    void uploadStart(Context &ctx);
    void uploadFinalize(Context &ctx);
    void download(Context &ctx);
    void webConfig(Context &ctx);
    void page(Context &ctx);

    // Used by the phone.
    void deliver(int browserId, const rpc::IncomingRPCMessage &message);

    FakeServiceOptions m_options;
    FaultPlan m_faults;
    SessionRegistry m_sessions;
    RequestLog m_log;
    std::unique_ptr<test::LoopbackHttpServer> m_serviceHost;
    std::unique_ptr<test::LoopbackHttpServer> m_googleHost;
    std::unique_ptr<test::LoopbackHttpServer> m_webHost;
    LongPollHub *m_hub = nullptr;
    std::unique_ptr<SimulatedPhone> m_phone;
    QList<std::pair<Host, QPointer<test::HttpExchange>>> m_hung;
    std::map<QByteArray, QByteArray> m_setCookies;
    config::Config m_webConfig;
    QByteArray m_webConfigType = "application/x-protobuf";
    QStringList m_servedDeviceIds;
    struct Page
    {
        QByteArray body;
        int status;
        QByteArray contentType;
    };
    std::map<QByteArray, Page> m_pages;
    struct Upload
    {
        int browserId;
        qint64 declaredLength;
        QString mimeType;
        bool finished = false;
    };
    std::map<QString, Upload> m_uploads;
    std::map<QString, StoredMedia> m_media;
    int m_nextMedia = 1;
    QNetworkAccessManager *m_pushNetwork = nullptr;
    QList<int> m_webPushAnswers;
};

} // namespace palomet::fakes
