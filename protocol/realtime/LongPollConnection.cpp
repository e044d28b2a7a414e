/*
 * Sets up and tears down a long-poll connection and keeps the callers that wait for its first
 * successful poll. Connecting resets the per-connection state and starts two detached loops, which
 * hold the object weakly and stop through a shared cancellation token. Waiters sit in a map under
 * their own ids, and success, timeout, cancellation or disconnection completes a waiter by first
 * taking it out of that map, so each is completed once.
 */
#include "LongPollConnection.h"

#include "RealtimeLog.h"
#include "async/Sleep.h"
#include "async/Spawn.h"

#include "transport/AuthData.h"
#include "transport/GMEvent.h"
#include "transport/GMEventHandler.h"

#include <QUuid>

namespace palomet {

namespace {
QString newLowerCaseUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}
} // namespace

LongPollConnection::LongPollConnectionError::LongPollConnectionError(Kind kind)
    : std::runtime_error("Timed out waiting for long poll to connect"), m_kind(kind)
{}

LongPollConnection::LongPollConnectionError
LongPollConnection::LongPollConnectionError::firstConnectTimeout()
{
    return LongPollConnectionError(Kind::firstConnectTimeout);
}

std::shared_ptr<LongPollConnection> LongPollConnection::create(
    std::shared_ptr<AuthData> authData, std::shared_ptr<GMHTTPClient> httpClient,
    std::shared_ptr<SessionHandler> sessionHandler, std::weak_ptr<GMEventHandler> eventHandler,
    PairCallback onPaired, std::shared_ptr<Clock> clock)
{
    // The constructor is private, so std::make_shared could not call it. The object must be owned
    // by a shared_ptr because connect() and the waiters rely on weak_from_this().
    return std::shared_ptr<LongPollConnection>(new LongPollConnection(
        std::move(authData), std::move(httpClient), std::move(sessionHandler),
        std::move(eventHandler), std::move(onPaired), std::move(clock)));
}

LongPollConnection::LongPollConnection(std::shared_ptr<AuthData> authData,
                                       std::shared_ptr<GMHTTPClient> httpClient,
                                       std::shared_ptr<SessionHandler> sessionHandler,
                                       std::weak_ptr<GMEventHandler> eventHandler,
                                       PairCallback onPaired, std::shared_ptr<Clock> clock)
    : m_authData(std::move(authData)), m_httpClient(std::move(httpClient)),
      m_sessionHandler(std::move(sessionHandler)), m_eventHandler(std::move(eventHandler)),
      m_clock(std::move(clock)), m_listenRequestID(newLowerCaseUuid()),
      m_onPaired(std::move(onPaired)), m_pingPulse(BufferedPulse::create()),
      m_pingShortCircuit(UnbufferedPulse::create())
{}

LongPollConnection::~LongPollConnection()
{
    // Ends both loops, every ping wait and every timer; waiters still in the map are failed with
    // CancelledError by their completers.
    m_connectionToken.cancel();
    // Waiter timers sleep on tokens of their own, which cancelling the connection's token does not
    // reach.
    for (auto &[id, waiter] : m_firstConnectWaiters)
        waiter.timer.cancel();
}

bool LongPollConnection::isCurrent(const CancellationToken &token) const
{
    // Both tests are needed. After a disconnect and a new connect the flag is true again, but a
    // loop of the earlier connection still holds its cancelled token and must not count as
    // current.
    return m_isConnected && !token.isCancelled();
}

void LongPollConnection::connect(FirstConnectCallback onFirstConnect)
{
    // A second call while connected also drops its callback; the one given first stays in force.
    if (m_isConnected)
        return;
    m_isConnected = true;
    m_listenRequestID = newLowerCaseUuid();
    // The dropped-element count, the recent updates and the no-data deadline are not reset here,
    // so they carry over from one connection to the next.
    m_skipCount = 0;
    m_totalPayloadCount = 0;
    m_receivedDataPayload = false;
    m_onFirstConnect = std::move(onFirstConnect);
    m_didCallOnFirstConnect = false;
    m_didOpenStreamOnce = false;
    m_firstPingDone = false;
    m_oldestPingTime.reset();
    m_lastPingTime = Clock::distantPast();
    m_pingFails = 0;
    m_notRespondingSent = false;
    // Fresh pulses keep signals meant for an earlier connection away from the new pinger. They
    // must be in place before it starts.
    m_pingPulse = BufferedPulse::create();
    m_pingShortCircuit = UnbufferedPulse::create();

    // The previous token may already be cancelled, so a new one has to be set before the loops
    // receive it.
    m_connectionToken = CancellationToken();
    const std::weak_ptr<LongPollConnection> weak = weak_from_this();
    detach(runPinger(weak, m_connectionToken), "pinger");
    detach(pollLoop(weak, m_connectionToken), "long poll");
    qCInfo(lcRealtime) << "Long poll connecting";
}

