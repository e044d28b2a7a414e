#pragma once

#include <qcoro/qcorotask.h>

namespace palomet {

// Desktop notifications of the application: permission now; posting, removing and answering
// notifications join it with the notification work. The default does nothing and grants
// nothing, so a model without a desktop behind it raises no notification.
class NotificationService
{
public:
    virtual ~NotificationService() = default;

    // Asks for permission when it was never decided; true when notifications may be shown.
    virtual QCoro::Task<bool> requestAuthorizationIfNeeded() = 0;
};

class NoNotificationService final : public NotificationService
{
public:
    QCoro::Task<bool> requestAuthorizationIfNeeded() override { co_return false; }
};

} // namespace palomet
