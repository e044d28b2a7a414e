// The connection lifecycle: the first connect, a failed start-up connect, resuming when the
// application comes to the front, the reconnect loop and the teardown of an expired session.
#include "PMAppModel.h"

#include "ErrorKinds.h"
#include "ReconnectPolicy.h"

#include "async/Sleep.h"
#include "async/Spawn.h"
#include "services/AppLog.h"
#include "services/RegisteredPreferences.h"

namespace palomet {

QCoro::Task<void> PMAppModel::connect()
{
    const std::shared_ptr<PMClientProtocol> client = m_client;
    if (!client)
        co_return;
    setConnectionStatusText(QStringLiteral("Connecting..."));
    QPointer<PMAppModel> alive(this);
    std::exception_ptr failure;
    m_connection = Connection::underWay;
    try {
        co_await client->connect(m_clientCancel);
    } catch (...) {
        failure = std::current_exception();
    }
    // A logout, an invalidation or a pairing during the wait ended this session: neither its
    // success nor its failure is the model's any more.
    if (!alive || m_client != client)
        co_return;
    m_connection = Connection::settled;
    if (failure)
        std::rethrow_exception(failure);
    setConnectionStatusText(QStringLiteral("Connected"));
    m_reconnectAttempts = 0;
    co_await followUpRefreshConversations();
    if (!alive || m_client != client)
        co_return;
    followUpRefreshContactNames();
    followUpSchedulePushRegistration(PushRegistrationTrigger::startup());
    scheduleBackgroundSync();
    // Texts that an earlier run (or the session before a new pairing) left waiting go out now,
    // not at some later reconnect that a steady connection may never need. Not awaited: the
    // start-up is done, and a text the phone leaves unanswered would hold it for a minute.
    if (m_outbox.hasQueue()) {
        detach(followUpRetryPendingMessages(RetryScope::waitingForNetwork),
               "retry pending messages");
    }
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
    if (phase != ScenePhase::active)
        co_return;
    if (m_environment.contacts->authorizationStatus() ==
            ContactsProvider::AuthorizationStatus::authorized &&
        !conversations().empty()) {
        followUpRefreshContactNames();
    }
    // Over a connect under way (the start-up connect, an attempt of the reconnect loop), a
    // resume would start a second long poll and fetch the list twice.
    if (m_screen == Screen::Ready && m_client && m_connection == Connection::settled &&
        !m_client->isConnected())
        scheduleReconnect(QStringLiteral("Resuming connection..."), true, 0.7);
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
        // Without a paired session there is nothing to reconnect: a pairing client's long poll
        // keeps itself going, and a reconnect would stop it.
        const auto client = model->m_client;
        if (!client || !client->isLoggedIn())
            co_return;

        // Either token ends the wait: this loop's (a newer scheduling, a logout) or the client's.
        CancellationToken cancel = token.child();
        auto forwarding = model->m_clientCancel.onCancel([cancel]() mutable { cancel.cancel(); });
        std::exception_ptr failure;
        model->m_connection = Connection::underWay;
        try {
            co_await client->reconnect(cancel);
        } catch (...) {
            failure = std::current_exception();
        }
        forwarding.reset();
        if (model && model->m_client == client)
            model->m_connection = Connection::settled;
        // Whoever cancelled the loop owns the state now (a logout has just cleared it).
        if (!model || token.isCancelled() || model->m_client != client)
            co_return;
        if (!failure) {
            model->setConnectionStatusText(QStringLiteral("Connected"));
            model->setErrorMessage(std::nullopt);
            model->m_reconnectAttempts = 0;
            co_await model->followUpRefreshConversations();
            if (!model || model->m_client != client)
                co_return;
            co_await model->followUpRetryPendingMessages();
            if (!model || model->m_client != client)
                co_return;
            co_await model->followUpRegisterPush();
            if (!model || model->m_client != client)
                co_return;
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
    }
}

QCoro::Task<bool> PMAppModel::failureEndsOperation(std::shared_ptr<PMClientProtocol> client,
                                                   std::exception_ptr failure,
                                                   QString expiredReason)
{
    if (m_client != client)
        co_return true;
    if (!isSessionExpiredError(failure))
        co_return false;
    co_await invalidateSession(std::move(expiredReason));
    co_return true;
}

QCoro::Task<void> PMAppModel::invalidateSession(QString reason)
{
    logError(LogCategory::app, QStringLiteral("Session invalidation reason=") + reason);
    ++m_sessionEnds;
    m_tasks.reconnect.cancel();
    m_reconnectAttempts = 0;
    m_tasks.cancelAllButReconnect();

    QPointer<PMAppModel> alive(this);
    // After every wait the session being ended must still be the model's: an invalidation that
    // overlapped this one (both waited on the same disconnect) has done the work meanwhile, and
    // the user may have started a new pairing, whose client and screen are not this one's to end.
    if (const auto client = m_client) {
        // From here on the expired session's events count for nothing.
        m_clientGeneration = 0;
        try {
            co_await client->disconnect();
        } catch (const std::exception &) {
            // A disconnect only stops what runs; there is nothing to do about its failure.
        }
        if (!alive || m_client != client)
            co_return;
    }
    setClient(nullptr, 0);
    // The notification extension would go on using the expired session. Removed before any
    // wait: the copy is the session of now, and a pairing that ends during the wait below has
    // written its own.
    try {
        removeAuthDataFromAppGroup();
    } catch (const std::exception &error) {
        logError(LogCategory::app,
                 QStringLiteral("Failed to delete the App Group copy of auth during "
                                "invalidation: ") +
                     QString::fromUtf8(error.what()));
    }
    // Waits for a save still under way, which would otherwise put the file back.
    try {
        co_await m_store.remove();
    } catch (const std::exception &error) {
        if (alive)
            logError(LogCategory::app,
                     QStringLiteral("Failed to delete auth store during invalidation: ") +
                         QString::fromUtf8(error.what()));
    }
    if (!alive)
        co_return;
    co_await m_cache->clear();
    if (!alive || m_client)
        co_return;
    // The previews (and the pictures the view was given) belong to the ended session too.
    m_linkPreviews->reset();
    m_environment.defaults->remove(QLatin1String(PreferenceKeys::lastSelectedConversationID));

    setPairingQRCodeURL(std::nullopt);
    setPairingStatusText(QString());
    setGaiaPairingEmoji(std::nullopt);
    setIsGaiaPairing(false);
    setTypingIndicatorText(std::nullopt);
    followUpEndOutgoingTyping();
    setMessages({});
    m_messagesCursor.reset();
    setHasOlderMessages(false);
    setConversations({});
    setSelectedConversationID(std::nullopt);
    setPhoneSettings(std::nullopt);
    setConnectionStatusText(QString());
    setScreen(Screen::NeedsPairing);
    setErrorMessage(reason);
    Q_EMIT sessionInvalidated(reason);
}

} // namespace palomet
