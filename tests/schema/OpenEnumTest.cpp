// Open enums: every number is kept; named values in declaration order.

#include "TestBytes.h"

#include "support/MessageCodec.h"
#include "support/OpenEnum.h"

#include "authentication.pb.h"
#include "client.pb.h"
#include "conversations.pb.h"
#include "rpc.pb.h"
#include "ukey.pb.h"

#include <gtest/gtest.h>

namespace palomet::schema::test {
namespace {

TEST(OpenEnum, NumbersMapToNamedValuesOrStayUnnamed)
{
    struct Case
    {
        const google::protobuf::EnumDescriptor *descriptor;
        // A plain int, because an open enum field can carry any 32-bit number, including negative
        // ones such as the -1 rows.
        int number;
        bool known;
    };
    // The rows probe both sides of a boundary or a gap: 31 is the last named pairing error and 32
    // is not named, while 5 and 8 are holes inside the ActionType range. A range check between the
    // smallest and largest number would therefore give wrong answers.
    const Case cases[] = {
        {authentication::DeviceType_descriptor(), 3, true},
        {authentication::DeviceType_descriptor(), 4, false},
        {authentication::DeviceType_descriptor(), -1, false},
        {authentication::BrowserType_descriptor(), 8, false},
        {authentication::GaiaPairingErrorCode_descriptor(), 31, true},
        {authentication::GaiaPairingErrorCode_descriptor(), 32, false},
        {ukey::Ukey2HandshakeCipher_descriptor(), 1, false},
        {ukey::Ukey2HandshakeCipher_descriptor(), 200, true},
        {ukey::Ukey2Alert::AlertType_descriptor(), 103, true},
        {ukey::Ukey2Alert::AlertType_descriptor(), 5, false},
        {ukey::Ukey2Alert::AlertType_descriptor(), 150, false},
        {conversations::MessageStatusType_descriptor(), 300, true},
        {conversations::MessageStatusType_descriptor(), 23, false},
        {conversations::MessageStatusType_descriptor(), 276, false},
        {conversations::MessageStatusType_descriptor(), 301, false},
        {conversations::MessageStatusType_descriptor(), 1000, false},
        {conversations::MessageStatusType_descriptor(), -1, false},
        {conversations::MediaFormats_descriptor(), 44, false},
        {conversations::EmojiType_descriptor(), 14, false},
        {rpc::ActionType_descriptor(), 5, false},
        {rpc::ActionType_descriptor(), 8, false},
        {rpc::ActionType_descriptor(), 52, false},
        {rpc::ActionType_descriptor(), 51, true},
        {rpc::BugleRoute_descriptor(), 19, true},
        {rpc::BugleRoute_descriptor(), 1, false},
        {rpc::MessageType_descriptor(), 16, true},
        {rpc::MessageType_descriptor(), 1, false},
        {client::ListConversationsRequest::Folder_descriptor(), 3, false},
        {client::ListConversationsRequest::Folder_descriptor(), 5, true},
        {client::ConversationActionStatus_descriptor(), 7, true},
        {client::ConversationActionStatus_descriptor(), 5, false},
        {client::GetOrCreateConversationResponse::Status_descriptor(), 2, false},
        {client::GetOrCreateConversationResponse::Status_descriptor(), 3, true},
    };
    for (const Case &c : cases) {
        // Puts the enum name and number into the failure message, since the values compared below
        // are just true or false.
        SCOPED_TRACE(c.descriptor->full_name() + " " + std::to_string(c.number));
        EXPECT_EQ(isKnownNumber(c.descriptor, c.number), c.known);
    }
}

TEST(OpenEnum, TypedHelpers)
{
    using authentication::GaiaPairingErrorCode;
    EXPECT_EQ(fromNumber<GaiaPairingErrorCode>(31),
              authentication::UNABLE_TO_DECRYPT_CMS_BACKUP_KEY);
    // A number without a name is kept in the enum type and not mapped to a default or reported as
    // an error. isKnown is how a caller tells the two kinds apart, and rawValue gives the 32 back.
    const auto unnamed = fromNumber<GaiaPairingErrorCode>(32);
    EXPECT_FALSE(isKnown(unnamed));
    EXPECT_EQ(rawValue(unnamed), 32);
    EXPECT_TRUE(isKnown(authentication::NONE));

    // MessageStatusType declares 11 before 10, so a conversion that went by position in the
    // declaration instead of by number would mix up this line and the next.
    EXPECT_EQ(fromNumber<conversations::MessageStatusType>(10),
              conversations::OUTGOING_SEND_AFTER_PROCESSING);
    EXPECT_EQ(fromNumber<conversations::MessageStatusType>(11), conversations::OUTGOING_DISPLAYED);
    EXPECT_EQ(fromNumber<conversations::MessageStatusType>(100), conversations::INCOMING_COMPLETE);
    EXPECT_EQ(fromNumber<conversations::MessageStatusType>(300), conversations::MESSAGE_DELETED);
    EXPECT_EQ(rawValue(conversations::MESSAGE_DELETED), 300);

    EXPECT_EQ(rawValue(rpc::SEND_MESSAGE), 3);
    EXPECT_EQ(rawValue(rpc::GET_CONVERSATION), 43);
    EXPECT_EQ(rawValue(rpc::GAIA_2), 20);
    // The typed result for an unnamed number is the same as a plain cast, even for a negative one.
    EXPECT_EQ(fromNumber<rpc::ActionType>(-1), static_cast<rpc::ActionType>(-1));

    // An unnamed-looking value built from a named number is that named value.
    EXPECT_EQ(fromNumber<rpc::BugleRoute>(7), rpc::GaiaEvent);
    // Hashes the raw number, so equal enum values hash alike however they were built.
    EXPECT_EQ(std::hash<int>{}(rawValue(fromNumber<rpc::BugleRoute>(7))),
              std::hash<int>{}(rawValue(rpc::GaiaEvent)));
    EXPECT_EQ(fromNumber<conversations::EmojiType>(8), conversations::CUSTOM);
}

TEST(OpenEnum, AllCasesFollowDeclarationOrder)
{
    const auto gaia = allCases<authentication::GaiaPairingErrorCode>();
    // An ASSERT, because front and back on an empty vector are undefined. The 32 values run in
    // ascending order from 0 to 31, so this enum has no gaps.
    ASSERT_EQ(gaia.size(), 32u);
    EXPECT_EQ(gaia.front(), authentication::NONE);
    EXPECT_EQ(gaia.back(), authentication::UNABLE_TO_DECRYPT_CMS_BACKUP_KEY);

    const auto status = allCases<conversations::MessageStatusType>();
    ASSERT_EQ(status.size(), 115u);
    // The first 13 numbers in the order they are declared. Position 3 holds 11 and position 5
    // holds 10, so a list sorted by number, which would have 3 at position 3, fails here.
    const std::vector<int> head = {0, 1, 2, 11, 3, 10, 4, 5, 6, 7, 8, 9, 12};
    for (size_t i = 0; i < head.size(); ++i) {
        EXPECT_EQ(rawValue(status[i]), head[i]) << "position " << i;
    }
    EXPECT_EQ(status[3], conversations::OUTGOING_DISPLAYED);
    EXPECT_EQ(status.back(), conversations::MESSAGE_DELETED);

    const std::vector<rpc::BugleRoute> routes = {rpc::Unknown, rpc::DataEvent, rpc::PairEvent,
                                                 rpc::GaiaEvent};
    // Comparing whole vectors checks the order and the count as well as the members.
    EXPECT_EQ(allCases<rpc::BugleRoute>(), routes);
    // Agrees with the table in the first test: 0 to 51 is 52 numbers, and 5 and 8 have no name,
    // which leaves 50.
    EXPECT_EQ(allCases<rpc::ActionType>().size(), 50u);
    EXPECT_EQ(allCases<rpc::MessageType>().size(), 5u);
}

TEST(OpenEnum, EveryEnumIsAscendingExceptTheTwoDeclaredOutOfOrder)
{
    // Names as registered in the generated pool. A schema file has to be listed here for its enums
    // to be visited.
    const char *files[] = {
        "authentication.proto", "ukey.proto",   "settings.proto", "conversations.proto",
        "config.proto",         "events.proto", "rpc.proto",      "client.proto"};
    const auto *pool = google::protobuf::DescriptorPool::generated_pool();
    std::vector<const google::protobuf::EnumDescriptor *> enums;
    for (const char *name : files) {
        const auto *file = pool->FindFileByName(name);
        ASSERT_NE(file, nullptr) << name;
        // This covers just the enums declared at the top level of the file. Those inside messages,
        // such as Ukey2Alert.AlertType, are collected by the walk below.
        for (int i = 0; i < file->enum_type_count(); ++i) {
            enums.push_back(file->enum_type(i));
        }
        std::vector<const google::protobuf::Descriptor *> messages;
        for (int i = 0; i < file->message_type_count(); ++i) {
            messages.push_back(file->message_type(i));
        }
        // Walks the nested messages with an explicit stack instead of recursion: each message
        // taken off adds its own enums to the list and its nested types to the stack. The visiting
        // order does not matter, because each enum is checked by itself afterwards.
        while (!messages.empty()) {
            const auto *message = messages.back();
            messages.pop_back();
            for (int i = 0; i < message->enum_type_count(); ++i) {
                enums.push_back(message->enum_type(i));
            }
            for (int i = 0; i < message->nested_type_count(); ++i) {
                messages.push_back(message->nested_type(i));
            }
        }
    }
    for (const auto *descriptor : enums) {
        SCOPED_TRACE(descriptor->full_name());
        const std::vector<int> numbers = knownNumbers(descriptor);
        // Must come before front() is read. The zero expected next is the proto3 rule that the
        // first declared value of an enum is 0.
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers.front(), 0);
        // is_sorted accepts equal neighbours, so 0, 1, 1, 2 would pass it. adjacent_find then
        // catches the repeated 1, and together they demand strictly rising numbers.
        const bool ascending = std::is_sorted(numbers.begin(), numbers.end()) &&
                               std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end();
        const bool outOfOrder = descriptor->full_name() == "conversations.MessageStatusType" ||
                                descriptor->full_name() == "rpc.BugleRoute";
        // Works in both directions: a newly out-of-order enum fails, and so does one of the two
        // named above if its values are ever sorted. Code that relies on declaration order would
        // notice either change.
        EXPECT_EQ(ascending, !outOfOrder);
    }
}

TEST(OpenEnum, UnnamedNumbersInFieldsRoundTrip)
{
    // Field 2 holds 8 and field 6 holds 4, neither of which has a name in its enum. The numbers
    // must reach the getters and then be written back as the same bytes.
    const auto details = decode<authentication::BrowserDetails>(B({16, 8, 48, 4}));
    EXPECT_FALSE(isKnown(details.browsertype()));
    EXPECT_EQ(rawValue(details.browsertype()), 8);
    EXPECT_EQ(rawValue(details.devicetype()), 4);
    EXPECT_EQ(encode(details), B({16, 8, 48, 4}));

    const auto pwa = decode<authentication::BrowserDetails>(B({48, 3}));
    EXPECT_EQ(pwa.devicetype(), authentication::PWA);

    const auto commitment = decode<ukey::Ukey2ClientInit::CipherCommitment>(B({8, 1}));
    // The number 1 has no name in this enum, and it must not be turned into a named cipher on
    // decoding.
    EXPECT_NE(commitment.handshake_cipher(), ukey::P256_SHA512);
    EXPECT_EQ(rawValue(commitment.handshake_cipher()), 1);

    const auto response = decode<authentication::GaiaPairingResponseContainer>(B({16, 33}));
    EXPECT_EQ(rawValue(response.finisherrorcode()), 33);
    EXPECT_FALSE(isKnown(response.finisherrorcode()));

    client::UpdateConversationRequest request =
        decode<client::UpdateConversationRequest>(H("10 05"));
    // Compares with each named value in turn, because the unnamed 5 must not have become any of
    // them, the default included.
    for (auto named : allCases<client::ConversationActionStatus>()) {
        EXPECT_NE(request.action(), named);
    }
    // The counterpart with a named number: 7 in the same field decodes to BLOCK.
    EXPECT_EQ(decode<client::UpdateConversationRequest>(H("10 07")).action(), client::BLOCK);
}

} // namespace
} // namespace palomet::schema::test
