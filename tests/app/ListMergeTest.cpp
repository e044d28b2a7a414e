// The merge and order rules of the two lists, each alone: conversations merged by identifier,
// messages merged by message and temporary identifier, single entries placed as the stable sort
// would place them, and the preview and sender texts of a message.
#include "ConversationFixtures.h"

#include "services/ListMerge.h"
#include "services/MessageSummary.h"

#include <gtest/gtest.h>

#include <random>

namespace palomet {
namespace {

using test::conversationRecord;
using test::idsOf;
using test::messageRecord;

using IDs = std::vector<std::string>;

// Each row is checked twice because neither check is enough alone: the identifiers show the order
// of the result, the names show which copy was kept. A replaced entry stays in its place. In the
// second row "a" (6 against 5) is replaced and "b" (4 against 5) is not, and the order stays a, b.
TEST(ConversationMergeTest, ByIdentifierTheNewerCopyWinsAndTheLaterOnATie)
{
    struct Case
    {
        const char *name;
        ConversationList existing;
        ConversationList incoming;
        IDs ids;                        // in merge order
        std::vector<std::string> names; // the name each kept copy carries
    };
    // The arguments of a record are its identifier, its last message timestamp and its name. The
    // rule by timestamp holds for incoming copies, also for two copies within one page. Duplicates
    // already in the existing list follow another rule, in the last row: "second" at time 1 beats
    // "first" at time 9.
    const Case table[] = {
        {"new identifiers are added after the existing ones",
         {conversationRecord("a", 5, "a1")},
         {conversationRecord("b", 9, "b1"), conversationRecord("c", 1, "c1")},
         {"a", "b", "c"},
         {"a1", "b1", "c1"}},
        {"a newer incoming copy replaces, an older one does not",
         {conversationRecord("a", 5, "old"), conversationRecord("b", 5, "old")},
         {conversationRecord("a", 6, "new"), conversationRecord("b", 4, "new")},
         {"a", "b"},
         {"new", "old"}},
        {"on equal timestamps the incoming copy wins",
         {conversationRecord("a", 5, "old")},
         {conversationRecord("a", 5, "new")},
         {"a"},
         {"new"}},
        {"the same conversation twice in one page: the newer, else the later copy",
         {},
         {conversationRecord("a", 5, "first"), conversationRecord("a", 5, "second"),
          conversationRecord("b", 7, "newer"), conversationRecord("b", 3, "older")},
         {"a", "b"},
         {"second", "newer"}},
        {"empty identifiers are left out of both lists",
         {conversationRecord("", 5, "x"), conversationRecord("a", 1, "a")},
         {conversationRecord("", 9, "y")},
         {"a"},
         {"a"}},
        {"a duplicate within the existing list: the later copy, whatever its time",
         {conversationRecord("a", 9, "first"), conversationRecord("a", 1, "second")},
         {conversationRecord("b", 1, "b")},
         {"a", "b"},
         {"second", "b"}},
    };
    // The checks do not end the test, so a broken rule still lets the remaining rows run, and the
    // row's name in the output tells which one failed.
    for (const Case &c : table) {
        const ConversationList merged = mergeConversations(c.existing, c.incoming);
        EXPECT_EQ(idsOf(merged), c.ids) << c.name;
        std::vector<std::string> names;
        for (const auto &conversation : merged)
            names.push_back(conversation.name());
        EXPECT_EQ(names, c.names) << c.name;
    }

    // Nothing incoming: the existing list comes back as it was, empty identifiers and all.
    const ConversationList existing = {conversationRecord("", 1), conversationRecord("a", 2),
                                       conversationRecord("a", 3)};
    // An empty page changes nothing, so this result still holds the empty identifier and both
    // copies of "a", which a merge with a non-empty page would have cleaned up. A caller can't
    // count on unique identifiers after such a merge.
    EXPECT_EQ(idsOf(mergeConversations(existing, {})), (IDs{"", "a", "a"}));
}

// After both pages "a" carries 40 in place of 10, and c, d and e all carry 20. Newest first gives
// a (40), b (30), then the three ties in the order in which the pages brought them. A sort that is
// not stable could shuffle c, d and e.
TEST(ConversationMergeTest, PagesMergedOneByOneSortNewestFirstKeepingTiesInPageOrder)
{
    ConversationMerger merger;
    merger.merge(
        {conversationRecord("a", 10), conversationRecord("b", 30), conversationRecord("c", 20)});
    merger.merge(
        {conversationRecord("d", 20), conversationRecord("a", 40), conversationRecord("e", 20)});
    // Merging alone does not order by time, as the first row of the table above shows, where 5
    // comes before 9. Sorting is a step of its own after the last page.
    ConversationList list = merger.take();
    sortConversations(list);
    EXPECT_EQ(idsOf(list), (IDs{"a", "b", "c", "d", "e"}));
}

// Each incoming message takes another path: m1 matches by message identifier, m2 by the temporary
// identifier of the optimistic entry, m9 and m7 match nothing and are appended in arrival order.
// The second m7 then has to find the first one, which was added during the same merge.
TEST(MessageMergeTest, FetchedMessagesReplaceByIdentifierOrEchoAndAreAddedOtherwise)
{
    conversations::Message shown = messageRecord("c", "m1", 10, "shown");
    // The status is set on the shown copy and not on the incoming one. If the merge combined the
    // fields of both, as a protobuf merge does, this status would survive in the result.
    shown.mutable_messagestatus()->set_errmsg("old field");
    const MessageList existing = {
        shown,
        messageRecord("c", "tmp_000000000001", 20, "optimistic", "tmp_000000000001"),
        messageRecord("c", "m3", 30, "third"),
    };
    const MessageList incoming = {
        messageRecord("c", "m9", 5, "older, new"),
        messageRecord("c", "m1", 10, "edited"),
        messageRecord("c", "m2", 21, "echo", "tmp_000000000001"),
        messageRecord("c", "m7", 40, "first copy"),
        messageRecord("c", "m7", 40, "second copy"),
    };
    MessageList merged = mergeMessages(existing, incoming);
    // m1, m2 and m3 keep positions 0 to 2 although m9, with timestamp 5, is older than all of
    // them. The order by time comes with the sort below.
    EXPECT_EQ(idsOf(merged), (IDs{"m1", "m2", "m3", "m9", "m7"})) << "replaced in place";
    EXPECT_EQ(merged[0].messageinfo(0).messagecontent().content(), "edited");
    EXPECT_FALSE(merged[0].has_messagestatus()) << "a replaced entry is replaced whole";
    EXPECT_EQ(merged[1].messageinfo(0).messagecontent().content(), "echo");
    EXPECT_EQ(merged[4].messageinfo(0).messagecontent().content(), "second copy");

    sortMessages(merged);
    // Oldest first, the timestamps are now 5, 10, 21, 30 and 40. This is the opposite direction of
    // the conversation list, which starts with the newest.
    EXPECT_EQ(idsOf(merged), (IDs{"m9", "m1", "m2", "m3", "m7"}));

    // Empty identifiers never match: two messages without any identifier stay two.
    const MessageList anonymous =
        mergeMessages({messageRecord("c", "", 1, "x")}, {messageRecord("c", "", 1, "y")});
    // If the empty string were used as a key, "y" would replace "x" and one message would be lost.
    EXPECT_EQ(anonymous.size(), 2u);
    EXPECT_EQ(idsOf(mergeMessages(existing, {})), idsOf(existing));
}

// The last message carries no temporary identifier, so it can be matched by "m1" alone. That works
// only if the entry which the echo replaced is known under its new identifier; otherwise
// "delivered" would be appended as a second entry.
TEST(MessageMergeTest, AnEchoWithANewIdentifierIsFoundAgainByThatIdentifier)
{
    MessageList list = {messageRecord("c", "tmp_1", 10, "optimistic", "tmp_1")};
    list = mergeMessages(list, {messageRecord("c", "m1", 10, "echo", "tmp_1")});
    list = mergeMessages(list, {messageRecord("c", "m1", 11, "delivered")});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].messageinfo(0).messagecontent().content(), "delivered");
}

