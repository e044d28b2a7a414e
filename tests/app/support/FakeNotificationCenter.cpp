/*
 * Keeps notifications in plain lists that a test can inspect. add() records the request and then
 * uses deliverExternally() to put it on screen, so a notification from outside appears in
 * delivered but not in added. Removal edits only delivered.
 */
#include "FakeNotificationCenter.h"

namespace palomet {

QCoro::Task<NotificationAuthorizationStatus> FakeNotificationCenter::authorizationStatus()
{
    co_return m_status;
}

QCoro::Task<bool> FakeNotificationCenter::requestAuthorization()
{
    // Once the status is decided, further requests neither count nor change it.
    if (m_status == NotificationAuthorizationStatus::NotDetermined) {
        ++authorizationRequests;
        m_status = m_grantOnRequest ? NotificationAuthorizationStatus::Authorized
                                    : NotificationAuthorizationStatus::Denied;
    }
    co_return m_status == NotificationAuthorizationStatus::Authorized;
}

void FakeNotificationCenter::setCategories(const QList<NotificationCategory> &list)
{
    categories = list;
}

QCoro::Task<> FakeNotificationCenter::add(NotificationRequest request)
{
    // Thrown before anything is recorded, so a refused request reaches neither list nor onAdd.
    if (m_failAdds)
        throw NotificationError("The fake notification center refuses notifications");
    added.append(request);
    deliverExternally(request);
    if (onAdd)
        onAdd(request);
    co_return;
}

void FakeNotificationCenter::deliverExternally(const NotificationRequest &request)
{
    // A repeated identifier replaces the old entry and moves to the end: delivering a, b, a leaves
    // b, a.
    delivered.removeIf(
        [&](const NotificationRequest &r) { return r.identifier == request.identifier; });
    delivered.append(request);
}

QCoro::Task<QStringList> FakeNotificationCenter::deliveredNotificationIdentifiers()
{
    QStringList identifiers;
    for (const NotificationRequest &request : delivered)
        identifiers << request.identifier;
    co_return identifiers;
}

QCoro::Task<> FakeNotificationCenter::removeDeliveredNotifications(QStringList identifiers)
{
    // Recorded even when no identifier matches.
    removals.append(identifiers);
    delivered.removeIf(
        [&](const NotificationRequest &r) { return identifiers.contains(r.identifier); });
    co_return;
}

} // namespace palomet
