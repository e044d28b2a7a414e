/*
 * Connects the registrar's signals to coroutines that fill in the push configuration behind
 * m_link. A device token is stored in the preferences and exchanged at the relay for a user ID,
 * from which the endpoint is built; an endpoint handed out directly goes in as soon as the Web
 * Push keys are loaded. Both routes end in one change that sets the endpoint, the key texts and
 * the switch together. On the second route m_wantsEndpoint carries the user's wish and is checked
 * again after the wait. link() has to come before either route can write; without it the route
 * logs and stops.
 */
#include "PMAPNSRegistration.h"

#include "AppLog.h"
#include "PMPushConfiguration.h"
#include "PMWebPushKeys.h"
#include "PushRegistrationRules.h"
#include "RegisteredPreferences.h"

#include "Preferences.h"
#include "PushRegistrar.h"
#include "async/Spawn.h"

#include <QPointer>

namespace palomet {

namespace {

void logRegistration(const QString &text)
{
    logError(LogCategory::app, QStringLiteral("PMAPNSRegistration: ") + text);
}

} // namespace

PMAPNSRegistration::PMAPNSRegistration(std::shared_ptr<Preferences> defaults,
                                       std::shared_ptr<PMWebPushKeys> keys,
                                       std::shared_ptr<PushRegistrar> registrar,
                                       PushRelayClient relay, QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults)), m_keys(std::move(keys)),
      m_registrar(std::move(registrar)), m_relay(std::move(relay))
{
    // With `this` as receiver, Qt drops these connections when the object is destroyed, which
    // matters because the registrar is shared and may live longer.
    QObject::connect(m_registrar.get(), &PushRegistrar::registered, this,
                     &PMAPNSRegistration::didRegisterForRemoteNotifications);
    QObject::connect(m_registrar.get(), &PushRegistrar::registrationFailed, this,
                     &PMAPNSRegistration::didFailToRegisterForRemoteNotifications);
    QObject::connect(m_registrar.get(), &PushRegistrar::endpointChanged, this,
                     &PMAPNSRegistration::onEndpointChanged);
    QObject::connect(m_registrar.get(), &PushRegistrar::unregistered, this,
                     &PMAPNSRegistration::onUnregistered);
    QObject::connect(m_registrar.get(), &PushRegistrar::availabilityChanged, this,
                     &PMAPNSRegistration::availabilityChanged);
    // A service that hands out endpoints says here what became of the one in use.
    QObject::connect(m_registrar.get(), &PushRegistrar::serviceNotice, this,
                     &PMAPNSRegistration::setStatusText);
}

PMAPNSRegistration::~PMAPNSRegistration() = default;

QString PMAPNSRegistration::relayNotConfiguredText()
{
    return notAvailableInThisBuildText();
}

QString PMAPNSRegistration::distributorEndedText()
{
    return QStringLiteral("The push distributor ended Palomet's registration.");
}

void PMAPNSRegistration::link(PushConfigurationLink link)
{
    m_link = std::move(link);
}

// Gate for the steps that write the configuration: a refused call is logged with the name of the
// step, or without one when `step` is null.
bool PMAPNSRegistration::linked(const char *step) const
{
    if (m_link.isLinked())
        return true;
    logRegistration(QStringLiteral("no appModel reference — cannot complete registration") +
                    (step ? QStringLiteral(" step=") + QLatin1String(step) : QString()));
    return false;
}

bool PMAPNSRegistration::isPushDeliverySupported() const
{
    // While the push service in use is away no push comes: the application's own notifications
    // stand in.
    return m_registrar->isSupported() && !m_registrar->isCurrentServiceAway();
}

QString PMAPNSRegistration::pushUnavailableText() const
{
    // A service that hands out endpoints needs no relay: only the desktop can stand in the way.
    if (m_registrar->deliversEndpoints())
        return m_registrar->isSupported() ? QString() : m_registrar->unsupportedText();
    if (!m_relay.settings().isConfigured())
        return notAvailableInThisBuildText();
    if (!m_registrar->isSupported()) {
        // An empty result would tell the caller that nothing stands in the way, so a registrar
        // without a reason of its own gets the general text.
        const QString reason = m_registrar->unsupportedText();
        return reason.isEmpty() ? UnsupportedPushRegistrar::unsupportedDescription() : reason;
    }
    return {};
}

void PMAPNSRegistration::setStatusText(const QString &text)
{
    // The signal goes out for a real change only; setting the same text twice notifies once.
    if (text == m_statusText)
        return;
    m_statusText = text;
    Q_EMIT statusTextChanged();
}

