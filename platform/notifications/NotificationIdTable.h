#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

namespace palomet {

// What is remembered of one posted notification: the application's string identifier, the number
// the notification server gave it, and what a response needs to know.
struct NotificationRecord
{
    QString identifier;
    quint32 serverId = 0;
    // Unique bus name of the server that gave serverId. Numbers are only meaningful to the server
    // process that assigned them; after a server restart the old ones belong to nobody (or to
    // another application's notification).
    QString server;
    QString categoryIdentifier;
    QString threadIdentifier;
    std::optional<QString> conversationID;
    qint64 postedAtMs = 0;

    bool operator==(const NotificationRecord &) const = default;
};

// Parses the table file; anything unreadable yields no records (the table is a cache of what is
// on screen, so losing it only loses the ability to replace or withdraw those notifications).
QList<NotificationRecord> parseNotificationRecords(const QByteArray &bytes);
QByteArray serializeNotificationRecords(const QList<NotificationRecord> &records);

// The string-identifier to server-number table, kept as one file in the shared container so that
// the application and its notification extension see each other's notifications. Every operation
// is a locked read-modify-write of the file: safe across threads and processes. Blocking; call it
// from a worker thread.
class NotificationIdTable
{
public:
    static constexpr int DefaultCapacity = 256;
    static constexpr const char *FileName = "notification_ids.json";

    explicit NotificationIdTable(QString directory, int capacity = DefaultCapacity);

    std::optional<NotificationRecord> find(const QString &identifier, const QString &server) const;
    std::optional<NotificationRecord> findByServerId(quint32 serverId, const QString &server) const;
    // Records of this server, oldest first.
    QList<NotificationRecord> records(const QString &server) const;

    // Adds or replaces the record of its identifier; keeps the newest `capacity` records and drops
    // records of servers other than this one's.
    void put(const NotificationRecord &record);
    void removeServerId(quint32 serverId, const QString &server);
    void removeIdentifiers(const QStringList &identifiers);

    QString filePath() const;

private:
    QList<NotificationRecord> readLocked() const;
    void writeLocked(const QList<NotificationRecord> &records) const;
    template <typename F> auto withLock(F &&f) const;

    QString m_directory;
    int m_capacity;
    mutable QMutex m_mutex;
};

} // namespace palomet
