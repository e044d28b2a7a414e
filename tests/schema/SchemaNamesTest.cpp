// Every message type and enum of the protocol schema is in protobuf's generated pool under its
// full schema name, and the ten packages hold exactly these: no more, no fewer.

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

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace palomet::schema::test {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;

// Names take the pool's form: package, enclosing types, then the type itself, joined by dots with
// no leading dot. The test uses the list twice, for lookups one by one and as a set compared with
// what the walk over the files found. Order therefore has no effect, but adding, renaming or
// removing a message in the schema needs the same change here, and a changed count also needs the
// expected total of 182 updated.
const char *const kMessageNames[] = {
    "authentication.BrowserDetails",
    "authentication.Device",
    "authentication.ConfigVersion",
    "authentication.ErrorResponse",
    "authentication.ErrorResponse.ErrorClass",
    "authentication.ECDSAKeys",
    "authentication.CurrentDeviceData",
    "authentication.KeyData",
    "authentication.WebAuthKey",
    "authentication.URLData",
    "authentication.TokenData",
    "authentication.PairedData",
    "authentication.RevokePairData",
    "authentication.AuthenticationContainer",
    "authentication.AuthMessage",
    "authentication.RevokeRelayPairingRequest",
    "authentication.RevokeRelayPairingResponse",
    "authentication.RegisterPhoneRelayResponse",
    "authentication.CoordinateMessage",
    "authentication.RefreshPhoneRelayResponse",
    "authentication.WebEncryptionKeyResponse",
    "authentication.RegisterRefreshRequest",
    "authentication.RegisterRefreshRequest.PushRegistration",
    "authentication.RegisterRefreshRequest.MoreParameters",
    "authentication.RegisterRefreshRequest.Parameters",
    "authentication.RegisterRefreshResponse",
    "authentication.SignInGaiaRequest",
    "authentication.SignInGaiaRequest.Inner",
    "authentication.SignInGaiaRequest.Inner.DeviceID",
    "authentication.SignInGaiaRequest.Inner.Data",
    "authentication.SignInGaiaResponse",
    "authentication.SignInGaiaResponse.Header",
    "authentication.SignInGaiaResponse.DeviceData",
    "authentication.SignInGaiaResponse.DeviceData.DeviceWrapper",
    "authentication.GaiaPairingRequestContainer",
    "authentication.GaiaPairingResponseContainer",
    "authentication.RevokeGaiaPairingRequest",
    "authentication.RPCGaiaData",
    "authentication.RPCGaiaData.UnknownContainer",
    "authentication.RPCGaiaData.UnknownContainer.Item2",
    "authentication.RPCGaiaData.UnknownContainer.Item2.Item1",
    "authentication.RPCGaiaData.UnknownContainer.Item4",
    "authentication.RPCGaiaData.UnknownContainer.Item4.Item8",
    "ukey.Ukey2Message",
    "ukey.Ukey2Alert",
    "ukey.Ukey2ClientInit",
    "ukey.Ukey2ClientInit.CipherCommitment",
    "ukey.Ukey2ServerInit",
    "ukey.Ukey2ClientFinished",
    "ukey.EcP256PublicKey",
    "ukey.SimpleRsaPublicKey",
    "ukey.DhPublicKey",
    "ukey.GenericPublicKey",
    "util.EmptyArr",
    "settings.Settings",
    "settings.SIMCard",
    "settings.RCSChats",
    "settings.BoolMsg",
    "settings.SIMPayload",
    "settings.SIMData",
    "settings.UnknownMessage",
    "settings.SIMParticipant",
    "settings.SomeData",
    "settings.RCSSettings",
    "settings.BooleanFields2",
    "settings.BooleanFields3",
    "conversations.Contact",
    "conversations.ContactNumber",
    "conversations.Conversation",
    "conversations.Participant",
    "conversations.SmallInfo",
    "conversations.LatestMessage",
    "conversations.LatestMessageStatus",
    "conversations.Muted",
    "conversations.ReactionEntry",
    "conversations.CustomEmojiData",
    "conversations.CustomEmojiData.Inner",
    "conversations.CustomEmojiData.Inner.ImageData",
    "conversations.CustomEmojiData.Inner.WrappedImageData",
    "conversations.CustomEmojiData.Inner.WrappedImageData.ImageData",
    "conversations.ReactionData",
    "conversations.EmojiMeta",
    "conversations.EmojiMetaData",
    "conversations.ReplyMessage",
    "conversations.ReplyMessageData",
    "conversations.Message",
    "conversations.MessageInfo",
    "conversations.MediaContent",
    "conversations.Dimensions",
    "conversations.MessageContent",
    "conversations.MsgType",
    "conversations.MessageStatus",
    "config.Config",
    "config.Config.Flag",
    "config.Config.WrappedFlag",
    "config.Config.WrappedFlag.Value",
    "config.Config.MoreFlags",
    "config.Config.DeviceInfo",
    "conversations.SomeKindOfGroupID",
    "conversations.SomeKindOfGroupID.NestedID",
    "conversations.AnotherMessageID",
    "rpc.StartAckMessage",
    "rpc.LongPollingPayload",
    "rpc.IncomingRPCMessage",
    "rpc.IncomingRPCMessage.GDittoSource",
    "rpc.RPCMessageData",
    "rpc.OutgoingRPCMessage",
    "rpc.OutgoingRPCMessage.Auth",
    "rpc.OutgoingRPCMessage.Data",
    "rpc.OutgoingRPCMessage.Data.Type",
    "rpc.OutgoingRPCData",
    "rpc.OutgoingRPCResponse",
    "rpc.OutgoingRPCResponse.SomeIdentifier",
    "events.UpdateEvents",
    "events.EncryptedData2Container",
    "events.AccountChangeOrSomethingEvent",
    "events.ConversationEvent",
    "events.TypingEvent",
    "events.MessageEvent",
    "events.UserAlertEvent",
    "events.BrowserPresenceCheckEvent",
    "events.TypingData",
    "events.MoreTypingData",
    "events.User",
    "events.RPCPairData",
    "client.NotifyDittoActivityRequest",
    "client.NotifyDittoActivityResponse",
    "client.ReceiveMessagesRequest",
    "client.ReceiveMessagesRequest.UnknownEmptyObject1",
    "client.ReceiveMessagesRequest.UnknownEmptyObject2",
    "client.MessageReadRequest",
    "client.AckMessageRequest",
    "client.AckMessageRequest.Message",
    "client.Cursor",
    "client.ListMessagesRequest",
    "client.ListMessagesResponse",
    "client.ListContactsRequest",
    "client.ListTopContactsRequest",
    "client.ListContactsResponse",
    "client.ListTopContactsResponse",
    "client.ListConversationsRequest",
    "client.ListConversationsResponse",
    "client.DownloadAttachmentRequest",
    "client.AttachmentInfo",
    "client.StartMediaUploadRequest",
    "client.UploadMediaResponse",
    "client.UploadedMedia",
    "client.GetThumbnailRequest",
    "client.GetThumbnailResponse",
    "client.GetThumbnailResponse.Thumbnail",
    "client.ThumbnailData",
    "client.ThumbnailData.MysteriousData",
    "client.GetOrCreateConversationRequest",
    "client.GetOrCreateConversationResponse",
    "client.DeleteMessageRequest",
    "client.DeleteMessageResponse",
    "client.UpdateConversationRequest",
    "client.ConversationAction5",
    "client.DeleteConversationData",
    "client.UpdateConversationData",
    "client.UpdateConversationResponse",
    "client.GetConversationTypeRequest",
    "client.GetConversationTypeResponse",
    "client.GetConversationRequest",
    "client.GetConversationResponse",
    "client.OpenConversationRequest",
    "client.PrepareOpenConversationRequest",
    "client.IsBugleDefaultResponse",
    "client.SendMessageRequest",
    "client.ReplyPayload",
    "client.MessagePayload",
    "client.MessagePayloadContent",
    "client.SendMessageResponse",
    "client.SendReactionRequest",
    "client.SendReactionResponse",
    "client.ResendMessageRequest",
    "client.TypingUpdateRequest",
    "client.TypingUpdateRequest.Data",
    "client.SettingsUpdateRequest",
    "client.SettingsUpdateRequest.PushSettings",
    "client.GetFullSizeImageRequest",
    "client.GetFullSizeImageResponse",
};

// Enums are kept apart from messages because the pool finds them through a different call. Both
// places of declaration occur: ukey.PublicKeyType sits directly in its package and is picked up
// from the file, while ukey.Ukey2Message.TypeEnum sits inside a message and is picked up by
// collect. A changed count also needs the expected total of 25 updated.
const char *const kEnumNames[] = {
    "authentication.BrowserType",
    "authentication.DeviceType",
    "authentication.GaiaPairingErrorCode",
    "ukey.Ukey2HandshakeCipher",
    "ukey.PublicKeyType",
    "ukey.Ukey2Message.TypeEnum",
    "ukey.Ukey2Alert.AlertType",
    "conversations.IdentifierType",
    "conversations.ConversationSendMode",
    "conversations.ConversationType",
    "conversations.ConversationStatus",
    "conversations.EmojiType",
    "conversations.MediaFormats",
    "conversations.MessageStatusType",
    "rpc.BugleRoute",
    "rpc.ActionType",
    "rpc.MessageType",
    "events.AlertType",
    "events.TypingTypes",
    "client.ListConversationsRequest.Folder",
    "client.ConversationActionStatus",
    "client.ConversationMuteStatus",
    "client.GetOrCreateConversationResponse.Status",
    "client.SendMessageResponse.Status",
    "client.SendReactionRequest.Action",
};

// The messages that hold a oneof, one each.
const char *const kOneofHolders[] = {
    "authentication.AuthenticationContainer",
    "ukey.GenericPublicKey",
    "conversations.MessageInfo",
    "config.Config.WrappedFlag.Value",
    "events.UpdateEvents",
    "events.RPCPairData",
    "client.UpdateConversationRequest",
    "client.UpdateConversationData",
};

// The pool knows a file by the path it was registered under, so these strings must match that path
// exactly. pblite.proto is walked like the others although neither name list has a pblite entry,
// which checks that it declares no message and no enum.
const char *const kFiles[] = {
    "authentication.proto", "ukey.proto",   "util.proto",   "pblite.proto", "settings.proto",
    "conversations.proto",  "config.proto", "events.proto", "rpc.proto",    "client.proto"};

// Referencing one type per package keeps every generated file linked into this binary, so its
// descriptors are in the generated pool.
const void *const kLinkedFiles[] = {
    &authentication::Device::default_instance(),  &ukey::Ukey2Message::default_instance(),
    &util::EmptyArr::default_instance(),          &pblite::pblite_binary,
    &settings::Settings::default_instance(),      &conversations::Message::default_instance(),
    &config::Config::default_instance(),          &events::UpdateEvents::default_instance(),
    &rpc::OutgoingRPCMessage::default_instance(), &client::SendMessageRequest::default_instance(),
};

void collect(const Descriptor *message, std::set<std::string> &messages,
             std::set<std::string> &enums, std::set<std::string> &oneofHolders, int &oneofs)
{
    // The full name includes the enclosing types, so the two types called ImageData below
    // conversations.CustomEmojiData.Inner stay two entries. Under their short name they would
    // merge and the total would fall short.
    messages.insert(message->full_name());
    // Synthetic oneofs of proto3 optional fields are not oneofs of the schema.
    oneofs += message->real_oneof_decl_count();
    // The set records a holder once however many oneofs it has, while the counter above adds each
    // one. The test needs both to notice a message that gains a second oneof.
    if (message->real_oneof_decl_count() > 0) {
        oneofHolders.insert(message->full_name());
    }
    // The descriptor lists only the enums declared directly in this message. Those of nested
    // messages are added when the loop below reaches them.
    for (int i = 0; i < message->enum_type_count(); ++i) {
        enums.insert(message->enum_type(i)->full_name());
    }
    // A map field would also show up here, as the entry type protobuf generates for it, and its
    // name would then have to be in the message list.
    for (int i = 0; i < message->nested_type_count(); ++i) {
        collect(message->nested_type(i), messages, enums, oneofHolders, oneofs);
    }
}

// Checks in both directions. The lookups show that each listed type exists and report which one is
// missing; the walk over the files then finds types that exist but are not listed, which no lookup
// by name could reveal. The totals at the end guard the lists themselves against repeats.
TEST(SchemaNames, EveryFullNameIsInTheGeneratedPoolAndTotalsMatch)
{
    // This pool serves the descriptors compiled into the binary, which the generated sources
    // register at program start. No .proto file is read from disk.
    const DescriptorPool *pool = DescriptorPool::generated_pool();
    // These are addresses of existing objects, so the check holds whenever the program links. Its
    // use is the reference itself: from a static library the linker takes only objects something
    // refers to, and a generated file left out would lose its registration too.
    for (const void *anchor : kLinkedFiles) {
        ASSERT_NE(anchor, nullptr);
    }

    // EXPECT lets the loop go on after a miss, so one run reports each missing name instead of
    // just the first.
    for (const char *name : kMessageNames) {
        EXPECT_NE(pool->FindMessageTypeByName(name), nullptr) << "message " << name;
    }
    for (const char *name : kEnumNames) {
        EXPECT_NE(pool->FindEnumTypeByName(name), nullptr) << "enum " << name;
    }

    // One set of collectors serves the whole walk, because the expected lists are not split by
    // package.
    std::set<std::string> messages;
    std::set<std::string> enums;
    std::set<std::string> oneofHolders;
    int oneofs = 0;
    for (const char *fileName : kFiles) {
        const FileDescriptor *file = pool->FindFileByName(fileName);
        // The lookup gives null for a file that is not registered, and the lines below dereference
        // the result. The check must therefore end the test, not merely record a failure.
        ASSERT_NE(file, nullptr) << fileName;
        // The syntax affects behaviour: proto3 parsing rejects string fields that are not valid
        // UTF-8, whereas proto2 does not enforce this.
        EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3) << fileName;
        for (int i = 0; i < file->message_type_count(); ++i) {
            collect(file->message_type(i), messages, enums, oneofHolders, oneofs);
        }
        // Top-level enums belong to the file and not to a message, so collect can't see them.
        // Without this loop names such as rpc.ActionType would be missing from the set.
        for (int i = 0; i < file->enum_type_count(); ++i) {
            enums.insert(file->enum_type(i)->full_name());
        }
    }

    // The array length is checked because a set hides repeats. With one name written twice the
    // array would have 183 entries, yet its set would still hold 182 and compare equal below.
    EXPECT_EQ(std::size(kMessageNames), 182u);
    EXPECT_EQ(std::size(kEnumNames), 25u);
    // Set equality is what rejects extras: a type present in the schema but not in the list makes
    // the left side larger, although every lookup above succeeded.
    EXPECT_EQ(messages, std::set<std::string>(std::begin(kMessageNames), std::end(kMessageNames)));
    EXPECT_EQ(enums, std::set<std::string>(std::begin(kEnumNames), std::end(kEnumNames)));
    EXPECT_EQ(messages.size(), 182u);
    EXPECT_EQ(enums.size(), 25u);
    // Together with the next check this pins one oneof to each holder. Eight oneofs spread over
    // exactly eight messages, each with at least one, leave no room for a second in any of them.
    EXPECT_EQ(oneofs, 8);
    EXPECT_EQ(oneofHolders,
              std::set<std::string>(std::begin(kOneofHolders), std::end(kOneofHolders)));
}

} // namespace
} // namespace palomet::schema::test
