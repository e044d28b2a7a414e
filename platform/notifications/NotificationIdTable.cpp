/*
 * Maintains a table, kept as one JSON file in a shared directory, that links notification
 * identifiers to the numbers a server gave them. The lookup and change methods hold no records in
 * memory: they take the lock, read the file afresh and work on that list, and a change writes the
 * whole list back before the lock goes. Parsing drops damaged entries one by one, while an
 * unreadable file or an unexpected format version reads as an empty table. Read and write failures
 * raised as PrivateFileError are logged and not passed to the caller.
 */
#include "NotificationIdTable.h"

#include "PlatformLog.h"
#include "PrivateFiles.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace palomet {

namespace {

constexpr int FormatVersion = 1;
// A file far larger than the default capacity can only be damage; do not read it.
constexpr qint64 MaxFileSize = 1 << 20;

// An entry needs a string identifier, a string server and a whole number from 1 to 4294967295;
// failing any of these drops the entry alone. The other fields are optional: a missing category or
// thread becomes an empty string.
std::optional<NotificationRecord> recordFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue identifier = object.value(QLatin1String("id"));
    const QJsonValue serverId = object.value(QLatin1String("n"));
    const QJsonValue server = object.value(QLatin1String("server"));
    if (!identifier.isString() || !server.isString() || !serverId.isDouble())
        return std::nullopt;
    const double number = serverId.toDouble();
    // The range test comes first because converting an out-of-range double to quint32 is
    // undefined. The round trip then rejects fractions: 7.5 converts to 7, and 7.0 differs from
    // 7.5.
    if (!(number >= 1 && number <= 4294967295.0) || number != double(quint32(number)))
        return std::nullopt;
    NotificationRecord record;
    record.identifier = identifier.toString();
    record.serverId = quint32(number);
    record.server = server.toString();
    record.categoryIdentifier = object.value(QLatin1String("category")).toString();
    record.threadIdentifier = object.value(QLatin1String("thread")).toString();
    const QJsonValue conversation = object.value(QLatin1String("conversationID"));
    // Absent stays nullopt, which differs from a present but empty string; the writer keeps the
    // same distinction.
    if (conversation.isString())
        record.conversationID = conversation.toString();
    const QJsonValue posted = object.value(QLatin1String("posted"));
    // Clamped before the cast, since a double beyond the qint64 range has no defined conversion.
    // The upper bound lies below 2^53, where doubles still hold every integer exactly.
    if (posted.isDouble())
        record.postedAtMs = qint64(std::clamp(posted.toDouble(), 0.0, 9.0e15));
    if (record.identifier.isEmpty() || record.server.isEmpty())
        return std::nullopt;
    return record;
}

} // namespace

QList<NotificationRecord> parseNotificationRecords(const QByteArray &bytes)
{
    QList<NotificationRecord> records;
    if (bytes.size() > MaxFileSize)
        return records;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return records;
    const QJsonObject root = document.object();
    // A missing or non-numeric version gives 0 from toInt() and so is refused as well.
    if (root.value(QLatin1String("version")).toInt() != FormatVersion)
        return records;
    const QJsonArray entries = root.value(QLatin1String("entries")).toArray();
    for (const QJsonValue &entry : entries) {
        if (auto record = recordFromJson(entry)) {
            // One record per identifier; a later duplicate wins, as put() would have done.
            records.removeIf(
                [&](const NotificationRecord &r) { return r.identifier == record->identifier; });
            records.append(std::move(*record));
        }
    }
    return records;
}

