/*
 * Exercises the stored list of notification records at two levels. The first tests feed text
 * straight to the parse and serialize functions, where faults show up as missing records and not
 * as errors. The later ones work on a table in a temporary directory, writing with put and reading
 * back by identifier or by server number, with a server name in each lookup. The last ones bring
 * in a second holder of the same directory: a foreign lock, another table object, and a file
 * overwritten with broken text.
 */
#include "NotificationIdTable.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace palomet;

namespace {

// The conversationID stays unset here, so tests that need one assign it afterwards. The thread
// identifier is derived from the identifier: "a" gives "conv-a".
NotificationRecord record(const QString &identifier, quint32 serverId, qint64 posted,
                          const QString &server = QStringLiteral(":1.7"))
{
    NotificationRecord r;
    r.identifier = identifier;
    r.serverId = serverId;
    r.server = server;
    r.categoryIdentifier = QStringLiteral("gm.message.incoming");
    r.threadIdentifier = QStringLiteral("conv-") + identifier;
    r.postedAtMs = posted;
    return r;
}

} // namespace

TEST(NotificationIdTable, RoundTripKeepsAbsentAndEmptyConversationApart)
{
    NotificationRecord withEmpty = record(QStringLiteral("a"), 1, 10);
    // An assigned empty string must come back as assigned, while the second record never gets a
    // value at all. A format that wrote both the same way would fail the list comparison below.
    withEmpty.conversationID = QString();
    NotificationRecord without = record(QStringLiteral("b"), 2, 20);
    NotificationRecord withValue = record(QStringLiteral("c"), 3, 30);
    withValue.conversationID = QStringLiteral("conv-9");
    const QList<NotificationRecord> records{withEmpty, without, withValue};
    EXPECT_EQ(parseNotificationRecords(serializeNotificationRecords(records)), records);
}

TEST(NotificationIdTable, DamagedFilesReadAsEmptyOrLoseOnlyBadEntries)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        int expected;
    };
    // A fault at the root (wrong type, wrong version, entries that are no array) costs the whole
    // list, while a fault in one entry costs that entry only. 4294967296 is one past the largest
    // quint32 and would wrap to 0 if it were simply narrowed; 1.5 must not be cut down to 1.
    const Case cases[] = {
        {"empty", "", 0},
        {"not json", "\x01\x02garbage", 0},
        {"array root", "[]", 0},
        {"other version", R"({"version":2,"entries":[{"id":"a","n":1,"server":":1.1"}]})", 0},
        {"entries not array", R"({"version":1,"entries":{}})", 0},
        {"number out of range",
         R"({"version":1,"entries":[{"id":"a","n":4294967296,"server":":1.1"}]})", 0},
        {"zero number", R"({"version":1,"entries":[{"id":"a","n":0,"server":":1.1"}]})", 0},
        {"fractional number", R"({"version":1,"entries":[{"id":"a","n":1.5,"server":":1.1"}]})", 0},
        {"empty id", R"({"version":1,"entries":[{"id":"","n":1,"server":":1.1"}]})", 0},
        {"one bad one good",
         R"({"version":1,"entries":[{"id":7,"n":1,"server":":1.1"},{"id":"b","n":2,"server":":1.1"}]})",
         1},
        {"duplicate ids collapse",
         R"({"version":1,"entries":[{"id":"a","n":1,"server":":1.1"},{"id":"a","n":2,"server":":1.1"}]})",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseNotificationRecords(c.bytes).size(), c.expected);
    }
    // The count in the table above cannot tell which duplicate survived. The later entry wins, so
    // number 2 remains.
    const auto duplicates = parseNotificationRecords(
        R"({"version":1,"entries":[{"id":"a","n":1,"server":":1.1"},{"id":"a","n":2,"server":":1.1"}]})");
    ASSERT_EQ(duplicates.size(), 1);
    EXPECT_EQ(duplicates.first().serverId, 2u);
}