// The identity of a message: its message identifier first. The phone's copy of a send replaces
// this client's copy of it, never the other way round, and two of the phone's messages that carry
// one send's temporary identifier are two messages.
TEST(MessageMergeTest, ThePhonesMessagesAreMatchedByTheirOwnIdentifierFirst)
{
    // This client's own copy is recognisable by its message identifier being equal to its
    // temporary one. The phone's copies have identifiers of their own and merely repeat the
    // temporary one.
    const auto own = messageRecord("c", "tmp_1", 10, "optimistic", "tmp_1");
    const auto first = messageRecord("c", "p1", 10, "first copy", "tmp_1");
    const auto second = messageRecord("c", "p2", 11, "second copy", "tmp_1");
    EXPECT_TRUE(isSameMessage(own, first));
    EXPECT_FALSE(isSameMessage(first, second));

    // "p1" takes the place of the client's copy. "p2" carries "tmp_1" as well, but the entry found
    // there now has its own identifier, so it is appended and does not overwrite "p1".
    MessageList list = mergeMessages({own}, {first, second});
    EXPECT_EQ(idsOf(list), (IDs{"p1", "p2"}));
    // This client's copy arriving again (a page of what was shown) leaves the phone's.
    list = mergeMessages(list, {own});
    EXPECT_EQ(idsOf(list), (IDs{"p1", "p2"}));
    // Both entries carry "tmp_1", and the lookup settles on the first of them.
    EXPECT_EQ(indexOfSameMessage(list, own), 0);
    EXPECT_EQ(indexOfSameMessage(list, second), 1);
    auto third = messageRecord("c", "p3", 12, "third copy", "tmp_1");
    // A shared temporary identifier is no match here, since both entries and the new message carry
    // different identifiers of the phone's.
    EXPECT_EQ(indexOfSameMessage(list, third), -1);
}

