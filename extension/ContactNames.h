#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace palomet {
class Preferences;
}

namespace palomet::extension {

// The application's contact-name cache from the shared suite: phone number (in its normalised
// form) or name to the contact's display name.
using ContactNameCache = QHash<QString, QString>;

// The "contactNameCache" dictionary of the suite; nullopt when the suite is missing, the key is
// absent, the value is not a dictionary or any of its values is not text.
std::optional<ContactNameCache> readContactNameCache(const Preferences *suite);
// The same, with an empty cache for every case that yields nothing.
ContactNameCache loadContactNameCache(const Preferences *suite);

// The Unicode scalars of the text that are decimal digits, in any script, in order.
QString digitsOnly(const QString &text);

// The cache key of a phone number: "+" and the digits when the text begins with "+"; "+1" and
// the digits for exactly ten; "+" and the digits for eleven that begin with "1"; else the digits.
QString phoneNumberKey(const QString &trimmedText, const QString &digits);

// A phone-number title replaced by its contact name (the text as a key, or its number key);
// the title unchanged, untrimmed, in every other case.
QString resolveTitle(const QString &title, const Preferences *suite);

// The contact name of a phone text, by the rule of the wake-up fetch: nothing with an empty
// cache, a blank text or fewer than five digits, even when the text itself is a key.
std::optional<QString> lookupContactName(const QString &phoneText, const ContactNameCache &cache);

} // namespace palomet::extension
