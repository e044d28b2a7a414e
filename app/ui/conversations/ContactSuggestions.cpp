/*
 * Finds contacts for a typed recipient and words the line shown when the text is no phone number.
 * contactSuggestions() goes over the contacts by name and then, given enough digits, by number,
 * collecting both into one list that is cut at the end. Names and queries pass through the same
 * searchKey(), so they compare on equal terms.
 */
#include "ContactSuggestions.h"

#include "PhoneNumberKey.h"
#include "common/UnicodeText.h"

#include <algorithm>

namespace palomet::ui {

namespace {

// Case and diacritics removed: decomposed, combining marks dropped, lower-cased.
QString searchKey(const QString &text)
{
    // Decomposing splits "É" into "E" and a combining accent; the loop drops the accent and case
    // folding leaves "e".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString key;
    key.reserve(decomposed.size());
    for (QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing) {
            key.append(c);
        }
    }
    return key.toCaseFolded();
}

} // namespace

bool contactMatchesName(const Contact &contact, const QString &query)
{
    const QStringList queryWords = searchKey(query).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // std::all_of is true for an empty list, so a blank query would otherwise match every contact.
    if (queryWords.isEmpty()) {
        return false;
    }
    const QStringList nameWords =
        searchKey(contact.givenName + QLatin1Char(' ') + contact.familyName)
            .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Word order does not matter: "smi jo" matches John Smith, while "ohn" does not, since it
    // starts no word.
    return std::all_of(queryWords.begin(), queryWords.end(), [&](const QString &word) {
        return std::any_of(nameWords.begin(), nameWords.end(),
                           [&](const QString &name) { return name.startsWith(word); });
    });
}

QList<ContactSuggestion> contactSuggestions(const QString &query, const QList<Contact> &contacts)
{
    QList<ContactSuggestion> results;

    int nameMatches = 0;
    for (const Contact &contact : contacts) {
        if (nameMatches == maxNameMatchedContacts) {
            break;
        }
        if (!contactMatchesName(contact, query)) {
            continue;
        }
        // Counted before the name and numbers are looked at, so a matching contact without a
        // number still uses up one of the places.
        ++nameMatches;
        const QString name = contact.displayName();
        if (name.isEmpty()) {
            continue;
        }
        for (const QString &number : contact.phoneNumbers) {
            results.append({name, number});
        }
    }

    const QString digits = numericCharacters(query);
    // Counted in code points, because digits outside the basic plane take two QChars each.
    if (digits.toUcs4().size() >= minDigitsForNumberSearch) {
        for (const Contact &contact : contacts) {
            // Tested between contacts only, so the numbers of one contact can carry the list past
            // the stop count.
            if (results.size() >= digitSearchStopCount) {
                break;
            }
            const QString name = contact.displayName();
            if (name.isEmpty()) {
                continue;
            }
            for (const QString &number : contact.phoneNumbers) {
                // Punctuation is ignored on both sides: "555-12" becomes "55512" and is found in
                // "(555) 123-4567".
                if (!numericCharacters(number).contains(digits)) {
                    continue;
                }
                const bool listed =
                    std::any_of(results.begin(), results.end(),
                                [&](const ContactSuggestion &s) { return s.phone == number; });
                if (!listed) {
                    results.append({name, number});
                }
            }
        }
    }

    // Name matches were added first, so they survive the cut: 8 by name and 7 by number leave all
    // 8 and the first 2 of the others.
    if (results.size() > maxShownSuggestions) {
        results.resize(maxShownSuggestions);
    }
    return results;
}

QString recipientProblemText(const QString &recipient, bool contactsAuthorized)
{
    const QString trimmed = recipient.trimmed();
    if (trimmed.isEmpty() || !digitsOnly(trimmed).isEmpty())
        return {};
    // Long names are cut, between characters, so that the line stays short.
    constexpr qsizetype shownLength = 32;
    // Cutting by cluster keeps an accented letter or a joined emoji whole; the trim below removes
    // a space left just before the ellipsis.
    const QStringList characters = graphemeClusters(trimmed);
    const QString shown =
        characters.size() > shownLength
            ? characters.first(shownLength).join(QString()).trimmed() + QChar(0x2026)
            : trimmed;
    return contactsAuthorized
               ? QStringLiteral("\u201C%1\u201D is not a phone number. Type the number, or choose "
                                "a contact from the suggestions.")
                     .arg(shown)
               : QStringLiteral("\u201C%1\u201D is not a phone number. Type the number.")
                     .arg(shown);
}

} // namespace palomet::ui
