/*
 * Turns phone numbers as people write them into cache keys, and tells numbers from names. Texts
 * are walked as UCS-4, so a digit stored as a surrogate pair is judged and copied whole.
 * normalizedPhoneNumber trims and extracts the digits, then leaves the prefix to
 * phoneNumberKeyFromDigits, which needs the trimmed text because the digits no longer show a
 * leading plus.
 */
#include "PhoneNumberKey.h"

namespace palomet {

namespace {

bool isDecimalDigit(char32_t c)
{
    return QChar::category(c) == QChar::Number_DecimalDigit;
}

bool isHorizontalSpace(char32_t c)
{
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

} // namespace

QString digitsOnly(const QString &text)
{
    QString out;
    for (char32_t c : text.toUcs4()) {
        if (isDecimalDigit(c))
            out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

QString removingWhitespace(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (char32_t c : text.toUcs4()) {
        if (!isHorizontalSpace(c))
            out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

QString normalizedPhoneNumber(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    return phoneNumberKeyFromDigits(trimmed, digitsOnly(trimmed));
}

QString phoneNumberKeyFromDigits(const QString &trimmedText, const QString &digits)
{
    // Tested before the length, so "+4512345678" keeps its ten digits as they are, while
    // "5550123456" becomes "+15550123456".
    if (trimmedText.startsWith(QLatin1Char('+')))
        return QLatin1Char('+') + digits;
    // Counted in scalars: a digit outside the Basic Multilingual Plane is one digit.
    const qsizetype count = digits.toUcs4().size();
    if (count == 10)
        return QStringLiteral("+1") + digits;
    if (count == 11 && digits.startsWith(QLatin1Char('1')))
        return QLatin1Char('+') + digits;
    return digits;
}

bool looksLikePhoneNumber(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    qsizetype digits = 0;
    qsizetype characters = 0;
    for (char32_t c : trimmed.toUcs4()) {
        if (isDecimalDigit(c))
            ++digits;
        if (!isHorizontalSpace(c))
            ++characters;
    }
    // "555-0123" gives 7 of 8 and passes; "Room 12" gives 2 of 6 and fails.
    return characters >= 1 && double(digits) / double(characters) >= 0.5;
}

} // namespace palomet
