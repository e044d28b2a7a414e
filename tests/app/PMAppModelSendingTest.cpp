// Sending from the model: the conversation a send goes into, texts with their optimistic message
// and outcomes, and the quick reply.
#include "ModelTestSupport.h"

#include "ErrorKinds.h"
#include "PMAppError.h"

#include "transport/GMHTTPError.h"

#include <gtest/gtest.h>

namespace palomet {
namespace {

using test::ClientOp;

conversations::Conversation conversation(const char *id, std::int64_t timestamp,
                                         const char *outgoingID = "me")
{
    conversations::Conversation c;
    c.set_conversationid(id);
    c.set_name(std::string("Chat ") + id);
    c.set_lastmessagetimestamp(timestamp);
    c.set_defaultoutgoingid(outgoingID);
    auto *me = c.add_participants();
    me->set_isme(true);
    me->mutable_id()->set_participantid(outgoingID);
    return c;
}

std::vector<std::string> conversationIDs(const ConversationList &list)
{
    std::vector<std::string> ids;
    for (const auto &c : list)
        ids.push_back(c.conversationid());
    return ids;
}

class SendingModelTest : public test::ModelTest
{
protected:
    PMAppModel &started(const ConversationList &cached)
    {
        writeCredentials();
        seedCache(cached);
        PMAppModel &m = makeModel();
        drive(m.start(false));
        client = factory->lastMade();
        return m;
    }

    std::exception_ptr resolveFailure(PMAppModel &m, const char *id)
    {
        try {
            drive(m.resolveConversation(QString::fromUtf8(id), m.client()));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    std::shared_ptr<test::FakeClient> client;
};

TEST_F(SendingModelTest, AConversationWithItsOutgoingParticipantNeedsNoRequest)
{
    PMAppModel &m = started({conversation("a", 30), conversation("b", 20)});
    const auto resolved = drive(m.resolveConversation(QStringLiteral("b"), m.client()));
    EXPECT_EQ(resolved.conversationid(), "b");
    EXPECT_EQ(client->count(ClientOp::getConversation), 0);
}

TEST_F(SendingModelTest, AConversationWithoutItIsFetchedAndMergedInPlace)
{
    PMAppModel &m =
        started({conversation("a", 30), conversation("b", 20, ""), conversation("c", 10)});
    // The fetched record is newer: it replaces "b" and the list is sorted again.
    client->answer(ClientOp::getConversation, conversation("b", 40));
    client->answer(ClientOp::getConversation, conversation("new", 25));
    EXPECT_EQ(drive(m.resolveConversation(QStringLiteral("b"), m.client())).defaultoutgoingid(),
              "me");
    EXPECT_EQ(conversationIDs(m.conversations()), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(m.conversations().front().lastmessagetimestamp(), 40);
    // A conversation the list does not hold yet is added.
    drive(m.resolveConversation(QStringLiteral("new"), m.client()));
    EXPECT_EQ(conversationIDs(m.conversations()), (std::vector<std::string>{"b", "a", "new", "c"}));
    // The cache holds the list of now.
    const auto cached = drive(m.cache()->loadConversations());
    ASSERT_TRUE(cached);
    EXPECT_EQ(conversationIDs(*cached), conversationIDs(m.conversations()));
    EXPECT_EQ(client->calls(ClientOp::getConversation).first().args,
              QStringList{QStringLiteral("b")});
}

TEST_F(SendingModelTest, AFetchedRecordWithoutOutgoingParticipantIsKeptButFails)
{
    PMAppModel &m = started({conversation("a", 30)});
    client->answer(ClientOp::getConversation, conversation("x", 50, ""));
    const auto failure = resolveFailure(m, "x");
    ASSERT_TRUE(failure);
    EXPECT_EQ(describeError(failure),
              QStringLiteral("Conversation metadata missing outgoing participant id. Try "
                             "refreshing conversations."));
    EXPECT_EQ(conversationIDs(m.conversations()), (std::vector<std::string>{"x", "a"}));

    // A failed fetch reaches the caller as it came, so that its kind can be told.
    client->fail(ClientOp::getConversation, GMHTTPError::httpError(401, std::nullopt));
    EXPECT_TRUE(isSessionExpiredError(resolveFailure(m, "y")));
    EXPECT_EQ(conversationIDs(m.conversations()), (std::vector<std::string>{"x", "a"}));
}

} // namespace
} // namespace palomet
