/*
 * Pins down how a protobuf message becomes what a conversation shows: which messages appear, what
 * their status, sender and text say, which attachments and reaction badges they carry, and when
 * the list scrolls. The tests build messages by hand and pass them to free functions, so no window
 * is involved and no state carries over from one test to the next. Much of the checking concerns
 * absent data, since an unset field, an empty string and an out-of-range number can each take a
 * different path.
 */
#include "conversations/MessageRules.h"
#include "conversations/Reactions.h"

#include "UiTestSupport.h"

#include <conversations.pb.h>

#include <gtest/gtest.h>

using namespace palomet::ui;

namespace {

// Passing no isMe builds a message with no sender participant at all, which is a different input
// from a sender marked as someone else. The flag is tested first because
// mutable_senderparticipant() creates the submessage as soon as it is called.
conversations::Message message(const std::string &id, int status, std::optional<bool> isMe)
{
    conversations::Message m;
    m.set_messageid(id);
    m.mutable_messagestatus()->set_status(static_cast<conversations::MessageStatusType>(status));
    if (isMe) {
        m.mutable_senderparticipant()->set_isme(*isMe);
    }
    return m;
}

} // namespace

TEST(MessageList, HidesTombstonesAndFindsTheLastOutgoing)
{
    // The hidden range runs from 200 to 299: this list holds both ends, and the next one holds 199
    // and 300, the nearest values outside. Far-off values such as 999 and -1 count as shown too.
    for (int status : {200, 201, 250, 275, 299}) {
        EXPECT_TRUE(isHiddenMessageStatus(status)) << status;
    }
    for (int status : {0, 1, 22, 199, 300, 301, 999, -1}) {
        EXPECT_FALSE(isHiddenMessageStatus(status)) << status;
    }

    const std::vector<conversations::Message> messages{
        message("m1", 1, true),         message("m2", 2, true),
        message("m3", 300, false),      // deleted: shown
        message("m4", 201, true),       // tombstone sent by the user: hidden, still counts
        message("m5", 0, false),        // incoming after it
        message("m6", 0, std::nullopt), // no sender participant
    };
    // The result holds positions in the full list, so index 3 (m4, status 201) is left out and the
    // later ones keep their numbers. The search for the last outgoing message also covers hidden
    // ones: m6 and m5 are not outgoing, so it lands on m4.
    EXPECT_EQ(visibleMessageIndices(messages), (std::vector<int>{0, 1, 2, 4, 5}));
    EXPECT_EQ(lastOutgoingMessageID(messages), QString("m4"));
    const std::vector<conversations::Message> incoming{message("a", 0, false),
                                                       message("b", 1, std::nullopt)};
    // With nothing outgoing there is no value at all, rather than an empty id; a missing sender
    // participant counts as not outgoing.
    EXPECT_FALSE(lastOutgoingMessageID(incoming).has_value());
    EXPECT_FALSE(lastOutgoingMessageID({}).has_value());
    EXPECT_TRUE(isOutgoingMessage(messages[0]));
    EXPECT_FALSE(isOutgoingMessage(messages[5]));
}

TEST(MessageRow, StatusTextForEveryStatus)
{
    const std::map<int, QString> shown{
        {1, "Sent"},        {2, "Delivered"},   {11, "Read"},
        {4, "Sending..."},  {5, "Sending..."},  {6, "Sending..."},
        {10, "Sending..."}, {20, "Sending..."}, {7, "Waiting to send..."},
        {8, "Failed"},      {13, "Failed"},     {17, "Failed"},
        {18, "Failed"},     {19, "Failed"},     {21, "Failed"},
        {22, "Failed"},
    };
    // Walking the whole range, not just the map's keys, also catches a status that gains a text
    // when it should have none.
    for (int status = 0; status <= 22; ++status) {
        const auto text = messageStatusText(status);
        if (shown.count(status)) {
            EXPECT_EQ(text, shown.at(status)) << status;
        } else {
            EXPECT_FALSE(text.has_value()) << status; // 0, 3, 9, 12, 14, 15, 16
        }
    }
    for (int status : {200, 300, 999, -1}) {
        EXPECT_FALSE(messageStatusText(status).has_value()) << status;
    }
}

