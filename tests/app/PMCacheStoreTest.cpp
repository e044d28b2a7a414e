#include "AppTestSupport.h"

#include "services/PMCacheStore.h"

#include "PrivateFiles.h"
#include "async/VirtualClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::await;

int modeOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

conversations::Conversation conversation(const char *id, std::int64_t timestamp = 0)
{
    conversations::Conversation c;
    c.set_conversationid(id);
    c.set_name(std::string("Name of ") + id);
    c.set_lastmessagetimestamp(timestamp);
    return c;
}

conversations::Message message(const char *conversationID, const char *messageID,
                               std::int64_t timestamp, const char *tmpID = "",
                               const char *text = "")
{
    conversations::Message m;
    m.set_conversationid(conversationID);
    m.set_messageid(messageID);
    m.set_timestamp(timestamp);
    m.set_tmpid(tmpID);
    m.add_messageinfo()->mutable_messagecontent()->set_content(text);
    return m;
}

std::vector<std::string> idsOf(const ConversationList &list)
{
    std::vector<std::string> ids;
    for (const auto &c : list)
        ids.push_back(c.conversationid());
    return ids;
}

// "id:text" of each message, in order.
std::vector<std::string> describe(const MessageList &list)
{
    std::vector<std::string> out;
    for (const auto &m : list)
        out.push_back(m.messageid() + ":" + m.messageinfo(0).messagecontent().content());
    return out;
}

class PMCacheStoreTest : public ::testing::Test
{
protected:
    QString root() const { return dir.filePath(QStringLiteral("Quorlin/Cache")); }

    std::shared_ptr<PMCacheStore> newStore() { return PMCacheStore::create(root(), clock); }

    // Moves virtual time and waits for the disk work that came due.
    void advance(Clock::Duration duration)
    {
        clock->advance(duration);
        await(store->waitForDisk());
    }

    std::optional<ConversationList> conversationsOnDisk()
    {
        return await(newStore()->loadConversations());
    }

    QTemporaryDir dir;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<PMCacheStore> store = newStore();
};

