#pragma once

#include "PushRelayClient.h"
#include "RemoteNotificationRegistration.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace palomet {

class PMWebPushKeys;
class Preferences;
class PushRegistrar;

// The application's half of remote notifications: asks for notification permission, registers
// with the desktop's push service, and puts the resulting Web Push endpoint and the public forms
// of the Web Push keys into the push configuration (through the link the model hands it), from
// where push registration sends them to the service.
//
// Two paths, by the kind of push service. A service that knows the application by a device
// token (the platform's) gets the token registered with the push relay, which answers the
// endpoint; a build without a relay never contacts one. A service that hands out the endpoint
// itself (UnifiedPush on Linux) needs no relay: its endpoint is used as it comes, the status line
// shows its failures, its end of the registration clears the endpoint, and a user who switches
// push off stays unregistered across starts. Every failure is logged; nothing is retried on its
// own.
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
    static QString distributorEndedText();

    void link(PushConfigurationLink link) override;
    // The notification permission question; without one, registration goes on without asking.
    void setPermissionRequest(PermissionRequest request) { m_askPermission = std::move(request); }
    const QString &statusText() const { return m_statusText; }

    // Keeps the token (lower-case hex) and starts the relay registration; returns at once.
    void didRegisterForRemoteNotifications(const QByteArray &deviceToken);
    // Logs the push service's failure (and shows it, where the service hands out endpoints).
    void didFailToRegisterForRemoteNotifications(const QString &description, const QString &detail);
    // Registers the token with the relay and applies the endpoint and keys. Never throws.
    QCoro::Task<void> registerWithRelay(QString tokenHex);
    // Puts an endpoint the push service handed out, with the keys, into the configuration.
    QCoro::Task<void> applyEndpoint(QString endpoint);
    // The settings' retry: the relay again with the stored token, else the whole registration;
    // with a service that hands out endpoints, a registration with it.
    QCoro::Task<void> retryRegistration();

    // Permission (a refusal is logged, registration goes on), then the push service.
    QCoro::Task<void> requestAuthorizationAndRegister() override;
    bool isPushDeliverySupported() const override;
    // A build without a relay first (no desktop could help it), then the desktop's own reason.
    QString pushUnavailableText() const override;
    void pushSwitchedOff() override;

    // The push services of the desktop to choose from (UnifiedPush distributors), the one in
    // use (also while it is away), whether the others are offered since it has been away for a
    // few minutes, and the user's pick.
    QStringList pushServices() const;
    QString currentPushService() const;
    bool offersPushServiceChoice() const;
    void choosePushService(const QString &name);

Q_SIGNALS:
    void statusTextChanged();
    // Whether push is available, the services, the one in use or whether it is away changed.
    void availabilityChanged();

private:
    void setStatusText(const QString &text);
    void onEndpointChanged(const QString &endpoint);
    void onUnregistered();
    void registerWithPushService();
    bool linked(const char *step) const;

    std::shared_ptr<Preferences> m_defaults;
    std::shared_ptr<PMWebPushKeys> m_keys;
    std::shared_ptr<PushRegistrar> m_registrar;
    PermissionRequest m_askPermission;
    PushRelayClient m_relay;
    PushConfigurationLink m_link;
    QString m_statusText;
    // A registration with an endpoint-handing service was asked for and not switched off since.
    bool m_wantsEndpoint = false;
};

} // namespace palomet
