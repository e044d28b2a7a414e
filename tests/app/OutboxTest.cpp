// The outbox alone: where each message of the user's stands, what its queue and file hold, what
// a quit keeps, and what each failure told takes back.
#include "Outbox.h"

#include "async/VirtualClock.h"

#include <gtest/gtest.h>

namespace palomet {
namespace {

using Kind = Outbox::Kind;
using State = Outbox::State;
using SendOutcome::Verdict;

class OutboxTest : public ::testing::Test
{
protected:
    QString send(Kind kind, const char *conversation, const char *text)
    {
        const QString tmpID = QStringLiteral("tmp_%1").arg(++m_sends, 12, 10, QLatin1Char('0'));
        outbox.begin(kind, tmpID, QLatin1String(conversation), QLatin1String(text), m_sends);
        return tmpID;
    }
    State stateOf(const QString &tmpID) const { return outbox.find(tmpID)->state; }
    QStringList fileIDs() const
    {
        QStringList ids;
        for (const QueuedMessage &entry : outbox.fileEntries())
            ids.append(entry.tmpID);
        return ids;
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    Outbox outbox{clock};

private:
    int m_sends = 0;
};

// The queue holds what waits, in the order the user sent it, and the file holds the queue with
// the marks a later run needs; what the phone took or that was told as not sent is in neither.
TEST_F(OutboxTest, TheQueueAndItsFileFollowTheRecordsInSendOrder)
{
    const QString first = send(Kind::text, "a", "one");
    const QString reply = send(Kind::quickReply, "b", "two");
    const QString went = send(Kind::text, "a", "three");
    const QString told = send(Kind::text, "a", "four");
    const QString file = send(Kind::file, "a", "photo.jpg");
    EXPECT_FALSE(outbox.hasQueue());
    EXPECT_TRUE(outbox.settle(reply, Verdict::waitsForPhone));
    EXPECT_TRUE(outbox.settle(first, Verdict::waitsForNetwork));
    EXPECT_FALSE(outbox.settle(went, Verdict::sent));
    EXPECT_FALSE(outbox.settle(told, Verdict::notSent));
    EXPECT_FALSE(outbox.settle(file, Verdict::notSent));
    EXPECT_EQ(outbox.waitingIDs(), (QStringList{first, reply}));
    EXPECT_EQ(fileIDs(), (QStringList{first, reply}));
    const std::vector<QueuedMessage> entries = outbox.fileEntries();
    EXPECT_FALSE(entries[0].answerLost);
    EXPECT_TRUE(entries[1].answerLost);
    EXPECT_TRUE(entries[1].quickReply);

    // A pass marks one as on its way: still queued, in the file as posted; settled, it leaves.
    EXPECT_TRUE(outbox.markPosted(first, true));
    EXPECT_EQ(outbox.queue().front().tmpID, first);
    EXPECT_TRUE(outbox.queue().front().posted);
    EXPECT_TRUE(outbox.fileEntries().front().posted);
    EXPECT_TRUE(outbox.settle(first, Verdict::sent));
    EXPECT_EQ(fileIDs(), QStringList{reply});
    // Unchanged moves ask for no write.
    EXPECT_FALSE(outbox.settle(reply, Verdict::waitsForPhone));
}

// Read back by the next run, each entry stands where it stood; a crash's posted text is left to
// the user, and a quick reply among them is still to be told, once.
TEST_F(OutboxTest, TheFileReadBackKeepsEveryMark)
{
    QueuedMessage waiting{QStringLiteral("a"), QStringLiteral("one"),
                          QStringLiteral("tmp_000000000101"), 1};
    QueuedMessage forPhone{QStringLiteral("a"), QStringLiteral("two"),
                           QStringLiteral("tmp_000000000102"), 2};
    forPhone.answerLost = true;
    forPhone.postedAgain = true;
    QueuedMessage crashed{QStringLiteral("b"), QStringLiteral("three"),
                          QStringLiteral("tmp_000000000103"), 3, true};
    crashed.posted = true;
    outbox.load({waiting, forPhone, crashed});
    EXPECT_EQ(stateOf(waiting.tmpID), State::waitsForNetwork);
    EXPECT_EQ(stateOf(forPhone.tmpID), State::waitsForPhone);
    EXPECT_TRUE(outbox.find(forPhone.tmpID)->postedAgain);
    EXPECT_EQ(stateOf(crashed.tmpID), State::postedByEarlierRun);
    EXPECT_TRUE(outbox.find(crashed.tmpID)->noticeDue);
    EXPECT_FALSE(outbox.find(crashed.tmpID)->ofThisRun);
    EXPECT_EQ(outbox.fileEntries(), (std::vector<QueuedMessage>{waiting, forPhone, crashed}));

    EXPECT_TRUE(outbox.noteNoticeGiven(crashed.tmpID));
    EXPECT_FALSE(outbox.noteNoticeGiven(crashed.tmpID));
    EXPECT_FALSE(outbox.fileEntries().back().quickReply);
    EXPECT_TRUE(outbox.forgetPostsOfEarlierRuns({crashed.tmpID}));
    EXPECT_EQ(outbox.fileEntries(), (std::vector<QueuedMessage>{waiting, forPhone}));
}

// A text goes behind an earlier one of its conversation that waits for the network or for the
// phone's word, never behind one of another conversation, one the phone refused (its answer is
// in), or one on its way.
TEST_F(OutboxTest, ATextWaitsItsTurnOnlyBehindTheWaitingTextsOfItsConversation)
{
    const struct
    {
        const char *name;
        const char *conversation;
        std::optional<Verdict> earlier; // nothing: still on its way
        bool behind;
    } cases[] = {
        {"offline, same conversation", "a", Verdict::waitsForNetwork, true},
        {"phone's word, same conversation", "a", Verdict::waitsForPhone, true},
        {"phone's word, other conversation", "b", Verdict::waitsForPhone, false},
        {"refused", "a", Verdict::waitsForReconnect, false},
        {"on its way", "a", std::nullopt, false},
        {"sent", "a", Verdict::sent, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Outbox fresh(clock);
        fresh.begin(Kind::text, QStringLiteral("tmp_1"), QLatin1String(c.conversation),
                    QStringLiteral("earlier"), 1);
        if (c.earlier)
            fresh.settle(QStringLiteral("tmp_1"), *c.earlier);
        fresh.begin(Kind::text, QStringLiteral("tmp_2"), QStringLiteral("a"),
                    QStringLiteral("later"), 2);
        EXPECT_EQ(fresh.hasWaitingBefore(QStringLiteral("tmp_2")), c.behind);
        EXPECT_FALSE(fresh.hasWaitingBefore(QStringLiteral("tmp_1")));
    }
}

// The phone's copy settles a message for good, whatever its send hears afterwards, and hands
// back what was told for it, once.
TEST_F(OutboxTest, ThePhonesCopySettlesForGoodAndHandsBackWhatWasTold)
{
    const QString reply = send(Kind::quickReply, "a", "hi");
    outbox.settle(reply, Verdict::notSent);
    outbox.noteNoticeTold(reply);
    outbox.noteKeptVoice(reply, QStringLiteral("/kept/voice.m4a"));
    EXPECT_TRUE(outbox.hasNoticeFor(QStringLiteral("a")));
    const std::optional<Outbox::Record> before = outbox.settleByCopy(reply);
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->noticeTold);
    EXPECT_EQ(before->keptVoicePath, QStringLiteral("/kept/voice.m4a"));
    EXPECT_EQ(stateOf(reply), State::gone);
    EXPECT_FALSE(outbox.hasNoticeFor(QStringLiteral("a")));
    for (const Verdict late : {Verdict::notSent, Verdict::waitsForPhone, Verdict::waitsForNetwork})
        outbox.settle(reply, late);
    EXPECT_EQ(stateOf(reply), State::gone);
    EXPECT_FALSE(outbox.settleByCopy(reply)->noticeTold);
    EXPECT_FALSE(outbox.settleByCopy(QStringLiteral("tmp_of_another_client")));
}

// The end of the process: a text whose post left waits for the phone's word in the next run, one
// still being looked up or whose mark was never written waits for the network; files are not
// kept.
TEST_F(OutboxTest, AQuitKeepsTheTextsUnderWayForTheNextRun)
{
    const QString left = send(Kind::text, "a", "posted");
    outbox.setHandedOver(left, true);
    const QString lookingUp = send(Kind::quickReply, "a", "looking up");
    const QString marking = send(Kind::text, "b", "marking");
    outbox.settle(marking, Verdict::waitsForNetwork);
    outbox.markPosted(marking, true);
    const QString file = send(Kind::file, "a", "photo.jpg");
    outbox.setHandedOver(file, true);
    EXPECT_EQ(outbox.textsUnderWay(), (QStringList{left, lookingUp, marking}));

    EXPECT_TRUE(outbox.unmarkPostsNotLeft());
    EXPECT_EQ(stateOf(marking), State::waitsForNetwork);
    EXPECT_TRUE(outbox.keepForNextRun());
    EXPECT_EQ(stateOf(left), State::waitsForPhone);
    EXPECT_EQ(stateOf(lookingUp), State::waitsForNetwork);
    EXPECT_EQ(stateOf(file), State::underWay);
    EXPECT_EQ(fileIDs(), (QStringList{left, lookingUp, marking}));
    EXPECT_FALSE(outbox.hasTextsUnderWay());
}

// A logout empties the queue under a text on its way: whatever its send hears afterwards, it waits
// for nothing, and a quit keeps nothing of it. Nor is a Send Again kept whose failed copy still
// stands on screen, offering itself.
TEST_F(OutboxTest, NeitherADroppedTextNorAnUnfinishedSendAgainIsKept)
{
    const QString onItsWay = send(Kind::text, "a", "posted");
    outbox.settle(onItsWay, Verdict::waitsForNetwork);
    outbox.markPosted(onItsWay, true);
    outbox.setHandedOver(onItsWay, true);
    outbox.clearQueue();
    EXPECT_TRUE(outbox.fileEntries().empty());
    EXPECT_FALSE(outbox.settle(onItsWay, Verdict::waitsForPhone));
    EXPECT_EQ(stateOf(onItsWay), State::notSent);

    const QString again = send(Kind::text, "a", "again");
    outbox.noteReplaces(again, QStringLiteral("tmp_failed"));
    outbox.keepForNextRun();
    EXPECT_EQ(stateOf(again), State::notSent);
    EXPECT_TRUE(outbox.fileEntries().empty());
    const QString replaced = send(Kind::text, "a", "replaced");
    outbox.noteReplaces(replaced, QStringLiteral("tmp_failed_2"));
    outbox.noteReplaces(replaced, QString());
    outbox.keepForNextRun();
    EXPECT_EQ(stateOf(replaced), State::waitsForNetwork);
}

// The window's one error text: each failure is taken back for its own send or action, and one
// told before it that still stands shows again; once something else took the text, or the user
// dismissed it, nothing comes back.
TEST_F(OutboxTest, EachFailureTakesBackOnlyItsOwnErrorText)
{
    outbox.tellInBanner(QStringLiteral("photo-1"), QStringLiteral("Failed to send media: A"));
    outbox.tellInBanner(QStringLiteral("photo-2"), QStringLiteral("Failed to send media: A"));
    EXPECT_FALSE(outbox.takeBackBanner(QStringLiteral("photo-1")))
        << "the text shown is the second photo's";
    outbox.tellInBanner(QStringLiteral("reaction:1"), QStringLiteral("Failed to send reaction: B"));
    const auto shownNow = outbox.takeBackBanner(QStringLiteral("reaction:1"));
    ASSERT_TRUE(shownNow);
    EXPECT_EQ(*shownNow, QStringLiteral("Failed to send media: A"));
    const auto none = outbox.takeBackBanner(QStringLiteral("photo-2"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    outbox.tellInBanner(QStringLiteral("photo-3"), QStringLiteral("Failed to send media: C"));
    outbox.bannerReplaced();
    EXPECT_FALSE(outbox.takeBackBanner(QStringLiteral("photo-3")));
}

TEST_F(OutboxTest, AReactionIsShownWhateverItsVariationSelector)
{
    const QString heart = outbox
                              .beginAction(Outbox::ActionKind::reaction, QStringLiteral("m1"),
                                           QStringLiteral("\u2764\uFE0F"), QStringLiteral("a"))
                              .id;
    outbox.beginAction(Outbox::ActionKind::deletion, QStringLiteral("m1"), {}, QStringLiteral("a"));
    EXPECT_EQ(outbox.reactionsShownOn(QStringLiteral("m1"), {QStringLiteral("\u2764")}),
              QStringList{heart});
    EXPECT_TRUE(
        outbox.reactionsShownOn(QStringLiteral("m2"), {QStringLiteral("\u2764")}).isEmpty());
    EXPECT_TRUE(
        outbox.reactionsShownOn(QStringLiteral("m1"), {QStringLiteral("\U0001F44D")}).isEmpty());
    outbox.endAction(heart);
    EXPECT_TRUE(
        outbox.reactionsShownOn(QStringLiteral("m1"), {QStringLiteral("\u2764")}).isEmpty());
}

} // namespace
} // namespace palomet
