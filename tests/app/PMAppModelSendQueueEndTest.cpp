// The send queue as the process ends and before it has started: nothing of it goes out in the
// last turns of the event loop, a reply already kept in it is not waited for or kept twice, and a
// reply kept before the start read the file joins the texts of the earlier run.
#include "ConversationFixtures.h"

#include "PrivateFiles.h"
#include "QueuedMessage.h"

#include "transport/GMTransportError.h"

#include "../platform/PlatformTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;
using test::FakeClient;

conversations::Conversation conversationToSendTo(const std::string &id, std::int64_t timestamp)
{
    auto c = test::conversationRecord(id, timestamp, "Chat " + id);
    c.set_defaultoutgoingid("me");
    return c;
}

// Whether a thread of this process is held in opening a pipe that has no writer yet, as the
// kernel shows it.
bool aThreadWaitsForAPipesWriter()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile wchan(tasks.filePath(task) + QStringLiteral("/wchan"));
        if (wchan.open(QIODevice::ReadOnly) && wchan.readAll().trimmed() == "wait_for_partner")
            return true;
    }
    return false;
}

GMTransportError withoutNetwork()
{
    return GMTransportError::fromReply(QNetworkReply::HostNotFoundError);
}

class SendQueueEndTest : public test::ReadyModelTest
{
protected:
    // Starts with `queue` in the file, conversation "a" open; the pass after the start-up
    // connect finds no network, so the texts wait on a connected session.
    void startWithQueue(const std::vector<QueuedMessage> &queue)
    {
        PrivateFiles::writeAtomically(queuePath(), QueuedMessages::encode(queue));
        client = startReady({conversationToSendTo("a", 300), conversationToSendTo("b", 200)}, {},
                            QStringLiteral("a"), [&](FakeClient &c) {
                                if (!queue.empty())
                                    c.fail(ClientOp::sendMessage, withoutNetwork());
                            });
        ASSERT_TRUE(test::runUntil([&] { return !model().isRetryingPendingMessages(); }));
        ASSERT_EQ(model().pendingMessageQueue(), queue);
        client->sentRequests.clear();
    }
    QString queuePath() const
    {
        return storageDirectory() + QStringLiteral("/pending_messages.json");
    }
    std::vector<QueuedMessage> fileQueue()
    {
        drive(model().pendingMessagesFile().waitForWrites());
        return QueuedMessages::decode(test::contentsOf(queuePath()));
    }
    QStringList sentTmpIDs() const
    {
        QStringList ids;
        for (const auto &request : client->sentRequests)
            ids.append(QString::fromStdString(request.tmpid()));
        return ids;
    }

    const QueuedMessage earlier{QStringLiteral("a"), QStringLiteral("one"),
                                QStringLiteral("tmp_000000000001"), 1001};
    std::shared_ptr<FakeClient> client;
};

// The quit comes while a quick reply is on its way and a text waits. The reply's answer arrives
// in the exit's last turns of the event loop: the waiting text is not sent then (the process may
// end with it half sent, and the next start would send it again), nor at the interval, nor by a
// reconnect that succeeds meanwhile. It waits for the next start, in the file.
TEST_F(SendQueueEndTest, NothingWaitingGoesOutWhileTheProcessEnds)
{
    startWithQueue({earlier});
    client->delay(ClientOp::sendMessage, 1s);
    auto reply =
        test::startShared(model().sendMessage(QStringLiteral("on my way"), QStringLiteral("b")));
    ASSERT_TRUE(test::runUntil([&] { return client->inFlight() == 1; }));
    const QString replyID = sentTmpIDs().value(0);
    ASSERT_FALSE(replyID.isEmpty());

    model().beginEnding();
    // Time goes on while the exit waits for the reply.
    QTimer ticking;
    ticking.callOnTimeout([&] { clock->advance(100ms); });
    ticking.start(1);
    model().flushBeforeExit();
    ticking.stop();
    ASSERT_TRUE(reply->done);
    EXPECT_EQ(sentTmpIDs(), QStringList{replyID});

    advance(3 * PMAppModel::pendingMessagesWatchInterval);
    drive(model().retryPendingMessages());
    EXPECT_EQ(sentTmpIDs(), QStringList{replyID});
    EXPECT_FALSE(model().isRetryingPendingMessages());
    EXPECT_EQ(model().pendingMessageQueue(), std::vector<QueuedMessage>{earlier});
    EXPECT_EQ(fileQueue(), std::vector<QueuedMessage>{earlier});
}

