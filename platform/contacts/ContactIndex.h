#pragma once

#include "ContactsProvider.h"
#include "PhoneNumberMatching.h"

#include <QHash>

namespace palomet {

// An immutable address book indexed by phone number, so that a look-up touches only the few
// numbers that can match instead of every number of every contact.
class ContactIndex
{
public:
    ContactIndex() = default;
    explicit ContactIndex(QList<Contact> contacts);

    // Contacts with a number that matches `phoneNumber` (phoneNumbersMatch), each once, in
    // address-book order.
    QList<Contact> matching(const QString &phoneNumber) const;
    const QList<Contact> &contacts() const { return m_contacts; }

private:
    struct Entry
    {
        int contact;
        DialDigits number;
    };
    QList<Contact> m_contacts;
    QHash<QString, QList<Entry>> m_byKey;
};

} // namespace palomet