void PMAPNSRegistration::didRegisterForRemoteNotifications(const QByteArray &deviceToken)
{
    const QString hex = deviceTokenHex(deviceToken);
    // Stored before the relay is asked, so that retryRegistration() can go straight to the relay
    // with this token when the attempt below fails.
    m_defaults->setValue(QLatin1String(PreferenceKeys::apnsDeviceToken), hex);
    detach(registerWithRelay(hex), "relay registration");
}

void PMAPNSRegistration::didFailToRegisterForRemoteNotifications(const QString &description,
                                                                 const QString &detail)
{
    logRegistration(QStringLiteral("APNS registration failed: ") + description +
                    QStringLiteral(" detail=") + detail);
    // With a device token service the failure becomes this object's statusText; otherwise it goes
    // into the status of the linked configuration.
    if (!m_registrar->deliversEndpoints()) {
        setStatusText(description);
        return;
    }
    // The distributor's reason goes where the registration's state shows; a failure of a
    // registration the user has switched off since is of no interest.
    if (m_wantsEndpoint && m_link.isLinked())
        m_link.setStatus(pushRegistrationFailedStatusText(description));
}

// Settings are checked first, then the keys are loaded, and only then is the relay contacted, so a
// device whose keys cannot be read is not registered there. A failure on the way leaves the
// configuration as it was. The token is taken by value because the coroutine outlives the caller's
// string.
QCoro::Task<void> PMAPNSRegistration::registerWithRelay(QString tokenHex)
{
    if (!linked(nullptr))
        co_return;
    if (!m_relay.settings().isConfigured()) {
        logRegistration(QStringLiteral("push relay not configured in this build"));
        setStatusText(relayNotConfiguredText());
        co_return;
    }
    if (!m_relay.settings().baseURL()) {
        logRegistration(QStringLiteral("invalid push server URL"));
        co_return;
    }

    QPointer<PMAPNSRegistration> alive(this);
    // What the steps below need, held by this task: the object may go while it waits.
    const std::shared_ptr<PMWebPushKeys> keys = m_keys;
    const std::shared_ptr<Preferences> defaults = m_defaults;
    const PushRelayClient relay = m_relay;

    std::optional<WebPushKeyMaterial> material;
    try {
        material = co_await keys->loadOrCreate();
    } catch (const PMKeychainError &error) {
        logRegistration(QStringLiteral("failed to read Keychain keys: ") +
                        QString::fromUtf8(error.what()));
        co_return;
    }

    RegisterResponse response;
    try {
        response = co_await relay.registerDeviceToken(tokenHex);
    } catch (const PushRelayError &error) {
        logRegistration(QString::fromUtf8(error.what()));
        co_return;
    }

    // Kept even when this object is gone by now: the relay has answered, and `defaults` is the
    // task's own reference.
    defaults->setValue(QLatin1String(PreferenceKeys::pushServerUserID), response.userID);
    if (!alive)
        co_return;
    // An earlier failure text no longer holds once the relay has answered.
    setStatusText(QString());
    const QString endpoint = relay.settings().endpointFor(response.userID);
    const QString p256dh = material->p256dhText();
    const QString auth = material->authText();
    if (m_link.isLinked()) {
        m_link.change([&](PMPushConfiguration &c) {
            c.endpointURL = endpoint;
            c.p256dh = p256dh;
            c.auth = auth;
            c.enabled = true;
        });
    }
}

// m_wantsEndpoint starts out false and pushSwitchedOff() sets it back, so an endpoint that arrives
// unasked or late is dropped here.
void PMAPNSRegistration::onEndpointChanged(const QString &endpoint)
{
    if (!m_wantsEndpoint)
        return;
    detach(applyEndpoint(endpoint), "push endpoint");
}

QCoro::Task<void> PMAPNSRegistration::applyEndpoint(QString endpoint)
{
    if (!linked("endpoint"))
        co_return;
    QPointer<PMAPNSRegistration> alive(this);
    const std::shared_ptr<PMWebPushKeys> keys = m_keys;
    std::optional<WebPushKeyMaterial> material;
    try {
        material = co_await keys->loadOrCreate();
    } catch (const PMKeychainError &error) {
        logRegistration(QStringLiteral("failed to read Keychain keys: ") +
                        QString::fromUtf8(error.what()));
        // `alive` has to be tested before m_link, which is a member and gone with the object.
        if (alive && m_link.isLinked()) {
            m_link.setStatus(pushRegistrationFailedStatusText(QString::fromUtf8(error.what())));
        }
        co_return;
    }
    // Switched off while the keyring answered: the endpoint is of no use any more.
    if (!alive || !m_wantsEndpoint || !m_link.isLinked())
        co_return;
    const QString p256dh = material->p256dhText();
    const QString auth = material->authText();
    m_link.change([&](PMPushConfiguration &c) {
        c.endpointURL = endpoint;
        c.p256dh = p256dh;
        c.auth = auth;
        c.enabled = true;
    });
}

