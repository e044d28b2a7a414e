#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>

namespace palomet {

// One address-book entry as name look-ups need it.
struct Contact
{
    QString givenName;
    QString familyName;
    QStringList phoneNumbers; // as written in the address book

    // Given and family name joined by one space, the empty ones left out.
    QString displayName() const;
    bool operator==(const Contact &) const = default;
};

// The user's address book, for the names of phone numbers. The queries block on the address book
// and are safe to call from any thread; the application runs them off the event-loop thread.
// Providers are owned through shared pointers: work off the event-loop thread takes a share
// (shared_from_this) for as long as it runs, so the provider never goes while it is queried.
class ContactsProvider : public QObject, public std::enable_shared_from_this<ContactsProvider>
{
    Q_OBJECT
public:
    // Whether Palomet may read the address book; notDetermined until the user was asked.
    enum class AuthorizationStatus { notDetermined, denied, authorized };

    using QObject::QObject;
    ~ContactsProvider() override = default;

    virtual AuthorizationStatus authorizationStatus() const = 0;
    // Asks the user (where the system asks) and returns whether access is granted.
    virtual QCoro::Task<bool> requestAccess() = 0;

    // Contacts with a phone number that denotes the same line as `phoneNumber`, written in any
    // usual national or international form; each once, in address-book order. Empty without
    // access.
    virtual QList<Contact> contactsMatchingPhoneNumber(const QString &phoneNumber) const
    {
        Q_UNUSED(phoneNumber);
        return {};
    }
    // The whole address book in a stable order; empty without access.
    virtual QList<Contact> allContacts() const { return {}; }

Q_SIGNALS:
    // The address book changed (or became readable); names may resolve differently now.
    void contactsChanged();
};

// No address book: access is denied and nothing is ever asked.
class NoContactsProvider final : public ContactsProvider
{
public:
    using ContactsProvider::ContactsProvider;
    AuthorizationStatus authorizationStatus() const override { return AuthorizationStatus::denied; }
    QCoro::Task<bool> requestAccess() override { co_return false; }
};

} // namespace palomet