TEST(MessageRow, PrimaryTextAndSenderLabel)
{
    conversations::Message m = message("m", 0, false);
    EXPECT_FALSE(primaryText(m).has_value());
    m.add_messageinfo();                                            // no data
    m.add_messageinfo()->mutable_mediacontent()->set_mediaid("x");  // media
    m.add_messageinfo()->mutable_messagecontent()->set_content(""); // empty text
    m.add_messageinfo()->mutable_messagecontent()->set_content("first");
    m.add_messageinfo()->mutable_messagecontent()->set_content("second");
    // The first part with non-empty text wins: indexes 0 to 2 are passed over, index 3 is taken,
    // and the text at index 4 is not joined on.
    EXPECT_EQ(primaryText(m), QString("first"));

    m.set_participantid("p-7");
    // A known name comes before the participant id. The id stands in when there is no name, and an
    // empty id gives no label rather than a blank one.
    EXPECT_EQ(senderLabel(m, QString("Ann")), QString("Ann"));
    EXPECT_EQ(senderLabel(m, std::nullopt), QString("p-7"));
    m.set_participantid("");
    EXPECT_FALSE(senderLabel(m, std::nullopt).has_value());
    // Without a sender participant, even a name passed in gives no label.
    m.clear_senderparticipant();
    EXPECT_FALSE(senderLabel(m, QString("Ann")).has_value());
}

TEST(MessageRow, MediaItemIdsAndImageChoice)
{
    // Each part here lacks one more source for its id than the last, which fixes the fallback
    // order: action id, media id, thumbnail id, then the position in the message.
    conversations::Message m;
    m.add_messageinfo()->mutable_messagecontent()->set_content("caption"); // index 0 counts
    auto *part = m.add_messageinfo();
    part->set_actionmessageid("act-1");
    part->mutable_mediacontent()->set_mediaid("media-1");
    m.add_messageinfo()->mutable_mediacontent()->set_mediaid("media-2");
    m.add_messageinfo()->mutable_mediacontent()->set_thumbnailmediaid("thumb-3");
    m.add_messageinfo()->mutable_mediacontent()->set_mimetype("image/png");
    // An action id that is set but empty must be treated as absent; otherwise the item's id would
    // be a bare "part:" instead of falling through to the media id.
    auto *emptyAction = m.add_messageinfo();
    emptyAction->set_actionmessageid("");
    emptyAction->mutable_mediacontent()->set_mediaid("media-5");

    std::vector<QString> ids;
    std::vector<int> positions;
    for (const MediaItem &item : mediaItems(m)) {
        ids.push_back(item.id);
        positions.push_back(item.infoIndex);
    }
    EXPECT_EQ(ids, (std::vector<QString>{"part:act-1", "media:media-2", "thumb:thumb-3", "idx:4",
                                         "media:media-5"}));
    // Positions count all parts, not just media. The caption yields no item but still takes index
    // 0, which is why the part with neither kind of id becomes "idx:4" although it is the fourth
    // item.
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 3, 4, 5}));

    conversations::MediaContent media;
    media.set_mimetype("IMAGE/HEIC");
    // The MIME type is matched in any case. Once it is empty, the format number decides, and 1 to
    // 7 are the image formats among those tried.
    EXPECT_TRUE(isImageAttachment(media));
    media.set_mimetype("");
    for (int format = 1; format <= 7; ++format) {
        media.set_format(static_cast<conversations::MediaFormats>(format));
        EXPECT_TRUE(isImageAttachment(media)) << format;
    }
    for (int format : {0, 8, 14, 25}) {
        media.set_format(static_cast<conversations::MediaFormats>(format));
        EXPECT_FALSE(isImageAttachment(media)) << format;
    }
    // The format still holds 25 from the loop above, so neither field points to an image here.
    media.set_mimetype("application/pdf");
    EXPECT_FALSE(isImageAttachment(media));
}

