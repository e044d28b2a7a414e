/*
 * Presents several address books as one provider. Lookups run over the parts in their given order,
 * skip those without authorization, and drop repeats when there is more than one part. Access
 * counts as granted as soon as one part has it, and a change in a part is passed on as this
 * provider's own.
 */
#include "CombinedContactsProvider.h"

#include <QSet>

namespace palomet {

namespace {

// The null separators keep field borders apart: "Ann" + "Alee" and "AnnA" + "lee" give different
// keys. Numbers count in their order and exact spelling.
QString identity(const Contact &contact)
{
    return contact.givenName + QChar(0) + contact.familyName + QChar(0) +
           contact.phoneNumbers.join(QChar(0));
}

QList<Contact> withoutRepeats(QList<Contact> contacts)
{
    QSet<QString> seen;
    seen.reserve(contacts.size());
    // The first of equal contacts stays, so earlier parts win.
    contacts.removeIf([&seen](const Contact &contact) {
        const QString key = identity(contact);
        if (seen.contains(key))
            return true;
        seen.insert(key);
        return false;
    });
    return contacts;
}

} // namespace

CombinedContactsProvider::CombinedContactsProvider(
    std::vector<std::shared_ptr<ContactsProvider>> parts, QObject *parent)
    : ContactsProvider(parent), m_parts(std::move(parts))
{
    for (const auto &part : m_parts) {
        connect(part.get(), &ContactsProvider::contactsChanged, this,
                &ContactsProvider::contactsChanged);
    }
}

ContactsProvider::AuthorizationStatus CombinedContactsProvider::authorizationStatus() const
{
    bool undecided = false;
    for (const auto &part : m_parts) {
        switch (part->authorizationStatus()) {
        case AuthorizationStatus::authorized:
            return AuthorizationStatus::authorized;
        case AuthorizationStatus::notDetermined:
            undecided = true;
            break;
        case AuthorizationStatus::denied:
            break;
        }
    }
    // Denied only when no part can still be asked; with no parts at all it is denied too.
    return undecided ? AuthorizationStatus::notDetermined : AuthorizationStatus::denied;
}

QCoro::Task<bool> CombinedContactsProvider::requestAccess()
{
    // Parts may be asked one after another; each decides for its own address book.
    const auto parts = m_parts;
    // The await stands before "|| granted", so an undecided part is asked even after another has
    // granted. The copied list keeps the parts alive while the coroutine is suspended.
    bool granted = false;
    for (const auto &part : parts) {
        if (part->authorizationStatus() == AuthorizationStatus::notDetermined)
            granted = co_await part->requestAccess() || granted;
        else
            granted = granted || part->authorizationStatus() == AuthorizationStatus::authorized;
    }
    co_return granted;
}

QList<Contact>
CombinedContactsProvider::contactsMatchingPhoneNumber(const QString &phoneNumber) const
{
    QList<Contact> contacts;
    for (const auto &part : m_parts) {
        if (part->authorizationStatus() == AuthorizationStatus::authorized)
            contacts.append(part->contactsMatchingPhoneNumber(phoneNumber));
    }
    return m_parts.size() > 1 ? withoutRepeats(std::move(contacts)) : contacts;
}

QList<Contact> CombinedContactsProvider::allContacts() const
{
    QList<Contact> contacts;
    for (const auto &part : m_parts) {
        if (part->authorizationStatus() == AuthorizationStatus::authorized)
            contacts.append(part->allContacts());
    }
    // A single part's list is returned as it came, repeats included.
    return m_parts.size() > 1 ? withoutRepeats(std::move(contacts)) : contacts;
}

} // namespace palomet