// The endpoint is cleared whether or not push is still wanted, while the `enabled` switch stays as
// it is. The failure text is kept for a registration the user still wanted; an end that follows
// pushSwitchedOff() shows none.
void PMAPNSRegistration::onUnregistered()
{
    logRegistration(QStringLiteral("the push service ended the registration"));
    if (!m_link.isLinked())
        return;
    // Without an endpoint the subscription is incomplete, so its registration is forgotten and
    // the application's own notifications take over at once, until the next registration.
    m_link.change([](PMPushConfiguration &c) { c.endpointURL.clear(); });
    if (m_wantsEndpoint)
        m_link.setStatus(pushRegistrationFailedStatusText(distributorEndedText()));
}

void PMAPNSRegistration::registerWithPushService()
{
    // The device token route needs no link yet: registerWithRelay() checks it when the token has
    // come.
    if (!m_registrar->deliversEndpoints()) {
        m_registrar->registerForRemoteNotifications();
        return;
    }
    if (!m_registrar->isSupported()) {
        // Nothing to register with: the switch stays off and the settings say why.
        logRegistration(QStringLiteral("no push service: ") + m_registrar->unsupportedText());
        return;
    }
    if (!linked("register"))
        return;
    // Must be set before the registrar is called, since onEndpointChanged() ignores endpoints
    // while it is false.
    m_wantsEndpoint = true;
    // The switch shows on, and "Registering..." until the endpoint is registered with the
    // service; an old failure no longer stands.
    m_link.change([](PMPushConfiguration &c) { c.enabled = true; });
    m_link.setStatus(QString());
    // Comes last: an answer given during this call finds the wish already set, and its failure
    // text is not wiped by the line above.
    m_registrar->registerForRemoteNotifications();
}

void PMAPNSRegistration::pushSwitchedOff()
{
    if (!m_registrar->deliversEndpoints())
        return;
    // Cleared before the call below, so that an `unregistered` signal sent from within it would
    // find the wish gone and show no failure.
    m_wantsEndpoint = false;
    m_registrar->unregisterForRemoteNotifications();
}

QStringList PMAPNSRegistration::pushServices() const
{
    return m_registrar->services();
}

QString PMAPNSRegistration::currentPushService() const
{
    return m_registrar->currentService();
}

bool PMAPNSRegistration::offersPushServiceChoice() const
{
    return m_registrar->offersServiceChoice();
}

void PMAPNSRegistration::choosePushService(const QString &name)
{
    m_registrar->setPreferredService(name);
}

// A stored device token goes to the relay again without a new permission question or registration;
// an empty one means that no token has been kept yet, so the whole sequence runs.
QCoro::Task<void> PMAPNSRegistration::retryRegistration()
{
    if (m_registrar->deliversEndpoints()) {
        registerWithPushService();
        co_return;
    }
    const QString token = m_defaults->stringValue(QLatin1String(PreferenceKeys::apnsDeviceToken));
    if (!token.isEmpty())
        co_await registerWithRelay(token);
    else
        co_await requestAuthorizationAndRegister();
}

QCoro::Task<void> PMAPNSRegistration::requestAuthorizationAndRegister()
{
    if (m_askPermission) {
        QPointer<PMAPNSRegistration> alive(this);
        // A lambda coroutine reads its captures from the function object it was called on. The
        // copy keeps them valid during the wait, even if setPermissionRequest() replaces the
        // member or this object goes.
        const PermissionRequest ask = m_askPermission;
        const bool allowed = co_await ask();
        if (!alive)
            co_return;
        if (!allowed) {
            logRegistration(QStringLiteral(
                "notification permission not granted (APNS registration will proceed anyway)"));
        }
    }
    // On a first start hasRegisteredBefore() is false, so a configuration that is still disabled
    // does not stop the registration. Once there has been one, disabled is read as the user's
    // choice.
    if (m_registrar->deliversEndpoints() && m_registrar->hasRegisteredBefore() &&
        m_link.isLinked() && !m_link.configuration().enabled) {
        // Switched off by the user: it stays off until switched on again.
        co_return;
    }
    registerWithPushService();
}

} // namespace palomet