TEST(NotificationIdTable, PutReplacesByIdentifierAndByServerNumber)
{
    QTemporaryDir dir;
    // The test does not create this subdirectory, so the table starts on a path below the
    // temporary directory that nothing has prepared.
    NotificationIdTable table(dir.path() + QStringLiteral("/container"));
    table.put(record(QStringLiteral("m1"), 5, 1));
    table.put(record(QStringLiteral("m1"), 6, 2)); // replaced notification got a new number
    // Both keys are unique within a server. The second put leaves only m1 with number 6, and this
    // one evicts m1 because m2 now owns that number, so one record is left.
    table.put(record(QStringLiteral("m2"), 6, 3)); // the server reused number 6 for m2
    const auto records = table.records(QStringLiteral(":1.7"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().identifier, QStringLiteral("m2"));
    EXPECT_FALSE(table.find(QStringLiteral("m1"), QStringLiteral(":1.7")));
    ASSERT_TRUE(table.findByServerId(6, QStringLiteral(":1.7")));
    // A number means something only together with its server: 6 on ":1.7" says nothing about 6 on
    // ":1.8".
    EXPECT_FALSE(table.findByServerId(6, QStringLiteral(":1.8")));

    // The file is private to the user.
    EXPECT_EQ(QFile::permissions(table.filePath()) & 0x0077, 0);
}

TEST(NotificationIdTable, KeepsTheNewestRecordsOfTheCurrentServerOnly)
{
    QTemporaryDir dir;
    const int capacity = 8;
    NotificationIdTable table(dir.path(), capacity);
    table.put(record(QStringLiteral("old-server"), 1, 0, QStringLiteral(":1.2")));
    // Posted out of order: the newest by posting time survive, not the last written.
    table.put(record(QStringLiteral("late-old"), 99, 500));
    // Writes m0 to m10 with times 1000 to 1010 and numbers 100 to 110. With a capacity of 8, the
    // three oldest of these go as well, which leaves m3 to m10.
    for (int i = 0; i < capacity + 3; ++i)
        table.put(record(QStringLiteral("m%1").arg(i), quint32(100 + i), 1000 + i));
    EXPECT_FALSE(table.find(QStringLiteral("old-server"), QStringLiteral(":1.2")));
    EXPECT_FALSE(table.find(QStringLiteral("late-old"), QStringLiteral(":1.7")));
    const auto records = table.records(QStringLiteral(":1.7"));
    ASSERT_EQ(records.size(), capacity);
    // Records come back in order of posting time, oldest first.
    EXPECT_EQ(records.first().identifier, QStringLiteral("m3"));
    EXPECT_EQ(records.last().identifier, QStringLiteral("m%1").arg(capacity + 2));

    // An identifier that is not in the table is passed over without disturbing the rest of the
    // list.
    table.removeIdentifiers({QStringLiteral("m3"), QStringLiteral("unknown")});
    // Number 104 belongs to m4 (100 + 4), a different record from m3, so the two calls together
    // take 8 records down to 6.
    table.removeServerId(104, QStringLiteral(":1.7"));
    EXPECT_EQ(table.records(QStringLiteral(":1.7")).size(), capacity - 2);
}

TEST(NotificationIdTable, GoesOnAfterItsWaitWhenAnotherHoldsTheLock)
{
    // A cache of what is on screen: a notification must still be recorded while a program stuck
    // on a stalled disk holds the lock (at worst a change of that program's is lost).
    QTemporaryDir dir;
    NotificationIdTable table(dir.path());
    // The name must match the lock file the table itself uses, or the put below would meet no
    // contention.
    QLockFile stuck(QDir(dir.path()).filePath(QStringLiteral("notification_ids.lock")));
    ASSERT_TRUE(stuck.tryLock(0));
    table.put(record(QStringLiteral("m1"), 10, 1));
    stuck.unlock();
    EXPECT_TRUE(table.find(QStringLiteral("m1"), QStringLiteral(":1.7")));
}

TEST(NotificationIdTable, TwoTablesOnOneDirectorySeeEachOther)
{
    // The application and the extension each hold their own table object over the shared file.
    QTemporaryDir dir;
    NotificationIdTable app(dir.path());
    NotificationIdTable extension(dir.path());
    // Neither object may rely on what it read earlier: app must notice this write, and its own put
    // must add to the file's content instead of replacing it.
    extension.put(record(QStringLiteral("tickle"), 9, 1));
    ASSERT_TRUE(app.find(QStringLiteral("tickle"), QStringLiteral(":1.7")));
    app.put(record(QStringLiteral("m1"), 10, 2));
    EXPECT_EQ(extension.records(QStringLiteral(":1.7")).size(), 2);

    // WriteOnly truncates, so nothing of the two earlier records is left to recover.
    QFile damaged(app.filePath());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{not json");
    damaged.close();
    EXPECT_TRUE(app.records(QStringLiteral(":1.7")).isEmpty());
    // A put over an unreadable file starts from an empty list, so the count is 1 and not 3, and
    // the file can be parsed again.
    app.put(record(QStringLiteral("m2"), 11, 3));
    EXPECT_EQ(extension.records(QStringLiteral(":1.7")).size(), 1);
}
