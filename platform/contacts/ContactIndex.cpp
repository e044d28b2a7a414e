/*
 * Files each number that has digits under its phoneMatchKey, so a look-up opens one bucket and
 * runs phoneNumbersMatch only on the entries there. No match is lost: two numbers that
 * phoneNumbersMatch accepts end in the same digits and so share a key.
 */
#include "ContactIndex.h"

#include <algorithm>

namespace palomet {

ContactIndex::ContactIndex(QList<Contact> contacts) : m_contacts(std::move(contacts))
{
    for (int i = 0; i < m_contacts.size(); ++i) {
        for (const QString &written : m_contacts.at(i).phoneNumbers) {
            DialDigits number = dialDigits(written);
            if (number.digits.isEmpty())
                continue;
            m_byKey[phoneMatchKey(number)].append(Entry{i, std::move(number)});
        }
    }
}

QList<Contact> ContactIndex::matching(const QString &phoneNumber) const
{
    const DialDigits query = dialDigits(phoneNumber);
    if (query.digits.isEmpty())
        return {};
    const auto bucket = m_byKey.constFind(phoneMatchKey(query));
    if (bucket == m_byKey.cend())
        return {};
    QList<int> found;
    for (const Entry &entry : *bucket) {
        // A contact listing both the national and the international form can match twice; its
        // position is kept once.
        if (!found.contains(entry.contact) && phoneNumbersMatch(query, entry.number))
            found.append(entry.contact);
    }
    std::sort(found.begin(), found.end());
    QList<Contact> result;
    result.reserve(found.size());
    for (int i : found)
        result.append(m_contacts.at(i));
    return result;
}

} // namespace palomet
