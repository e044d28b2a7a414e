// Abandoning waits through the client's cancellation tokens, against a phone and a service that
// stay silent: the wait ends with CancelledError at once, frees what it held, and the client
// goes on serving later calls.

#include "E2ETestSupport.h"

#include "async/Cancellation.h"
#include "realtime/SessionHandler.h"
#include "transport/AuthData.h"

using namespace palomet;
using namespace palomet::test;
using namespace std::chrono_literals;

namespace {

class CancellationTest : public ClientE2ETest
{
protected:
    void TearDown() override
    {
        client.reset();
        ClientE2ETest::TearDown();
    }

    template <typename T> static bool cancelledWith(const std::shared_ptr<Outcome<T>> &outcome)
    {
        return outcome->done && errorAs<CancelledError>(outcome->error).has_value();
    }

    std::shared_ptr<GMClient> client;
};

TEST_F(CancellationTest, SendsToASilentPhoneEndWhenCancelledAndFreeTheirWaiters)
{
    client = pairedAndConnected();
    ASSERT_TRUE(client);
    // The connect's last question to the phone (is it the default app) may still wait for its
    // answer, which would then end during the test and blur the count.
    ASSERT_TRUE(spinUntil([&] { return client->sessionHandler()->waiterCount() == 0; }));
    service.setFault(fakes::Fault::SilentPhone);
    const std::size_t idle = client->sessionHandler()->waiterCount();

    std::vector<CancellationToken> tokens(20);
    std::vector<std::shared_ptr<Outcome<client::SendMessageResponse>>> sends;
    for (int i = 0; i < 20; ++i) {
        sends.push_back(
            startTask(client->sendText("100", QStringLiteral("unanswered %1").arg(i), tokens[i])));
    }
    // Hours of silence end none of them (within the token's lifetime, which is not the point
    // here): only the caller can.
    ASSERT_TRUE(service.phone().waitForRpc(rpc::SEND_MESSAGE, 20));
    clock->advance(20h);
    spinUntil([] { return false; }, 50);
    for (const auto &send : sends)
        EXPECT_FALSE(send->done);
    EXPECT_GE(client->sessionHandler()->waiterCount(), idle + 20);

    for (auto &token : tokens)
        token.cancel();
    // Each waiter is withdrawn at once, before the callers have even resumed.
    EXPECT_LE(client->sessionHandler()->waiterCount(), idle);
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(sends.begin(), sends.end(), [](const auto &s) { return s->done; });
    }));
    for (const auto &send : sends)
        EXPECT_TRUE(cancelledWith(send));

    // The phone comes back: the client answers as before.
    service.clearFault(fakes::Fault::SilentPhone);
    EXPECT_EQ(runTask(client->sendText("100", QStringLiteral("back again"))).status(),
              client::SendMessageResponse::SUCCESS);
}

TEST_F(CancellationTest, ACancelledTokenRefreshAbortsItsRequest)
{
    client = pairedAndConnected();
    ASSERT_TRUE(client);
    runTask(client->disconnect());
    const auto tokenBefore = client->authData()->tachyonAuthToken();
    service.setFault(fakes::Fault::Hang, fakes::Endpoint::RegisterRefresh);

    // Push keys make a refresh go out whatever the token's expiry.
    const PushKeys keys{QStringLiteral("https://push.example/1"), QByteArray(65, '\x04'),
                        QByteArray(16, 'a')};
    CancellationToken cancel;
    const int posted = service.log().count(fakes::Endpoint::RegisterRefresh);
    const auto refresh = startTask(client->refreshTokenIfNeeded(keys, cancel));
    ASSERT_TRUE(service.waitForRequests(fakes::Endpoint::RegisterRefresh, posted + 1));
    spinUntil([] { return false; }, 50);
    EXPECT_FALSE(refresh->done);

    cancel.cancel();
    ASSERT_TRUE(spinUntil([&] { return refresh->done; }));
    EXPECT_TRUE(cancelledWith(refresh));
    EXPECT_EQ(client->authData()->tachyonAuthToken(), tokenBefore);
    EXPECT_EQ(events->count<GMEvent::AuthTokenRefreshed>(), 0);

    // The service answers again: the next refresh goes through.
    service.clearFault(fakes::Fault::Hang);
    service.releaseHungRequests();
    runTask(client->refreshTokenIfNeeded(keys));
    EXPECT_EQ(events->count<GMEvent::AuthTokenRefreshed>(), 1);
}

TEST_F(CancellationTest, ACancelledConnectLeavesTheLongPollTrying)
{
    pairByQR();
    client = runTask(GMClient::load(dir.path(), events, false, endpoints, clock));
    ASSERT_TRUE(client);
    service.setFault(fakes::Fault::Hang, fakes::Endpoint::ReceiveMessages);

    CancellationToken cancel;
    const int polls = service.log().count(fakes::Endpoint::ReceiveMessages);
    const auto connect = startTask(client->connect(cancel));
    ASSERT_TRUE(service.waitForRequests(fakes::Endpoint::ReceiveMessages, polls + 1));
    cancel.cancel();
    ASSERT_TRUE(spinUntil([&] { return connect->done; }));
    EXPECT_TRUE(cancelledWith(connect));
    // As after a first-connect timeout, the caller decides; the long poll keeps going.
    EXPECT_TRUE(client->isConnected());

    service.clearFault(fakes::Fault::Hang);
    service.releaseHungRequests();
    ASSERT_TRUE(drive([&] { return service.openStreamCount() == 1; }, 60s));
    runTask(client->disconnect());
}

TEST_F(CancellationTest, ACancelledMediaDownloadAbortsItsRequest)
{
    client = pairedAndConnected();
    ASSERT_TRUE(client);
    const auto media = service.phone().addMedia(QByteArray(1000, 'm'), QStringLiteral("image/png"),
                                                QStringLiteral("a.png"));
    service.setFault(fakes::Fault::Hang, fakes::Endpoint::Download);

    CancellationToken cancel;
    const int downloads = service.log().count(fakes::Endpoint::Download);
    const auto download =
        startTask(client->downloadMedia(QString::fromStdString(media.mediaid()),
                                        QByteArray::fromStdString(media.decryptionkey()), cancel));
    ASSERT_TRUE(service.waitForRequests(fakes::Endpoint::Download, downloads + 1));
    cancel.cancel();
    ASSERT_TRUE(spinUntil([&] { return download->done; }));
    EXPECT_TRUE(cancelledWith(download));

    service.clearFault(fakes::Fault::Hang);
    service.releaseHungRequests();
    EXPECT_EQ(runTask(client->downloadMedia(QString::fromStdString(media.mediaid()),
                                            QByteArray::fromStdString(media.decryptionkey()))),
              QByteArray(1000, 'm'));
}

TEST_F(CancellationTest, ATokenCancelledBeforehandSendsNothing)
{
    client = pairedAndConnected();
    ASSERT_TRUE(client);
    const int sendsBefore = service.log().count(fakes::Endpoint::SendMessage);
    CancellationToken cancel;
    cancel.cancel();
    const auto send = startTask(client->sendText("100", QStringLiteral("never"), cancel));
    const auto mark = startTask(client->markRead("100", QStringLiteral("m"), cancel));
    ASSERT_TRUE(spinUntil([&] { return send->done && mark->done; }));
    EXPECT_TRUE(cancelledWith(send));
    EXPECT_TRUE(cancelledWith(mark));
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(service.log().count(fakes::Endpoint::SendMessage), sendsBefore);
}

} // namespace
