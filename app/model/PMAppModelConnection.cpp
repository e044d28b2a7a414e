// The connection lifecycle: the first connect, a failed start-up connect, resuming when the
// application comes to the front, the reconnect loop and the teardown of an expired session.
#include "PMAppModel.h"

#include "ErrorKinds.h"
#include "ReconnectPolicy.h"

#include "async/Sleep.h"
#include "services/AppLog.h"
#include "services/RegisteredPreferences.h"

namespace palomet {

QCoro::Task<void> PMAppModel::connect()
{
    if (!m_client)
        co_return;
    setConnectionStatusText(QStringLiteral("Connecting..."));
    QPointer<PMAppModel> alive(this);
    const auto client = m_client;
    co_await client->connect();
    if (!alive)
        co_return;
    setConnectionStatusText(QStringLiteral("Connected"));
    m_reconnectAttempts = 0;
    scheduleBackgroundSync();
}

QCoro::Task<void> PMAppModel::handleStartupConnectFailure(std::exception_ptr error)
{
    if (isSessionExpiredError(error)) {
        co_await invalidateSession(QStringLiteral("Session expired. Pair your phone again."));
        co_return;
    }
    setConnectionStatusText(QStringLiteral("Reconnecting..."));
    logError(LogCategory::app, QStringLiteral("Failed to connect: ") + describeError(error));
    scheduleReconnect(QStringLiteral("Reconnecting..."), true, 1.0);
    scheduleBackgroundSync();
}

QCoro::Task<void> PMAppModel::handleScenePhase(ScenePhase phase)
{
    scheduleBackgroundSync();
    if (phase == ScenePhase::active && m_screen == Screen::Ready && m_client &&
        !m_client->isConnected()) {
        scheduleReconnect(QStringLiteral("Resuming connection..."), true, 0.7);
    }
    co_return;
}

void PMAppModel::scheduleReconnect(const QString &statusText, bool resetAttempts, double baseDelay)
{
    QPointer<PMAppModel> model(this);
    m_tasks.reconnect.start(
        [model, statusText, resetAttempts, baseDelay](CancellationToken token) {
            return runReconnectLoop(model, statusText, resetAttempts, baseDelay, std::move(token));
        },
        "reconnect");
}

QCoro::Task<void> PMAppModel::runReconnectLoop(QPointer<PMAppModel> model, QString statusText,
                                               bool resetAttempts, double baseDelay,
                                               CancellationToken token)
{
    if (!model)
        co_return;
    const std::shared_ptr<Clock> clock = model->m_environment.clock;
    if (resetAttempts)
        model->m_reconnectAttempts = 0;
    for (;;) {
        if (token.isCancelled())
            co_return;
        const int attempt = ++model->m_reconnectAttempts;
        const double delay = reconnectDelay(attempt, baseDelay);
        model->setConnectionStatusText(statusText);
        logError(LogCategory::app,
                 QStringLiteral("Reconnect scheduled attempt=%1 delay=%2s reason=%3")
                     .arg(attempt)
                     .arg(delay, 0, 'f', 2)
                     .arg(statusText));
        if (!co_await sleepFor(clock, seconds(delay), token) || !model)
            co_return;
        const auto client = model->m_client;
        if (!client)
            co_return;

        std::exception_ptr failure;
        try {
            co_await client->reconnect();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!model)
            co_return;
        if (!failure) {
            model->setConnectionStatusText(QStringLiteral("Connected"));
            model->setErrorMessage(std::nullopt);
            model->m_reconnectAttempts = 0;
            model->scheduleBackgroundSync();
            co_return;
        }
        if (isSessionExpiredError(failure)) {
            co_await model->invalidateSession(
                QStringLiteral("Session expired while reconnecting. Pair your phone again."));
            co_return;
        }
        model->setConnectionStatusText(QStringLiteral("Reconnecting..."));
        logError(LogCategory::app, QStringLiteral("Reconnect failed attempt=%1: %2")
                                       .arg(attempt)
                                       .arg(describeError(failure)));
        if (token.isCancelled())
            co_return;
    }
}

QCoro::Task<void> PMAppModel::invalidateSession(QString reason)
{
    logError(LogCategory::app, QStringLiteral("Session invalidation reason=") + reason);
    m_tasks.reconnect.cancel();
    m_reconnectAttempts = 0;
    m_tasks.cancelAllButReconnect();

    QPointer<PMAppModel> alive(this);
    if (const auto client = m_client) {
        try {
            co_await client->disconnect();
        } catch (const std::exception &) {
            // A disconnect only stops what runs; there is nothing to do about its failure.
        }
        if (!alive)
            co_return;
    }
    setClient(nullptr, 0);
    try {
        m_store.remove();
    } catch (const std::exception &error) {
        logError(LogCategory::app,
                 QStringLiteral("Failed to delete auth store during invalidation: ") +
                     QString::fromUtf8(error.what()));
    }
    co_await m_cache->clear();
    if (!alive)
        co_return;
    m_environment.defaults->remove(QLatin1String(PreferenceKeys::lastSelectedConversationID));

    setPairingQRCodeURL(std::nullopt);
    setPairingStatusText(QString());
    setGaiaPairingEmoji(std::nullopt);
    setIsGaiaPairing(false);
    setTypingIndicatorText(std::nullopt);
    setMessages({});
    m_messagesCursor.reset();
    setHasOlderMessages(false);
    setConversations({});
    setSelectedConversationID(std::nullopt);
    setPhoneSettings(std::nullopt);
    setConnectionStatusText(QString());
    setScreen(Screen::NeedsPairing);
    setErrorMessage(reason);
}

} // namespace palomet