// A quick reply that found no network is in the queue while its waiting copy is still being
// written to its conversation's cache (a slow disk: here a pipe that nobody writes to yet). The
// exit neither waits for that write nor keeps the reply a second time.
TEST_F(SendQueueEndTest, AReplyKeptInTheQueueIsNotWaitedForAtTheEnd)
{
    startWithQueue({});
    const QString cached = model().cache()->messagesFilePath(QStringLiteral("b"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(cached).path()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(cached).constData(), 0600), 0);
    // The other end of the pipe, opened (and closed at once) a moment after the exit has
    // begun: each read waiting for it then ends, failing as for an unreadable file.
    std::atomic<bool> exiting{false};
    std::atomic<bool> done{false};
    std::thread disk([&] {
        while (!exiting && !done)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(300ms);
        for (int i = 0; i < 20'000 && !done; ++i) {
            const int fd = ::open(QFile::encodeName(cached).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(1ms);
        }
    });

    client->fail(ClientOp::sendMessage, withoutNetwork());
    auto reply =
        test::startShared(model().sendMessage(QStringLiteral("on my way"), QStringLiteral("b")));
    const bool queued = test::runUntil([&] { return model().pendingMessageQueue().size() == 1u; });
    int turnsOfTheExit = 0;
    // Its copy is on its way to the cache, which reads the pipe.
    const bool reading = queued && test::runUntil(aThreadWaitsForAPipesWriter);
    if (reading) {
        model().beginEnding();
        QTimer counting;
        counting.callOnTimeout([&] { ++turnsOfTheExit; });
        counting.start(1);
        exiting = true;
        model().flushBeforeExit();
    }
    // (The pipe is opened until the reply is done: no read is left waiting for it.)
    exiting = true;
    const bool replyDone = queued && test::runUntil([&] { return reply->done; });
    done = true;
    disk.join();
    ASSERT_TRUE(queued);
    ASSERT_TRUE(reading);
    EXPECT_EQ(turnsOfTheExit, 0) << "the exit waited for a reply that was kept already";
    ASSERT_TRUE(replyDone);
    ASSERT_EQ(model().pendingMessageQueue().size(), 1u);
    EXPECT_EQ(model().pendingMessageQueue().front().text, QStringLiteral("on my way"));
    EXPECT_TRUE(model().pendingMessageQueue().front().quickReply);
    EXPECT_EQ(fileQueue(), model().pendingMessageQueue());
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Quick reply not confirmed")), 0);
}

// The quit comes while a pass waits for the write of a text's mark as on its way: the text never
// left, so the mark comes off and the next start sends it by itself.
TEST_F(SendQueueEndTest, ATextWhoseMarkIsBeingWrittenAtTheQuitIsLeftForTheNextStart)
{
    const QueuedMessage second{QStringLiteral("b"), QStringLiteral("two"),
                               QStringLiteral("tmp_000000000002"), 1002};
    startWithQueue({earlier, second});
    auto pass = test::startShared(model().retryPendingMessages());
    ASSERT_FALSE(pass->done);
    ASSERT_TRUE(model().pendingMessageQueue().front().posted) << "the pass waits for the mark";
    model().flushBeforeExit();
    EXPECT_EQ(QueuedMessages::decode(test::contentsOf(queuePath())),
              (std::vector<QueuedMessage>{earlier, second}));
    ASSERT_TRUE(test::runUntil([&] { return pass->done; }));
    EXPECT_TRUE(sentTmpIDs().isEmpty());
    EXPECT_EQ(fileQueue(), (std::vector<QueuedMessage>{earlier, second}));
}

// A reply comes as a Palomet with a stored session quits before its start has read the send
// queue: it joins the texts an earlier run left there, which the next start sends too.
TEST_F(SendQueueEndTest, AReplyKeptBeforeTheStartJoinsTheTextsOfTheEarlierRun)
{
    const QueuedMessage second{QStringLiteral("b"), QStringLiteral("two"),
                               QStringLiteral("tmp_000000000002"), 1002};
    PrivateFiles::writeAtomically(queuePath(), QueuedMessages::encode({earlier, second}));
    writeCredentials();
    PMAppModel &m = makeModel();
    m.beginEnding();
    m.keepQuickReply(QStringLiteral(" on my way "), QStringLiteral("b"));
    m.flushBeforeExit();

    const std::vector<QueuedMessage> onDisk = fileQueue();
    ASSERT_EQ(onDisk.size(), 3u);
    EXPECT_EQ(onDisk[0], earlier);
    EXPECT_EQ(onDisk[1], second);
    EXPECT_EQ(onDisk[2].text, QStringLiteral("on my way"));
    EXPECT_TRUE(onDisk[2].quickReply);
    EXPECT_EQ(m.pendingMessageQueue(), onDisk);
}

} // namespace
} // namespace palomet
