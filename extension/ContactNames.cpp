/*
 * Finds the display name for a phone number or title in the contact cache of the shared suite. The
 * cache is accepted whole or not at all, then searched with the trimmed text as it stands and
 * after that with the key built from its digits. When nothing fits, resolveTitle returns the title
 * it was given and lookupContactName returns nullopt. The two apply the five-digit minimum at
 * different points: the first only before the number key, the second before both searches.
 */
#include "ContactNames.h"

#include "PhoneNumberKey.h"
#include "Preferences.h"

#include <QVariantHash>
#include <QVariantMap>

namespace palomet::extension {

namespace {

constexpr qsizetype kMinDigits = 5;

template <typename Map> std::optional<ContactNameCache> textOnly(const Map &map)
{
    ContactNameCache cache;
    cache.reserve(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            return std::nullopt;
        cache.insert(it.key(), it.value().toString());
    }
    return cache;
}

// The characters with a numeric property (digits, but also numerals of other kinds), by scalar.
QString numericCharacters(const QString &text)
{
    QString out;
    // Going through UCS-4 keeps a digit outside the basic plane as one character instead of two
    // surrogates.
    for (char32_t c : text.toUcs4()) {
        if (QChar::isNumber(c))
            out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

} // namespace

std::optional<ContactNameCache> readContactNameCache(const Preferences *suite)
{
    if (!suite)
        return std::nullopt;
    const QVariant value = suite->value(QStringLiteral("contactNameCache"));
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
        return textOnly(value.toMap());
    case QMetaType::QVariantHash:
        return textOnly(value.toHash());
    default:
        return std::nullopt;
    }
}

ContactNameCache loadContactNameCache(const Preferences *suite)
{
    return readContactNameCache(suite).value_or(ContactNameCache());
}

// The application's key rule, shared so that both sides key a number alike.
QString digitsOnly(const QString &text)
{
    return palomet::digitsOnly(text);
}

QString phoneNumberKey(const QString &trimmedText, const QString &digits)
{
    return phoneNumberKeyFromDigits(trimmedText, digits);
}

QString resolveTitle(const QString &title, const Preferences *suite)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return title;
    const std::optional<ContactNameCache> cache = readContactNameCache(suite);
    if (!cache || cache->isEmpty())
        return title;
    // A title that is itself a key, such as a name, is found here without needing any digits.
    if (auto it = cache->constFind(trimmed); it != cache->cend())
        return *it;
    const QString digits = numericCharacters(trimmed);
    // Counted in scalars: five digits outside the basic plane take ten QChars but are still five.
    if (digits.toUcs4().size() < kMinDigits)
        return title;
    // For "555 010 0199" the ten digits 5550100199 give the key "+15550100199".
    return cache->value(phoneNumberKey(trimmed, digits), title);
}

std::optional<QString> lookupContactName(const QString &phoneText, const ContactNameCache &cache)
{
    const QString trimmed = phoneText.trimmed();
    if (cache.isEmpty() || trimmed.isEmpty())
        return std::nullopt;
    // Only decimal digits count here, unlike in resolveTitle: "1234½" has four, so it gets no
    // name.
    const QString digits = digitsOnly(trimmed);
    if (digits.toUcs4().size() < kMinDigits)
        return std::nullopt;
    if (auto it = cache.constFind(trimmed); it != cache.cend())
        return *it;
    if (auto it = cache.constFind(phoneNumberKey(trimmed, digits)); it != cache.cend())
        return *it;
    return std::nullopt;
}

} // namespace palomet::extension
