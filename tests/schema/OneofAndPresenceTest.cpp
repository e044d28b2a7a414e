// Presence of optional and message fields, and oneof conflicts, replacement and merging.

#include "TestBytes.h"

#include "support/MessageCodec.h"
#include "support/MessageEquality.h"

#include "authentication.pb.h"
#include "client.pb.h"
#include "config.pb.h"
#include "conversations.pb.h"
#include "events.pb.h"
#include "rpc.pb.h"
#include "settings.pb.h"
#include "ukey.pb.h"

#include <gtest/gtest.h>

namespace palomet::schema::test {
namespace {

using google::protobuf::Message;

struct PresenceCase
{
    // A reference to the static default instance, which lives as long as the program, so the case
    // owns nothing. It serves as the prototype for new messages and as the empty value to compare
    // with.
    const Message &type;
    // The name as spelled in the schema, because FindFieldByName is case-sensitive. The field "ID"
    // is looked up in that form even though its C++ accessors are lower case, as in has_id.
    const char *field;
    // The field present with its default value or as an empty message, and nothing else.
    std::string bytes;
};

// Decoding a present field at its default makes it present; clearing it makes it absent,
// reading the default, and it is then not written.
TEST(Presence, PresentDefaultsSurviveAndClearRemovesThem)
{
    // Each row must encode exactly one field in its shortest form, since the loop expects the same
    // bytes back and an empty encoding once that field is cleared. For example, 114, 0 is field 14
    // with wire type 2 and length 0, an empty string, and 08 00 is field 1 as a varint 0.
    const PresenceCase cases[] = {
        {conversations::Message::default_instance(), "subject", B({114, 0})},
        {conversations::Message::default_instance(), "msgType", B({26, 0})},
        {authentication::SignInGaiaRequest::default_instance(), "authMessage", B({10, 0})},
        {authentication::PairedData::default_instance(), "tokenData", B({18, 0})},
        {settings::SIMData::default_instance(), "SIMPayload", B({10, 0})},
        {conversations::Conversation::default_instance(), "latestMessageAnoherID", B({154, 2, 0})},
        {conversations::Participant::default_instance(), "ID", B({10, 0})},
        {conversations::ContactNumber::default_instance(), "formattedNumber", B({34, 0})},
        {conversations::ReactionData::default_instance(), "customEmoji", B({170, 6, 0})},
        {conversations::MessageInfo::default_instance(), "actionMessageID", B({10, 0})},
        {config::Config::WrappedFlag::default_instance(), "value", B({18, 0})},
        {ukey::Ukey2ServerInit::default_instance(), "public_key", B({34, 0})},
        {rpc::StartAckMessage::default_instance(), "count", H("08 00")},
        {rpc::OutgoingRPCResponse::default_instance(), "timestamp", H("12 00")},
        {events::TypingEvent::default_instance(), "data", H("12 00")},
        {client::ListConversationsResponse::default_instance(), "cursorBytes", H("1a 00")},
        {client::GetOrCreateConversationRequest::default_instance(), "createRCSGroup", H("20 00")},
        {client::ListMessagesRequest::default_instance(), "cursor", H("2a 00")},
    };
    for (const PresenceCase &c : cases) {
        SCOPED_TRACE(std::string(c.type.GetDescriptor()->full_name()) + "." + c.field);
        const auto *field = c.type.GetDescriptor()->FindFieldByName(c.field);
        ASSERT_NE(field, nullptr);
        // For a field without presence, HasField just means "not the default value", so a decoded
        // zero would look absent and the checks below would mean something else.
        ASSERT_TRUE(field->has_presence());

        auto message = blank(c.type);
        const auto *reflection = message->GetReflection();
        EXPECT_FALSE(reflection->HasField(*message, field));
        decodeInto(*message, c.bytes);
        EXPECT_TRUE(reflection->HasField(*message, field));
        // A proto3 field without presence is not written at its default value, so getting the
        // bytes back shows that presence was kept. Hex keeps a mismatch readable in the failure
        // output.
        EXPECT_EQ(hex(encode(*message)), hex(c.bytes));
        // The message reads the same as the default instance through its getters, yet must differ
        // from it because the field is present.
        EXPECT_FALSE(equal(*message, c.type));

        reflection->ClearField(message.get(), field);
        EXPECT_FALSE(reflection->HasField(*message, field));
        EXPECT_EQ(encode(*message), "");
    }
}

TEST(Presence, AbsentFieldsReadAsDefaults)
{
    const conversations::Message message;
    const auto *descriptor = conversations::Message::descriptor();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const auto *field = descriptor->field(i);
        // This also skips repeated fields, which have no presence and on which HasField must not
        // be called.
        if (field->has_presence()) {
            EXPECT_FALSE(message.GetReflection()->HasField(message, field)) << field->name();
        }
    }
    // Zero bytes are a valid encoding of a message with nothing set, so this decode succeeds and
    // gives the default value.
    EXPECT_TRUE(equal(decode<conversations::Message>(std::string()), message));

