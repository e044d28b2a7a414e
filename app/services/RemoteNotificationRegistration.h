#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace palomet {

class PMAppModel;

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
    // The model whose push configuration a registration fills; the application entry links it
    // once the model exists.
    virtual void setAppModel(PMAppModel *model) { (void)model; }
};

class NoRemoteNotificationRegistration final : public RemoteNotificationRegistration
{
public:
    QCoro::Task<void> requestAuthorizationAndRegister() override { co_return; }
};

} // namespace palomet
