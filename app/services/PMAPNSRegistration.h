#pragma once

#include "PushRelayClient.h"
#include "RemoteNotificationRegistration.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace palomet {

class PMAppModel;
class PMWebPushKeys;
class Preferences;
class PushRegistrar;

// The application's half of remote notifications: asks for notification permission, registers
// with the desktop's push service, keeps the device token, registers it with the push relay and
// puts the resulting Web Push endpoint and the public forms of the Web Push keys into the
// model's push configuration, from where push registration sends them to the service.
//
// On Linux the desktop has no push service: the registrar answers "unsupported", which is
// logged and published as the status, and notifications stay local. A build without a relay
// never contacts one. Every failure is logged and ends the step; nothing is retried on its own.
class PMAPNSRegistration : public QObject, public RemoteNotificationRegistration
{
    Q_OBJECT
    // Why pushes cannot be set up here ("Remote notifications are not supported on this
    // system.", "Push relay is not configured in this build."); empty when nothing stands in
    // the way.
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)

public:
    // Asks for notification permission when it was never decided; true when notifications may
    // be shown.
    using PermissionRequest = std::function<QCoro::Task<bool>()>;

    PMAPNSRegistration(std::shared_ptr<Preferences> defaults, std::shared_ptr<PMWebPushKeys> keys,
                       std::shared_ptr<PushRegistrar> registrar, PushRelayClient relay,
                       QObject *parent = nullptr);
    ~PMAPNSRegistration() override;

    static QString relayNotConfiguredText();

    // The model whose push configuration the relay registration fills; held weakly.
    void setAppModel(PMAppModel *model) override;
    // The notification permission question; without one, registration goes on without asking.
    void setPermissionRequest(PermissionRequest request) { m_askPermission = std::move(request); }
    const QString &statusText() const { return m_statusText; }

    // Keeps the token (lower-case hex) and starts the relay registration; returns at once.
    void didRegisterForRemoteNotifications(const QByteArray &deviceToken);
    // Logs the push service's failure.
    void didFailToRegisterForRemoteNotifications(const QString &description, const QString &detail);
    // Registers the token with the relay and applies the endpoint and keys. Never throws.
    QCoro::Task<void> registerWithRelay(QString tokenHex);
    // The settings' retry: the relay again with the stored token, else the whole registration.
    QCoro::Task<void> retryRegistration();

    // Permission (a refusal is logged, registration goes on), then the push service.
    QCoro::Task<void> requestAuthorizationAndRegister() override;
    bool isPushDeliverySupported() const override;
    // A build without a relay first (no desktop could help it), then the desktop's own reason.
    QString pushUnavailableText() const override;

Q_SIGNALS:
    void statusTextChanged();

private:
    void setStatusText(const QString &text);

    std::shared_ptr<Preferences> m_defaults;
    std::shared_ptr<PMWebPushKeys> m_keys;
    std::shared_ptr<PushRegistrar> m_registrar;
    PermissionRequest m_askPermission;
    PushRelayClient m_relay;
    QPointer<PMAppModel> m_appModel;
    QString m_statusText;
};

} // namespace palomet
