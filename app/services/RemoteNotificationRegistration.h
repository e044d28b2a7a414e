#pragma once

#include "PMPushConfiguration.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

namespace palomet {

// What the model hands a registration so that it can report what it learnt, without the
// registration knowing the model: the push configuration as it stands, the configuration-change
// sequence, and the push status line. Each callback does nothing once the model is gone.
struct PushConfigurationLink
{
    using Edit = std::function<void(PMPushConfiguration &)>;

    std::function<bool()> isAlive;
    std::function<PMPushConfiguration()> configuration;
    std::function<void(const Edit &)> change;
    std::function<void(const QString &)> setStatus;

    bool isLinked() const { return isAlive && isAlive(); }
};

// Registration for pushes from outside (the platform's push service and the relay). The
// start-up task calls it once the conversation list shows; the default does nothing, which is
// what a system without a platform push service gets.
class RemoteNotificationRegistration
{
public:
    virtual ~RemoteNotificationRegistration() = default;

    // Notification permission, then registration with the platform's push service.
    virtual QCoro::Task<void> requestAuthorizationAndRegister() = 0;
    // Whether this desktop has a push service that can deliver to the application at all.
    virtual bool isPushDeliverySupported() const { return false; }
    // Why pushes can never reach this installation, in one sentence for the settings (the build
    // has no push relay, the desktop no push service); empty when they can.
    virtual QString pushUnavailableText() const
    {
        return isPushDeliverySupported() ? QString() : notAvailableInThisBuildText();
    }
    static QString notAvailableInThisBuildText()
    {
        return QStringLiteral("Push is not available in this build.");
    }
    // Where the registration reports: the model links it once it exists.
    virtual void link(PushConfigurationLink link) { (void)link; }
    // The user switched push off: no push may reach this installation any more.
    virtual void pushSwitchedOff() {}
};

class NoRemoteNotificationRegistration final : public RemoteNotificationRegistration
{
public:
    QCoro::Task<void> requestAuthorizationAndRegister() override { co_return; }
};

} // namespace palomet
