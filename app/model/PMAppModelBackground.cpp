// Background sync: the scheduler that wakes up every few minutes while a paired client exists,
// and one run, a short fetch over the long poll with one retry after an unclean exit.
#include "PMAppModel.h"

#include "ErrorKinds.h"

#include "async/Sleep.h"
#include "client/GMClientError.h"
#include "services/AppLog.h"
#include "services/BackgroundSyncRules.h"
#include "services/RegisteredPreferences.h"

namespace palomet {

namespace {

bool isUncleanExit(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const GMClientError &e) {
        return e.kind() == GMClientError::Kind::backgroundPollingExitedUncleanly;
    } catch (...) {
        return false;
    }
}

} // namespace

bool PMAppModel::hasLoggedInSession() const
{
    // A pairing's client exists before the phone paired it (and stays after a failed pairing):
    // polling it would only ever find it not logged in.
    return m_client && m_client->isLoggedIn();
}

void PMAppModel::scheduleBackgroundSync()
{
    m_tasks.backgroundSyncScheduler.cancel();
    if (!m_hasStarted || !m_pushConfiguration.backgroundSyncEnabled || !hasLoggedInSession())
        return;
    QPointer<PMAppModel> model(this);
    m_tasks.backgroundSyncScheduler.start(
        [model](CancellationToken token) { return backgroundSyncLoop(model, std::move(token)); },
        "background sync");
}

QCoro::Task<void> PMAppModel::backgroundSyncLoop(QPointer<PMAppModel> model,
                                                 CancellationToken token)
{
    if (!model)
        co_return;
    const std::shared_ptr<Clock> clock = model->m_environment.clock;
    while (!token.isCancelled()) {
        // Read afresh each time: the interval may have changed since the last run.
        const qint64 minutes = backgroundSyncWaitMinutes(model->m_pushConfiguration);
        if (!co_await sleepFor(clock, std::chrono::minutes(minutes), token))
            co_return;
        if (!model || token.isCancelled())
            co_return;
        co_await model->runBackgroundSync(backgroundSyncReason(minutes), token);
        if (!model)
            co_return;
    }
}

QCoro::Task<void> PMAppModel::runBackgroundSync(QString reason, CancellationToken token)
{
    if (m_isBackgroundSyncRunning || !m_pushConfiguration.backgroundSyncEnabled ||
        !hasLoggedInSession())
        co_return;
    setIsBackgroundSyncRunning(true);
    QPointer<PMAppModel> alive(this);
    const std::shared_ptr<PMClientProtocol> client = m_client;
    int attempt = 1;
    bool retryAllowed = true;
    for (;;) {
        std::exception_ptr failure;
        try {
            co_await client->backgroundPoll(token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!alive)
            co_return;

        if (!failure) {
            const QDateTime now = m_environment.clock->wallNow();
            setBackgroundSyncLastRunAt(now);
            m_environment.defaults->setValue(QLatin1String(PreferenceKeys::backgroundSyncLastRunAt),
                                             now);
            setBackgroundSyncStatus(backgroundSyncSucceededStatusText(now));
            setIsBackgroundSyncRunning(false);
            co_return;
        }
        if (co_await failureEndsOperation(
                client, failure,
                QStringLiteral("Session expired during background sync. Pair your phone again."))) {
            if (alive)
                setIsBackgroundSyncRunning(false);
            co_return;
        }
        if (retryAllowed && isUncleanExit(failure)) {
            const double delay = backgroundSyncRetryDelaySeconds();
            logError(LogCategory::network, backgroundSyncRetryLogText(delay));
            // A cancelled wait ends early; the retry still happens.
            co_await sleepFor(m_environment.clock, seconds(delay), token);
            if (!alive)
                co_return;
            if (m_client != client) {
                // The session went away (or was replaced) meanwhile: the run ends as a run
                // without a client does, and the old client is not polled again.
                setIsBackgroundSyncRunning(false);
                co_return;
            }
            attempt = 2;
            retryAllowed = false;
            continue;
        }
        const QString description = describeError(failure);
        setBackgroundSyncStatus(backgroundSyncFailedStatusText(description));
        logError(LogCategory::network, backgroundSyncFailedLogText(reason, attempt, description));
        setIsBackgroundSyncRunning(false);
        co_return;
    }
}

void PMAppModel::setBackgroundSyncStatus(const QString &text)
{
    setBackgroundSyncStatusText(text);
    m_environment.defaults->setValue(QLatin1String(PreferenceKeys::backgroundSyncStatus), text);
}

} // namespace palomet
