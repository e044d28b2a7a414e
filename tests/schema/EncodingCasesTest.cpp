// Values built in code encode to known wire bytes and decode back to equal values.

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
#include "util.pb.h"

#include <gtest/gtest.h>

#include <functional>

namespace palomet::schema::test {
namespace {

using google::protobuf::Message;
using Builder = std::function<std::unique_ptr<Message>()>;

// Turns a lambda that fills an M into a Builder that makes a fresh M, fills it and hands it out as
// a Message. M has to be named at the call, because the lambdas take auto & and give the compiler
// nothing to deduce it from.
template <class M> Builder build(std::function<void(M &)> fill)
{
    // fill is captured by value because the Builder is stored in a row and called after build()
    // has returned; a reference to the parameter would dangle.
    return [fill] {
        auto message = std::make_unique<M>();
        fill(*message);
        // Ownership moves to a base pointer, so rows of different message types fit in one table;
        // Message's virtual destructor frees the real type.
        return std::unique_ptr<Message>(std::move(message));
    };
}

// One value and its wire form, used in both directions: the built value must encode to bytes, and
// bytes must decode to an equal value.
struct BuildCase
{
    const char *name;
    Builder builder;
    // Has to be in the form the serializer writes, with fields in number order and repeated
    // numbers packed, since the re-encoding is compared with it as well.
    std::string bytes;
};

// At namespace scope so that the lambdas can use it without a capture. Its length appears as 32 in
// the expected bytes and has to change with it.
const std::string key32 = repeatByte(0xA5, 32);
const std::string key33 = repeatByte(0x33, 33);

// What a row writes at zero or empty depends on the kind of field. A field without presence is
// left out, a field with presence or a oneof member is written with its zero, and a submessage is
// written with length 0 as soon as its mutable_ accessor is called. Rows that expect "" and rows
// that expect a tag followed by 0 therefore differ by schema, not by how the setter is used.
std::vector<BuildCase> buildCases()
{
    using namespace std::string_literals;
    // A field starts with number << 3 | wire type: 114, 0 is field 14, length-delimited, empty. A
    // negative int32 or int64 is written as a 64-bit varint, which fills nine bytes of seven bits
    // and leaves one bit for a tenth; hence tag 8 plus minusOneVarint() for userID -1.
    return {
        // Defaults write nothing; presence writes a tag with length 0.
        {"device all defaults", build<authentication::Device>([](auto &) {}), ""},
        {"device negative userID", build<authentication::Device>([](auto &m) { m.set_userid(-1); }),
         B({8}) + minusOneVarint()},
        {"message subject present and empty",
         build<conversations::Message>([](auto &m) { m.set_subject(""); }), B({114, 0})},
        {"sign-in request empty authMessage",
         build<authentication::SignInGaiaRequest>([](auto &m) { m.mutable_authmessage(); }),
         B({10, 0})},
        {"config packed unknownInts", build<config::Config>([](auto &m) {
             // Packed, the three numbers share one tag (66, field 8) and one length. 300 is 2 *
             // 128 + 44 and is written low group first as 172, 2, so the length is 4: it counts
             // bytes, not elements.
             m.add_unknownints(1);
             m.add_unknownints(2);
             m.add_unknownints(300);
         }),
         B({66, 4, 1, 2, 172, 2})},
        {"config unknownInts max uint32",
         build<config::Config>([](auto &m) { m.add_unknownints(4294967295u); }),
         B({66, 5, 255, 255, 255, 255, 15})},
        {"config generatedAtMS", build<config::Config>([](auto &m) { m.set_generatedatms(1); }),
         B({72, 1})},
        {"int32 -1 takes ten bytes",
         build<authentication::ConfigVersion>([](auto &m) { m.set_year(-1); }),
         B({24}) + minusOneVarint()},
        {"empty array", build<util::EmptyArr>([](auto &) {}), ""},
        {"revoke relay pairing response",
         build<authentication::RevokeRelayPairingResponse>([](auto &) {}), ""},

        // Device and browser identity.
        {"config version stamp", build<authentication::ConfigVersion>([](auto &m) {
             // 2025 is 15 * 128 + 105, written as 233, 15. The tags 24, 32, 40, 56 and 72 are
             // fields 3, 4, 5, 7 and 9; the decoding cases treat fields 6 and 8 of this type as
             // unknown.
             m.set_year(2025);
             m.set_month(11);
             m.set_day(6);
             m.set_v1(4);
             m.set_v2(6);
         }),
         B({24, 233, 15, 32, 11, 40, 6, 56, 4, 72, 6})},
        {"browser details tablet", build<authentication::BrowserDetails>([](auto &m) {
             m.set_devicetype(authentication::TABLET);
         }),
         B({48, 2})},
        {"browser details defaults", build<authentication::BrowserDetails>([](auto &) {}), ""},

        // Keys, tokens, pairing results.
        {"key data with ECDSA keys only", build<authentication::KeyData>([](auto &m) {
             m.mutable_ecdsakeys()->set_field1(2);
             // 91 bytes of content, 2 for their tag and length and 2 for field1 make the outer
             // length 95. Both mutable_ecdsakeys() calls fill the same submessage.
             m.mutable_ecdsakeys()->set_encryptedkeys(repeatByte(0x5A, 91));
         }),
         B({50, 95, 8, 2, 18, 91}) + repeatByte(0x5A, 91)},
        {"token data empty", build<authentication::TokenData>([](auto &) {}), ""},
        {"paired data with empty token",
         build<authentication::PairedData>([](auto &m) { m.mutable_tokendata(); }), B({18, 0})},
        {"token TTL 1", build<authentication::TokenData>([](auto &m) { m.set_ttl(1); }),
         B({16, 1})},
        {"token TTL -1", build<authentication::TokenData>([](auto &m) { m.set_ttl(-1); }),
         B({16}) + minusOneVarint()},
        {"URL data in field order", build<authentication::URLData>([](auto &m) {
             m.set_hmackey(key32);
             m.set_aeskey(key32);
             // pairingKey is set last and still comes first in the bytes: the serializer follows
             // field numbers, not the order of the calls.
             m.set_pairingkey("p");
         }),
         B({10, 1, 'p', 18, 32}) + key32 + B({26, 32}) + key32},
        {"current device data with empty device",
         build<authentication::CurrentDeviceData>([](auto &m) { m.mutable_browser(); }),
         B({10, 0})},
        {"revoke pair data with empty device",
         build<authentication::RevokePairData>([](auto &m) { m.mutable_revokeddevice(); }),
         B({10, 0})},
        {"error classes in list order", build<authentication::ErrorResponse>([](auto &m) {
             // The generated names end in an underscore because class is a C++ keyword. Elements
             // keep the order in which they were added, "b" before "a".
             m.add_class_()->set_class_("b");
             m.add_class_()->set_class_("a");
         }),
         B({26, 3, 10, 1, 'b', 26, 3, 10, 1, 'a'})},

        // Relay pairing.
        {"container with empty keyData",
         build<authentication::AuthenticationContainer>([](auto &m) { m.mutable_keydata(); }),
         B({34, 0})},
        {"auth message with empty configVersion",
         build<authentication::AuthMessage>([](auto &m) { m.mutable_configversion(); }),
         B({58, 0})},
        {"validFor -1", build<authentication::WebAuthKey>([](auto &m) { m.set_validfor(-1); }),
         B({16}) + minusOneVarint()},
        {"coord1 -1", build<authentication::CoordinateMessage>([](auto &m) { m.set_coord1(-1); }),
         B({16}) + minusOneVarint()},

        // Token refresh.
        {"parameters with empty emptyArr",
         build<authentication::RegisterRefreshRequest::Parameters>(
             [](auto &m) { m.mutable_emptyarr(); }),
         B({74, 0})},
        {"more parameters three and empty pushReg",
         build<authentication::RegisterRefreshRequest::MoreParameters>([](auto &m) {
             m.set_three(3);
             // Calling the accessor is enough to make pushReg present. It is field 102, and 102 <<
             // 3 | 2 is 818 = 6 * 128 + 50, so the tag takes two bytes, 178, 6.
             m.mutable_pushreg();
         }),
         B({8, 3, 178, 6, 0})},
        {"refresh request messageType -1",
         build<authentication::RegisterRefreshRequest>([](auto &m) { m.set_messagetype(-1); }),
         B({128, 1}) + minusOneVarint()},
        {"refresh request 64-bit timestamp",
         build<authentication::RegisterRefreshRequest>(
             [](auto &m) { m.set_unixtimestamp(int64_t{1} << 40); }),
         B({24, 128, 128, 128, 128, 128, 32})},

        // Google-account pairing.
        {"gaia response container defaults",
         build<authentication::GaiaPairingResponseContainer>([](auto &) {}), ""},
        {"gaia inner with empty someData",
         build<authentication::SignInGaiaRequest::Inner>([](auto &m) { m.mutable_somedata(); }),
         B({162, 2, 0})},
        {"gaia data with empty server data",
         build<authentication::RPCGaiaData>([](auto &m) { m.mutable_maybeserverdata(); }),
         B({226, 6, 0})},
        {"gaia data command 5",
         build<authentication::RPCGaiaData>([](auto &m) { m.set_command(5); }), B({8, 5})},
        {"uint64 above int64 range", build<authentication::SignInGaiaResponse::Header>([](auto &m) {
             // Bit 63 alone: nine groups of seven zero bits, each sent as 128 for its continuation
             // bit, then a last byte of 1. A signed 64-bit type could not hold this value.
             m.set_unknownint2(uint64_t{1} << 63);
         }),
         B({16, 128, 128, 128, 128, 128, 128, 128, 128, 128, 1})},
        {"second pairing step without versions",
         build<authentication::GaiaPairingRequestContainer>([](auto &m) {
             m.set_pairingattemptid("x");
             // Neither version field has presence, so setting them to 0 is the same as not setting
             // them, and only the attempt ID is written.
             m.set_proposedverificationcodeversion(0);
             m.set_proposedkeyderivationversion(0);
         }),
         B({10, 1, 'x'})},

        // UKEY2.
        {"cipher commitment P256", build<ukey::Ukey2ClientInit::CipherCommitment>([](auto &m) {
             // P256_SHA512 is 100 on the wire, which still fits one varint byte; the 200 in the
             // decoding cases needs two.
             m.set_handshake_cipher(ukey::P256_SHA512);
             m.set_commitment(repeatByte(0xC3, 64));
         }),
         B({8, 100, 18, 64}) + repeatByte(0xC3, 64)},
        {"cipher commitment reserved", build<ukey::Ukey2ClientInit::CipherCommitment>([](auto &m) {
             // RESERVED is number 0 and the field has no presence, so choosing it can't be told
             // apart from leaving the field unset.
             m.set_handshake_cipher(ukey::RESERVED);
         }),
         ""},
        {"ukey2 message client init", build<ukey::Ukey2Message>([](auto &m) {
             m.set_message_type(ukey::Ukey2Message::CLIENT_INIT);
             m.set_message_data(repeatByte(7, 10));
         }),
         B({8, 2, 18, 10}) + repeatByte(7, 10)},
        {"ukey2 message defaults", build<ukey::Ukey2Message>([](auto &) {}), ""},
        {"client init version -1", build<ukey::Ukey2ClientInit>([](auto &m) { m.set_version(-1); }),
         B({8}) + minusOneVarint()},
        {"server init empty public key",
         build<ukey::Ukey2ServerInit>([](auto &m) { m.mutable_public_key(); }), B({34, 0})},
        {"EC P-256 key coordinates", build<ukey::EcP256PublicKey>([](auto &m) {
             m.set_x(key33);
             m.set_y(key33);
         }),
         B({10, 33}) + key33 + B({18, 33}) + key33},
        {"generic key type and member both written", build<ukey::GenericPublicKey>([](auto &m) {
             // type is an ordinary field next to the oneof and does not choose its member: RSA2048
             // is written as 2 while the member that is set is the EC key. The length 3 covers
             // that key's 10, 1, 'x'.
             m.set_type(ukey::RSA2048);
             m.mutable_ec_p256_public_key()->set_x("x");
         }),
         B({8, 2, 18, 3, 10, 1, 'x'})},

        // Settings.
        {"settings defaults", build<settings::Settings>([](auto &) {}), ""},
        {"settings empty RCS settings",
         build<settings::Settings>([](auto &m) { m.mutable_rcssettings(); }), B({34, 0})},
        {"settings one empty SIM card",
         build<settings::Settings>([](auto &m) { m.add_simcards(); }), B({18, 0})},
        {"boolean fields 2 bool3",
         build<settings::BooleanFields2>([](auto &m) { m.set_bool3(true); }), B({48, 1})},
        {"boolean fields 3 bool9",
         build<settings::BooleanFields3>([](auto &m) { m.set_bool9(true); }), B({72, 1})},
        {"some data emojis with an empty element", build<settings::SomeData>([](auto &m) {
             // A repeated field has no default to leave out, so an empty string keeps its place as
             // 122, 0; dropping it would shift the later elements.
             m.add_someemojis("");
             m.add_someemojis("ab");
         }),
         B({122, 0, 122, 2, 97, 98})},
        {"SIM payload two and number", build<settings::SIMPayload>([](auto &m) {
             m.set_two(1);
             m.set_simnumber(1);
         }),
         B({8, 1, 16, 1})},
        {"SIM payload number only",
         build<settings::SIMPayload>([](auto &m) { m.set_simnumber(1); }), B({16, 1})},
        {"SIM data empty payload",
         build<settings::SIMData>([](auto &m) { m.mutable_simpayload(); }), B({10, 0})},
        {"SIM card bool1", build<settings::SIMCard>([](auto &m) { m.set_bool1(true); }),
         B({48, 1})},

        // Conversations and participants.
        {"conversation empty latestMessageAnoherID",
         build<conversations::Conversation>([](auto &m) { m.mutable_latestmessageanoherid(); }),
         B({154, 2, 0})},
        {"conversation status default", build<conversations::Conversation>([](auto &m) {
             m.set_status(conversations::UNKNOWN_CONVERSATION_STATUS);
         }),
         ""},
        {"conversation participants in order", build<conversations::Conversation>([](auto &m) {
             // Each participant gets its own two-byte tag 162, 1 (20 << 3 | 2 = 162 = 128 + 34)
             // and a length of 3. The list keeps the order of the calls and is not sorted by name.
             m.add_participants()->set_firstname("b");
             m.add_participants()->set_firstname("a");
         }),
         B({162, 1, 3, 18, 1, 'b', 162, 1, 3, 18, 1, 'a'})},
        {"latest message fromMe 1",
         build<conversations::LatestMessage>([](auto &m) { m.set_fromme(1); }), B({16, 1})},
        {"muted 0", build<conversations::Muted>([](auto &m) { m.set_ismuted(0); }), ""},
        {"contact number empty formattedNumber",
         build<conversations::ContactNumber>([](auto &m) { m.set_formattednumber(""); }),
         B({34, 0})},
        {"contact number fields in order", build<conversations::ContactNumber>([](auto &m) {
             m.set_number2("5");
             m.set_number("5");
             // Set last but written first, as field 1.
             m.set_mysteriousint(7);
         }),
         B({8, 7, 18, 1, '5', 26, 1, '5'})},

        // Reactions and custom emoji.
        {"reaction as the client sends it", build<conversations::ReactionData>([](auto &m) {
             // One character, U+2764, but three UTF-8 bytes; the length on the wire counts bytes,
             // so it is 3.
             m.set_unicode("\xE2\x9D\xA4");
             m.set_type(conversations::CUSTOM);
         }),
         B({10, 3, 0xE2, 0x9D, 0xA4, 16, 8})},
        {"reaction empty custom emoji",
         build<conversations::ReactionData>([](auto &m) { m.mutable_customemoji(); }),
         B({170, 6, 0})},
        {"custom emoji empty inner data",
         build<conversations::CustomEmojiData>([](auto &m) { m.mutable_innerdata(); }),
         B({162, 6, 0})},
        {"custom emoji inner empty unknownString",
         build<conversations::CustomEmojiData::Inner>([](auto &m) { m.set_unknownstring(""); }),
         B({162, 6, 0})},
        {"custom emoji unknownInt4 0 is written",
         build<conversations::CustomEmojiData>([](auto &m) { m.set_unknownint4(0); }), B({32, 0})},
        {"wrapped image width 0 is not written, unknownInt7 0 is",
         build<conversations::CustomEmojiData::Inner::WrappedImageData::ImageData>([](auto &m) {
             m.set_width(0);
             // unknownInt7 has presence, so its 0 is written as 56, 0, while the 0 given to width
             // is dropped. A reader can therefore tell a 0 from a missing value here, but not for
             // width.
             m.set_unknownint7(0);
         }),
         B({56, 0})},
        {"reaction entry participants after data", build<conversations::ReactionEntry>([](auto &m) {
             m.add_participantids("p");
             m.add_participantids("q");
             m.add_participantids("r");
             // data is field 1 and so comes before the participant IDs, although those were added
             // earlier. The IDs keep their own order p, q, r, with one tag each.
             m.mutable_data()->set_unicode("u");
         }),
         B({10, 3, 10, 1, 'u', 18, 1, 'p', 18, 1, 'q', 18, 1, 'r'})},

        // Message record.
        {"message defaults", build<conversations::Message>([](auto &) {}), ""},
        {"message msgType with type 0",
         build<conversations::Message>([](auto &m) { m.mutable_msgtype()->set_type(0); }),
         B({26, 0})},
        {"message status displayed", build<conversations::MessageStatus>([](auto &m) {
             // Pins OUTGOING_DISPLAYED to 11; a renumbered enum would still compile but fail here.
             m.set_status(conversations::OUTGOING_DISPLAYED);
         }),
         B({16, 11})},
        {"message status unknown", build<conversations::MessageStatus>([](auto &m) {
             m.set_status(conversations::STATUS_UNKNOWN);
         }),
         ""},
        {"media format PNG", build<conversations::MediaContent>([](auto &m) {
             m.set_format(conversations::IMAGE_PNG);
         }),
         B({8, 3})},
        {"message info empty actionMessageID",
         build<conversations::MessageInfo>([](auto &m) { m.set_actionmessageid(""); }), B({10, 0})},
        {"message info empty messageContent member",
         build<conversations::MessageInfo>([](auto &m) { m.mutable_messagecontent(); }),
         B({18, 0})},
        {"media dimensions height only", build<conversations::MediaContent>([](auto &m) {
             // 480 is 3 * 128 + 96, written as 224, 3. With its tag 16 that gives the submessage a
             // length of 3; the width was not set and takes no bytes.
             m.mutable_dimensions()->set_height(480);
         }),
         B({50, 3, 16, 224, 3})},
        {"media dimensions present and zero",
         build<conversations::MediaContent>([](auto &m) { m.mutable_dimensions(); }), B({50, 0})},

        // Web configuration.
        {"wrapped value int 0",
         build<config::Config::WrappedFlag::Value>([](auto &m) { m.set_intval(0); }), B({16, 0})},
        {"wrapped value empty string",
         build<config::Config::WrappedFlag::Value>([](auto &m) { m.set_strval(""); }), B({26, 0})},
        {"wrapped value no member", build<config::Config::WrappedFlag::Value>([](auto &) {}), ""},
        {"wrapped flag value without member",
         build<config::Config::WrappedFlag>([](auto &m) { m.mutable_value(); }), B({18, 0})},
        {"flag value 0 and empty unknownField4", build<config::Config::Flag>([](auto &m) {
             // Similar assignments with opposite results: value has no presence and its 0 is
             // dropped, while unknownField4 has presence and its empty string is written as 34, 0.
             m.set_value(0);
             m.set_unknownfield4("");
         }),
         B({34, 0})},

        // Identifiers.
        {"group id with empty nestedID",
         build<conversations::SomeKindOfGroupID>([](auto &m) { m.mutable_nestedid(); }),
         B({18, 0})},
        {"group id without nestedID", build<conversations::SomeKindOfGroupID>([](auto &) {}), ""},
        {"another message id, anotherID only",
         build<conversations::AnotherMessageID>([](auto &m) { m.set_anotherid("i"); }),
         B({18, 1, 'i'})},

        // RPC envelopes.
        {"start ack count 0", build<rpc::StartAckMessage>([](auto &m) { m.set_count(0); }),
         H("08 00")},
        {"outgoing response empty timestamp",
         build<rpc::OutgoingRPCResponse>([](auto &m) { m.set_timestamp(""); }), H("12 00")},
        {"long poll heartbeat",
         build<rpc::LongPollingPayload>([](auto &m) { m.mutable_heartbeat(); }), H("1a 00")},
        {"long poll nothing", build<rpc::LongPollingPayload>([](auto &) {}), ""},
        {"outgoing registration ids", build<rpc::OutgoingRPCMessage>([](auto &m) {
             m.set_ttl(0);
             // Strings cannot be packed, so each ID gets its own tag 4a (field 9) and length. The
             // TTL of 0 set above leaves no bytes.
             m.add_destregistrationids("x");
             m.add_destregistrationids("y");
         }),
         H("4a 01 78 4a 01 79")},
        {"incoming response id and timestamp", build<rpc::IncomingRPCMessage>([](auto &m) {
             m.set_responseid("a");
             // timestamp is field 21, so its tag is 21 << 3 | 2 = 170, which takes two bytes: aa
             // 01.
             m.set_timestamp("b");
         }),
         H("0a 01 61 aa 01 01 62")},
        {"incoming with data event route", build<rpc::IncomingRPCMessage>([](auto &m) {
             m.set_responseid("a");
             m.set_timestamp("b");
             // DataEvent is 0x13, or 19. The route is field 2 and lands between the response ID
             // and the timestamp although it is set last.
             m.set_bugleroute(rpc::DataEvent);
         }),
         H("0a 01 61 10 13 aa 01 01 62")},

        // Update events.
        {"update with account change",
         build<events::UpdateEvents>([](auto &m) { m.mutable_accountchange(); }), H("7a 00")},
        {"update empty", build<events::UpdateEvents>([](auto &) {}), ""},
        {"typing data started",
         build<events::TypingData>([](auto &m) { m.set_type(events::STARTED_TYPING); }),
         H("18 01")},
        {"typing event empty data", build<events::TypingEvent>([](auto &m) { m.mutable_data(); }),
         H("12 00")},
        {"account change defaults", build<events::AccountChangeOrSomethingEvent>([](auto &) {}),
         ""},

        // Session and acknowledgement requests.
        {"ditto activity success",
         build<client::NotifyDittoActivityRequest>([](auto &m) { m.set_success(true); }),
         H("10 01")},
        {"ditto activity no success",
         build<client::NotifyDittoActivityRequest>([](auto &m) { m.set_success(false); }), ""},
        {"message read request", build<client::MessageReadRequest>([](auto &m) {
             m.set_conversationid("c");
             m.set_messageid("m");
         }),
         H("12 01 63 1a 01 6d")},
        {"receive messages nested empty objects",
         build<client::ReceiveMessagesRequest>(
             [](auto &m) { m.mutable_unknown()->mutable_unknown(); }),
         H("22 02 12 00")},
        {"receive messages empty object",
         build<client::ReceiveMessagesRequest>([](auto &m) { m.mutable_unknown(); }), H("22 00")},
        {"ack one message",
         build<client::AckMessageRequest>([](auto &m) { m.add_acks()->set_requestid("r"); }),
         H("22 03 0a 01 72")},

        // Listing.
        {"list conversations inbox", build<client::ListConversationsRequest>([](auto &m) {
             m.set_count(5);
             m.set_folder(client::ListConversationsRequest::INBOX);
         }),
         H("10 05 20 01")},
        {"list conversations spam", build<client::ListConversationsRequest>([](auto &m) {
             m.set_count(5);
             // SPAM_BLOCKED is 5, the same number as the count above; the tags 20 and 10 keep the
             // two apart.
             m.set_folder(client::ListConversationsRequest::SPAM_BLOCKED);
         }),
         H("10 05 20 05")},
        {"list response empty cursor bytes",
         build<client::ListConversationsResponse>([](auto &m) { m.set_cursorbytes(""); }),
         H("1a 00")},
        {"list messages response defaults", build<client::ListMessagesResponse>([](auto &m) {
             // someBytes has no presence, so an empty value is dropped, whereas cursorBytes in the
             // row before is written as 1a 00 when empty. Only there can a reader tell an empty
             // value from a missing one.
             m.set_somebytes("");
             m.set_totalmessages(0);
         }),
         ""},
        {"list contacts i2", build<client::ListContactsRequest>([](auto &m) { m.set_i2(1); }),
         H("30 01")},
        {"top contacts count -1",
         build<client::ListTopContactsRequest>([](auto &m) { m.set_count(-1); }),
         H("08") + minusOneVarint()},
        {"list messages empty cursor",
         build<client::ListMessagesRequest>([](auto &m) { m.mutable_cursor(); }), H("2a 00")},

        // Media and thumbnails.
        {"thumbnail hash 1", build<client::ThumbnailData>([](auto &m) {
             // Tag 69 is field 13 with the 64-bit fixed wire type, which takes eight bytes for any
             // value, lowest byte first. So 1 becomes 01 and seven zero bytes, and the submessage
             // has length 9.
             m.mutable_mysteriousdata()->set_maybeahash(1);
         }),
         H("12 09 69 01 00 00 00 00 00 00 00")},
        {"thumbnail empty mysterious data",
         build<client::ThumbnailData>([](auto &m) { m.mutable_mysteriousdata(); }), H("12 00")},
        {"thumbnail request identifiers", build<client::GetThumbnailRequest>([](auto &m) {
             m.add_identifiers("a");
             m.add_identifiers("b");
         }),
         H("0a 01 61 0a 01 62")},
        {"start media upload attachment type",
         build<client::StartMediaUploadRequest>([](auto &m) { m.set_attachmenttype(1); }),
         H("08 01")},
        {"attachment info", build<client::AttachmentInfo>([](auto &m) {
             m.set_attachmentid("m");
             m.set_encrypted(true);
         }),
         H("0a 01 6d 10 01")},
        {"thumbnail someInt -1", build<client::ThumbnailData>([](auto &m) { m.set_someint(-1); }),
         H("20 ff ff ff ff ff ff ff ff ff 01")},

        // Conversation management.
        {"delete conversation request", build<client::UpdateConversationRequest>([](auto &m) {
             m.set_action(client::DELETE);
             m.set_conversationid("c");
             // The ID is written twice, once in the request (1a, field 3) and once inside
             // deleteData (32, field 6). They are separate fields, so both have to be set.
             m.mutable_deletedata()->set_conversationid("c");
         }),
         H("10 01 1a 01 63 32 03 0a 01 63")},
        {"mute conversation request", build<client::UpdateConversationRequest>([](auto &m) {
             m.set_conversationid("c");
             m.mutable_updatedata()->set_conversationid("c");
             // Both calls fill one updateData of five bytes: the ID and 38 01 for MUTE. As field 1
             // it is written before the request's own conversationID, field 3.
             m.mutable_updatedata()->set_mute(client::MUTE);
         }),
         H("0a 05 0a 01 63 38 01 1a 01 63")},
        {"unmute member written at 0", build<client::UpdateConversationData>([](auto &m) {
             m.set_conversationid("c");
             // UNMUTE is 0, but mute belongs to a oneof, where the choice of member is itself
             // information, so 38 00 is written. Without it an unmute would look like an update
             // that names no change.
             m.set_mute(client::UNMUTE);
         }),
         H("0a 01 63 38 00")},
        {"create RCS group false", build<client::GetOrCreateConversationRequest>([](auto &m) {
             // The field has presence: an explicit false is written as 20 00, distinct from a
             // request that does not mention it.
             m.set_creatercsgroup(false);
         }),
         H("20 00")},
        {"RCS group name empty",
         build<client::GetOrCreateConversationRequest>([](auto &m) { m.set_rcsgroupname(""); }),
         H("1a 00")},
        {"delete data phone empty",
         build<client::DeleteConversationData>([](auto &m) { m.set_phone(""); }), H("1a 00")},
        {"get conversation",
         build<client::GetConversationRequest>([](auto &m) { m.set_conversationid("c"); }),
         H("0a 01 63")},
        {"get conversation type",
         build<client::GetConversationTypeRequest>([](auto &m) { m.set_conversationid("c"); }),
         H("12 01 63")},
        {"open conversation",
         build<client::OpenConversationRequest>([](auto &m) { m.set_conversationid("c"); }),
         H("12 01 63")},
        {"delete message",
         build<client::DeleteMessageRequest>([](auto &m) { m.set_messageid("c"); }), H("12 01 63")},
        {"conversation type -1",
         build<client::GetConversationTypeResponse>([](auto &m) { m.set_type(-1); }),
         H("18 ff ff ff ff ff ff ff ff ff 01")},
        {"action5 present with field2 false",
         build<client::UpdateConversationRequest>([](auto &m) { m.mutable_action5(); }),
         H("2a 00")},

        // Sending, typing, settings.
        {"push settings enabled", build<client::SettingsUpdateRequest>([](auto &m) {
             // The outer length 2 covers 18 01. In the next row 1A 00 still sends the push
             // settings, with enabled reading as false, which differs from leaving the submessage
             // out.
             m.mutable_pushsettings()->set_enabled(true);
         }),
         H("1A 02 18 01")},
        {"push settings present, disabled",
         build<client::SettingsUpdateRequest>([](auto &m) { m.mutable_pushsettings(); }),
         H("1A 00")},
        {"typing started", build<client::TypingUpdateRequest>([](auto &m) {
             m.mutable_data()->set_conversationid("5");
             m.mutable_data()->set_typing(true);
         }),
         H("12 05 0A 01 35 18 01")},
        {"typing stopped", build<client::TypingUpdateRequest>([](auto &m) {
             // Stopping is expressed by absence: typing stays false and has no bytes of its own,
             // so the length drops from 5 to 3.
             m.mutable_data()->set_conversationid("5");
         }),
         H("12 03 0A 01 35")},
        {"send message defaults not written", build<client::SendMessageRequest>([](auto &m) {
             m.set_forcercs(false);
             m.set_tmpid("");
         }),
         ""},
        {"send message optional parts", build<client::SendMessageRequest>([](auto &m) {
             // Each accessor creates an empty submessage that costs a tag and a 0. The bytes
             // follow field order 3, 4, 8 whatever the order of the calls.
             m.mutable_reply();
             m.mutable_simpayload();
             m.mutable_messagepayload();
         }),
         H("1a 00 22 00 42 00")},
        {"message payload parts in order", build<client::MessagePayload>([](auto &m) {
             m.add_messageinfo()->set_actionmessageid("1");
             // add_messageinfo() appends a new part at each call, unlike a mutable_ accessor,
             // which returns the same object again. The parts go out in that order, each with tag
             // 52 (field 10) and length 3.
             m.add_messageinfo()->set_actionmessageid("2");
         }),
         H("52 03 0a 01 31 52 03 0a 01 32")},
    };
}

// The fixed bytes stand between the two directions, so an encoder and a decoder that share the
// same mistake are still caught.
TEST(ByteCases, BuiltValuesEncodeToKnownBytesAndBack)
{
    for (const BuildCase &c : buildCases()) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Message> built = c.builder();
        EXPECT_EQ(hex(encode(*built)), hex(c.bytes));

        // built only supplies the type here; the value itself has to come from the listed bytes.
        const std::unique_ptr<Message> decoded = blank(*built);
        // Decodes the listed bytes, not the ones just encoded, so the return trip is tested even
        // when the encoding check above has failed.
        ASSERT_NO_THROW(decodeInto(*decoded, c.bytes));
        // For rows that set a field without presence to its default, such as muted 0, a value set
        // to 0 has to equal one that was never set.
        EXPECT_TRUE(equal(*decoded, *built));
        EXPECT_EQ(hex(encode(*decoded)), hex(c.bytes));
    }
}

} // namespace
} // namespace palomet::schema::test
