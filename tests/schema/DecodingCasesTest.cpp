// Known inputs decode and re-encode to the expected bytes: unknown fields after the known ones,
// canonical known fields, oneof conflicts, unnamed enum numbers.

#include "TestBytes.h"

#include "support/MessageCodec.h"

#include "authentication.pb.h"
#include "client.pb.h"
#include "config.pb.h"
#include "conversations.pb.h"
#include "events.pb.h"
#include "pblite.pb.h"
#include "rpc.pb.h"
#include "settings.pb.h"
#include "ukey.pb.h"
#include "util.pb.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <optional>

namespace palomet::schema::test {
namespace {

using google::protobuf::Message;

// One input and the bytes it must turn into after a decode and an encode. The input may be in any
// order or form the parser accepts, while the output is in the form the serializer writes.
struct RoundTripCase
{
    const char *name;
    // Only supplies the type: the test decodes into a new message, as the default instance is
    // shared and must not be changed.
    const Message &type;
    // Also the expected result when output is left out. An optional is needed for that, since an
    // empty string is itself a valid expectation: {8, 0, 18, 0} for Device must encode to nothing.
    std::string input;
    // Expected re-encoding; nullopt when it must equal the input.
    std::optional<std::string> output = std::nullopt;
};

// The rows rest on the serializer's order: known fields by field number, then unknown ones in the
// order read. For ConfigVersion the input tags 8, 24, 16, 48, 72, 64 are fields 1, 3, 2, 6, 9, 8;
// only 3 and 9 are known, so the output is 3, 9 and then 1, 2, 6, 8. A schema change that declares
// one of the unknown numbers would move its bytes in among the known fields and break its row.
std::vector<RoundTripCase> roundTripCases()
{
    // The tag takes two bytes because 99 << 3 is 792: 152 carries the low seven bits (24) with the
    // continuation bit, and 6 carries the rest (6 * 128 = 768).
    const std::string v99 = B({152, 6, 5}); // field 99, varint 5
    // Repeated numbers are read packed or one by one but written packed: 64, 1, 64, 2, 64, 172, 2
    // holds 1, 2 and 300 and comes out as tag 66 with four payload bytes. A second copy of a
    // message field is merged into the first, so an EC key read with x "a", y "b" and then x "c"
    // ends with "c" and "b". A different member of the same oneof clears the earlier one instead;
    // in the MessageInfo row field 1 survives because it is outside the oneof that holds 2 and 3.
    return {
        // Unknown fields stay, in arrival order, after the known fields.
        {"device unknown field 99 between known fields", authentication::Device::default_instance(),
         B({8, 1}) + v99 + B({18, 1, 'a'}), B({8, 1, 18, 1, 'a'}) + v99},
        {"config version unknown 1, 2, 6, 8 after field 9",
         authentication::ConfigVersion::default_instance(),
         B({8, 1, 24, 1, 16, 2, 48, 6, 72, 6, 64, 8}),
         B({24, 1, 72, 6, 8, 1, 16, 2, 48, 6, 64, 8})},
        {"browser details unknown 4 and 5 after 6",
         authentication::BrowserDetails::default_instance(), B({32, 1, 42, 0, 48, 2}),
         B({48, 2, 32, 1, 42, 0})},
        {"key data unknown 4 after 6", authentication::KeyData::default_instance(),
         B({34, 0, 50, 0}), B({50, 0, 34, 0})},
        {"container unknown 2 after 5", authentication::AuthenticationContainer::default_instance(),
         B({18, 1, 'z', 42, 0}), B({42, 0, 18, 1, 'z'})},
        {"refresh request unknown 5 and 14 after 16",
         authentication::RegisterRefreshRequest::default_instance(), B({40, 1, 114, 0, 128, 1, 3}),
         B({128, 1, 3, 40, 1, 114, 0})},
        {"gaia inner field 2 is unknown",
         authentication::SignInGaiaRequest::Inner::default_instance(), B({18, 0})},
        {"settings unknown 1 and 6 after 10", settings::Settings::default_instance(),
         B({8, 1, 48, 1, 82, 0}), B({82, 0, 8, 1, 48, 1})},
        {"boolean fields 3 field 2 unknown", settings::BooleanFields3::default_instance(),
         B({8, 1, 16, 1, 24, 1}), B({8, 1, 24, 1, 16, 1})},
        {"conversation unknown 33 after 35", conversations::Conversation::default_instance(),
         B({138, 2, 0, 154, 2, 0}), B({154, 2, 0, 138, 2, 0})},
        {"config unknown 6 after 9 with others in arrival order",
         config::Config::default_instance(), B({42, 0, 50, 1, 'x', 58, 1, 'u', 80, 1, 72, 3}),
         B({42, 0, 58, 1, 'u', 72, 3, 50, 1, 'x', 80, 1})},
        {"device info field 1 unknown", config::Config::DeviceInfo::default_instance(),
         B({10, 1, 'a', 34, 1, 'd'}), B({34, 1, 'd', 10, 1, 'a'})},
        {"message status unknown field 1 after status",
         conversations::MessageStatus::default_instance(), B({8, 5, 16, 7}), B({16, 7, 8, 5})},
        {"image data field 4 unknown",
         conversations::CustomEmojiData::Inner::ImageData::default_instance(),
         B({32, 9, 10, 1, 'p'}), B({10, 1, 'p', 32, 9})},
        {"incoming unknown 4 after 23", rpc::IncomingRPCMessage::default_instance(),
         H("20 01 ba 01 00"), H("ba 01 00 20 01")},
        {"thumbnail data field 1 after declared fields", client::ThumbnailData::default_instance(),
         H("0a 01 61 20 02"), H("20 02 0a 01 61")},

        // Types without fields keep everything.
        {"empty array keeps fields", util::EmptyArr::default_instance(), B({8, 1})},
        {"revoke relay response keeps fields",
         authentication::RevokeRelayPairingResponse::default_instance(),
         B({8, 150, 1, 18, 2, 'h', 'i', 29, 1, 2, 3, 4})},
        {"reply data keeps fields", conversations::ReplyMessageData::default_instance(),
         B({10, 1, 'r'})},
        {"presence check keeps fields", events::BrowserPresenceCheckEvent::default_instance(),
         H("08 01 12 00")},
        {"ditto response keeps fields", client::NotifyDittoActivityResponse::default_instance(),
         H("0d 01 02 03 04")},
        {"full-size image response keeps fields",
         client::GetFullSizeImageResponse::default_instance(), H("09 01 02 03 04 05 06 07 08")},
        {"contacts response read as top contacts",
         client::ListTopContactsResponse::default_instance(), H("12 04 12 02 0a 00 12 00")},

        // Canonical re-encoding of known fields.
        {"explicit defaults are dropped", authentication::Device::default_instance(),
         B({8, 0, 18, 0}), ""},
        {"unpacked repeated ints repack", config::Config::default_instance(),
         B({64, 1, 64, 2, 64, 172, 2}), B({66, 4, 1, 2, 172, 2})},
        {"packed and unpacked mixed", config::Config::default_instance(),
         B({66, 1, 1, 64, 2, 66, 2, 172, 2}), B({66, 4, 1, 2, 172, 2})},
        {"repeated field 2 before field 1", conversations::ReactionEntry::default_instance(),
         B({18, 1, 'p', 18, 1, 'q', 10, 0}), B({10, 0, 18, 1, 'p', 18, 1, 'q'})},
        {"last scalar occurrence wins", authentication::Device::default_instance(), B({8, 1, 8, 2}),
         B({8, 2})},
        {"known number with wrong wire type goes to unknown",
         authentication::Device::default_instance(), B({13, 1, 0, 0, 0}), B({13, 1, 0, 0, 0})},

        // Oneof conflicts: the member read last is the one set.
        {"container keyData then deviceData",
         authentication::AuthenticationContainer::default_instance(), B({34, 0, 42, 0}),
         B({42, 0})},
        {"container keyData twice merged",
         authentication::AuthenticationContainer::default_instance(),
         B({34, 2, 10, 0, 34, 2, 26, 0}), B({34, 4, 10, 0, 26, 0})},
        {"wrapped value string then int", config::Config::WrappedFlag::Value::default_instance(),
         B({26, 0, 16, 4}), B({16, 4})},
        {"wrapped value int then empty string",
         config::Config::WrappedFlag::Value::default_instance(), B({16, 4, 26, 0}), B({26, 0})},
        {"message info 1, 2, 3", conversations::MessageInfo::default_instance(),
         B({10, 0, 18, 0, 26, 0}), B({10, 0, 26, 0})},
        {"generic key ec then rsa", ukey::GenericPublicKey::default_instance(),
         B({8, 1, 18, 0, 26, 0}), B({8, 1, 26, 0})},
        {"generic key ec twice merged", ukey::GenericPublicKey::default_instance(),
         B({18, 6, 10, 1, 'a', 18, 1, 'b', 18, 3, 10, 1, 'c'}), B({18, 6, 10, 1, 'c', 18, 1, 'b'})},
        {"update events message then conversation", events::UpdateEvents::default_instance(),
         H("1a 00 12 00"), H("12 00")},
        {"update events conversation twice", events::UpdateEvents::default_instance(),
         H("12 05 12 03 0a 01 61 12 05 12 03 0a 01 62"), H("12 0a 12 03 0a 01 61 12 03 0a 01 62")},
        {"pair data paired then revoked", events::RPCPairData::default_instance(), H("22 00 2a 00"),
         H("2a 00")},
        {"pair data revoked then paired", events::RPCPairData::default_instance(), H("2a 00 22 00"),
         H("22 00")},
        {"update request update then delete", client::UpdateConversationRequest::default_instance(),
         H("0a 00 32 00"), H("32 00")},
        {"update data mute then status", client::UpdateConversationData::default_instance(),
         H("38 01 60 02"), H("60 02")},

        // Unnamed enum numbers are carried and written back.
        {"browser type 9", authentication::BrowserDetails::default_instance(), B({16, 9})},
        {"device type -1", authentication::BrowserDetails::default_instance(),
         B({48}) + minusOneVarint()},
        {"gaia error 33", authentication::GaiaPairingResponseContainer::default_instance(),
         B({16, 33})},
        {"gaia error -1", authentication::GaiaPairingResponseContainer::default_instance(),
         B({16}) + minusOneVarint()},
        {"handshake cipher 1", ukey::Ukey2ClientInit::CipherCommitment::default_instance(),
         B({8, 1})},
        {"handshake cipher 200", ukey::Ukey2ClientInit::CipherCommitment::default_instance(),
         B({8, 200, 1})},
        {"alert type 150", ukey::Ukey2Alert::default_instance(), B({8, 150, 1})},
        {"conversation status 9", conversations::Conversation::default_instance(), B({96, 9})},
        {"reaction type -1", conversations::ReactionData::default_instance(),
         B({16}) + minusOneVarint()},
        {"message status 276", conversations::MessageStatus::default_instance(), B({16, 148, 2})},
        {"message status 1000", conversations::MessageStatus::default_instance(), B({16, 232, 7})},
        {"media format 44", conversations::MediaContent::default_instance(), B({8, 44})},
        {"rpc action 5", rpc::RPCMessageData::default_instance(), H("20 05")},
        {"user alert 40", events::UserAlertEvent::default_instance(), H("10 28")},
        {"folder 3", client::ListConversationsRequest::default_instance(), H("20 03")},
        {"conversation action 5", client::UpdateConversationRequest::default_instance(),
         H("10 05")},
        {"create conversation status 2",
         client::GetOrCreateConversationResponse::default_instance(), H("18 02")},
        {"send status 7", client::SendMessageResponse::default_instance(), H("18 07")},
        {"reaction action 9", client::SendReactionRequest::default_instance(), H("18 09")},
    };
}

// For the enum rows the round trip shows that a number without a name is not dropped or reset:
// 148, 2 is 20 + 2 * 128 = 276 and is written back as the same two bytes. The -1 rows are
// sign-extended to 64 bits and so take ten bytes.
TEST(ByteCases, InputsDecodeAndReencodeAsExpected)
{
    for (const RoundTripCase &c : roundTripCases()) {
        // Names the row in a failure report, since all rows share the same assertions.
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Message> decoded = blank(c.type);
        // ASSERT leaves the test at the first row that throws, so later rows do not run then; a
        // wrong encoding below only marks its own row as failed.
        ASSERT_NO_THROW(decodeInto(*decoded, c.input));
        // Compared as hex so that a mismatch prints readable bytes.
        EXPECT_EQ(hex(encode(*decoded)), hex(c.output.value_or(c.input)));
    }
}

// The extension tells "not set" apart from "set to false". The getter returns false for both, so
// only HasExtension and the encoded bytes can separate them, and the test checks these after each
// change.
TEST(ByteCases, FieldOptionExtensionHasPresence)
{
    google::protobuf::FieldOptions options;
    // An unset extension reads as its default, so this false says nothing about presence.
    EXPECT_FALSE(options.GetExtension(pblite::pblite_binary));
    EXPECT_FALSE(options.HasExtension(pblite::pblite_binary));
    EXPECT_EQ(encode(options), "");

    options.SetExtension(pblite::pblite_binary, false);
    EXPECT_TRUE(options.HasExtension(pblite::pblite_binary));
    // Tag 128, 181, 24 is 0 + 53 * 128 + 24 * 16384 = 400000, which is 50000 << 3: extension field
    // 50000 as a varint, followed by the 0 that is written because it was set.
    EXPECT_EQ(hex(encode(options)), hex(B({128, 181, 24, 0})));

    // Clearing takes away presence as well as the value; setting false again would leave the four
    // bytes in place.
    options.ClearExtension(pblite::pblite_binary);
    EXPECT_FALSE(options.HasExtension(pblite::pblite_binary));
    EXPECT_EQ(encode(options), "");
}

} // namespace
} // namespace palomet::schema::test
