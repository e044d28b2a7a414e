#pragma once

#include "Pulses.h"
#include "SessionHandler.h"
#include "UpdateDedupRing.h"
#include "async/Cancellation.h"
#include "async/Clock.h"
#include "async/Completion.h"

#include "authentication.pb.h"
#include "events.pb.h"
#include "rpc.pb.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace palomet {

class AuthData;
class GMByteStream;
class GMEvent;
class GMEventHandler;
class GMHTTPClient;

// The realtime channel of one paired session: keeps the ReceiveMessages long poll open, cuts its
// stream into payloads, decrypts, de-duplicates and reports updates, hands answers to the RPC
// session, checks with pings that the phone still answers, and refreshes the session token
// before each poll.
//
// Hold it through std::shared_ptr. Its poll loop, pinger and timers reach it only weakly: they
// end when it is disconnected or destroyed, and destroying it fails every first-connect waiter.
class LongPollConnection : public std::enable_shared_from_this<LongPollConnection>
{
public:
    class LongPollConnectionError : public std::runtime_error
    {
    public:
        enum class Kind { firstConnectTimeout };
        static LongPollConnectionError firstConnectTimeout();
        Kind kind() const noexcept { return m_kind; }
        bool operator==(const LongPollConnectionError &other) const
        {
            return m_kind == other.m_kind;
        }

    private:
        explicit LongPollConnectionError(Kind kind);
        Kind m_kind;
    };

    enum class PingTrigger { normal, shortCircuit };

    // How one wait for a ping's answer ended.
    struct PingWaitResult
    {
        enum class Kind { failed, responded, timedOut, shortCircuit, reset, cancelled };
        Kind kind = Kind::cancelled;
        std::exception_ptr error; // failed only
    };

    using FirstConnectCallback = std::function<QCoro::Task<>()>;
    using PairCallback = std::function<QCoro::Task<>(authentication::PairedData)>;

    static constexpr double kRequestTimeoutSeconds = 1800;
    static constexpr double kNoDataAfterUpdateSeconds = 10500;
    // Re-sent pings of one cycle that may wait for an answer at once; the oldest is withdrawn
    // when another is sent, so a phone that stays silent for days costs a bounded number of
    // waiters.
    static constexpr std::size_t kMaxOutstandingRepings = 4;

    static std::shared_ptr<LongPollConnection>
    create(std::shared_ptr<AuthData> authData, std::shared_ptr<GMHTTPClient> httpClient,
           std::shared_ptr<SessionHandler> sessionHandler,
           std::weak_ptr<GMEventHandler> eventHandler = {}, PairCallback onPaired = {},
           std::shared_ptr<Clock> clock = Clock::system());
    ~LongPollConnection();
    LongPollConnection(const LongPollConnection &) = delete;
    LongPollConnection &operator=(const LongPollConnection &) = delete;

    void setEventHandler(std::weak_ptr<GMEventHandler> handler)
    {
        m_eventHandler = std::move(handler);
    }
    void setOnPaired(PairCallback callback) { m_onPaired = std::move(callback); }

    bool isConnected() const { return m_isConnected; }
    // Starts the poll loop and the pinger; does nothing at all while connected.
    void connect(FirstConnectCallback onFirstConnect = {});
    // Stops both loops (a stream being read is cut at once) and fails first-connect waiters with
    // CancelledError.
    void disconnect();
    // Returns once a poll has succeeded since the last connect. Throws firstConnectTimeout after
    // `timeoutSeconds` (0 or less: no limit), CancelledError after disconnect or destruction,
    // or when `token` is cancelled (the connection goes on).
    QCoro::Task<> waitForFirstConnect(double timeoutSeconds, CancellationToken token = {});
    // Moves the no-data deadline to now + `seconds` unless it already lies later.
    void setNextDataReceiveCheck(double seconds);
    bool isLoggedIn() const;

    // State the client facade reads.
    const QString &listenRequestID() const { return m_listenRequestID; }
    std::int64_t skipCount() const { return m_skipCount; }
    std::int64_t totalPayloadCount() const { return m_totalPayloadCount; }
    // Elements dropped unhandled: damaged, over the size limit, or not a payload.
    std::int64_t droppedElementCount() const { return m_droppedElementCount; }
    bool receivedDataPayload() const { return m_receivedDataPayload; }
    bool didOpenStreamOnce() const { return m_didOpenStreamOnce; }
    const std::shared_ptr<UnbufferedPulse> &pingShortCircuit() const { return m_pingShortCircuit; }
    const std::shared_ptr<BufferedPulse> &pingPulse() const { return m_pingPulse; }
    const UpdateDedupRing &recentUpdates() const { return m_recentUpdates; }
    Clock::TimePoint nextDataReceiveCheck() const { return m_nextDataReceiveCheck; }
    std::size_t firstConnectWaiterCount() const { return m_firstConnectWaiters.size(); }
    std::int64_t pingFails() const { return m_pingFails; }
    Clock::TimePoint lastPingTime() const { return m_lastPingTime; }
    bool notRespondingSent() const { return m_notRespondingSent; }

