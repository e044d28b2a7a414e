// The push configuration's change sequence and push registration with the service: scheduling
// with its reasons and delays, the skips, the registration itself and its status line.
#include "PMAppModel.h"

#include "ErrorKinds.h"

#include "async/Sleep.h"
#include "services/AppLog.h"
#include "services/RegisteredPreferences.h"

namespace palomet {

// Applies edits to the push configuration and keeps the service's registration in step with it. An
// edit that changes something is published, saved and then scheduled as a registration, which
// waits out its delay, skips a configuration already registered and otherwise sends the keys
// through the current client. One registration runs at a time; a request made meanwhile is held in
// a slot and started at its end. Success is recorded in the configuration itself as a fingerprint
// and a time, and the outcome goes to a status line that is also kept in the preferences.
void PMAppModel::changePushConfiguration(const std::function<void(PMPushConfiguration &)> &edit)
{
    std::optional<PMPushConfiguration> changed =
        changedPushConfiguration(m_pushConfiguration, edit);
    // An empty result ends the change here: no signal, no save and no new registration.
    if (!changed)
        return;
    m_pushConfiguration = std::move(*changed);
    Q_EMIT pushConfigurationChanged();
    m_pushConfiguration.save(*m_environment.defaults);
    schedulePushRegistration(PushRegistrationTrigger::configChanged());
    scheduleBackgroundSync();
}

void PMAppModel::setWebPushEnabled(bool enabled)
{
    changePushConfiguration([enabled](PMPushConfiguration &c) { c.enabled = enabled; });
}

void PMAppModel::setBackgroundSyncEnabled(bool enabled)
{
    changePushConfiguration(
        [enabled](PMPushConfiguration &c) { c.backgroundSyncEnabled = enabled; });
}

void PMAppModel::setBackgroundSyncIntervalMinutes(qint64 minutes)
{
    changePushConfiguration(
        [minutes](PMPushConfiguration &c) { c.backgroundSyncIntervalMinutes = minutes; });
}

void PMAppModel::schedulePushRegistration(const PushRegistrationTrigger &trigger)
{
    schedulePushRegistration(trigger.reason, trigger.delaySeconds);
}

void PMAppModel::schedulePushRegistration(const QString &reason, double delaySeconds)
{
    // A request during a registration runs once that one has ended: the registration under way
    // may have read the configuration before this request's change (a new endpoint, say), and
    // no later trigger may come for a long time. Several such requests run as one, the last.
    if (m_isPushRegistrationInProgress) {
        m_pushRegistrationAfterCurrent = PushRegistrationTrigger{reason, delaySeconds};
        return;
    }
    QPointer<PMAppModel> model(this);
    m_tasks.pushRegistration.start(
        [model, reason, delaySeconds](CancellationToken token) {
            return runScheduledPushRegistration(model, reason, delaySeconds, std::move(token));
        },
        "push registration");
}

// Takes its arguments by value, so they live in the coroutine's frame and not in the lambda that
// started it. The model is held weakly and tested again after each wait, since it may be destroyed
// during one.
QCoro::Task<void> PMAppModel::runScheduledPushRegistration(QPointer<PMAppModel> model,
                                                           QString reason, double delaySeconds,
                                                           CancellationToken token)
{
    if (!model)
        co_return;
    if (delaySeconds > 0) {
        // An interrupted wait is no error: what follows decides whether to go on.
        co_await sleepFor(model->m_environment.clock, seconds(delaySeconds), token);
    }
    if (!model || token.isCancelled())
        co_return;
    // Raised only after the delay: a request made during the wait still goes to the task's start,
    // and only one made from here on is held in the slot.
    model->m_isPushRegistrationInProgress = true;
    model->m_pushRegistrationAfterCurrent.reset();
    co_await model->registerPush(reason);
    if (!model)
        co_return;
    // Must be lowered before the held request is scheduled below; otherwise that call would put it
    // straight back into the slot and nothing would start it.
    model->m_isPushRegistrationInProgress = false;
    const std::optional<PushRegistrationTrigger> next =
        std::exchange(model->m_pushRegistrationAfterCurrent, std::nullopt);
    // Cancelled (a new pairing, a logout): what was asked meanwhile belongs to the old session.
    if (next && !token.isCancelled())
        model->schedulePushRegistration(*next);
}

// A missing client or a disabled or incomplete configuration ends this silently, with the status
// line left as it was. A configuration that fails validation takes the same path as a failed
// request, without anything being sent.
QCoro::Task<void> PMAppModel::registerPush(QString reason)
{
    const std::shared_ptr<PMClientProtocol> client = m_client;
    if (!client || !m_pushConfiguration.enabled || !m_pushConfiguration.isComplete())
        co_return;

    // Carried out of the handlers because C++ allows no co_await inside a catch block, and the
    // failure handling below needs one.
    std::exception_ptr failure;
    PushKeys keys;
    QString fingerprint;
    try {
        keys = m_pushConfiguration.validated();
        fingerprint = m_pushConfiguration.fingerprint();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (m_pushConfiguration.lastRegisteredFingerprint == fingerprint)
            co_return;
        QPointer<PMAppModel> alive(this);
        try {
            co_await client->registerPush(keys);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!alive)
            co_return;
        if (!failure) {
            const QDateTime now = m_environment.clock->wallNow();
            // Records the fingerprint taken before the wait, not a fresh one. If A was sent and an
            // edit made it B meanwhile, A is stored, so the held request finds B different and
            // registers again.
            m_pushConfiguration.lastRegisteredFingerprint = fingerprint;
            m_pushConfiguration.lastRegisteredAt = now;
            Q_EMIT pushConfigurationChanged();
            // Saved directly, because changePushConfiguration would schedule another registration.
            m_pushConfiguration.save(*m_environment.defaults);
            setPushRegistrationStatus(pushRegisteredStatusText(now));
            co_return;
        }
    }

    // True means the failure was dealt with there, so no failed status is shown or logged here.
    if (co_await failureEndsOperation(
            client, failure,
            QStringLiteral("Session expired while registering push. Pair your phone again.")))
        co_return;
    setPushRegistrationStatus(pushRegistrationFailedStatusText(describeError(failure)));
    logError(LogCategory::network, pushRegistrationFailedLogText(reason, failure));
    logError(LogCategory::network, pushConfigAtFailureLogText(m_pushConfiguration));
}

// Clears what registerPush compares against, so its next run sends the keys even for an unchanged
// configuration. It schedules no registration itself.
void PMAppModel::forgetPushRegistration()
{
    if (!m_pushConfiguration.lastRegisteredFingerprint && !m_pushConfiguration.lastRegisteredAt)
        return;
    m_pushConfiguration.lastRegisteredFingerprint.reset();
    m_pushConfiguration.lastRegisteredAt.reset();
    Q_EMIT pushConfigurationChanged();
    m_pushConfiguration.save(*m_environment.defaults);
}

void PMAppModel::setPushRegistrationStatus(const QString &text)
{
    setPushRegistrationStatusText(text);
    m_environment.defaults->setValue(QLatin1String(PreferenceKeys::pushRegistrationStatus), text);
}

// An empty unavailability text counts as available; without a notifications service the answer is
// false.
bool PMAppModel::isPushAvailable() const
{
    return m_environment.remoteNotifications &&
           m_environment.remoteNotifications->pushUnavailableText().isEmpty();
}

// The link's functions hold the model weakly and may outlive it: the configuration then reads as a
// default one, and changes and status texts are dropped.
PushConfigurationLink PMAppModel::pushConfigurationLink()
{
    QPointer<PMAppModel> model(this);
    PushConfigurationLink link;
    link.isAlive = [model] { return !model.isNull(); };
    link.configuration = [model] {
        return model ? model->pushConfiguration() : PMPushConfiguration{};
    };
    link.change = [model](const PushConfigurationLink::Edit &edit) {
        if (model)
            model->changePushConfiguration(edit);
    };
    link.setStatus = [model](const QString &text) {
        if (model)
            model->setPushRegistrationStatus(text);
    };
    return link;
}

bool PMAppModel::webPushDeliversNotifications() const
{
    return palomet::isWebPushDeliveryActive(
        m_pushConfiguration, m_environment.remoteNotifications->isPushDeliverySupported());
}

} // namespace palomet
