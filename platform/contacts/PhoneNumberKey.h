#pragma once

#include <QList>
#include <QString>

namespace palomet {

// The key of the contact-name cache for a phone number, the one rule that the application and
// the notification extension share: the number's decimal digits (any script's, kept as written),
// "+" in front when the number was written with one; ten digits count as a North American
// number ("+1" in front), eleven digits beginning with 1 too ("+" in front). Blank text, or text
// without digits, gives the empty key, which is never stored ("+" alone stays "+").
QString normalizedPhoneNumber(const QString &text);

// The same rule over digits taken from `trimmedText` by the caller (the notification extension
// also keys texts by their numeric characters).
QString phoneNumberKeyFromDigits(const QString &trimmedText, const QString &digits);

// Whether a text reads as a phone number rather than a name: at least half of its characters,
// leaving out spaces and tabs (line breaks count), are decimal digits.
bool looksLikePhoneNumber(const QString &text);

// The Unicode scalars of `text` that are decimal digits (general category Nd), in order.
QString digitsOnly(const QString &text);
// `text` without its horizontal white space (space separators and tab); line breaks stay.
QString removingWhitespace(const QString &text);

} // namespace palomet
