// The RPC family of GMClient as one table: each operation against the fake phone, checked for
// its action, message type, time-to-live and encryption, the request fields the phone decrypted,
// and the decoding of an empty reply as the default message.

#include "E2ETestSupport.h"

#include "transport/GMHTTPError.h"

#include <QRegularExpression>

using namespace palomet;
using namespace palomet::test;

namespace {

using Folder = client::ListConversationsRequest::Folder;

// Builds a paging position from an item id and a timestamp. The listConversations row expects both
// values back in the request the phone decrypted, the listMessages row only the id.
client::Cursor cursor(const char *id, std::int64_t timestamp)
{
    client::Cursor c;
    c.set_lastitemid(id);
    c.set_lastitemtimestamp(timestamp);
    return c;
}

// The checks read back only the SIM number, so the rows that pass a SIM use different ones (2, 3
// and 4). A number carried over from another row would show up.
settings::SIMPayload sim(int two, int number)
{
    settings::SIMPayload s;
    s.set_two(two);
    s.set_simnumber(number);
    return s;
}

// One row of the table. A row that awaits a reply is run twice: first against the phone's ordinary
// answers, where the result of run is ignored and check inspects the request, then against an
// empty answer, where only the result of run counts. So run must be repeatable and must not rely
// on having been called once.
struct FamilyCase
{
    // Goes into the failure trace. Rows such as fetchContacts and listContacts share both action
    // and check, so only the name tells them apart.
    const char *name;
    // Also the key under which the phone's received requests are counted. Several rows share an
    // action, which is why the test compares counts before and after a run.
    rpc::ActionType action;
    // False for markRead and the three typing operations, which return nothing to decode. Their
    // rows are skipped in the pass with empty replies.
    bool awaitsReply;
    // Runs the operation; true when its result is the default (empty) value.
    std::function<QCoro::Task<bool>(GMClient &)> run;
    // An ASSERT in here leaves only this function, so the test goes on with the next row.
    std::function<void(const fakes::ReceivedRpc &)> check;
};

// Stricter than comparing the fields one by one: a field with explicit presence takes up bytes
// even when it holds its default value, and unknown fields kept by the parser count as well. Zero
// bytes therefore means that nothing at all was set.
template <class M> bool isDefault(const M &message)
{
    return message.ByteSizeLong() == 0;
}

// The rows run in this order on one client and one phone, so whatever an earlier row changes there
// is still in force for the later ones. A new row also needs the expected size in the test raised.
std::vector<FamilyCase> familyCases()
{
    using R = fakes::ReceivedRpc;
    std::vector<FamilyCase> cases;
    // The braces at each call initialize a FamilyCase member by member, so the values must follow
    // the order in which the struct declares them.
    auto add = [&](FamilyCase c) { cases.push_back(std::move(c)); };

    add({"fetchConversations", rpc::LIST_CONVERSATIONS, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             co_return (co_await c.fetchConversations(5, client::ListConversationsRequest::INBOX))
                 .isEmpty();
         },
         [](const R &r) {
             const auto q = r.payloadAs<client::ListConversationsRequest>();
             EXPECT_EQ(q.count(), 5);
             EXPECT_EQ(q.folder(), client::ListConversationsRequest::INBOX);
             EXPECT_FALSE(q.has_cursor());
         }});
    add({"listConversations", rpc::LIST_CONVERSATIONS, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             // The cursor goes in as the third argument here, while the row above passes none and
             // expects the field to be absent, not merely empty.
             const auto r = co_await c.listConversations(
                 2, client::ListConversationsRequest::ARCHIVE, cursor("x", 7));
             co_return r.conversations().empty() && !r.has_cursor();
         },
         [](const R &r) {
             const auto q = r.payloadAs<client::ListConversationsRequest>();
             EXPECT_EQ(q.folder(), client::ListConversationsRequest::ARCHIVE);
             // Reading an unset submessage yields its default instance, so without this stop a
             // missing cursor would be reported as a wrong id and a wrong timestamp.
             ASSERT_TRUE(q.has_cursor());
             EXPECT_EQ(q.cursor().lastitemid(), "x");
             EXPECT_EQ(q.cursor().lastitemtimestamp(), 7);
         }});
    add({"getConversation", rpc::GET_CONVERSATION, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             co_return isDefault(co_await c.getConversation("100"));
         },
         [](const R &r) {
             EXPECT_EQ(r.payloadAs<client::GetConversationRequest>().conversationid(), "100");
         }});
    add({"getConversationType", rpc::GET_CONVERSATION_TYPE, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             co_return isDefault(co_await c.getConversationType("100"));
         },
         [](const R &r) {
             EXPECT_EQ(r.payloadAs<client::GetConversationTypeRequest>().conversationid(), "100");
         }});
    add({"updateConversation", rpc::UPDATE_CONVERSATION, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             client::UpdateConversationRequest q;
             q.set_action(client::BLOCK);
             q.set_conversationid("200");
             // Set by the caller, and the check expects it to arrive. The narrower operations on
             // the same action, deleteConversation and setConversationStatus, must leave action5
             // unset.
             q.mutable_action5()->set_field2(true);
             co_return isDefault(co_await c.updateConversation(q));
         },
         [](const R &r) {
             const auto q = r.payloadAs<client::UpdateConversationRequest>();
             EXPECT_EQ(q.action(), client::BLOCK);
             EXPECT_TRUE(q.action5().field2());
         }});
    add({"deleteConversation", rpc::UPDATE_CONVERSATION, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             // The negation makes the row true when the deletion reports false: an empty reply
             // must not pass for a successful deletion.
             co_return !(co_await c.deleteConversation("200", QStringLiteral("+15550000200")));
         },
         [](const R &r) {
             const auto q = r.payloadAs<client::UpdateConversationRequest>();
             EXPECT_EQ(q.action(), client::DELETE);
             // The id is expected twice, at the top of the request and again inside the deletion
             // data, although the caller gives it once.
             EXPECT_EQ(q.conversationid(), "200");
             ASSERT_TRUE(q.has_deletedata());
             EXPECT_EQ(q.deletedata().conversationid(), "200");
             EXPECT_EQ(q.deletedata().phone(), "+15550000200");
             EXPECT_FALSE(q.has_action5());
         }});
    add({"fetchMessages", rpc::LIST_MESSAGES, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             co_return (co_await c.fetchMessages("100", 20)).isEmpty();
         },
         [](const R &r) {
             const auto q = r.payloadAs<client::ListMessagesRequest>();
             EXPECT_EQ(q.conversationid(), "100");
             EXPECT_EQ(q.count(), 20);
             EXPECT_FALSE(q.has_cursor());
         }});
    add({"listMessages", rpc::LIST_MESSAGES, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             co_return isDefault(co_await c.listMessages("300", 1, cursor("m", 9)));
         },
         [](const R &r) {
             const auto q = r.payloadAs<client::ListMessagesRequest>();
             EXPECT_EQ(q.cursor().lastitemid(), "m");
         }});
    add({"listMessagesPage", rpc::LIST_MESSAGES, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             // The second value is the position of the next page. An empty reply must yield none,
             // or a caller that pages until it runs out would go on asking.
             const auto [messages, next] = co_await c.listMessagesPage("300", 1);
             co_return messages.isEmpty() && !next;
         },
         [](const R &r) { EXPECT_EQ(r.payloadAs<client::ListMessagesRequest>().count(), 1); }});
    add({"sendText", rpc::SEND_MESSAGE, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             // An unset status reads as the enum's zero value, and the row expects that to be
             // UNKNOWN, so an empty reply is not taken for a sent message.
             co_return (co_await c.sendText("100", QStringLiteral("hello"))).status() ==
                 client::SendMessageResponse::UNKNOWN;
         },
         [](const R &r) {
             const auto q = r.payloadAs<client::SendMessageRequest>();
             EXPECT_EQ(q.conversationid(), "100");
             // sendText makes up no temporary id and adds no SIM, reply or message info. Apart
             // from the conversation id, only the text is filled in, nested in the message
             // payload.
             EXPECT_TRUE(q.tmpid().empty());
             EXPECT_FALSE(q.forcercs());
             EXPECT_FALSE(q.has_simpayload());
             EXPECT_FALSE(q.has_reply());
             EXPECT_EQ(q.messagepayload().messagepayloadcontent().messagecontent().content(),
                       "hello");
             EXPECT_TRUE(q.messagepayload().tmpid().empty());
             EXPECT_TRUE(q.messagepayload().conversationid().empty());
             EXPECT_EQ(q.messagepayload().messageinfo_size(), 0);
         }});
    add({"sendMessage", rpc::SEND_MESSAGE, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             // The caller builds the whole request here, with the temporary id in two places.
             // Unlike in the sendText row, the id and the SIM must reach the phone as they were
             // set.
             client::SendMessageRequest q;
             q.set_conversationid("200");
             q.set_tmpid("tmp_000000000042");
             q.mutable_messagepayload()->set_tmpid("tmp_000000000042");
             q.mutable_messagepayload()
                 ->mutable_messagepayloadcontent()
                 ->mutable_messagecontent()
                 ->set_content("as built");
             *q.mutable_simpayload() = sim(1, 2);
             co_return (co_await c.sendMessage(q)).status() == client::SendMessageResponse::UNKNOWN;
         },
         [](const R &r) {
             const auto q = r.payloadAs<client::SendMessageRequest>();
             EXPECT_EQ(q.tmpid(), "tmp_000000000042");
             EXPECT_EQ(q.simpayload().simnumber(), 2);
         }});
    add({"react", rpc::SEND_REACTION, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             // There is no result to look at, so the row returns a constant true. With an empty
             // reply it shows only that the operation still completes.
             co_await c.react("m-1", QStringLiteral("\U0001F44D"),
                              client::SendReactionRequest::ADD);
             co_return true;
         },
         [](const R &r) {
             const auto q = r.payloadAs<client::SendReactionRequest>();
             EXPECT_EQ(q.messageid(), "m-1");
             // The emoji changes encoding on the way: the QString holds it as the surrogate pair
             // D83D DC4D, the protobuf string as the four UTF-8 bytes F0 9F 91 8D.
             EXPECT_EQ(q.reactiondata().unicode(), "\U0001F44D");
             // An emoji given as plain text goes out with the type CUSTOM, yet without any custom
             // emoji data.
             EXPECT_EQ(q.reactiondata().type(), conversations::CUSTOM);
             EXPECT_FALSE(q.reactiondata().has_customemoji());
             EXPECT_EQ(q.action(), client::SendReactionRequest::ADD);
             EXPECT_FALSE(q.has_simpayload());
         }});
    add({"sendReaction", rpc::SEND_REACTION, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             client::SendReactionRequest q;
             q.set_messageid("m-2");
             q.set_action(client::SendReactionRequest::REMOVE);
             co_return isDefault(co_await c.sendReaction(q));
         },
         [](const R &r) {
             EXPECT_EQ(r.payloadAs<client::SendReactionRequest>().action(),
                       client::SendReactionRequest::REMOVE);
         }});
    add({"deleteMessageByID", rpc::DELETE_MESSAGE, true,
         [](GMClient &c) -> QCoro::Task<bool> { co_return !(co_await c.deleteMessageByID("m-3")); },
         [](const R &r) {
             EXPECT_EQ(r.payloadAs<client::DeleteMessageRequest>().messageid(), "m-3");
         }});
    add({"deleteMessage", rpc::DELETE_MESSAGE, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             client::DeleteMessageRequest q;
             q.set_messageid("m-4");
             co_return isDefault(co_await c.deleteMessage(q));
         },
         [](const R &r) {
             EXPECT_EQ(r.payloadAs<client::DeleteMessageRequest>().messageid(), "m-4");
         }});
    add({"setConversationStatus", rpc::UPDATE_CONVERSATION, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             co_await c.setConversationStatus("100", conversations::ARCHIVED);
             co_return true;
         },
         [](const R &r) {
             const auto q = r.payloadAs<client::UpdateConversationRequest>();
             // The action stays at its unknown value, because the change itself travels in the
             // update data. This sets the request apart from a block or a deletion, which use the
             // same RPC and do name an action.
             EXPECT_EQ(q.action(), client::UNKNOWN_ACTION_STATUS);
             EXPECT_EQ(q.conversationid(), "100");
             ASSERT_TRUE(q.has_updatedata());
             EXPECT_EQ(q.updatedata().conversationid(), "100");
             EXPECT_EQ(q.updatedata().status(), conversations::ARCHIVED);
             EXPECT_FALSE(q.has_action5());
         }});
    add({"setConversationMuted", rpc::UPDATE_CONVERSATION, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             co_await c.setConversationMuted("100", false);
             co_return true;
         },
         [](const R &r) {
             const auto q = r.payloadAs<client::UpdateConversationRequest>();
             EXPECT_EQ(q.action(), client::UNKNOWN_ACTION_STATUS);
             // Asking for the mute value while another member of the oneof is set would return the
             // enum's default, so the test first makes sure which member is present.
             ASSERT_EQ(q.updatedata().data_case(), client::UpdateConversationData::kMute);
             EXPECT_EQ(q.updatedata().mute(), client::UNMUTE);
         }});
    add({"markRead", rpc::MESSAGE_READ, false,
         [](GMClient &c) -> QCoro::Task<bool> {
             // The result is ignored in the first pass and the row is left out of the second, so
             // the constant true carries no meaning.
             co_await c.markRead("100", "m-5");
             co_return true;
         },
         [](const R &r) {
             const auto q = r.payloadAs<client::MessageReadRequest>();
             EXPECT_EQ(q.conversationid(), "100");
             EXPECT_EQ(q.messageid(), "m-5");
         }});
    add({"setTyping", rpc::TYPING_UPDATES, false,
         [](GMClient &c) -> QCoro::Task<bool> {
             co_await c.setTyping("100", false, sim(1, 3));
             co_return true;
         },
         [](const R &r) {
             const auto q = r.payloadAs<client::TypingUpdateRequest>();
             EXPECT_EQ(q.data().conversationid(), "100");
             // Here false is what the caller passed. The two startTyping rows take no such flag
             // and must send true on their own.
             EXPECT_FALSE(q.data().typing());
             EXPECT_EQ(q.simpayload().simnumber(), 3);
         }});
    add({"startTyping", rpc::TYPING_UPDATES, false,
         [](GMClient &c) -> QCoro::Task<bool> {
             co_await c.startTyping("200");
             co_return true;
         },
         [](const R &r) {
             const auto q = r.payloadAs<client::TypingUpdateRequest>();
             EXPECT_TRUE(q.data().typing());
             EXPECT_FALSE(q.has_simpayload());
         }});
    add({"startTypingWithSIM", rpc::TYPING_UPDATES, false,
         [](GMClient &c) -> QCoro::Task<bool> {
             co_await c.startTypingWithSIM("200", sim(1, 4));
             co_return true;
         },
         [](const R &r) {
             const auto q = r.payloadAs<client::TypingUpdateRequest>();
             EXPECT_TRUE(q.data().typing());
             EXPECT_EQ(q.simpayload().simnumber(), 4);
         }});
    add({"notifyDittoActivity", rpc::NOTIFY_DITTO_ACTIVITY, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             co_return isDefault(co_await c.notifyDittoActivity());
         },
         [](const R &r) {
             // The caller passes nothing, so the client itself has to set this flag in the
             // request.
             EXPECT_TRUE(r.payloadAs<client::NotifyDittoActivityRequest>().success());
         }});
    add({"getFullSizeImage", rpc::GET_FULL_SIZE_IMAGE, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             co_return isDefault(co_await c.getFullSizeImage("m-6", "a-6"));
         },
         [](const R &r) {
             const auto q = r.payloadAs<client::GetFullSizeImageRequest>();
             EXPECT_EQ(q.messageid(), "m-6");
             EXPECT_EQ(q.actionmessageid(), "a-6");
         }});
    // Shared by the two contact rows. Neither operation takes an argument, so these three numbers
    // are constants the client fills in.
    auto contactsRequest = [](const R &r) {
        const auto q = r.payloadAs<client::ListContactsRequest>();
        EXPECT_EQ(q.i1(), 1);
        EXPECT_EQ(q.i2(), 350);
        EXPECT_EQ(q.i3(), 50);
    };
    add({"fetchContacts", rpc::LIST_CONTACTS, true,
         [](GMClient &c) -> QCoro::Task<bool> { co_return (co_await c.fetchContacts()).isEmpty(); },
         contactsRequest});
    add({"listContacts", rpc::LIST_CONTACTS, true,
         [](GMClient &c) -> QCoro::Task<bool> { co_return isDefault(co_await c.listContacts()); },
         contactsRequest});
    add({"fetchTopContacts", rpc::LIST_TOP_CONTACTS, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             // Called without a count, the operation must ask for 8. The next row passes its own.
             co_return (co_await c.fetchTopContacts()).isEmpty();
         },
         [](const R &r) { EXPECT_EQ(r.payloadAs<client::ListTopContactsRequest>().count(), 8); }});
    add({"listTopContacts", rpc::LIST_TOP_CONTACTS, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             // A count of 0 is the field's default and is not serialized, so the decrypted payload
             // has no bytes. The request must still arrive, encrypted like the others.
             co_return isDefault(co_await c.listTopContacts(0));
         },
         [](const R &r) { EXPECT_TRUE(r.payload.isEmpty()); }});
    // Makes a check for one list of ids. The list is captured by copy because the check outlives
    // this call and the function around it. The comparison includes the order, so c2 followed by
    // c1 must not arrive sorted.
    auto thumbnailsOf = [](QStringList expected) {
        return [expected](const R &r) {
            const auto q = r.payloadAs<client::GetThumbnailRequest>();
            QStringList got;
            for (const auto &id : q.identifiers())
                got.append(QString::fromStdString(id));
            EXPECT_EQ(got, expected);
        };
    };
    add({"getParticipantsThumbnail", rpc::GET_PARTICIPANTS_THUMBNAIL, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             const QList<QString> ids{QStringLiteral("p1"), QStringLiteral("p2")};
             co_return isDefault(co_await c.getParticipantsThumbnail(ids));
         },
         thumbnailsOf(QStringList{"p1", "p2"})});
    add({"fetchParticipantsThumbnails", rpc::GET_PARTICIPANTS_THUMBNAIL, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             // An empty list must not be short-circuited: the test fails unless the phone receives
             // a request, here one without identifiers.
             co_return isDefault(co_await c.fetchParticipantsThumbnails(QList<QString>()));
         },
         thumbnailsOf(QStringList{})});
    add({"getContactsThumbnail", rpc::GET_CONTACTS_THUMBNAIL, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             const QList<QString> ids{QStringLiteral("c1")};
             co_return isDefault(co_await c.getContactsThumbnail(ids));
         },
         thumbnailsOf(QStringList{"c1"})});
    add({"fetchContactsThumbnails", rpc::GET_CONTACTS_THUMBNAIL, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             const QList<QString> ids{QStringLiteral("c2"), QStringLiteral("c1")};
             co_return isDefault(co_await c.fetchContactsThumbnails(ids));
         },
         thumbnailsOf(QStringList{"c2", "c1"})});
    add({"getOrCreateConversation", rpc::GET_OR_CREATE_CONVERSATION, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             client::GetOrCreateConversationRequest q;
             auto *n = q.add_numbers();
             n->set_number("+15550000100");
             n->set_formattednumber("(555) 000-0100");
             // Set explicitly to false, so the field is present on the wire. In startConversation
             // below, a false argument must leave it out altogether.
             q.set_creatercsgroup(false);
             co_return isDefault(co_await c.getOrCreateConversation(q));
         },
         [](const R &r) {
             const auto q = r.payloadAs<client::GetOrCreateConversationRequest>();
             EXPECT_EQ(q.numbers(0).formattednumber(), "(555) 000-0100");
             EXPECT_TRUE(q.has_creatercsgroup());
         }});
    add({"startConversation", rpc::GET_OR_CREATE_CONVERSATION, true,
         [](GMClient &c) -> QCoro::Task<bool> {
             const QList<QString> numbers{QStringLiteral("+15550000100"),
                                          QStringLiteral("+15550000999")};
             // The empty name and the false flag stand for not given, and the check expects
             // neither field in the request.
             const auto r = co_await c.startConversation(numbers, QString(), false);
             co_return r.status() == client::GetOrCreateConversationResponse::UNKNOWN &&
                 !r.has_conversation();
         },
         [](const R &r) {
             const auto q = r.payloadAs<client::GetOrCreateConversationRequest>();
             // Indexing past the end of a repeated field is not allowed, so the size must be
             // certain before the loop.
             ASSERT_EQ(q.numbers_size(), 2);
             for (int i = 0; i < 2; ++i) {
                 // Only the bare numbers are given. The client wraps each with this constant and
                 // writes the number into both number fields, leaving the formatted one unset.
                 EXPECT_EQ(q.numbers(i).mysteriousint(), 7);
                 EXPECT_EQ(q.numbers(i).number(), q.numbers(i).number2());
                 EXPECT_FALSE(q.numbers(i).has_formattednumber());
             }
             EXPECT_EQ(q.numbers(1).number(), "+15550000999");
             EXPECT_FALSE(q.has_rcsgroupname());
             EXPECT_FALSE(q.has_creatercsgroup());
         }});
    return cases;
}

