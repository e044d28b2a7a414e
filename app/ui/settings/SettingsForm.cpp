/*
 * Backs the settings window by forwarding reads and writes to the app model, its preferences and
 * its push registration, keeping only the last read notification permission as state of its own.
 * setAppModel() must come first: it takes the preferences from the model and connects the change
 * signals that make bindings read again. Without a model the getters return defaults or empty
 * values and the setters do nothing. Permission and registration work runs in detached coroutines,
 * which outlive the call that started them and so check that their objects still exist after a
 * wait.
 */
#include "SettingsForm.h"

#include "PMAppModel.h"

#include "Preferences.h"
#include "UnifiedPush.h"
#include "async/Spawn.h"
#include "services/PMAPNSRegistration.h"
#include "services/PMNotificationDelegate.h"
#include "services/RegisteredPreferences.h"

#include <palomet/Deployment.h>

#include <QDesktopServices>

namespace palomet::ui {

namespace {

// NotDetermined leaves the switch and shares the last return with any value outside the four
// cases.
SettingsForm::PermissionStatus toPermissionStatus(NotificationAuthorizationStatus status)
{
    switch (status) {
    case NotificationAuthorizationStatus::Authorized:
        return SettingsForm::PermissionStatus::Authorized;
    case NotificationAuthorizationStatus::Denied:
        return SettingsForm::PermissionStatus::Denied;
    case NotificationAuthorizationStatus::Unavailable:
        return SettingsForm::PermissionStatus::Unavailable;
    case NotificationAuthorizationStatus::NotDetermined:
        break;
    }
    return SettingsForm::PermissionStatus::NotDetermined;
}

} // namespace

SettingsForm::SettingsForm(QObject *parent) : QObject(parent) {}

SettingsForm::~SettingsForm() = default;

// Moves the form to another model, or to none with null. The old connections go first, then the
// new pointers are set, and the signals come last, so that a binding reading back during a signal
// already sees the new model. The permission status is left as it was until the next refresh.
void SettingsForm::setAppModel(PMAppModel *model)
{
    if (model == m_model)
        return;
    // The handles cover the model, its preferences and its registration alike. Left connected, the
    // previous model's objects would go on refreshing a form that no longer shows them.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
    m_connections.clear();
    m_model = model;
    m_defaults = model ? model->environment().defaults : nullptr;
    if (model) {
        m_connections << connect(model, &PMAppModel::pushConfigurationChanged, this,
                                 &SettingsForm::pushChanged)
                      << connect(model, &PMAppModel::pushRegistrationStatusTextChanged, this,
                                 &SettingsForm::pushChanged)
                      << connect(model, &PMAppModel::phoneSettingsChanged, this,
                                 &SettingsForm::phoneSettingsChanged);
        if (m_defaults) {
            // Another window (or the model) may change a key too; the relay registration
            // writes the device identifier while the window may be open.
            m_connections << connect(m_defaults.get(), &Preferences::valueChanged, this,
                                     [this](const QString &key) {
                                         // One signal serves all ten switches, whichever key
                                         // changed; the device identifier has its own and is
                                         // announced only for its key.
                                         Q_EMIT preferencesChanged();
                                         if (key == QLatin1String(PreferenceKeys::pushServerUserID))
                                             Q_EMIT deviceIDChanged();
                                     });
        }
        if (PMAPNSRegistration *push = registration()) {
            m_connections << connect(push, &PMAPNSRegistration::statusTextChanged, this,
                                     &SettingsForm::pushChanged)
                          << connect(push, &PMAPNSRegistration::availabilityChanged, this,
                                     &SettingsForm::pushChanged);
        }
    }
    // Sent for a null model too, so the window falls back to the defaults and empty texts.
    Q_EMIT appModelChanged();
    Q_EMIT preferencesChanged();
    Q_EMIT pushChanged();
    Q_EMIT phoneSettingsChanged();
    Q_EMIT deviceIDChanged();
}

PMNotificationDelegate *SettingsForm::delegate() const
{
    return m_model ? m_model->notificationDelegate() : nullptr;
}

PMAPNSRegistration *SettingsForm::registration() const
{
    if (!m_model)
        return nullptr;
    // The environment holds the registration by its general interface. Another implementation
    // gives null here, and the callers then show no distributors and skip the retry.
    return dynamic_cast<PMAPNSRegistration *>(m_model->environment().remoteNotifications.get());
}

// --- preferences ------------------------------------------------------------------------------

bool SettingsForm::preference(const char *key) const
{
    // Without preferences the registered defaults are what a reader would see.
    if (!m_defaults)
        return registeredDefaults().value(QLatin1String(key)).toBool();
    return m_defaults->boolValue(QLatin1String(key));
}

void SettingsForm::setPreference(const char *key, bool value)
{
    // An equal value is not written, so a switch that hands back the value it has just read sets
    // off no further change signal.
    if (!m_defaults || preference(key) == value)
        return;
    // Written at once; valueChanged then tells every binding.
    m_defaults->setValue(QLatin1String(key), value);
}

// Defines one getter and setter pair for a key of PreferenceKeys. A switch whose change must do
// more than store the value needs its own functions, as notificationsEnabled has below.
#define PALOMET_PREFERENCE(getter, setter, key)                                                    \
    bool SettingsForm::getter() const                                                              \
    {                                                                                              \
        return preference(PreferenceKeys::key);                                                    \
    }                                                                                              \
    void SettingsForm::setter(bool value)                                                          \
    {                                                                                              \
        setPreference(PreferenceKeys::key, value);                                                 \
    }

PALOMET_PREFERENCE(notificationsPreview, setNotificationsPreview, notificationsPreview)
PALOMET_PREFERENCE(notificationsWhenActive, setNotificationsWhenActive, notificationsWhenActive)
PALOMET_PREFERENCE(notificationsSound, setNotificationsSound, notificationsSound)
PALOMET_PREFERENCE(showTypingIndicators, setShowTypingIndicators, showTypingIndicators)
PALOMET_PREFERENCE(sendTypingIndicators, setSendTypingIndicators, sendTypingIndicators)
PALOMET_PREFERENCE(sendReadReceipts, setSendReadReceipts, sendReadReceipts)
PALOMET_PREFERENCE(autoLoadImagePreviews, setAutoLoadImagePreviews, autoLoadImagePreviews)
PALOMET_PREFERENCE(linkPreviewsEnabled, setLinkPreviewsEnabled, linkPreviewsEnabled)
PALOMET_PREFERENCE(autoLoadLinkPreviews, setAutoLoadLinkPreviews, autoLoadLinkPreviews)

#undef PALOMET_PREFERENCE

bool SettingsForm::notificationsEnabled() const
{
    return preference(PreferenceKeys::notificationsEnabled);
}

void SettingsForm::setNotificationsEnabled(bool value)
{
    // Read before the write: afterwards the old value is gone, and a change from off to on could
    // no longer be told from on to on.
    const bool wasOn = notificationsEnabled();
    setPreference(PreferenceKeys::notificationsEnabled, value);
    // Only a change to on asks: the desktop may refuse, and the switch then falls back.
    if (value && !wasOn && m_defaults)
        requestSystemPermission();
}

// --- notification permission ------------------------------------------------------------------

void SettingsForm::setSystemStatus(NotificationAuthorizationStatus status)
{
    const PermissionStatus converted = toPermissionStatus(status);
    // An unchanged status emits nothing, so a refresh each time the window shows does not disturb
    // the bindings.
    if (converted == m_systemStatus)
        return;
    m_systemStatus = converted;
    Q_EMIT systemNotificationStatusChanged();
}

void SettingsForm::refresh()
{
    loadSystemPermission();
}

void SettingsForm::loadSystemPermission()
{
    detach(loadSystemPermissionTask(), "settings: notification permission");
}

QCoro::Task<void> SettingsForm::loadSystemPermissionTask()
{
    // A guarded pointer, as the delegate may be destroyed while the coroutine waits; it then reads
    // as null.
    QPointer<PMNotificationDelegate> center = delegate();
    if (!center)
        co_return;
    // The form can go away with its window during the wait. The guard lives in the coroutine's own
    // frame, so it can be tested afterwards without touching this.
    QPointer<SettingsForm> alive(this);
    const NotificationAuthorizationStatus status = co_await center->authorizationStatus();
    if (alive)
        setSystemStatus(status);
}

void SettingsForm::requestSystemPermission()
{
    detach(requestSystemPermissionTask(), "settings: notification permission request");
}

// Asks, reads the status again, and then brings the stored switch in line with it. For example,
// the user turns the switch on and the value is stored as true; if the desktop reports Denied, it
// is set back to false here, and the preferences' signal moves the switch back.
QCoro::Task<void> SettingsForm::requestSystemPermissionTask()
{
    QPointer<PMNotificationDelegate> center = delegate();
    if (!center)
        co_return;
    QPointer<SettingsForm> alive(this);
    // Its answer is read again below, as the desktop reports it now.
    co_await center->requestAuthorizationIfNeeded();
    // Both are needed from here on: the delegate for the second question, the form for its answer.
    if (!center || !alive)
        co_return;
    const NotificationAuthorizationStatus status = co_await center->authorizationStatus();
    if (!alive)
        co_return;
    // The status is set before the switch may fall back, so the permission row already shows the
    // refusal when the switch moves.
    setSystemStatus(status);
    // Only a refusal turns the switch off. With no notification service running the choice
    // stands: notifications show once one runs, and the permission row says why none do now.
    if (status == NotificationAuthorizationStatus::Denied && notificationsEnabled())
        setPreference(PreferenceKeys::notificationsEnabled, false);
}

// --- push -------------------------------------------------------------------------------------

bool SettingsForm::pushEnabled() const
{
    return m_model && pushAvailable() && m_model->pushConfiguration().enabled;
}

// Passes the wish to the model, then acts only on a real change. From off to on it retries the
// registration; from on to off it tells the push service; on to on does neither, though the model
// is still called.
void SettingsForm::setPushEnabled(bool value)
{
    if (!m_model || !pushAvailable())
        return;
    const bool wasOn = pushEnabled();
    m_model->setWebPushEnabled(value);
    // pushEnabled() is asked again because the model's configuration decides, not the value
    // requested: no registration is started if push did not come on.
    if (value && !wasOn && pushEnabled())
        retryRegistration();
    // Off means no push reaches this installation: the push service lets go of it too.
    if (!value && wasOn && m_model)
        m_model->environment().remoteNotifications->pushSwitchedOff();
}

bool SettingsForm::backgroundSyncEnabled() const
{
    return m_model && m_model->pushConfiguration().backgroundSyncEnabled;
}

void SettingsForm::setBackgroundSyncEnabled(bool value)
{
    if (m_model)
        m_model->setBackgroundSyncEnabled(value);
}

int SettingsForm::backgroundSyncIntervalMinutes() const
{
    // Without a model the default interval is shown, so the field still has a usable number.
    return m_model ? int(m_model->pushConfiguration().backgroundSyncIntervalMinutes)
                   : int(PMPushConfiguration::kDefaultSyncIntervalMinutes);
}

void SettingsForm::setBackgroundSyncIntervalMinutes(int minutes)
{
    if (m_model)
        m_model->setBackgroundSyncIntervalMinutes(minutes);
}

int SettingsForm::minimumSyncIntervalMinutes() const
{
    return int(PMPushConfiguration::kMinimumSyncIntervalMinutes);
}

int SettingsForm::maximumSyncIntervalMinutes() const
{
    return int(PMPushConfiguration::kMaximumSyncIntervalMinutes);
}

SettingsForm::Status SettingsForm::pushStatus() const
{
    if (!m_model || !pushAvailable())
        return Status::Disabled;
    // The ui:: prefix is needed: inside the class the plain name finds this method, which hides
    // the free function of the same name.
    switch (ui::pushStatus(m_model->pushConfiguration(), m_model->pushRegistrationStatusText())) {
    case PushStatus::Registered:
        return Status::Registered;
    case PushStatus::Failed:
        return Status::Failed;
    case PushStatus::Registering:
        return Status::Registering;
    case PushStatus::Disabled:
        break;
    }
    return Status::Disabled;
}

QString SettingsForm::pushRegistrationStatusText() const
{
    return m_model ? m_model->pushRegistrationStatusText() : QString();
}

bool SettingsForm::showsRetryRegistration() const
{
    // pushEnabled() is true only with a model, so it must stand first: it guards the access to
    // m_model after it.
    return pushEnabled() && !m_model->pushConfiguration().lastRegisteredAt;
}

bool SettingsForm::pushAvailable() const
{
    // An empty reason is what counts as available. The tests run from left to right, so neither a
    // missing model nor a missing registration is dereferenced.
    return m_model && m_model->environment().remoteNotifications &&
           m_model->environment().remoteNotifications->pushUnavailableText().isEmpty();
}

QString SettingsForm::pushUnavailableText() const
{
    if (!m_model)
        return {};
    // Three sources in turn: a registration that cannot work gives its own reason, no registration
    // at all gives the text for such a build, and where push is available the registration's
    // status text is used.
    if (!pushAvailable()) {
        const RemoteNotificationRegistration *push =
            m_model->environment().remoteNotifications.get();
        return push ? push->pushUnavailableText()
                    : RemoteNotificationRegistration::notAvailableInThisBuildText();
    }
    const PMAPNSRegistration *push = registration();
    return push ? push->statusText() : QString();
}

QStringList SettingsForm::pushDistributors() const
{
    const PMAPNSRegistration *push = registration();
    return push ? push->pushServices() : QStringList();
}

QStringList SettingsForm::pushDistributorLabels() const
{
    // Built in the order of pushDistributors(), so that an index picked from the labels also fits
    // the list of bus names.
    QStringList labels;
    for (const QString &name : pushDistributors())
        labels << unifiedpush::distributorDisplayName(name);
    return labels;
}

QString SettingsForm::pushDistributor() const
{
    const PMAPNSRegistration *push = registration();
    return push ? push->currentPushService() : QString();
}

QString SettingsForm::pushDistributorLabel() const
{
    const QString name = pushDistributor();
    return name.isEmpty() ? QString() : unifiedpush::distributorDisplayName(name);
}

bool SettingsForm::showsPushDistributorPicker() const
{
    const PMAPNSRegistration *push = registration();
    const qsizetype count = pushDistributors().size();
    // With two or more the list always shows, with none it never does. With exactly one it shows
    // only if the registration offers a choice.
    return count >= 2 || (count == 1 && push && push->offersPushServiceChoice());
}

void SettingsForm::choosePushDistributor(const QString &name)
{
    // Picking the distributor already in use does nothing, so opening the list and choosing the
    // same row does not start a move.
    if (PMAPNSRegistration *push = registration(); push && name != push->currentPushService())
        push->choosePushService(name);
}

void SettingsForm::retryRegistration()
{
    // Nobody waits for the result here; the outcome reaches the window through the registration's
    // signals, connected in setAppModel().
    if (PMAPNSRegistration *push = registration())
        detach(push->retryRegistration(), "settings: registration retry");
}

// --- the rest ---------------------------------------------------------------------------------

QString SettingsForm::phoneSettingsFooter() const
{
    // Qualified for the same reason as in pushStatus(): the method would otherwise hide the free
    // function.
    return m_model ? ui::phoneSettingsFooter(m_model->phoneSettings()) : QString();
}

QString SettingsForm::deviceID() const
{
    // Read from the preferences on each call and not cached; the handler in setAppModel()
    // announces a new value once the key is written.
    return m_defaults ? m_defaults->stringValue(QLatin1String(PreferenceKeys::pushServerUserID))
                      : QString();
}

QString SettingsForm::versionText() const
{
    return appVersionText();
}

QUrl SettingsForm::websiteURL() const
{
    return QUrl(
        QString::fromUtf8(deployment::websiteURL.data(), qsizetype(deployment::websiteURL.size())));
}

void SettingsForm::logout()
{
    if (m_model)
        m_model->requestLogout();
}

void SettingsForm::openWebsite()
{
    const QUrl url = websiteURL();
    // Only an https address goes to the desktop. With another scheme, such as http, the call ends
    // without opening anything.
    if (url.isValid() && url.scheme() == QLatin1String("https"))
        QDesktopServices::openUrl(url);
}

} // namespace palomet::ui
