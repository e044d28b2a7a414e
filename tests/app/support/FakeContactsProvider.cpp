/*
 * Answers contact queries from an in-memory index behind a settable permission. One mutex guards
 * the status and the index, while the query counters are atomics bumped outside it. Without
 * authorization both lookups return an empty list.
 */
#include "FakeContactsProvider.h"

namespace palomet {

ContactsProvider::AuthorizationStatus FakeContactsProvider::authorizationStatus() const
{
    QMutexLocker locker(&m_mutex);
    return m_status;
}

void FakeContactsProvider::setStatus(AuthorizationStatus status)
{
    QMutexLocker locker(&m_mutex);
    m_status = status;
}

QCoro::Task<bool> FakeContactsProvider::requestAccess()
{
    ++m_accessRequests;
    {
        QMutexLocker locker(&m_mutex);
        if (m_status == AuthorizationStatus::notDetermined) {
            m_status =
                m_grantOnRequest ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
        }
    }
    // The lock above must be released first: authorizationStatus() takes the same non-recursive
    // mutex and would deadlock.
    co_return authorizationStatus() == AuthorizationStatus::authorized;
}

QList<Contact> FakeContactsProvider::contactsMatchingPhoneNumber(const QString &phoneNumber) const
{
    // Counted before the permission check, so refused queries count too.
    ++m_matchQueries;
    QMutexLocker locker(&m_mutex);
    if (m_status != AuthorizationStatus::authorized)
        return {};
    return m_index.matching(phoneNumber);
}

QList<Contact> FakeContactsProvider::allContacts() const
{
    ++m_fullReads;
    QMutexLocker locker(&m_mutex);
    if (m_status != AuthorizationStatus::authorized)
        return {};
    return m_index.contacts();
}

void FakeContactsProvider::setContacts(QList<Contact> contacts)
{
    {
        QMutexLocker locker(&m_mutex);
        m_index = ContactIndex(std::move(contacts));
    }
    // Emitted after unlocking, so a directly connected slot can query the contacts without
    // deadlocking.
    Q_EMIT contactsChanged();
}

} // namespace palomet