TEST_F(PMCacheStoreTest, FileKeysAreTheSha256OfTheExactBytes)
{
    EXPECT_EQ(PMCacheStore::cacheFileKey(QString()),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(PMCacheStore::cacheFileKey(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_NE(PMCacheStore::cacheFileKey(QStringLiteral("Conv")),
              PMCacheStore::cacheFileKey(QStringLiteral("conv")));
    EXPECT_EQ(store->messagesFilePath(QStringLiteral("é")),
              root() + QStringLiteral("/messages/") +
                  PMCacheStore::cacheFileKey(QStringLiteral("é")) + QStringLiteral(".pb"));
}

TEST_F(PMCacheStoreTest, ABurstOfListSavesEndsInOneWriteOfTheLastList)
{
    store->saveConversations({conversation("first")});
    advance(100ms);
    store->saveConversations({conversation("second"), conversation("third")});

    advance(200ms); // 300 ms after the first save: its writer was replaced
    EXPECT_FALSE(QFileInfo::exists(store->conversationsFilePath()));
    advance(99ms);
    EXPECT_FALSE(QFileInfo::exists(store->conversationsFilePath()));
    advance(1ms); // 300 ms after the second save
    const auto written = conversationsOnDisk();
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(idsOf(*written), (std::vector<std::string>{"second", "third"}));
}

TEST_F(PMCacheStoreTest, EachConversationsMessagesAreWrittenOnTheirOwnSchedule)
{
    client::ListMessagesResponse a;
    *a.add_messages() = message("a", "m1", 1);
    client::ListMessagesResponse b;
    *b.add_messages() = message("b", "m2", 2);
    store->saveMessages(QStringLiteral("a"), a);
    advance(200ms);
    store->saveMessages(QStringLiteral("b"), b);

    advance(299ms);
    EXPECT_FALSE(QFileInfo::exists(store->messagesFilePath(QStringLiteral("a"))));
    advance(1ms);
    EXPECT_TRUE(QFileInfo::exists(store->messagesFilePath(QStringLiteral("a"))));
    EXPECT_FALSE(QFileInfo::exists(store->messagesFilePath(QStringLiteral("b"))));
    advance(200ms);
    EXPECT_TRUE(QFileInfo::exists(store->messagesFilePath(QStringLiteral("b"))));
}

TEST_F(PMCacheStoreTest, WrittenFilesArePrivate)
{
    store->saveConversations({conversation("c")});
    client::ListMessagesResponse response;
    *response.add_messages() = message("c", "m", 1);
    store->saveMessages(QStringLiteral("c"), response);
    advance(1s);

    for (const QString &directory :
         {root(), root() + QStringLiteral("/messages"), root() + QStringLiteral("/media"),
          root() + QStringLiteral("/links")}) {
        EXPECT_EQ(modeOf(directory), 0700) << directory.toStdString();
    }
    EXPECT_EQ(modeOf(store->conversationsFilePath()), 0600);
    EXPECT_EQ(modeOf(store->messagesFilePath(QStringLiteral("c"))), 0600);
}

TEST_F(PMCacheStoreTest, ClearWithWritersPendingOrUnderWayLeavesNoRoot)
{
    store->saveConversations({conversation("c")});
    client::ListMessagesResponse response;
    *response.add_messages() = message("c", "m", 1);
    store->saveMessages(QStringLiteral("c"), response);
    await(store->clear());
    advance(2s);
    EXPECT_FALSE(QFileInfo::exists(root()));

    // The list's write is handed to the disk worker; clear() comes right behind it.
    store->saveConversations({conversation("c")});
    clock->advance(300ms);
    await(store->clear());
    advance(2s);
    EXPECT_FALSE(QFileInfo::exists(root()));
    EXPECT_FALSE(await(store->loadConversations()).has_value());
    EXPECT_FALSE(await(store->loadMessages(QStringLiteral("c"))).has_value());

    // A message being cached while clear() runs: it is still asking the disk whether its
    // conversation has a file when the store is emptied.
    store->saveMessages(QStringLiteral("c"), response);
    advance(500ms);
    store = newStore();
    auto upsert = test::startShared(store->upsertMessage(message("c", "late", 2)));
    await(store->clear());
    ASSERT_TRUE(test::runUntil([&] { return upsert->done; }));
    advance(2s);
    EXPECT_FALSE(QFileInfo::exists(root()));

    // The store stays in use: the next save writes into a new tree.
    store->saveConversations({conversation("after")});
    advance(300ms);
    EXPECT_EQ(idsOf(conversationsOnDisk().value()), (std::vector<std::string>{"after"}));
}

TEST_F(PMCacheStoreTest, ACorruptOrTruncatedFileReadsAsNothingAndIsRewritten)
{
    store->saveConversations({conversation("one"), conversation("two")});
    client::ListMessagesResponse response;
    *response.add_messages() = message("one", "m1", 1, "", "hello");
    store->saveMessages(QStringLiteral("one"), response);
    await(store->flush());
    const QString listFile = store->conversationsFilePath();
    const QString messagesFile = store->messagesFilePath(QStringLiteral("one"));

    const QByteArray whole = *PrivateFiles::read(listFile, 1 << 20);
    PrivateFiles::writeAtomically(listFile, whole.left(whole.size() - 3));
    PrivateFiles::writeAtomically(messagesFile, QByteArray("\xff\xff\xff\xff garbage", 13));

    store = newStore();
    EXPECT_FALSE(await(store->loadConversations()).has_value());
    EXPECT_FALSE(await(store->loadMessages(QStringLiteral("one"))).has_value());

    store->saveConversations({conversation("fresh")});
    advance(300ms);
    EXPECT_EQ(idsOf(conversationsOnDisk().value()), (std::vector<std::string>{"fresh"}));

    // An unreadable messages file still counts as cached: a new message replaces it whole.
    await(store->upsertMessage(message("one", "m2", 2, "", "new")));
    advance(500ms);
    const auto reread = await(newStore()->loadMessages(QStringLiteral("one")));
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(describe(reread->messages), (std::vector<std::string>{"m2:new"}));
}

TEST_F(PMCacheStoreTest, ListsAndCursorsComeBackInTheNextRun)
{
    store->saveConversations({conversation("b", 5), conversation("a", 9)});
    client::ListMessagesResponse withCursor;
    *withCursor.add_messages() = message("a", "m1", 1, "", "x");
    withCursor.mutable_cursor()->set_lastitemid("m1");
    withCursor.mutable_cursor()->set_lastitemtimestamp(1);
    store->saveMessages(QStringLiteral("a"), withCursor);
    client::ListMessagesResponse withoutCursor;
    *withoutCursor.add_messages() = message("b", "m2", 2, "", "y");
    store->saveMessages(QStringLiteral("b"), withoutCursor);
    await(store->flush());

    auto next = newStore();
    EXPECT_EQ(idsOf(await(next->loadConversations()).value()), (std::vector<std::string>{"b", "a"}))
        << "the store keeps the order it was given";
    const auto a = await(next->loadMessages(QStringLiteral("a")));
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(a->cursor.has_value());
    EXPECT_EQ(a->cursor->lastitemid(), "m1");
    const auto b = await(next->loadMessages(QStringLiteral("b")));
    ASSERT_TRUE(b.has_value());
    EXPECT_FALSE(b->cursor.has_value());
    EXPECT_EQ(describe(b->messages), (std::vector<std::string>{"m2:y"}));

    // Read once per run: later reads come from memory even when the file has gone.
    QFile::remove(next->conversationsFilePath());
    EXPECT_TRUE(await(next->loadConversations()).has_value());
    EXPECT_TRUE(await(next->hasCachedMessages(QStringLiteral("a"))));
    EXPECT_FALSE(await(next->hasCachedMessages(QStringLiteral("zzz"))));
}

TEST_F(PMCacheStoreTest, OnlyTheLastConversationsAndUnwrittenSavesStayInMemory)
{
    const auto idOf = [](int i) { return QStringLiteral("c%1").arg(i); };
    const auto save = [&](PMCacheStore &into, const QString &id, const char *text) {
        client::ListMessagesResponse response;
        *response.add_messages() = message(qPrintable(id), "m1", 1, "", text);
        into.saveMessages(id, std::move(response));
    };
    const auto textOf = [&](const QString &id) {
        const auto loaded = await(store->loadMessages(id));
        return loaded ? describe(loaded->messages) : std::vector<std::string>{};
    };
    const int conversations = int(PMCacheStore::messagesKeptInMemory) + 2;
    {
        auto writer = newStore();
        for (int i = 0; i < conversations; ++i)
            save(*writer, idOf(i), "old");
        await(writer->flush());
    }
    for (int i = 0; i < conversations; ++i)
        textOf(idOf(i));
    {
        auto writer = newStore();
        save(*writer, idOf(0), "new");
        save(*writer, idOf(conversations - 1), "new");
        await(writer->flush());
    }
    // The oldest was let go and is read again; the last one read is still the memory's.
    EXPECT_EQ(textOf(idOf(0)), (std::vector<std::string>{"m1:new"}));
    EXPECT_EQ(textOf(idOf(conversations - 1)), (std::vector<std::string>{"m1:old"}));

    // A save whose write is still due is memory's only copy: it stays however much is read.
    save(*store, QStringLiteral("u"), "unwritten");
    for (int i = 0; i < conversations; ++i)
        textOf(idOf(i));
    EXPECT_EQ(textOf(QStringLiteral("u")), (std::vector<std::string>{"m1:unwritten"}));
    // Once written it may go like the others. The store learns of the write when the disk
    // thread's answer reaches the event loop, which the flush waits for.
    advance(PMCacheStore::messagesWriteDelay);
    await(store->flush());
    ASSERT_TRUE(QFileInfo::exists(store->messagesFilePath(QStringLiteral("u"))));
    for (int i = 0; i < conversations; ++i)
        textOf(idOf(i));
    QFile::remove(store->messagesFilePath(QStringLiteral("u")));
    EXPECT_EQ(textOf(QStringLiteral("u")), std::vector<std::string>{});
}

TEST_F(PMCacheStoreTest, APrefetchedListIsHandedToTheNextLoadFromOneRead)
{
    store->saveConversations({conversation("a"), conversation("b")});
    await(store->flush());

    auto next = newStore();
    next->prefetchConversations();
    next->prefetchConversations(); // one read, however often asked
    // A load while the read is under way joins it.
    const auto joined = await(next->loadConversations());
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(idsOf(*joined), (std::vector<std::string>{"a", "b"}));

    // The file is not read again: later loads decode what was read.
    QFile::remove(next->conversationsFilePath());
    EXPECT_EQ(idsOf(await(next->loadConversations()).value()),
              (std::vector<std::string>{"a", "b"}));

    // A save in the meantime is newer than any prefetch.
    auto third = newStore();
    store->saveConversations({conversation("c")});
    await(store->flush());
    third->prefetchConversations();
    third->saveConversations({conversation("d")});
    EXPECT_EQ(idsOf(await(third->loadConversations()).value()), (std::vector<std::string>{"d"}));
    await(third->clear());
}

TEST_F(PMCacheStoreTest, UpsertMergesByIdentityAndKeepsMessageOrder)
{
    // Never cached: an incoming message starts nothing.
    await(store->upsertMessage(message("new", "m", 1)));
    advance(1s);
    EXPECT_FALSE(QFileInfo::exists(root()));
    EXPECT_FALSE(await(store->loadMessages(QStringLiteral("new"))).has_value());

    client::ListMessagesResponse cached;
    *cached.add_messages() = message("c", "m1", 10, "", "one");
    *cached.add_messages() = message("c", "", 20, "tmp_000000000001", "sending");
    *cached.add_messages() = message("c", "m3", 30, "", "three");
    *cached.add_messages() = message("c", "m4", 40, "", "four");
    cached.set_totalmessages(4);
    store->saveMessages(QStringLiteral("c"), cached);

    struct Step
    {
        conversations::Message incoming;
        std::vector<std::string> expected;
    };
    const Step steps[] = {
        // Same messageID: replaced in place, then re-sorted by its new timestamp.
        {message("c", "m1", 35, "", "one edited"),
         {":sending", "m3:three", "m1:one edited", "m4:four"}},
        // The phone's echo of the optimistic message: matched by tmpID.
        {message("c", "m2", 20, "tmp_000000000001", "sent"),
         {"m2:sent", "m3:three", "m1:one edited", "m4:four"}},
        // This client's own copy of it (one that says it was not sent) comes too late: the
        // phone's copy stays.
        {message("c", "tmp_000000000001", 20, "tmp_000000000001", "not sent"),
         {"m2:sent", "m3:three", "m1:one edited", "m4:four"}},
        {message("c", "", 20, "tmp_000000000001", "sending"),
         {"m2:sent", "m3:three", "m1:one edited", "m4:four"}},
        // Empty tmpIDs never match each other: a new record is appended after equal stamps.
        {message("c", "m5", 30, "", "five"),
         {"m2:sent", "m3:three", "m5:five", "m1:one edited", "m4:four"}},
    };
    for (const Step &step : steps) {
        await(store->upsertMessage(step.incoming));
        const auto now = await(store->loadMessages(QStringLiteral("c")));
        ASSERT_TRUE(now.has_value());
        EXPECT_EQ(describe(now->messages), step.expected);
    }
    advance(500ms);
    client::ListMessagesResponse onDisk;
    const QByteArray bytes =
        *PrivateFiles::read(store->messagesFilePath(QStringLiteral("c")), 1 << 20);
    ASSERT_TRUE(onDisk.ParseFromArray(bytes.constData(), int(bytes.size())));
    EXPECT_EQ(onDisk.messages_size(), 5);
    EXPECT_EQ(onDisk.totalmessages(), 4) << "the response's other fields are kept";
}

TEST_F(PMCacheStoreTest, MediaFilesAreFoundByKeyWhateverTheirExtension)
{
    const auto stored = await(
        store->storeMedia("jpeg bytes", QStringLiteral("media-1"), QStringLiteral("image/jpeg")));
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->endsWith(QStringLiteral(".jpg")) ||
                stored->endsWith(QStringLiteral(".jpeg")))
        << stored->toStdString();
    EXPECT_EQ(modeOf(*stored), 0600);
    for (const QString &mime : {QString(), QStringLiteral("application/x-no-such-type")}) {
        const auto bin = await(store->storeMedia("x", QStringLiteral("m-") + mime, mime));
        ASSERT_TRUE(bin.has_value());
        EXPECT_TRUE(bin->endsWith(QStringLiteral(".bin"))) << bin->toStdString();
    }

    // A later run finds a file of an earlier one by its stem, whatever its extension, and
    // never takes an interrupted write for it.
    const QString stem = PMCacheStore::cacheFileKey(QStringLiteral("media-2"));
    PrivateFiles::writeAtomically(store->mediaDirectoryPath() + QLatin1Char('/') + stem +
                                      QStringLiteral(".heic.part-a1b2c3"),
                                  "partial");
    auto next = newStore();
    EXPECT_FALSE(await(next->cachedMediaPath(QStringLiteral("media-2"))).has_value());
    PrivateFiles::writeAtomically(
        store->mediaDirectoryPath() + QLatin1Char('/') + stem + QStringLiteral(".heic"), "h");
    const auto found = await(next->cachedMediaPath(QStringLiteral("media-2")));
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->endsWith(stem + QStringLiteral(".heic")));
    EXPECT_EQ(await(next->cachedMediaPath(QStringLiteral("media-1"))), stored);

    await(next->clear());
    EXPECT_FALSE(await(next->cachedMediaPath(QStringLiteral("media-1"))).has_value());
}

TEST_F(PMCacheStoreTest, LinkMetadataIsKeptOnDisk)
{
    const QString url = QStringLiteral("https://example.org/a?b=c");
    EXPECT_FALSE(await(store->loadLinkMetadata(url)).has_value());
    await(store->storeLinkMetadata("archived", url, store->epoch()));
    EXPECT_EQ(modeOf(store->linkFilePath(url)), 0600);
    EXPECT_EQ(await(newStore()->loadLinkMetadata(url)), QByteArray("archived"));
    // No copy in memory: a read begun while the write is still on its way finds the new bytes.
    auto storing = test::startShared(store->storeLinkMetadata("rewritten", url, store->epoch()));
    EXPECT_EQ(await(store->loadLinkMetadata(url)), QByteArray("rewritten"));
    ASSERT_TRUE(test::runUntil([&] { return storing->done; }));

    // A preview begun before a clear() belongs to the old session: it reaches neither memory
    // nor the disk, while one begun after it is stored as usual.
    const PMCacheStore::Epoch before = store->epoch();
    await(store->clear());
    await(store->storeLinkMetadata("old session", url, before));
    await(store->waitForDisk());
    EXPECT_FALSE(QFileInfo::exists(root()));
    EXPECT_FALSE(await(store->loadLinkMetadata(url)).has_value());
    await(store->storeLinkMetadata("new session", url, store->epoch()));
    EXPECT_EQ(await(newStore()->loadLinkMetadata(url)), QByteArray("new session"));
}

TEST_F(PMCacheStoreTest, FlushWritesPendingSavesAtOnceAndLeftoversAreSwept)
{
    const QString leftover = root() + QStringLiteral("/conversations.pb.part-Zz9Yy8");
    PrivateFiles::writeAtomically(leftover, "half a write");
    store->saveConversations({conversation("now")});
    await(store->flush());
    EXPECT_EQ(idsOf(conversationsOnDisk().value()), (std::vector<std::string>{"now"}));
    EXPECT_FALSE(QFileInfo::exists(leftover));

    // Nothing was left pending: time passing writes nothing again.
    QFile::remove(store->conversationsFilePath());
    advance(1s);
    EXPECT_FALSE(QFileInfo::exists(store->conversationsFilePath()));
}

} // namespace
} // namespace palomet
