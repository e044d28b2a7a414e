// Decoding and merging are all or nothing: malformed input throws DecodeError and leaves the
// target exactly as it was.

#include "TestBytes.h"

#include "support/MessageCodec.h"
#include "support/MessageEquality.h"

#include "authentication.pb.h"
#include "config.pb.h"
#include "conversations.pb.h"
#include "rpc.pb.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace palomet::schema::test {
namespace {

using google::protobuf::Message;

struct FailureCase
{
    const char *name;
    // Bound to a default_instance(), which protobuf keeps for the whole run. A message created
    // inside the list would be gone before the returned vector is read.
    const Message &type;
    std::string input;
};

std::vector<FailureCase> failureCases()
{
    // In Device, tag 8 (1 << 3 | 0) is the varint userID and 18 (2 << 3 | 2) the string sourceID.
    // Tags 9 and 13 name field 1 with a fixed-width wire type, so their payload is skipped as an
    // unknown field, but it still has to be complete.
    const auto &device = authentication::Device::default_instance();
    // The container row is cut short only by its parent: field 1 has length 2 and holds just 26,
    // 5, while the five letters that string asks for are in the buffer but beyond that limit. A
    // varint may take ten bytes and a tag five, which rules out the two over-long rows. In the
    // UTF-8 rows the framing is intact and only the text is bad: 0xC3 needs a continuation byte,
    // and 0x28 is not one.
    return {
        {"tag without value", device, B({8})},
        {"varint cut short", device, B({8, 0x80})},
        {"tag varint cut short", device, B({0x80})},
        {"string shorter than its length", device, B({18, 5, 'a', 'b'})},
        {"fixed32 cut short", device, B({13, 1, 2})},
        {"fixed64 cut short", device, B({9, 1, 2, 3, 4, 5, 6, 7})},
        {"length larger than any input", device, B({18, 0xff, 0xff, 0xff, 0xff, 0x0f})},
        {"length past the enclosing message",
         authentication::AuthenticationContainer::default_instance(),
         B({10, 2, 26, 5, 'a', 'b', 'c', 'd', 'e'})},
        {"packed list past its field", config::Config::default_instance(), B({66, 3, 1, 2})},
        {"eleven-byte varint", device, B({8}) + repeatByte(0x80, 10) + B({1})},
        {"over-long tag varint", device, B({0x88, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 1})},
        {"wire type 6", device, B({14, 1})},
        {"wire type 7", device, B({15, 1})},
        {"field number 0", device, B({0, 1})},
        {"stray end-group", device, B({12})},
        {"unterminated group", device, B({8, 1, 11, 8, 1})},
        {"invalid UTF-8 in a string", device, B({18, 2, 0xC3, 0x28})},
        {"UTF-8 surrogate in a string", device, B({18, 3, 0xED, 0xA0, 0x80})},
        {"invalid UTF-8 in a nested list element", conversations::Conversation::default_instance(),
         B({162, 1, 3, 18, 1, 0xFF})},
        {"invalid UTF-8 in a repeated string", rpc::OutgoingRPCMessage::default_instance(),
         B({74, 1, 'x', 74, 1, 0xFE})},
        {"invalid UTF-8 in a oneof string", config::Config::WrappedFlag::Value::default_instance(),
         B({26, 1, 0xC0})},
    };
}

// A target with known fields and an unknown field, of the case's type.
std::unique_ptr<Message> preparedTarget(const Message &type)
{
    auto target = blank(type);
    // Field 99 is unknown to every type used here; it makes sure unknown fields survive too.
    const std::string unknown99 = B({152, 6, 5});
    const auto *descriptor = type.GetDescriptor();
    // Only Device gets known values, userID 7 and sourceID "s", so that a partial write by one of
    // its bad inputs would show. The other types hold the unknown field alone.
    if (descriptor == authentication::Device::descriptor()) {
        decodeInto(*target, B({8, 7, 18, 1, 's'}) + unknown99);
    } else {
        decodeInto(*target, unknown99);
    }
    return target;
}

TEST(Decode, MalformedInputFailsAndLeavesTargetUnchanged)
{
    for (const FailureCase &c : failureCases()) {
        SCOPED_TRACE(c.name);
        const std::string typeName = c.type.GetDescriptor()->full_name();

        auto target = preparedTarget(c.type);
        // The target is compared by its encoding, which covers unknown fields as well as known
        // ones.
        const std::string before = encode(*target);
        try {
            decodeInto(*target, c.input);
            // Non-fatal, so the unchanged-target check and the merge still run for this row.
            ADD_FAILURE() << "decodeInto accepted " << hex(c.input);
        } catch (const DecodeError &error) {
            EXPECT_EQ(error.kind(), DecodeError::Kind::MalformedInput);
            EXPECT_EQ(error.typeName(), typeName);
            EXPECT_EQ(std::string(error.what()),
                      "Could not decode " + typeName + ": malformed binary input");
        }
        EXPECT_EQ(hex(encode(*target)), hex(before));

        // Reuses the same target: the merge starts from the prepared fields only if the failed
        // decode left them alone.
        EXPECT_THROW(mergeInto(*target, c.input), DecodeError);
        EXPECT_EQ(hex(encode(*target)), hex(before));
    }
}

TEST(Decode, FailedMergeKeepsFieldsReadBeforeTheFault)
{
    // The input sets userID and then breaks; protobuf's own merge keeps the 9 it read.
    authentication::Device device;
    device.set_userid(7);
    const std::string input = B({8, 9, 18, 5, 'a'});

    // Copied while userID is still 7, so both merges start from the same state.
    authentication::Device raw = device;
    EXPECT_FALSE(raw.MergeFromString(input));
    EXPECT_EQ(raw.userid(), 9);

    EXPECT_THROW(mergeInto(device, input), DecodeError);
    EXPECT_EQ(device.userid(), 7);
}

TEST(Decode, MergeAppliesBinaryRulesOnTopOfHeldFields)
{
    // Each held value meets a different merge rule: unread is overwritten even by an explicit 0,
    // participants grow at the end, latestMessage is merged field by field so displayName stays,
    // and name is untouched because the input lacks it.
    conversations::Conversation conversation;
    conversation.set_name("n");
    conversation.set_unread(true);
    conversation.add_participants()->set_firstname("a");
    conversation.mutable_latestmessage()->set_displayname("d");

    // unread explicitly false, a second participant, latestMessage.fromMe, unknown field 33.
    mergeInto(conversation, B({48, 0, 162, 1, 3, 18, 1, 'b', 34, 2, 16, 1, 138, 2, 0}));

    EXPECT_EQ(conversation.name(), "n");
    EXPECT_FALSE(conversation.unread());
    ASSERT_EQ(conversation.participants_size(), 2);
    EXPECT_EQ(conversation.participants(1).firstname(), "b");
    EXPECT_EQ(conversation.latestmessage().displayname(), "d");
    EXPECT_EQ(conversation.latestmessage().fromme(), 1);
    EXPECT_EQ(conversation.GetReflection()->GetUnknownFields(conversation).field_count(), 1);
}

TEST(Decode, DecodeReplacesWhatTheTargetHeld)
{
    authentication::Device device;
    decodeInto(device, B({8, 7, 152, 6, 5}));
    decodeInto(device, B({18, 1, 's'}));
    EXPECT_EQ(device.userid(), 0);
    EXPECT_EQ(device.sourceid(), "s");
    // Beyond the two getters, the bytes show that unknown field 99 from the first input is gone
    // too.
    EXPECT_EQ(encode(device), B({18, 1, 's'}));
}

TEST(Decode, TypedWrappersAcceptQtAndStdBytes)
{
    const std::string bytes = B({8, 5, 18, 1, 'x'});
    const auto fromStd = decode<authentication::Device>(bytes);
    const auto fromQt = decode<authentication::Device>(QByteArray::fromStdString(bytes));
    EXPECT_EQ(fromStd.userid(), 5);
    EXPECT_TRUE(equal(fromStd, fromQt));

    EXPECT_TRUE(tryDecode<authentication::Device>(bytes).has_value());
    // {18, 5} promises five bytes and has none; tryDecode reports that as an empty optional where
    // decode throws.
    EXPECT_FALSE(tryDecode<authentication::Device>(B({18, 5})).has_value());
    EXPECT_THROW(decode<authentication::Device>(B({18, 5})), DecodeError);

    // Empty input is valid and gives a message with all defaults.
    const auto empty = decode<authentication::Device>(std::string());
    EXPECT_TRUE(equal(empty, authentication::Device()));
}

} // namespace
} // namespace palomet::schema::test
