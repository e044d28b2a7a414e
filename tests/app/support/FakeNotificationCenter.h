#pragma once

#include "NotificationCenter.h"

#include <QList>

#include <functional>

namespace palomet {

// In-memory NotificationCenter for tests: records what was posted and withdrawn, answers the
// permission questions as told, and lets the test play the user's responses.
class FakeNotificationCenter final : public NotificationCenter
{
    Q_OBJECT
public:
    using NotificationCenter::NotificationCenter;

    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override;
    QCoro::Task<bool> requestAuthorization() override;
    void setCategories(const QList<NotificationCategory> &categories) override;
    QCoro::Task<> add(NotificationRequest request) override;
    QCoro::Task<QStringList> deliveredNotificationIdentifiers() override;
    QCoro::Task<> removeDeliveredNotifications(QStringList identifiers) override;

    // What requestAuthorization() turns a NotDetermined status into.
    void setStatus(NotificationAuthorizationStatus status) { m_status = status; }
    void setGrantOnRequest(bool grant) { m_grantOnRequest = grant; }
    void setFailAdds(bool fail) { m_failAdds = fail; }
    // Puts a notification on screen as if another process (the extension) had posted it.
    void deliverExternally(const NotificationRequest &request);
    // Plays a user response as the desktop would deliver it.
    void respond(const NotificationResponse &response) { Q_EMIT responseReceived(response); }

    // Called with each notification as it is added (the moment the caller asks for it).
    std::function<void(const NotificationRequest &)> onAdd;
    QList<NotificationRequest> added;     // every successful add, in order
    QList<NotificationRequest> delivered; // what is on screen now
    QList<QStringList> removals;          // arguments of every removal
    QList<NotificationCategory> categories;
    int authorizationRequests = 0;

private:
    NotificationAuthorizationStatus m_status = NotificationAuthorizationStatus::Authorized;
    bool m_grantOnRequest = true;
    bool m_failAdds = false;
};

} // namespace palomet