    EXPECT_EQ(message.subject(), "");
    // The getter of an unset message field returns that type's default instance instead of
    // creating a submessage, so the chained read is valid and has_senderparticipant stays false on
    // the next line.
    EXPECT_EQ(message.senderparticipant().firstname(), "");
    EXPECT_FALSE(message.has_senderparticipant());

    // Sets field 2 to the one-character string "f" and nothing else, so the message is not empty
    // while its ID is still absent.
    const auto participant = decode<conversations::Participant>(B({18, 1, 'f'}));
    EXPECT_FALSE(participant.has_id());
    EXPECT_EQ(participant.id().type(), conversations::UNKNOWN);

    const auto refresh = decode<authentication::RegisterRefreshResponse>(std::string());
    EXPECT_FALSE(refresh.has_tokendata());
    EXPECT_EQ(refresh.tokendata().tachyonauthtoken(), "");
    EXPECT_EQ(refresh.tokendata().ttl(), 0);

    const ukey::Ukey2ServerInit serverInit;
    // Reads go through two levels here: the absent public_key yields a default GenericPublicKey,
    // whose enum is zero and whose oneof has no member set.
    EXPECT_EQ(serverInit.public_key().type(), ukey::UNKNOWN_PUBLIC_KEY_TYPE);
    EXPECT_EQ(serverInit.public_key().publicKey_case(), ukey::GenericPublicKey::PUBLICKEY_NOT_SET);

    const client::UploadMediaResponse upload;
    EXPECT_FALSE(upload.has_media());
    EXPECT_EQ(upload.media().mediaid(), "");

