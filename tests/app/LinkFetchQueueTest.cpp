// The order in which link previews may fetch: a few at once, a few per site, rows on screen
// before the prefetch, and a place given up before its turn never fetches.
#include "services/LinkFetchQueue.h"
#include "AppTestSupport.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace palomet;
using Need = LinkFetchQueue::Need;

namespace {

// Places by name, each waiting for its turn; `started` lists the names in the order their
// turns came.
struct Waiters
{
    explicit Waiters(std::shared_ptr<LinkFetchQueue> q) : queue(std::move(q)) {}

    void join(const QString &name, const QString &site, Need need = Need::onScreen)
    {
        Entry &entry = entries[name];
        entry.place = queue->join(site, need);
        entry.turn = test::startShared(LinkFetchQueue::turn(entry.place.get(), entry.token));
    }
    // A place taken before its fetch is known to be needed; it waits for its turn once ready.
    void reserve(const QString &name, const QString &site, Need need = Need::onScreen)
    {
        entries[name].place = queue->reserve(site, need);
    }
    void ready(const QString &name)
    {
        Entry &entry = entries.at(name);
        entry.place->setReady();
        entry.turn = test::startShared(LinkFetchQueue::turn(entry.place.get(), entry.token));
    }
    // Lets the loop deliver the turns given so far, and records them in order.
    QStringList settle()
    {
        test::settleEvents(5);
        for (auto &[name, entry] : entries) {
            if (entry.turn && entry.turn->done && entry.turn->value.value_or(false) && !started.contains(name))
                started << name;
        }
        return started;
    }
    void finish(const QString &name) { entries.at(name).place.reset(); }

    struct Entry
    {
        std::unique_ptr<LinkFetchQueue::Place> place;
        CancellationToken token;
        std::shared_ptr<test::Outcome<bool>> turn;
    };
    std::shared_ptr<LinkFetchQueue> queue;
    std::map<QString, Entry> entries;
    QStringList started;
};

} // namespace

TEST(LinkFetchQueue, AFewAtOnceAndAFewPerSiteWhileOtherSitesPass)
{
    Waiters w(LinkFetchQueue::create());
    const QStringList sites{QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("a"),
                            QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                            QStringLiteral("e")};
    for (int i = 0; i < sites.size(); ++i)
        w.join(sites[i] + QString::number(i), sites[i]);
    // The third of site a waits although it joined before b and c; four in all.
    EXPECT_EQ(w.settle(), (QStringList{"a0", "a1", "b3", "c4"}));
    EXPECT_EQ(w.queue->inFlight(), 4);
    EXPECT_EQ(w.queue->waiting(), 3);

    // A slot freed by another site goes to the first waiter whose site has room: not a2.
    w.finish(QStringLiteral("b3"));
    EXPECT_EQ(w.settle().mid(4), QStringList{"d5"});
    w.finish(QStringLiteral("a0"));
    EXPECT_EQ(w.settle().mid(5), QStringList{"a2"});
    w.finish(QStringLiteral("c4"));
    EXPECT_EQ(w.settle().mid(6), QStringList{"e6"});
    EXPECT_EQ(w.queue->waiting(), 0);
    EXPECT_EQ(w.queue->peakInFlight(), 4);
}

TEST(LinkFetchQueue, RowsOnScreenGoFirstAndEachNeedKeepsItsOrder)
{
    Waiters w(LinkFetchQueue::create(1, 1));
    w.join(QStringLiteral("busy"), QStringLiteral("x"));
    w.join(QStringLiteral("p1"), QStringLiteral("p1"), Need::prefetch);
    w.join(QStringLiteral("p2"), QStringLiteral("p2"), Need::prefetch);
    w.join(QStringLiteral("s1"), QStringLiteral("s1"));
    w.join(QStringLiteral("p3"), QStringLiteral("p3"), Need::prefetch);
    w.join(QStringLiteral("s2"), QStringLiteral("s2"));
    // A row comes to show what the prefetch waits for: it moves up among the rows by the order
    // it joined in, ahead of s1.
    w.entries.at(QStringLiteral("p2")).place->setNeed(Need::onScreen);
    EXPECT_EQ(w.settle(), QStringList{"busy"});
    for (const char *next : {"busy", "p2", "s1", "s2", "p1"}) {
        w.finish(QString::fromLatin1(next));
        w.settle();
    }
    EXPECT_EQ(w.started, (QStringList{"busy", "p2", "s1", "s2", "p1", "p3"}));
}