TEST(MessageMergeTest, ReplacingAnEntryDropsOnlyTheKeysThatPointedAtIt)
{
    // Two entries share the temporary identifier "t"; the map points at the later one.
    MessageList list = {messageRecord("c", "a", 1, "", "t"), messageRecord("c", "b", 2, "", "t")};
    // Building the map goes through the list in order, so for a repeated key the last position
    // stays: "t" leads to 1, not 0.
    MessagePositions positions = MessagePositions::of(list);
    ASSERT_EQ(positions.byTmpID.at("t"), 1u);

    // The entry at 0 also carries "t", but the map leads from "t" to 1. Erasing the keys of the
    // old entry without comparing positions would make "b" impossible to find by its temporary
    // identifier.
    replaceMessageAtIndex(0, messageRecord("c", "x", 1), list, positions);
    EXPECT_EQ(positions.byTmpID.at("t"), 1u) << "the key of another position stays";
    EXPECT_EQ(positions.byMessageID.count("a"), 0u);
    EXPECT_EQ(positions.byMessageID.at("x"), 0u);

    // Here the message identifier stays and the temporary one changes from "t" to "u". The stale
    // key has to go, while "b" must still lead to 1 afterwards.
    replaceMessageAtIndex(1, messageRecord("c", "b", 2, "", "u"), list, positions);
    EXPECT_EQ(positions.byTmpID.count("t"), 0u);
    EXPECT_EQ(positions.byTmpID.at("u"), 1u);
    EXPECT_EQ(positions.byMessageID.at("b"), 1u);
}