void LongPollConnection::disconnect()
{
    // The flag and the token change before the waiters fail, so code that runs as a result already
    // finds the connection closed.
    m_isConnected = false;
    m_connectionToken.cancel();
    failFirstConnectWaiters(std::make_exception_ptr(CancelledError()));
}

QCoro::Task<> LongPollConnection::waitForFirstConnect(double timeoutSeconds,
                                                      CancellationToken token)
{
    token.throwIfCancelled();
    if (m_didOpenStreamOnce)
        co_return;
    auto [completer, completion] = makeCompletion<void>();
    const auto id = ++m_nextWaiterId;
    CancellationToken timer;
    // The waiter enters the map before its timer and cancel callback exist, so either one can find
    // it by id.
    m_firstConnectWaiters.emplace(id, FirstConnectWaiter{std::move(completer), timer});
    if (timeoutSeconds > 0)
        detach(firstConnectTimer(weak_from_this(), m_clock, timeoutSeconds, id, timer),
               "first-connect timer");
    const std::weak_ptr<LongPollConnection> weak = weak_from_this();
    // Kept in a local so that it lasts through the await. The callback holds the connection
    // weakly, because the caller's token may outlive it.
    auto registration = token.onCancel([weak, id]() {
        if (auto self = weak.lock())
            self->failFirstConnectWaiter(id, std::make_exception_ptr(CancelledError()));
    });
    // `this` is not touched after resumption: the connection may be gone by then.
    co_await completion;
}

// Static and given the clock separately, so a sleeping timer does not keep the connection alive. A
// sleep cut short by its token ends here without touching the waiter.
QCoro::Task<> LongPollConnection::firstConnectTimer(std::weak_ptr<LongPollConnection> weak,
                                                    std::shared_ptr<Clock> clock,
                                                    double timeoutSeconds, std::uint64_t id,
                                                    CancellationToken token)
{
    if (!co_await sleepFor(std::move(clock), seconds(timeoutSeconds), token))
        co_return;
    if (auto self = weak.lock())
        self->timeOutFirstConnectWaiter(id);
}

void LongPollConnection::timeOutFirstConnectWaiter(std::uint64_t id)
{
    failFirstConnectWaiter(id,
                           std::make_exception_ptr(LongPollConnectionError::firstConnectTimeout()));
}

void LongPollConnection::failFirstConnectWaiter(std::uint64_t id, std::exception_ptr error)
{
    // Taking the entry out first settles races: if the timeout and a cancellation both come, the
    // later one finds no entry and does nothing. Ids count upwards, so an old id does not hit a
    // newer waiter.
    auto node = m_firstConnectWaiters.extract(id);
    if (node.empty())
        return;
    node.mapped().timer.cancel();
    node.mapped().completer.fail(std::move(error));
}

void LongPollConnection::signalFirstConnect()
{
    // Set before the waiters resume, so a call to waitForFirstConnect made from then on returns at
    // once.
    m_didOpenStreamOnce = true;
    // The loop runs over a local map, so resumed code may add waiters or release the connection
    // without disturbing it.
    auto waiters = std::move(m_firstConnectWaiters);
    m_firstConnectWaiters.clear();
    for (auto &[id, waiter] : waiters) {
        waiter.timer.cancel();
        waiter.completer.resolve();
    }
}

void LongPollConnection::failFirstConnectWaiters(std::exception_ptr error)
{
    auto waiters = std::move(m_firstConnectWaiters);
    m_firstConnectWaiters.clear();
    for (auto &[id, waiter] : waiters) {
        waiter.timer.cancel();
        // The error is copied, not moved, because all the waiters share it.
        waiter.completer.fail(error);
    }
}

void LongPollConnection::setNextDataReceiveCheck(double secondsAhead)
{
    const auto candidate = m_clock->now() + seconds(secondsAhead);
    // The deadline only moves later. With one set for second 10500, a call at second 100 with 60
    // yields 160 and changes nothing.
    if (m_nextDataReceiveCheck < candidate)
        m_nextDataReceiveCheck = candidate;
}

// Looks only at which credentials are held, not at whether the token has expired or a poll is
// open.
bool LongPollConnection::isLoggedIn() const
{
    return m_authData->tachyonAuthToken().has_value() && m_authData->browser().has_value() &&
           m_authData->hasRequiredCookies();
}

QCoro::Task<> LongPollConnection::report(GMEvent event)
{
    // The locked pointer keeps the handler alive until it has finished with the event. What it
    // throws reaches the caller.
    auto handler = m_eventHandler.lock();
    if (!handler)
        co_return;
    co_await handler->handleEvent(std::move(event));
}

} // namespace palomet
