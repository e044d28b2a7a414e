/*
 * Reduces written numbers to ASCII digits plus a flag for the international form, and decides
 * whether two of them count as the same. Both phoneNumbersMatch and phoneMatchKey work on what
 * dialDigits returns. The key must be equal for any two numbers that match, since ContactIndex
 * compares only within one key.
 */
#include "PhoneNumberMatching.h"

namespace palomet {

namespace {
// Shared by the match and the key: a key longer than the shortest accepted national part would
// separate numbers that match.
constexpr int MinimumCommonDigits = 6;
}

DialDigits dialDigits(const QString &written)
{
    DialDigits result;
    const QString text = written.trimmed();
    result.digits.reserve(text.size());
    bool seenDigit = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char32_t c = text.at(i).isHighSurrogate() && i + 1 < text.size()
                               ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                               : char32_t(text.at(i).unicode());
        if (c > 0xffff)
            ++i;
        if (!seenDigit && c == U'+') {
            result.international = true;
            continue;
        }
        // "+44 (0)20 ..." writes the trunk prefix that the international form leaves out.
        if (c == U'(' && i + 2 < text.size() && text.at(i + 1) == u'0' && text.at(i + 2) == u')' &&
            seenDigit) {
            // The loop's own step passes the third character.
            i += 2;
            continue;
        }
        if (QChar::category(c) == QChar::Number_DecimalDigit) {
            const int value = QChar::digitValue(c);
            if (value >= 0 && value <= 9) {
                result.digits.append(QChar(u'0' + value));
                seenDigit = true;
            }
        }
    }
    if (!result.international && result.digits.startsWith(QLatin1String("00")) &&
        result.digits.size() > 2) {
        // "00442079460958" becomes the international "442079460958"; a bare "00" stays as digits.
        result.international = true;
        result.digits.remove(0, 2);
    }
    return result;
}

bool phoneNumbersMatch(const DialDigits &a, const DialDigits &b)
{
    if (a.digits.isEmpty() || b.digits.isEmpty())
        return false;
    if (a.digits == b.digits)
        return true;
    if (a.international == b.international)
        return false;
    const DialDigits &international = a.international ? a : b;
    QStringView national = a.international ? QStringView(b.digits) : QStringView(a.digits);
    if (national.startsWith(u'0'))
        national = national.mid(1);
    // With "442079460958" against "02079460958", the zero is dropped, ten digits remain and the
    // country code length is 12 - 10 = 2, so they match.
    const qsizetype countryCodeLength = international.digits.size() - national.size();
    return national.size() >= MinimumCommonDigits && countryCodeLength >= 1 &&
           countryCodeLength <= 3 && QStringView(international.digits).endsWith(national);
}

QString phoneMatchKey(const DialDigits &number)
{
    return number.digits.right(MinimumCommonDigits);
}

} // namespace palomet