class RpcFamilyTest : public ClientE2ETest
{
protected:
    // The phone's copy of the RPC the last operation sent for `action`.
    std::optional<fakes::ReceivedRpc> lastReceived(rpc::ActionType action, qsizetype before)
    {
        // An operation that awaits no reply can finish before the phone has recorded its request,
        // hence the wait. The count must have been taken before the operation started: with 3
        // earlier requests for the action, the wait ends at the fourth.
        if (!spinUntil([&] { return service.phone().receivedRpcs(action).size() > before; }))
            return std::nullopt;
        return service.phone().receivedRpcs(action).constLast();
    }
};

TEST_F(RpcFamilyTest, EveryOperationSendsItsRequestAndDecodesItsReply)
{
    auto client = pairedAndConnected();
    ASSERT_TRUE(client);
    // The first list of the client is an annotation (see below); use it up.
    runTask(client->listConversations(1, client::ListConversationsRequest::INBOX));
    // A missing time-to-live becomes 0 and stops the test at the next line, so the comparison in
    // the loop cannot pass with nothing set.
    const std::int64_t ttl = client->authData()->tachyonTTL().value_or(0);
    ASSERT_GT(ttl, 0);
    const QRegularExpression lowerUUID(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

    const auto cases = familyCases();
    // Catches a row lost from the table, which would otherwise go unnoticed.
    ASSERT_EQ(cases.size(), 33u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Must be read before the run. Taken afterwards, it could already include the new request,
        // and the wait would time out.
        const qsizetype before = service.phone().receivedRpcs(c.action).size();
        runTask(c.run(*client));
        const auto received = lastReceived(c.action, before);
        // Unlike an ASSERT inside a check, this one ends the whole test.
        ASSERT_TRUE(received);
        // Holds for the two list rows as well only because the client's first list was spent
        // above.
        EXPECT_EQ(received->messageType, rpc::BUGLE_MESSAGE);
        EXPECT_TRUE(received->encrypted);
        EXPECT_EQ(received->ttl, ttl);
        EXPECT_TRUE(lowerUUID.match(received->requestId).hasMatch())
            << received->requestId.toStdString();
        EXPECT_EQ(received->sessionId, client->sessionID());
        c.check(*received);
    }

    // An empty reply is the default message, whatever the operation.
    for (const auto &c : cases) {
        if (!c.awaitsReply)
            continue;
        SCOPED_TRACE(c.name);
        // The optional is engaged but holds no bytes, so the phone does answer, with an empty
        // payload.
        service.phone().setAnswerHook(c.action, [](const fakes::ReceivedRpc &) {
            return std::optional<QByteArray>(QByteArray());
        });
        EXPECT_TRUE(runTask(c.run(*client)));
        // The hook belongs to the action, not to the row, so it is cleared before another row with
        // the same action installs its own.
        service.phone().setAnswerHook(c.action, nullptr);
    }
}

// The first list counts as used once it has been attempted, whether or not it reached the phone.
// The next one is an ordinary message.
TEST_F(RpcFamilyTest, FirstListOfAClientIsAnAnnotationEvenWhenItFails)
{
    auto client = pairedAndConnected();
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->conversationsFetchedOnce());
    rejectionsExpected = true;
    // Limited to one send, so the same call further down goes through.
    service.setFault(fakes::Fault::Http500, fakes::Endpoint::SendMessage, 1);
    const auto error = runExpectingError<GMHTTPError>(
        client->fetchConversations(10, client::ListConversationsRequest::INBOX));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode(), 500);
    EXPECT_TRUE(client->conversationsFetchedOnce());
    // The failed attempt never got to the phone. The count of 1 below is therefore the second call
    // alone.
    EXPECT_TRUE(service.phone().receivedRpcs(rpc::LIST_CONVERSATIONS).isEmpty());

    runTask(client->fetchConversations(10, client::ListConversationsRequest::INBOX));
    const auto lists = service.phone().receivedRpcs(rpc::LIST_CONVERSATIONS);
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(lists[0].messageType, rpc::BUGLE_MESSAGE);

    // A new client starts over.
    auto another = connectFromSaved();
    ASSERT_TRUE(another);
    // The mark belongs to the client object and is not restored with the saved login. The phone
    // now has two lists, and the last one is this client's.
    runTask(another->fetchConversations(10, client::ListConversationsRequest::INBOX));
    EXPECT_EQ(service.phone().receivedRpcs(rpc::LIST_CONVERSATIONS).constLast().messageType,
              rpc::BUGLE_ANNOTATION);
}