    // Reading never makes a field present.
    EXPECT_EQ(encode(message), "");
    EXPECT_EQ(encode(serverInit), "");
}

TEST(Oneof, WritingAMemberReplacesTheOtherAndClearingEmptiesIt)
{
    authentication::AuthenticationContainer container;
    // Calling the mutable accessor is enough to make the message present, even if nothing is set
    // in it. This field lies outside the oneof, so the container encodes to 10, 0 while data_case
    // still reports no member.
    container.mutable_authmessage();
    EXPECT_EQ(encode(container), B({10, 0}));
    EXPECT_EQ(container.data_case(), authentication::AuthenticationContainer::DATA_NOT_SET);
    EXPECT_EQ(container.keydata().ByteSizeLong(), 0u);

    container.mutable_keydata()->mutable_mobile()->set_userid(1);
    // Selecting devicedata destroys the keydata submessage along with its userid, so a pointer
    // obtained from mutable_keydata must not be used after this call. Reading keydata now gives
    // defaults, hence the userid of 0 below.
    container.mutable_devicedata();
    EXPECT_EQ(container.data_case(), authentication::AuthenticationContainer::kDeviceData);
    EXPECT_FALSE(container.has_keydata());
    EXPECT_EQ(container.keydata().mobile().userid(), 0);
    // Clears whichever member of the oneof is set and leaves fields outside it alone, so
    // authmessage is still written as 10, 0.
    container.clear_data();
    EXPECT_EQ(encode(container), B({10, 0}));

    config::Config::WrappedFlag::Value value;
    value.set_intval(5);
    // A oneof member has presence even at its default value. The empty string therefore replaces
    // the 5 and is still written, as tag 26 (field 3, length-delimited) and length 0.
    value.set_strval("");
    EXPECT_EQ(value.value_case(), config::Config::WrappedFlag::Value::kStrVal);
    EXPECT_EQ(value.intval(), 0);
    EXPECT_EQ(encode(value), B({26, 0}));

    events::UpdateEvents update;
    update.mutable_typingevent();
    update.mutable_messageevent();
    // Only field 3 is written, with an empty body. The typingevent selected first leaves no trace
    // in the bytes.
    EXPECT_EQ(encode(update), H("1a 00"));

    events::UpdateEvents empty;
    EXPECT_EQ(empty.typingevent().ByteSizeLong(), 0u);
    EXPECT_EQ(empty.event_case(), events::UpdateEvents::EVENT_NOT_SET);
}

TEST(Oneof, DecodedConflictsKeepTheLastMember)
{
    const auto container =
        decode<authentication::AuthenticationContainer>(B({34, 2, 10, 0, 42, 0}));
    EXPECT_EQ(container.data_case(), authentication::AuthenticationContainer::kDeviceData);
    EXPECT_FALSE(container.keydata().has_mobile());

    // Three empty fields, 1, 2 and 3. Field 1 is the actionMessageID, which is outside the oneof
    // and survives, while 2 and 3 compete and the last one stays.
    const auto info = decode<conversations::MessageInfo>(B({10, 0, 18, 0, 26, 0}));
    EXPECT_EQ(info.data_case(), conversations::MessageInfo::kMediaContent);
    EXPECT_TRUE(info.has_actionmessageid());
    EXPECT_EQ(info.messagecontent().content(), "");

    const auto key = decode<ukey::GenericPublicKey>(B({18, 2, 10, 0, 26, 0}));
    EXPECT_EQ(key.publicKey_case(), ukey::GenericPublicKey::kRsa2048PublicKey);
    EXPECT_EQ(key.ec_p256_public_key().x(), "");

    // The value field is present with an empty body, so the outer message has it although no
    // member of the inner oneof was chosen. The two levels of presence are independent.
    const auto wrapped = decode<config::Config::WrappedFlag>(B({18, 0}));
    EXPECT_TRUE(wrapped.has_value());
    EXPECT_EQ(wrapped.value().value_case(), config::Config::WrappedFlag::Value::VALUE_NOT_SET);

    // Field 7 arrives with 1, then field 12 with 2. The second one decides the case, so status
    // holds 2, ARCHIVED, and mute reads as its zero value again.
    const auto updateData = decode<client::UpdateConversationData>(H("38 01 60 02"));
    EXPECT_EQ(updateData.data_case(), client::UpdateConversationData::kStatus);
    EXPECT_EQ(updateData.status(), conversations::ARCHIVED);
    EXPECT_EQ(updateData.mute(), client::UNMUTE);

    const auto request = decode<client::UpdateConversationRequest>(H("0a 02 0a 00 32 00"));
    EXPECT_EQ(request.data_case(), client::UpdateConversationRequest::kDeleteData);
    EXPECT_EQ(request.updatedata().conversationid(), "");

    // Field 5 comes before field 4 here, so the member with the lower number wins. Position in the
    // input decides, not the field number.
    const auto pair = decode<events::RPCPairData>(H("2a 00 22 00"));
    EXPECT_EQ(pair.event_case(), events::RPCPairData::kPaired);
}

TEST(Oneof, RepeatedOccurrencesOfTheSetMemberMerge)
{
    const auto key =
        decode<ukey::GenericPublicKey>(B({18, 6, 10, 1, 'a', 18, 1, 'b', 18, 3, 10, 1, 'c'}));
    EXPECT_EQ(key.ec_p256_public_key().x(), "c");
    EXPECT_EQ(key.ec_p256_public_key().y(), "b");

    const auto update =
        decode<events::UpdateEvents>(H("12 05 12 03 0a 01 61 12 05 12 03 0a 01 62"));
    // Repeated fields are appended in a merge, so one entry from each occurrence gives two. The
    // ASSERT stops the test before data(1) could index past the end.
    ASSERT_EQ(update.conversationevent().data_size(), 2);
    EXPECT_EQ(update.conversationevent().data(0).conversationid(), "a");
    EXPECT_EQ(update.conversationevent().data(1).conversationid(), "b");

    const auto reaction =
        decode<conversations::ReactionData>(B({170, 6, 3, 10, 1, 'u', 170, 6, 2, 32, 4}));
    EXPECT_EQ(reaction.customemoji().uuid(), "u");
    EXPECT_TRUE(reaction.customemoji().has_unknownint4());
    EXPECT_EQ(reaction.customemoji().unknownint4(), 4);
}

} // namespace
} // namespace palomet::schema::test
