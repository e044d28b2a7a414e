#pragma once

#include <qcoro/qcorotask.h>

namespace palomet {

// Registration for pushes from outside (the platform's push service and the relay). The
// start-up task calls it once the conversation list shows; the default does nothing, which is
// what a system without a platform push service gets.
class RemoteNotificationRegistration
{
public:
    virtual ~RemoteNotificationRegistration() = default;

    // Notification permission, then registration with the platform's push service.
    virtual QCoro::Task<void> requestAuthorizationAndRegister() = 0;
};

class NoRemoteNotificationRegistration final : public RemoteNotificationRegistration
{
public:
    QCoro::Task<void> requestAuthorizationAndRegister() override { co_return; }
};

} // namespace palomet
