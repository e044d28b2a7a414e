// The notification table is written by the application and by its extension and read by both:
// any bytes must parse without crashing into records that write back to a file parsing to the
// same records, one per identifier.
#include "NotificationIdTable.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace palomet;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<NotificationRecord> records = parseNotificationRecords(bytes);
    QSet<QString> identifiers;
    for (const NotificationRecord &record : records) {
        if (identifiers.contains(record.identifier))
            std::abort();
        identifiers.insert(record.identifier);
    }
    if (parseNotificationRecords(serializeNotificationRecords(records)) != records)
        std::abort();
    return 0;
}
