#include "PMAPNSRegistration.h"

#include "AppLog.h"
#include "PMPushConfiguration.h"
#include "PMWebPushKeys.h"
#include "RegisteredPreferences.h"

#include "PMAppModel.h"
#include "Preferences.h"
#include "PushRegistrar.h"
#include "async/Spawn.h"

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
    QObject::connect(m_registrar.get(), &PushRegistrar::registered, this,
                     &PMAPNSRegistration::didRegisterForRemoteNotifications);
    QObject::connect(m_registrar.get(), &PushRegistrar::registrationFailed, this,
                     &PMAPNSRegistration::didFailToRegisterForRemoteNotifications);
}

PMAPNSRegistration::~PMAPNSRegistration() = default;

QString PMAPNSRegistration::relayNotConfiguredText()
{
    return notAvailableInThisBuildText();
}

void PMAPNSRegistration::setAppModel(PMAppModel *model)
{
    m_appModel = model;
}

bool PMAPNSRegistration::isPushDeliverySupported() const
{
    return m_registrar->isSupported();
}

QString PMAPNSRegistration::pushUnavailableText() const
{
    if (!m_relay.settings().isConfigured())
        return notAvailableInThisBuildText();
    if (!m_registrar->isSupported()) {
        const QString reason = m_registrar->unsupportedText();
        return reason.isEmpty() ? UnsupportedPushRegistrar::unsupportedDescription() : reason;
    }
    return {};
}

void PMAPNSRegistration::setStatusText(const QString &text)
{
    if (text == m_statusText)
        return;
    m_statusText = text;
    Q_EMIT statusTextChanged();
}

void PMAPNSRegistration::didRegisterForRemoteNotifications(const QByteArray &deviceToken)
{
    const QString hex = deviceTokenHex(deviceToken);
    m_defaults->setValue(QLatin1String(PreferenceKeys::apnsDeviceToken), hex);
    detach(registerWithRelay(hex), "relay registration");
}

void PMAPNSRegistration::didFailToRegisterForRemoteNotifications(const QString &description,
                                                                 const QString &detail)
{
    logRegistration(QStringLiteral("APNS registration failed: ") + description +
                    QStringLiteral(" detail=") + detail);
    setStatusText(description);
}

QCoro::Task<void> PMAPNSRegistration::registerWithRelay(QString tokenHex)
{
    if (!m_appModel) {
        logRegistration(QStringLiteral("no appModel reference — cannot complete registration"));
        co_return;
    }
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

    defaults->setValue(QLatin1String(PreferenceKeys::pushServerUserID), response.userID);
    if (!alive)
        co_return;
    setStatusText(QString());
    const QString endpoint = relay.settings().endpointFor(response.userID);
    const QString p256dh = material->p256dhText();
    const QString auth = material->authText();
    if (PMAppModel *model = m_appModel) {
        model->changePushConfiguration([&](PMPushConfiguration &c) {
            c.endpointURL = endpoint;
            c.p256dh = p256dh;
            c.auth = auth;
            c.enabled = true;
        });
    }
}

QCoro::Task<void> PMAPNSRegistration::retryRegistration()
{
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
        const PermissionRequest ask = m_askPermission;
        const bool allowed = co_await ask();
        if (!alive)
            co_return;
        if (!allowed) {
            logRegistration(QStringLiteral(
                "notification permission not granted (APNS registration will proceed anyway)"));
        }
    }
    m_registrar->registerForRemoteNotifications();
}

} // namespace palomet