    // Steps of the receive path, callable on their own (the tests drive them directly). Each
    // throws what decoding, decryption or delivery throws; the stream reader drops the payload.
    QCoro::Task<> handlePayload(rpc::LongPollingPayload payload);
    QCoro::Task<> handleDataEvent(rpc::IncomingRPCMessage incoming);
    QCoro::Task<> handlePairEvent(rpc::IncomingRPCMessage incoming);
    // An update's bytes hashed and decoded ahead of its dispatch, or why they did not decode.
    struct PreparedUpdate
    {
        QByteArray hash;
        events::UpdateEvents update;
        std::exception_ptr error;
    };
    // Touches nothing but its argument: large updates are prepared on a worker thread.
    static PreparedUpdate prepareUpdate(const QByteArray &decrypted);
    // Without `prepared`, the update is hashed and decoded here.
    QCoro::Task<> dispatchUpdates(SessionHandler::IncomingDataEvent event, bool isOld,
                                  std::optional<PreparedUpdate> prepared = std::nullopt);
    bool deduplicate(const std::string &id, const QByteArray &hash)
    {
        return m_recentUpdates.deduplicate(id, hash);
    }
    QCoro::Task<> handleNoDataReceived();
    // The long poll's own token refresh, run before every poll.
    QCoro::Task<> refreshTokenIfNeeded(CancellationToken token = {});

private:
    LongPollConnection(std::shared_ptr<AuthData> authData, std::shared_ptr<GMHTTPClient> httpClient,
                       std::shared_ptr<SessionHandler> sessionHandler,
                       std::weak_ptr<GMEventHandler> eventHandler, PairCallback onPaired,
                       std::shared_ptr<Clock> clock);

    // Delivers an event when a handler is still held; drops it otherwise.
    QCoro::Task<> report(GMEvent event);
    void signalFirstConnect();
    void failFirstConnectWaiters(std::exception_ptr error);
    void timeOutFirstConnectWaiter(std::uint64_t id);
    void failFirstConnectWaiter(std::uint64_t id, std::exception_ptr error);
    bool isCurrent(const CancellationToken &token) const;

    // Receive loop (LongPollReceive.cpp).
    static QCoro::Task<> pollLoop(std::weak_ptr<LongPollConnection> weak, CancellationToken token);
    // Returns whether any element arrived before the stream ended (or was stopped).
    static QCoro::Task<bool> readStream(std::weak_ptr<LongPollConnection> weak,
                                        std::unique_ptr<GMByteStream> stream, int statusCode,
                                        CancellationToken token);
    // Logs a dropped element (never its content) and acknowledges it when it named itself.
    static void dropElement(const std::weak_ptr<LongPollConnection> &weak, const char *reason,
                            std::int64_t size, const std::optional<std::string> &responseID,
                            const std::string &error = {});
    static QCoro::Task<> firstConnectTimer(std::weak_ptr<LongPollConnection> weak,
                                           std::shared_ptr<Clock> clock, double timeoutSeconds,
                                           std::uint64_t id, CancellationToken token);

    // Pinger (LongPollPinger.cpp).
    struct PingCycle;
    static QCoro::Task<> runPinger(std::weak_ptr<LongPollConnection> weak, CancellationToken token);
    QCoro::Task<> sendPing(std::shared_ptr<PingCycle> cycle, Clock::Duration timeLimit);
    void startPing(const std::shared_ptr<PingCycle> &cycle, bool isReping);
    static QCoro::Task<> awaitPingResult(std::weak_ptr<LongPollConnection> weak,
                                         std::int64_t attempt, std::shared_ptr<PingCycle> cycle,
                                         std::size_t pingIndex, Clock::Duration timeLimit);
    QCoro::Task<> handlePingResponse(std::shared_ptr<PingCycle> cycle);
    void startNoDataReaction();
    // Counts pings; wraps instead of overflowing. Nothing reads the number beyond its own count.
    void advancePingID()
    {
        m_pingIDCounter =
            static_cast<std::int64_t>(static_cast<std::uint64_t>(m_pingIDCounter) + 1);
    }

    std::shared_ptr<AuthData> m_authData;
    std::shared_ptr<GMHTTPClient> m_httpClient;
    std::shared_ptr<SessionHandler> m_sessionHandler;
    std::weak_ptr<GMEventHandler> m_eventHandler;
    std::shared_ptr<Clock> m_clock;

    bool m_isConnected = false;
    // Cancelled by disconnect and destruction; every loop, wait and timer of a connection
    // listens to the token of the connect that started it.
    CancellationToken m_connectionToken;
    QString m_listenRequestID;
    std::int64_t m_skipCount = 0;
    std::int64_t m_totalPayloadCount = 0;
    std::int64_t m_droppedElementCount = 0;
    bool m_receivedDataPayload = false;
    FirstConnectCallback m_onFirstConnect;
    bool m_didCallOnFirstConnect = false;
    PairCallback m_onPaired;
    bool m_didOpenStreamOnce = false;
    struct FirstConnectWaiter
    {
        Completer<void> completer;
        CancellationToken timer;
    };
    std::uint64_t m_nextWaiterId = 0;
    std::map<std::uint64_t, FirstConnectWaiter> m_firstConnectWaiters;

    std::shared_ptr<BufferedPulse> m_pingPulse;
    std::shared_ptr<UnbufferedPulse> m_pingShortCircuit;
    bool m_firstPingDone = false;
    std::optional<Clock::TimePoint> m_oldestPingTime;
    Clock::TimePoint m_lastPingTime = Clock::distantPast();
    std::int64_t m_pingFails = 0;
    bool m_notRespondingSent = false;
    Clock::TimePoint m_nextDataReceiveCheck = Clock::distantPast();
    UpdateDedupRing m_recentUpdates;
    std::int64_t m_pingIDCounter = 0;
};

} // namespace palomet