QByteArray serializeNotificationRecords(const QList<NotificationRecord> &records)
{
    QJsonArray entries;
    for (const NotificationRecord &record : records) {
        // JSON numbers are doubles, which hold every quint32 exactly, so the server number
        // survives the round trip.
        QJsonObject object{{QLatin1String("id"), record.identifier},
                           {QLatin1String("n"), double(record.serverId)},
                           {QLatin1String("server"), record.server},
                           {QLatin1String("posted"), double(record.postedAtMs)}};
        if (!record.categoryIdentifier.isEmpty())
            object.insert(QLatin1String("category"), record.categoryIdentifier);
        if (!record.threadIdentifier.isEmpty())
            object.insert(QLatin1String("thread"), record.threadIdentifier);
        if (record.conversationID)
            object.insert(QLatin1String("conversationID"), *record.conversationID);
        entries.append(object);
    }
    const QJsonObject root{{QLatin1String("version"), FormatVersion},
                           {QLatin1String("entries"), entries}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// A capacity of at least 1 keeps put() from trimming the table down to nothing: with 0, its loop
// would also remove the record just added.
NotificationIdTable::NotificationIdTable(QString directory, int capacity)
    : m_directory(std::move(directory)), m_capacity(std::max(1, capacity))
{}

QString NotificationIdTable::filePath() const
{
    return QDir(m_directory).filePath(QLatin1String(FileName));
}

// Runs `f` while the lock is alive and returns its result by value. Reading, changing and writing
// belong in one call, or another writer's change between the read and the write would be
// overwritten.
template <typename F> auto NotificationIdTable::withLock(F &&f) const
{
    // The application and the extension share the table. Without the lock it goes on all the
    // same: the table is a cache of what is on screen, and a change lost to an unlocked write
    // costs no more than a notification that can no longer be replaced or withdrawn.
    const PrivateFiles::FolderLock lock(m_mutex, m_directory,
                                        QStringLiteral("notification_ids.lock"),
                                        "Notification table");
    return f();
}

// Call only inside withLock(). The caller cannot tell a failed read from an empty table, as both
// give an empty list.
QList<NotificationRecord> NotificationIdTable::readLocked() const
{
    try {
        if (const auto bytes = PrivateFiles::read(filePath(), MaxFileSize))
            return parseNotificationRecords(*bytes);
    } catch (const PrivateFileError &error) {
        qCWarning(lcPlatform) << "Notification table unreadable:" << error.what();
    }
    return {};
}

// Call only inside withLock(), with the complete list, as it replaces the file's contents.
void NotificationIdTable::writeLocked(const QList<NotificationRecord> &records) const
{
    try {
        PrivateFiles::writeAtomically(filePath(), serializeNotificationRecords(records));
    } catch (const PrivateFileError &error) {
        qCWarning(lcPlatform) << "Notification table not written:" << error.what();
    }
}

std::optional<NotificationRecord> NotificationIdTable::find(const QString &identifier,
                                                            const QString &server) const
{
    return withLock([&]() -> std::optional<NotificationRecord> {
        for (const NotificationRecord &record : readLocked()) {
            if (record.identifier == identifier && record.server == server)
                return record;
        }
        return std::nullopt;
    });
}

// The number alone is not enough: a restarted server may hand out the same number again, so the
// server must match too.
std::optional<NotificationRecord> NotificationIdTable::findByServerId(quint32 serverId,
                                                                      const QString &server) const
{
    return withLock([&]() -> std::optional<NotificationRecord> {
        for (const NotificationRecord &record : readLocked()) {
            if (record.serverId == serverId && record.server == server)
                return record;
        }
        return std::nullopt;
    });
}

QList<NotificationRecord> NotificationIdTable::records(const QString &server) const
{
    return withLock([&]() {
        QList<NotificationRecord> result = readLocked();
        result.removeIf([&](const NotificationRecord &r) { return r.server != server; });
        // Oldest first; records with equal times keep their order in the file.
        std::stable_sort(result.begin(), result.end(),
                         [](const auto &a, const auto &b) { return a.postedAtMs < b.postedAtMs; });
        return result;
    });
}

void NotificationIdTable::put(const NotificationRecord &record)
{
    withLock([&]() {
        QList<NotificationRecord> records = readLocked();
        // A server number belongs to one notification at a time, and records of a previous
        // server process can never be acted on again.
        records.removeIf([&](const NotificationRecord &r) {
            // One put can displace several records. With A as 5 and B as 7 on the same server,
            // putting A as 7 removes both and leaves only the new A.
            return r.identifier == record.identifier || r.server != record.server ||
                   r.serverId == record.serverId;
        });
        records.append(record);
        std::stable_sort(records.begin(), records.end(),
                         [](const auto &a, const auto &b) { return a.postedAtMs < b.postedAtMs; });
        // The front holds the oldest after the sort. With a capacity of 2 and records posted at 10
        // and 20, adding one posted at 30 drops the one from 10.
        while (records.size() > m_capacity)
            records.removeFirst();
        writeLocked(records);
    });
}

void NotificationIdTable::removeServerId(quint32 serverId, const QString &server)
{
    withLock([&]() {
        QList<NotificationRecord> records = readLocked();
        const auto removed = records.removeIf([&](const NotificationRecord &r) {
            return r.serverId == serverId && r.server == server;
        });
        // Without a match the file is left untouched, which spares a write for numbers that are
        // not in the table.
        if (removed)
            writeLocked(records);
    });
}

// Matches on the identifier alone, whatever server the record belongs to. An empty list removes
// nothing and writes nothing.
void NotificationIdTable::removeIdentifiers(const QStringList &identifiers)
{
    withLock([&]() {
        QList<NotificationRecord> records = readLocked();
        const auto removed = records.removeIf(
            [&](const NotificationRecord &r) { return identifiers.contains(r.identifier); });
        if (removed)
            writeLocked(records);
    });
}

} // namespace palomet