TEST_F(RpcFamilyTest, RepliesOfThePhoneAreDecoded)
{
    auto client = pairedAndConnected();
    ASSERT_TRUE(client);
    const auto page =
        runTask(client->listConversations(2, client::ListConversationsRequest::INBOX));
    ASSERT_EQ(page.conversations_size(), 2);
    ASSERT_TRUE(page.has_cursor());
    const auto rest = runTask(
        client->listConversations(10, client::ListConversationsRequest::INBOX, page.cursor()));
    // The second request would have room for everything. If its cursor were ignored it would
    // return all 3 conversations again, and the sum would be 5 instead of 2 + 1.
    EXPECT_EQ(page.conversations_size() + rest.conversations_size(), 3);

    SCOPED_TRACE("single items");
    EXPECT_EQ(runTask(client->getConversation("300")).conversationid(), "300");
    const auto [messages, next] = runTask(client->listMessagesPage("300", 1));
    ASSERT_EQ(messages.size(), 1);
    // The position is dereferenced in the next request, so it must exist.
    ASSERT_TRUE(next);
    // Conversation 300 has two messages. The first page took one, so room for 5 yields only the
    // other and no further position. The differing ids show that the cursor does not return the
    // item already seen.
    const auto [older, none] = runTask(client->listMessagesPage("300", 5, *next));
    EXPECT_EQ(older.size(), 1);
    EXPECT_FALSE(none);
    EXPECT_NE(older[0].messageid(), messages[0].messageid());

    const auto contacts = runTask(client->fetchContacts());
    EXPECT_EQ(contacts.size(), 3);
    const auto thumbnails = runTask(
        client->getContactsThumbnail(QList<QString>{QStringLiteral("c1"), QStringLiteral("c2")}));
    ASSERT_EQ(thumbnails.thumbnail_size(), 2);
    // The image is ten bytes ending in two zero bytes. Both sides are compared with their length,
    // so nothing is cut at the first zero.
    EXPECT_EQ(thumbnails.thumbnail(0).data().imagebuffer(),
              QByteArray::fromHex("89504e470d0a1a0a0000").toStdString());

    // The earlier trace is still in scope, so a failure from here on shows both labels.
    SCOPED_TRACE("a question without payload");
    EXPECT_TRUE(runTask(client->isBugleDefault()));
    // The same client must now give the other answer, so it has to ask the phone on each call and
    // not remember the first reply.
    service.phone().setIsDefaultSmsApp(false);
    EXPECT_FALSE(runTask(client->isBugleDefault()));
}

} // namespace