TEST(LinkFetchQueue, APlaceTakenEarlyKeepsTheOrderOfAskingWhenItsWorkEndsLate)
{
    Waiters w(LinkFetchQueue::create(2, 2));
    // The first asked is still reading its archive when later ones are ready to fetch: they
    // wait behind it rather than take the slots first.
    w.reserve(QStringLiteral("first"), QStringLiteral("a"));
    w.reserve(QStringLiteral("archived"), QStringLiteral("b"));
    w.reserve(QStringLiteral("second"), QStringLiteral("c"));
    w.join(QStringLiteral("prefetch"), QStringLiteral("d"), Need::prefetch);
    w.ready(QStringLiteral("second"));
    EXPECT_EQ(w.settle(), QStringList{});
    EXPECT_EQ(w.queue->inFlight(), 0);
    w.ready(QStringLiteral("first"));
    EXPECT_EQ(w.settle(), QStringList{"first"});
    // One found in the archive leaves without a fetch and lets those behind it pass.
    w.finish(QStringLiteral("archived"));
    EXPECT_EQ(w.settle(), (QStringList{"first", "second"}));
    w.finish(QStringLiteral("first"));
    EXPECT_EQ(w.settle(), (QStringList{"first", "second", "prefetch"}));
    EXPECT_EQ(w.queue->waiting(), 0);
}

TEST(LinkFetchQueue, APlaceGivenUpBeforeItsTurnNeverFetchesAndFreesNothing)
{
    Waiters w(LinkFetchQueue::create(1, 1));
    w.join(QStringLiteral("busy"), QStringLiteral("x"));
    w.join(QStringLiteral("left"), QStringLiteral("y"));
    w.join(QStringLiteral("gone"), QStringLiteral("z"));
    w.join(QStringLiteral("next"), QStringLiteral("w"));
    w.settle();
    // A row that scrolled away: its wait ends with no turn. A place dropped outright leaves too.
    w.entries.at(QStringLiteral("left")).token.cancel();
    w.finish(QStringLiteral("gone"));
    test::settleEvents(5);
    ASSERT_TRUE(w.entries.at(QStringLiteral("left")).turn->done);
    EXPECT_EQ(w.entries.at(QStringLiteral("left")).turn->value, false);
    EXPECT_EQ(w.queue->waiting(), 1);
    EXPECT_EQ(w.queue->inFlight(), 1);
    // A late cancellation after the turn changes nothing: the fetch runs to its end.
    w.finish(QStringLiteral("busy"));
    EXPECT_EQ(w.settle(), (QStringList{"busy", "next"}));
    w.entries.at(QStringLiteral("next")).token.cancel();
    EXPECT_EQ(w.queue->inFlight(), 1);
    w.finish(QStringLiteral("next"));
    EXPECT_EQ(w.queue->inFlight(), 0);

    // Places outliving their queue learn that no turn comes.
    auto queue = LinkFetchQueue::create(1, 1);
    auto first = queue->join(QStringLiteral("a"), Need::onScreen);
    auto second = queue->join(QStringLiteral("b"), Need::onScreen);
    auto waiting = test::startShared(LinkFetchQueue::turn(second.get(), {}));
    queue.reset();
    ASSERT_TRUE(test::runUntil([&] { return waiting->done; }));
    EXPECT_EQ(waiting->value, false);
}