// The single-entry placement must agree with a stable re-sort for every list in order and every
// entry and new timestamp, including runs of equal timestamps on either side.
TEST(SortedPlacementTest, AgreesWithTheStableSortForEveryEntryAndTimestamp)
{
    // The fixed seed gives the same lists in each run, so a failure can be repeated.
    std::mt19937 random(14);
    for (int round = 0; round < 100; ++round) {
        // Sizes run from 0 to 8 and timestamps from 0 to 3, so longer lists are bound to contain
        // ties, and the empty list is covered too.
        const int size = int(random() % 9);
        MessageList messages;
        ConversationList conversations;
        for (int i = 0; i < size; ++i) {
            messages.push_back(messageRecord("c", "m" + std::to_string(i), random() % 4));
            conversations.push_back(conversationRecord("c" + std::to_string(i), random() % 4));
        }
        sortMessages(messages);
        sortConversations(conversations);
        // An index equal to the size stands for an entry that is not in the list yet; smaller ones
        // mean an entry whose timestamp changes.
        for (int index = 0; index <= size; ++index) {
            // The range goes one step beyond the stored 0 to 3 at both ends, so placement before
            // the first and after the last entry is tried as well.
            for (std::int64_t timestamp = -1; timestamp <= 4; ++timestamp) {
                MessageList expectedMessages = messages;
                ConversationList expectedConversations = conversations;
                // The expected result comes from the slow way: change or append the entry, then
                // sort the whole list again.
                if (index == size) {
                    expectedMessages.push_back(messageRecord("c", "new", timestamp));
                    expectedConversations.push_back(conversationRecord("new", timestamp));
                } else {
                    expectedMessages[std::size_t(index)].set_timestamp(timestamp);
                    expectedConversations[std::size_t(index)].set_lastmessagetimestamp(timestamp);
                }
                const std::string moved =
                    index == size ? "new" : expectedMessages[index].messageid();
                const std::string movedConversation =
                    index == size ? "new" : expectedConversations[index].conversationid();
                sortMessages(expectedMessages);
                sortConversations(expectedConversations);

                // The position counts in the finished list, with the entry gone from its old
                // place. With timestamps 0, 1, 2 and entry 0 moved to 2, the sort sees 2, 1, 2 and
                // yields 1, 2, 2 with the moved entry at position 1, ahead of the equal one that
                // followed it.
                const std::size_t at = messageSortedPosition(messages, index, timestamp);
                ASSERT_EQ(expectedMessages[at].messageid(), moved)
                    << "size " << size << " index " << index << " timestamp " << timestamp;
                const std::size_t atConversation =
                    conversationSortedPosition(conversations, index, timestamp);
                ASSERT_EQ(expectedConversations[atConversation].conversationid(), movedConversation)
                    << "size " << size << " index " << index << " timestamp " << timestamp;
            }
        }
    }
}

TEST(MessageSummaryTest, PreviewAndSenderTexts)
{
    // The flag picks a text part (true) or a media part (false). The order of the parts matters to
    // the previews below.
    const auto withParts = [](std::initializer_list<std::pair<bool, const char *>> parts) {
        conversations::Message m;
        for (const auto &[isText, value] : parts) {
            if (isText)
                m.add_messageinfo()->mutable_messagecontent()->set_content(value);
            else
                m.add_messageinfo()->mutable_mediacontent()->set_medianame(value);
        }
        return m;
    };
    struct Preview
    {
        conversations::Message message;
        const char *text;
    };
    // The first non-empty text wins wherever it stands, even behind media. Without one, the first
    // media part decides: its name, or "Attachment" if it has none, even when a later part is
    // named, as "b.pdf" in the fourth row.
    const Preview previews[] = {
        {withParts({{false, "photo.jpg"}, {true, "caption"}}), "caption"},
        {withParts({{true, ""}, {true, "second text"}}), "second text"},
        {withParts({{true, ""}, {false, "photo.jpg"}, {false, "b.pdf"}}), "photo.jpg"},
        {withParts({{false, ""}, {false, "b.pdf"}}), "Attachment"},
        {withParts({{true, ""}}), "(message)"},
        {conversations::Message(), "(message)"},
    };
    for (const Preview &p : previews)
        EXPECT_EQ(messagePreviewText(p.message), QString::fromUtf8(p.text)) << p.text;

    // One message gains a field at each step, and each new field must win over those set before:
    // number, formatted number, full name, first name.
    conversations::Message m;
    EXPECT_EQ(messageSenderName(m), QString()) << "no sender";
    // Calling the mutable accessor is enough to make the sender present in protobuf, so this
    // differs from the step before, where there is no sender at all.
    m.mutable_senderparticipant();
    EXPECT_EQ(messageSenderName(m), QString()) << "a sender with every field empty";
    m.mutable_senderparticipant()->mutable_id()->set_number("+15550001");
    EXPECT_EQ(messageSenderName(m), QStringLiteral("+15550001"));
    m.mutable_senderparticipant()->set_formattednumber("(555) 0001");
    EXPECT_EQ(messageSenderName(m), QStringLiteral("(555) 0001"));
    m.mutable_senderparticipant()->set_fullname("Ada Lovelace");
    EXPECT_EQ(messageSenderName(m), QStringLiteral("Ada Lovelace"));
    m.mutable_senderparticipant()->set_firstname("Ada");
    EXPECT_EQ(messageSenderName(m), QStringLiteral("Ada"));
}

} // namespace
} // namespace palomet
