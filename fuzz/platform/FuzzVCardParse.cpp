// Address-book files are written by other programs and synced from servers: the parser must take
// any bytes without crashing, hanging or growing without bound, and what it yields must hold the
// promises the look-ups rely on.
#include "ContactIndex.h"
#include "VCardParser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<palomet::Contact> contacts = palomet::VCardParser::parse(bytes);
    for (const palomet::Contact &contact : contacts) {
        if (contact.givenName.size() > palomet::VCardParser::MaxNameLength ||
            contact.familyName.size() > palomet::VCardParser::MaxNameLength ||
            contact.phoneNumbers.size() > palomet::VCardParser::MaxPhoneNumbersPerCard ||
            !contact.givenName.isValidUtf16() || !contact.familyName.isValidUtf16())
            std::abort();
    }
    const palomet::ContactIndex index(contacts);
    for (const palomet::Contact &contact : contacts) {
        for (const QString &number : contact.phoneNumbers) {
            // Every number with digits finds at least its own contact.
            if (!palomet::dialDigits(number).digits.isEmpty() && index.matching(number).isEmpty())
                std::abort();
        }
    }
    return 0;
}
