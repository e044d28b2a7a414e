// Phone numbers reach the contact-name cache from address-book files and from the phone, in any
// script and any shape. The key must come out of anything, be a key already (keying it again
// changes nothing, or the cache would hold one contact under two keys), and hold only a leading
// "+" and decimal digits.
#include "PhoneNumberKey.h"

#include <QChar>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace palomet;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString key = normalizedPhoneNumber(text);
    if (normalizedPhoneNumber(key) != key)
        std::abort();
    const QList<uint> scalars = key.toUcs4();
    for (qsizetype i = 0; i < scalars.size(); ++i) {
        const bool plus = i == 0 && scalars[i] == '+';
        if (!plus && QChar::category(char32_t(scalars[i])) != QChar::Number_DecimalDigit)
            std::abort();
    }
    // Every key with a digit reads as a number.
    if (key.size() > 1 && !looksLikePhoneNumber(key))
        std::abort();
    (void)looksLikePhoneNumber(text);
    return 0;
}
