// GMClient's connection lifecycle: connect, the post-connect step, session activation,
// disconnect, the background poll and the web configuration.

#include "GMClient.h"
#include "GMClientError.h"
#include "GMClientRPC.h"

#include "async/Sleep.h"
#include "realtime/LongPollConnection.h"
#include "realtime/SessionHandler.h"
#include "transport/AuthData.h"
#include "transport/GMHTTPClient.h"

#include <QRegularExpression>
#include <QUuid>

namespace palomet {

namespace {

// The canonical 36-character form only, as the configuration document writes it.
std::optional<QUuid> parseUUID(const QString &text)
{
    static const QRegularExpression form(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

constexpr double kFirstConnectTimeout = 15;
constexpr double kNoDataCheckAfterConnect = 600;

} // namespace

QCoro::Task<config::Config> GMClient::fetchConfig(CancellationToken cancel)
{
    const std::weak_ptr<GMClient> weak = weak_from_this();
    config::Config configuration = co_await m_httpClient->fetchConfig(std::move(cancel));
    ensureAlive(weak);
    if (configuration.has_deviceinfo()) {
        const QString deviceID = QString::fromStdString(configuration.deviceinfo().deviceid());
        if (auto uuid = parseUUID(deviceID))
            m_authData->setSessionID(*uuid);
    }
    co_return configuration;
}

QCoro::Task<void> GMClient::connect(CancellationToken cancel)
{
    const std::weak_ptr<GMClient> weak = weak_from_this();
    // From here on the long poll is this connect's: a background poll under way leaves it, and
    // one started meanwhile returns at once.
    ++m_longPollOwner;
    const ConnectInProgress inProgress(weak);
    co_await refreshTokenIfNeeded(std::nullopt, cancel);
    ensureAlive(weak);

    if (m_backgroundPollConnected) {
        // A background poll's long poll has no post-connect step, data check or ticker: it is
        // stopped first (its stream is cut at once), so that the two never overlap.
        m_backgroundPollConnected = false;
        m_longPoll->disconnect();
    }
    if (isLoggedIn()) {
        m_longPoll->setNextDataReceiveCheck(kNoDataCheckAfterConnect);
        m_sessionHandler->startAckTicker();
        m_longPoll->connect([weak]() -> QCoro::Task<void> {
            // Held only while the step is started: the step itself holds the client weakly.
            QCoro::Task<void> step;
            if (auto client = weak.lock())
                step = client->postConnect();
            else
                co_return;
            co_await std::move(step);
        });
    } else {
        // A client that is only being paired: no data check, ticker or post-connect step.
        m_longPoll->connect();
    }
    // On a timeout or a cancellation the long poll keeps trying in the background; the caller
    // decides.
    co_await m_longPoll->waitForFirstConnect(kFirstConnectTimeout, std::move(cancel));
}

QCoro::Task<void> GMClient::postConnect()
{
    const std::weak_ptr<GMClient> weak = weak_from_this();
    const std::uint64_t owner = m_longPollOwner;
    // Nobody waits for this step, so a client that went away, was disconnected or connected anew
    // meanwhile simply ends it: a connection that has ended never acknowledges anything or makes
    // itself the phone's active session (with a token that may have expired by then).
    const std::shared_ptr<Clock> clock = m_clock;
    auto gone = [this, &weak, owner]() {
        return weak.expired() || m_longPollOwner != owner || !m_longPoll->isConnected();
    };

    co_await sleepFor(clock, seconds(2));
    // Give the long poll up to three seconds to report its backlog of old updates.
    for (int i = 0; i < 3; ++i) {
        if (gone() || m_longPoll->skipCount() <= 0)
            break;
        co_await sleepFor(clock, seconds(1));
    }
    if (gone())
        co_return;
    co_await m_sessionHandler->sendAcks();
    co_await sleepFor(clock, seconds(1));
    if (gone())
        co_return;

    std::exception_ptr error;
    try {
        co_await setActiveSession();
    } catch (...) {
        error = std::current_exception();
    }
    if (gone())
        co_return;
    if (error) {
        co_await report(GMEvent::listenTemporaryError(error));
        co_return;
    }
    try {
        co_await isBugleDefault();
    } catch (...) {
        // Only informative; nobody waits for the answer.
    }
}

QCoro::Task<void> GMClient::setActiveSession(CancellationToken cancel)
{
    m_sessionHandler->resetSessionID();
    GMSendMessageParams params = rpcParams(rpc::GET_UPDATES, nullptr);
    // The activation carries the new session identifier as its own request identifier and no
    // time-to-live.
    params.requestID = m_sessionHandler->sessionID();
    params.omitTTL = true;
    co_await send(std::move(params), std::move(cancel));
}

QCoro::Task<bool> GMClient::isBugleDefault(CancellationToken cancel)
{
    const auto response = co_await sendAndDecode<client::IsBugleDefaultResponse>(
        rpcParams(rpc::IS_BUGLE_DEFAULT, nullptr), std::move(cancel));
    co_return response.success();
}

QCoro::Task<void> GMClient::disconnect()
{
    m_longPoll->disconnect();
    co_await m_sessionHandler->stopAckTicker(true);
}

QCoro::Task<void> GMClient::reconnect(CancellationToken cancel)
{
    const std::weak_ptr<GMClient> weak = weak_from_this();
    co_await disconnect();
    ensureAlive(weak);
    co_await connect(std::move(cancel));
}

QCoro::Task<void> GMClient::backgroundPoll(CancellationToken cancel)
{
    // Connected or being connected: the connection receives for it.
    if (m_longPoll->isConnected() || m_connectsInProgress > 0)
        co_return;
    if (!m_authData->browser() || !m_authData->tachyonAuthToken())
        throw GMClientError::notLoggedIn();

    const std::weak_ptr<GMClient> weak = weak_from_this();
    const std::uint64_t owner = ++m_longPollOwner;
    // A connect that came meanwhile owns the long poll now: this poll ends without touching it.
    const auto supersededBy = [&]() {
        ensureAlive(weak);
        return m_longPollOwner != owner;
    };
    co_await refreshTokenIfNeeded(std::nullopt, cancel);
    if (supersededBy())
        co_return;
    m_longPoll->connect();
    m_backgroundPollConnected = true;

    std::exception_ptr firstConnectError;
    try {
        co_await m_longPoll->waitForFirstConnect(kFirstConnectTimeout, cancel);
    } catch (...) {
        firstConnectError = std::current_exception();
    }
    if (supersededBy())
        co_return;
    if (firstConnectError) {
        m_backgroundPollConnected = false;
        m_longPoll->disconnect();
        std::rethrow_exception(firstConnectError);
    }

    // At least 10 s after the first connect; each new payload extends the window, by 3 s once
    // data has arrived and by 5 s while only heartbeats and acknowledgements have.
    Clock::TimePoint deadline = m_clock->now() + seconds(10);
    std::int64_t seen = m_longPoll->totalPayloadCount();
    while (m_clock->now() < deadline && m_longPoll->isConnected()) {
        co_await sleepFor(m_clock, std::chrono::milliseconds(250), cancel);
        if (supersededBy())
            co_return;
        if (cancel.isCancelled())
            break;
        const std::int64_t count = m_longPoll->totalPayloadCount();
        if (count != seen) {
            deadline =
                m_clock->now() + (m_longPoll->receivedDataPayload() ? seconds(3) : seconds(5));
            seen = count;
        }
    }
    m_backgroundPollConnected = false;
    m_longPoll->disconnect();
    const bool receivedData = m_longPoll->receivedDataPayload();
    // What did arrive is acknowledged, also when the caller gave up on the rest.
    co_await m_sessionHandler->sendAcks();

    cancel.throwIfCancelled();
    if (!receivedData)
        throw GMClientError::backgroundPollingExitedUncleanly();
}

} // namespace palomet
