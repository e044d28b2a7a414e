#pragma once

#include "ContactIndex.h"
#include "ContactsProvider.h"

#include <QMutex>

#include <atomic>

namespace palomet {

// In-memory ContactsProvider for tests: a list of contacts, a settable permission, and counters
// of the queries made (from any thread).
class FakeContactsProvider final : public ContactsProvider
{
    Q_OBJECT
public:
    using ContactsProvider::ContactsProvider;

    AuthorizationStatus authorizationStatus() const override;
    QCoro::Task<bool> requestAccess() override;
    QList<Contact> contactsMatchingPhoneNumber(const QString &phoneNumber) const override;
    QList<Contact> allContacts() const override;

    void setStatus(AuthorizationStatus status);
    // What requestAccess() turns a NotDetermined status into.
    void setGrantOnRequest(bool grant) { m_grantOnRequest = grant; }
    // Replaces the address book and announces the change.
    void setContacts(QList<Contact> contacts);

    int matchQueries() const { return m_matchQueries.load(); }
    int fullReads() const { return m_fullReads.load(); }
    int accessRequests() const { return m_accessRequests.load(); }

private:
    mutable QMutex m_mutex;
    ContactIndex m_index;
    AuthorizationStatus m_status = AuthorizationStatus::authorized;
    bool m_grantOnRequest = true;
    mutable std::atomic<int> m_matchQueries{0};
    mutable std::atomic<int> m_fullReads{0};
    std::atomic<int> m_accessRequests{0};
};

} // namespace palomet
