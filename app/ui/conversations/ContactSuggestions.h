#pragma once

#include "ContactsProvider.h"

#include <QList>
#include <QString>

// The new-conversation composer's "To:" field: the contact suggestions under it, and the line
// that says why a recipient cannot be sent to.
namespace palomet::ui {

struct ContactSuggestion
{
    QString name;
    QString phone;
    bool operator==(const ContactSuggestion &) const = default;
};

inline constexpr int maxNameMatchedContacts = 10;
inline constexpr int digitSearchStopCount = 15;
inline constexpr int minDigitsForNumberSearch = 3;
inline constexpr int maxShownSuggestions = 10;

// Whether a contact's name matches a query: every word of the query starts a word of the given or
// family name, ignoring case and diacritics.
bool contactMatchesName(const Contact &contact, const QString &query);

// The suggestions for a trimmed, non-empty query over the address book (ContactsProvider's
// allContacts(), in its order):
// first, one suggestion per number of each of the first 10 contacts whose name matches; then,
// when the query holds at least 3 numeric characters, contacts whose number contains those digits
// in a row (only the number's numeric characters count), skipping a number text already listed
// and stopping once 15 suggestions are collected; at most the first 10 are shown. Contacts without
// a name are never suggested.
QList<ContactSuggestion> contactSuggestions(const QString &query, const QList<Contact> &contacts);

// Why Send cannot start a conversation with the "To:" text, as the line shown under the field;
// empty when it can. A text without a single digit (a name typed without choosing a suggestion,
// a lone "+") names no phone number. A blank text is not offered for sending at all: empty.
// The choice of a suggestion is offered only with access to the address book.
QString recipientProblemText(const QString &recipient, bool contactsAuthorized);

} // namespace palomet::ui