TEST(Reactions, OneBadgePerEntryWithKeysAndCounts)
{
    conversations::Message m;
    auto *like = m.add_reactions();
    like->mutable_data()->set_unicode("\xF0\x9F\x91\x8D");
    like->add_participantids("a");
    like->add_participantids("b");
    auto *nobody = m.add_reactions(); // no participants counts as one
    nobody->mutable_data()->set_unicode("\xE2\x9D\xA4\xEF\xB8\x8F");
    auto *unnamed = m.add_reactions(); // no emoji shows "?"
    unnamed->add_participantids("c");
    auto *again = m.add_reactions(); // the same emoji again is a separate badge
    again->mutable_data()->set_unicode("\xF0\x9F\x91\x8D");
    again->add_participantids("d");

    const QString thumbs = QString::fromUtf8("\xF0\x9F\x91\x8D");
    const QString heart = QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F");
    // A key is the entry's index, the emoji and the count, joined by bars. The index keeps the two
    // thumbs-up entries apart even if their counts were equal, as they are never merged into one
    // badge.
    EXPECT_EQ(reactionSummaries(m),
              (std::vector<ReactionSummary>{{"0|" + thumbs + "|2", thumbs, 2},
                                            {"1|" + heart + "|1", heart, 1},
                                            {"2|?|1", "?", 1},
                                            {"3|" + thumbs + "|1", thumbs, 1}}));
    EXPECT_TRUE(reactionSummaries(conversations::Message()).empty());
    // A count of one shows no number. The long value below does not fit in 32 bits, so narrowing
    // the count on the way would change the text.
    EXPECT_EQ(reactionCountText(1), "");
    EXPECT_EQ(reactionCountText(2), "2");
    EXPECT_EQ(reactionCountText(1234567890123), "1234567890123");
    EXPECT_EQ(quickReactions().size(), 6);
    EXPECT_EQ(quickReactions()[1], heart);
}

TEST(MessageList, OnlyANewNewestMessageScrollsAndSomeoneElsesOnlyAtTheBottom)
{
    const struct
    {
        const char *name;
        const char *previous;
        const char *newest;
        bool outgoing;
        bool atBottom;
        bool scrolls;
    } cases[] = {
        {"older page, reader up", "m9", "m9", false, false, false},
        {"older page, reader at the bottom", "m9", "m9", false, true, false},
        {"edit or reaction", "m9", "m9", true, true, false},
        {"incoming, reader at the bottom", "m9", "m10", false, true, true},
        {"incoming, reader reading back", "m9", "m10", false, false, false},
        {"sent, reader reading back", "m9", "m10", true, false, true},
        {"first messages of a conversation", "", "m10", false, false, true},
        {"list emptied", "m9", "", false, true, false},
    };
    // The newest id has to change before anything scrolls: with "m9" on both sides, even an
    // outgoing message at the bottom stays put. An empty previous id scrolls whatever the reader's
    // position, and an empty newest id leaves nothing to scroll to.
    for (const auto &c : cases) {
        EXPECT_EQ(listChangeScrollsToNewest(c.previous, c.newest, c.outgoing, c.atBottom),
                  c.scrolls)
            << c.name;
    }
}

TEST(Reactions, TheUsersOwnQuickReactionsWithOrWithoutTheSelector)
{
    conversations::Message m;
    const auto react = [&](const char *emoji, std::initializer_list<const char *> by) {
        auto *entry = m.add_reactions();
        entry->mutable_data()->set_unicode(emoji);
        for (const char *id : by)
            entry->add_participantids(id);
    };
    react("\xE2\x9D\xA4", {"other", "me"}); // a heart sent without its selector
    react("\xF0\x9F\x98\x82", {"other"});   // someone else's laugh
    react("\xF0\x9F\x94\xA5", {"me"});      // the user's, but no quick reaction
    react("\xF0\x9F\x91\x8D", {});          // nobody named
    const QStringList offered = quickReactions();
    const QString heart = QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F");

    const struct
    {
        QStringList mine;
        QStringList given;
    } cases[] = {
        {{"me"}, {heart}},
        {{"someone", "me"}, {heart}},
        {{"other"}, {heart, QString::fromUtf8("\xF0\x9F\x98\x82")}},
        {{"nobody"}, {}},
        {{}, {}},
        {{""}, {}}, // an empty identifier is nobody's
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mine.join(u',').toStdString());
        // The answer uses the offered spelling, so the heart stored without its selector comes
        // back with it and can be compared directly with the quick reactions. One matching
        // identifier is enough, and the fire emoji drops out because it is not offered.
        EXPECT_EQ(givenReactions(m, c.mine, offered), c.given);
    }
    EXPECT_TRUE(givenReactions(conversations::Message(), {"me"}, offered).isEmpty());
}
