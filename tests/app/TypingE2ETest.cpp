// Typing notices end to end: what the phone receives, in the order it receives them, when the
// model's notices travel through the live client and the fake service.
#include "SessionE2ESupport.h"

#include <gtest/gtest.h>

namespace palomet {
namespace {

using fakes::Endpoint;
using fakes::Fault;

class TypingE2ETest : public test::SessionE2ETest
{
protected:
    // What the phone was told, in the order it received it: true for started.
    QList<bool> noticesReceived()
    {
        QList<bool> out;
        for (const auto &rpc : service->phone().receivedRpcs(rpc::TYPING_UPDATES))
            out.append(rpc.payloadAs<client::TypingUpdateRequest>().data().typing());
        return out;
    }
};

// The started notice is slow on its way (held by the service) while the user clears the
// composer. The stopped notice must not overtake it: the phone would read "stopped, started" and
// show the user typing until its own time-out.
TEST_F(TypingE2ETest, AStopReachesThePhoneAfterTheStartItWithdraws)
{
    PMAppModel &m = startUnpaired();
    pairFromTheModel(m);
    ASSERT_TRUE(
        runUntil([&] { return m.conversationList()->indexOf(QStringLiteral("100")) >= 0; }));
    test::await(m.selectConversation(QStringLiteral("100")));
    ASSERT_TRUE(noticesReceived().isEmpty());

    // Time stands still from here on: no ping or other request of the client's own takes the
    // held place.
    const int posts = service->log().count(Endpoint::SendMessage);
    service->setFault(Fault::Hang, Endpoint::SendMessage, 1);
    auto typing = test::startShared(m.updateOutgoingTyping(QStringLiteral("h")));
    ASSERT_TRUE(
        test::runUntil([&] { return service->log().count(Endpoint::SendMessage) > posts; }));
    auto clearing = test::startShared(m.updateOutgoingTyping(QString()));
    // Long enough for a stop that does not wait to reach the phone first.
    test::runUntil([&] { return !noticesReceived().isEmpty(); }, 300);

    service->serveHungRequests();
    ASSERT_TRUE(test::runUntil([&] { return typing->done && clearing->done; }));
    ASSERT_TRUE(test::runUntil([&] { return noticesReceived().size() == 2; }));
    EXPECT_EQ(noticesReceived(), (QList<bool>{true, false}));
    EXPECT_FALSE(m.isOutgoingTypingActive());
}

} // namespace
} // namespace palomet
