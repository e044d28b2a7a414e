// The client's lifecycle against the fake service: the background poll's outcomes, the token
// refresh and its timing, push registration, the web configuration, plain page fetches and the
// reconnect after pairing.

#include "E2ETestSupport.h"

#include "Base64.h"
#include "client/GMClientError.h"
#include "realtime/LongPollConnection.h"
#include "transport/GMHTTPError.h"

#include <QUuid>

using namespace palomet;
using namespace palomet::test;
using namespace std::chrono_literals;

namespace {

// Each test pairs or creates its own client, because the tests differ in the state they start
// from. The client sits in the fixture so that TearDown can drop it even when an assertion ends
// the test early.
class LifecycleTest : public ClientE2ETest
{
protected:
    void TearDown() override
    {
        // The client goes first, while the service, clock and event recorder it was given still
        // exist; the base class then takes those down.
        client.reset();
        ClientE2ETest::TearDown();
    }

    // Counts requests that arrived, whatever the answer was: a refused or still hanging refresh
    // counts too. Tests that need a success therefore also look at the token or the event.
    int refreshes() { return service.log().count(fakes::Endpoint::RegisterRefresh); }

    // The paired credentials in a client that is not connected.
    std::shared_ptr<GMClient> pairedIdle()
    {
        // Pairing leaves the credentials in the directory, and a second client is loaded from
        // there. The pairing itself has already opened one long poll, so later counts of
        // ReceiveMessages start at 1, not 0.
        pairByQR();
        auto loaded = runTask(GMClient::load(dir.path(), events, false, endpoints, clock));
        return loaded;
    }

    std::shared_ptr<GMClient> client;
};

TEST_F(LifecycleTest, BackgroundPollEndsWellWhenDataArrived)
{
    client = pairedIdle();
    ASSERT_TRUE(client);
    const auto poll = startTask(client->backgroundPoll());
    // The text is sent only once the stream is open, so the poll is already listening when the
    // data arrives. The clock is moved afterwards, by drive(), in steps of 250 ms.
    ASSERT_TRUE(spinUntil([&] { return service.openStreamCount() == 1; }));
    service.phone().receiveText("100", QStringLiteral("while you were away"));
    ASSERT_TRUE(drive([&] { return poll->done; }, 60s, 250ms));
    EXPECT_FALSE(poll->error);
    EXPECT_FALSE(client->isConnected());
    EXPECT_GE(events->count<GMEvent::Message>(), 1);
    // Acknowledged before it ended.
    EXPECT_GE(service.log().count(fakes::Endpoint::AckMessages), 1);
    ASSERT_TRUE(spinUntil([&] { return service.openStreamCount() == 0; }));
}

TEST_F(LifecycleTest, BackgroundPollWithoutDataFailsAfterItsWindow)
{
    client = pairedIdle();
    ASSERT_TRUE(client);
    // A silent phone answers nothing, not even the pings: only non-data payloads arrive.
    service.setFault(fakes::Fault::SilentPhone);
    // Read before the poll starts, so the measured span covers the whole window. The end is
    // noticed only at a 250 ms step, which is one reason why the upper bound leaves room above 10
    // s.
    const auto start = clock->now();
    const auto poll = startTask(client->backgroundPoll());
    ASSERT_TRUE(drive([&] { return poll->done; }, 60s, 250ms));
    const auto error = errorAs<GMClientError>(poll->error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), GMClientError::Kind::backgroundPollingExitedUncleanly);
    EXPECT_STREQ(error->what(), "Background polling exited before receiving data");
    // At least the 10 s window, and not much more without payloads.
    EXPECT_GE(clock->now() - start, 10s);
    EXPECT_LE(clock->now() - start, 16s);
    EXPECT_FALSE(client->isConnected());
}

TEST_F(LifecycleTest, BackgroundPollOnAConnectedOrUnpairedClient)
{
    // A client without credentials must fail before it reaches the network, hence the count of 0
    // over all endpoints.
    auto fresh = newClient();
    const auto error = runExpectingError<GMClientError>(fresh->backgroundPoll());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), GMClientError::Kind::notLoggedIn);
    EXPECT_STREQ(error->what(), "Not logged in");
    EXPECT_EQ(service.log().count(), 0);

    client = pairedAndConnected();
    ASSERT_TRUE(client);
    // For a connected client the call is a quiet no-op: no error, no request to any endpoint, and
    // the existing connection stays up.
    const int before = service.log().count();
    runTask(client->backgroundPoll());
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(service.log().count(), before);
}

// The application may connect while a background poll runs, or start one while it connects:
// the client never holds two long polls, and the connect's connection is the one that stays.
TEST_F(LifecycleTest, BackgroundPollAndConnectNeverRunTwoLongPolls)
{
    client = pairedIdle();
    ASSERT_TRUE(client);
    // Holds the highest number of open streams seen so far. watch() samples it every time it
    // evaluates its condition, so an overlap in the middle of a wait is caught even if only one
    // stream is left at the end.
    int mostStreams = 0;
    const auto watch = [&](const std::function<bool()> &condition, Clock::Duration limit = 60s) {
        return drive(
            [&] {
                mostStreams = std::max(mostStreams, service.openStreamCount());
                return condition();
            },
            limit, 250ms);
    };

    // A connect while a background poll runs takes its place.
    const int bugleBefore = int(service.phone().receivedRpcs(rpc::IS_BUGLE_DEFAULT).size());
    const auto poll = startTask(client->backgroundPoll());
    ASSERT_TRUE(watch([&] { return service.openStreamCount() == 1; }));
    const auto connect = startTask(client->connect());
    // Both tasks must finish. The poll that lost its place ends without an error, so a caller does
    // not see the takeover as a failed poll.
    ASSERT_TRUE(watch([&] { return connect->done && poll->done; }));
    EXPECT_FALSE(connect->error);
    EXPECT_FALSE(poll->error);
    // Well past the background poll's window: still connected, with the post-connect step done.
    ASSERT_TRUE(watch([&] {
        return int(service.phone().receivedRpcs(rpc::IS_BUGLE_DEFAULT).size()) > bugleBefore;
    }));
    // The condition is never true, so this just lets 20 s pass, twice the poll's 10 s window. If
    // the replaced poll still had a timer that closed the connection, it would fire in this time.
    watch([] { return false; }, 20s);
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(service.openStreamCount(), 1);
    EXPECT_EQ(mostStreams, 1);

    // A background poll while a connect is under way (held up by its token refresh) leaves
    // the long poll to it.
    runTask(client->disconnect());
    ASSERT_TRUE(watch([&] { return service.openStreamCount() == 0; }));
    // 60 s is within the hour before expiry, so connect() has to refresh the token before it opens
    // its long poll. The hanging answer then holds it in that state, with no stream open yet.
    client->authData()->setTachyonExpiry(clock->wallNow().addSecs(60));
    service.setFault(fakes::Fault::Hang, fakes::Endpoint::RegisterRefresh, 1);
    const int refreshesBefore = refreshes();
    const auto secondConnect = startTask(client->connect());
    ASSERT_TRUE(watch([&] { return refreshes() == refreshesBefore + 1; }));
    // The stream count is 0 at this point and would not show a poll that opened and closed
    // quickly. The number of requests does.
    const int pollsBefore = service.log().count(fakes::Endpoint::ReceiveMessages);
    runTask(client->backgroundPoll());
    EXPECT_EQ(service.log().count(fakes::Endpoint::ReceiveMessages), pollsBefore);
    service.releaseHungRequests();
    ASSERT_TRUE(watch([&] { return secondConnect->done; }));
    rejectionsExpected = true; // the released refresh answered 503
    // The failed refresh ends the connect, so no long poll follows and the client stays
    // disconnected. The skipped background poll does not step in for it.
    EXPECT_TRUE(secondConnect->error);
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(mostStreams, 1);
}

// The post-connect step comes a few seconds after the connect. A client disconnected before then
// (a quit, a logout) sends nothing more: it acknowledges nothing and never makes itself the
// phone's active session, days later with a token long expired either. A reconnect runs its own.
TEST_F(LifecycleTest, AConnectionThatEndedBeforeItsPostConnectStepSendsNothingMore)
{
    client = pairedIdle();
    ASSERT_TRUE(client);
    // Adds up two kinds of request, of which a completed post-connect step sends one each. That is
    // why the reconnect at the end must raise the sum by exactly 2.
    const auto activations = [&] {
        return service.phone().receivedRpcs(rpc::GET_UPDATES).size() +
               service.phone().receivedRpcs(rpc::IS_BUGLE_DEFAULT).size();
    };
    const auto before = activations();
    runTask(client->connect());
    runTask(client->disconnect());
    const int acknowledgements = service.log().count(fakes::Endpoint::AckMessages);
    // Passes three days in 72 steps of one hour. A delayed step left over from the closed
    // connection would come due in the first of them and show up in the counts below.
    drive([] { return false; }, 3 * 24h, 1h);
    EXPECT_EQ(activations(), before);
    EXPECT_EQ(service.log().count(fakes::Endpoint::AckMessages), acknowledgements);

    runTask(client->reconnect());
    EXPECT_TRUE(drive([&] { return activations() == before + 2; }));
}

TEST_F(LifecycleTest, TokenIsRefreshedOnlyWithinAnHourOfItsExpiry)
{
    client = pairedIdle();
    ASSERT_TRUE(client);
    auto auth = client->authData();
    const QByteArray oldToken = *auth->tachyonAuthToken();

    // The limit is 3600 s before expiry. One second more sends nothing, and one second less,
    // further down, sends exactly one refresh.
    auth->setTachyonExpiry(clock->wallNow().addSecs(3601));
    runTask(client->refreshTokenIfNeeded());
    EXPECT_EQ(refreshes(), 0);

    auth->setTachyonExpiry(clock->wallNow().addSecs(3599));
    runTask(client->refreshTokenIfNeeded());
    ASSERT_EQ(refreshes(), 1);
    EXPECT_NE(*auth->tachyonAuthToken(), oldToken);
    // The new expiry has to lie outside the refresh window, or the next call would refresh again
    // at once.
    EXPECT_GT(*auth->tachyonExpiry(), clock->wallNow().addSecs(3600));
    EXPECT_EQ(events->count<GMEvent::AuthTokenRefreshed>(), 1);

    // The request, as the service (which checked the signature) decoded it.
    const auto *request = service.log()
                              .to(fakes::Endpoint::RegisterRefresh)[0]
                              .as<authentication::RegisterRefreshRequest>();
    ASSERT_TRUE(request);
    EXPECT_EQ(QByteArray::fromStdString(request->messageauth().tachyonauthtoken()), oldToken);
    EXPECT_EQ(request->currbrowserdevice().userid(), auth->browser()->userid());
    // Whole microseconds, not milliseconds times 1000.
    EXPECT_EQ(request->unixtimestamp(), clock->wallTime().time_since_epoch().count());
    // The test clock carries 457 microseconds below the millisecond. A timestamp taken in
    // milliseconds and scaled up would leave 0 here.
    EXPECT_EQ(request->unixtimestamp() % 1000, 457);
    EXPECT_EQ(request->messagetype(), 2);
    EXPECT_TRUE(request->parameters().has_emptyarr());
    // No push keys were passed, so the request leaves this part out. The push registration test
    // covers the case where it is filled.
    EXPECT_FALSE(request->parameters().has_moreparameters());

    // A token without expiry is refreshed on every call.
    auth->setTachyonExpiry(std::nullopt);
    runTask(client->refreshTokenIfNeeded());
    EXPECT_EQ(refreshes(), 2);
}

TEST_F(LifecycleTest, RefusedRefreshKeepsTheTokenAndStopsTheConnect)
{
    client = pairedIdle();
    ASSERT_TRUE(client);
    rejectionsExpected = true;
    auto auth = client->authData();
    auth->setTachyonExpiry(clock->wallNow().addSecs(10));
    const QByteArray token = *auth->tachyonAuthToken();
    // No count is given, so the fault stays in force and also meets the refresh that connect()
    // makes below.
    service.setFault(fakes::Fault::Http401, fakes::Endpoint::RegisterRefresh);

    auto error = runExpectingError<GMHTTPError>(client->refreshTokenIfNeeded());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode(), 401);
    EXPECT_STREQ(error->what(), "HTTP error: 401");
    EXPECT_EQ(*auth->tachyonAuthToken(), token);
    EXPECT_EQ(events->count<GMEvent::AuthTokenRefreshed>(), 0);

    // The token still expires in 10 s, so connect() tries the refresh again and passes on its 401
    // without opening a long poll.
    error = runExpectingError<GMHTTPError>(client->connect());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode(), 401);
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(service.log().count(fakes::Endpoint::ReceiveMessages), 1); // the pairing's only
}

// The answer counts as a success at HTTP level, so nothing is thrown. Without a token in it, the
// old token and the missing expiry stay and no event is sent, so the next call will try again.
TEST_F(LifecycleTest, RefreshAnswerWithoutTokenChangesNothing)
{
    client = pairedIdle();
    ASSERT_TRUE(client);
    client->authData()->setTachyonExpiry(std::nullopt);
    const QByteArray token = *client->authData()->tachyonAuthToken();
    service.setFault(fakes::Fault::RefreshWithoutToken, fakes::Endpoint::RegisterRefresh, 1);
    runTask(client->refreshTokenIfNeeded());
    EXPECT_EQ(refreshes(), 1);
    EXPECT_EQ(*client->authData()->tachyonAuthToken(), token);
    EXPECT_FALSE(client->authData()->tachyonExpiry());
    EXPECT_EQ(events->count<GMEvent::AuthTokenRefreshed>(), 0);
}

TEST_F(LifecycleTest, NoRefreshWithoutABrowserRecord)
{
    client = newClient();
    // Even with push keys to register, a client that was never paired has no browser to name in
    // the request, so the call returns without sending one.
    PushKeys keys{QStringLiteral("https://push.example/x"), QByteArray(65, 'k'),
                  QByteArray(16, 'a')};
    runTask(client->refreshTokenIfNeeded(keys));
    EXPECT_EQ(refreshes(), 0);
}

TEST_F(LifecycleTest, PushRegistrationRefreshesWheneverTheServiceLacksTheKeys)
{
    client = pairedAndConnected();
    ASSERT_TRUE(client);
    // Bytes whose standard base64 holds "+", "/" and "=".
    const QByteArray p256dh = QByteArray::fromHex("fbff") + QByteArray(63, '\x01');
    const QByteArray authSecret = QByteArray::fromHex("fbefff") + QByteArray(13, '\x02');
    const PushKeys keys{QStringLiteral("https://push.example/webpush/abc?x=1"), p256dh, authSecret};
    // Counted from here because connecting may already have sent settings updates.
    const int settingsBefore = int(service.phone().receivedRpcs(rpc::SETTINGS_UPDATE).size());

    runTask(client->registerPush(keys));
    ASSERT_EQ(refreshes(), 1);
    const auto *request = service.log()
                              .to(fakes::Endpoint::RegisterRefresh)[0]
                              .as<authentication::RegisterRefreshRequest>();
    ASSERT_TRUE(request);
    const auto &more = request->parameters().moreparameters();
    EXPECT_EQ(more.three(), 3);
    EXPECT_EQ(more.pushreg().type(), "messages_web");
    EXPECT_EQ(QString::fromStdString(more.pushreg().url()), keys.url);
    EXPECT_EQ(QByteArray::fromStdString(more.pushreg().p256dh()), base64::encodeURL(p256dh));
    EXPECT_EQ(QByteArray::fromStdString(more.pushreg().auth()), base64::encodeURL(authSecret));
    EXPECT_EQ(more.pushreg().auth().find_first_of("+/="), std::string::npos);
    EXPECT_EQ(service.phone().receivedRpcs(rpc::SETTINGS_UPDATE).size(), settingsBefore + 1);
    EXPECT_TRUE(service.phone().data().pushEnabled());
    EXPECT_EQ(client->authData()->pushKeys(), keys);

    // The same keys again: only the settings update.
    runTask(client->registerPush(keys));
    EXPECT_EQ(refreshes(), 1);
    EXPECT_EQ(service.phone().receivedRpcs(rpc::SETTINGS_UPDATE).size(), settingsBefore + 2);

    // Same address, new key: the service must learn it.
    PushKeys rotated = keys;
    rotated.p256dh = QByteArray(65, '\x05');
    runTask(client->registerPush(rotated));
    EXPECT_EQ(refreshes(), 2);
    EXPECT_EQ(client->authData()->pushKeys(), rotated);

    // A refused registration keeps the keys the service has.
    rejectionsExpected = true;
    service.setFault(fakes::Fault::Http500, fakes::Endpoint::RegisterRefresh, 1);
    PushKeys other{QStringLiteral("https://push.example/other"), p256dh, authSecret};
    EXPECT_TRUE(runExpectingError<GMHTTPError>(client->registerPush(other)));
    EXPECT_EQ(client->authData()->pushKeys(), rotated);
    // Still 3, one for each registration that went through. The refused one stops at its refresh,
    // before the settings update, and so the phone is not told of keys the service rejected.
    EXPECT_EQ(service.phone().receivedRpcs(rpc::SETTINGS_UPDATE).size(), settingsBefore + 3);
}

TEST_F(LifecycleTest, WebConfigurationSetsTheSessionFromAUUIDOnly)
{
    client = newClient();
    const QUuid before = client->authData()->sessionID();

    // An ID that is not a UUID is no error: the configuration is returned as it came and the
    // session ID is left alone.
    config::Config notUUID;
    notUUID.mutable_deviceinfo()->set_deviceid("not-a-uuid");
    service.setWebConfig(notUUID);
    const auto first = runTask(client->fetchConfig());
    EXPECT_EQ(first.deviceinfo().deviceid(), "not-a-uuid");
    EXPECT_EQ(client->authData()->sessionID(), before);

    const QUuid device = QUuid::createUuid();
    config::Config withUUID;
    withUUID.mutable_deviceinfo()->set_deviceid(
        device.toString(QUuid::WithoutBraces).toStdString());
    service.setWebConfig(withUUID);
    runTask(client->fetchConfig());
    EXPECT_EQ(client->authData()->sessionID(), device);
}

TEST_F(LifecycleTest, PagesAreFetchedWithBrowserHeadersOnly)
{
    client = newClient();
    service.addPage("/article", "<html>hello</html>");
    // 204 without a body is a success and gives empty bytes, while the 404 below throws and keeps
    // the body in the error.
    service.addPage("/empty", "", 204);
    service.addPage("/missing", "gone", 404);
    const QString base = service.messagesWebBaseUrl().toString();

    EXPECT_EQ(runTask(client->fetchWithBrowserHeaders(base + "/article")), "<html>hello</html>");
    EXPECT_TRUE(runTask(client->fetchWithBrowserHeaders(base + "/empty")).isEmpty());
    // Entry 0 is the request for /article. A header that is absent and one that is empty both have
    // size 0, so this check accepts either.
    const auto page = service.log().to(fakes::Endpoint::Page)[0];
    EXPECT_FALSE(page.header("x-goog-api-key").size());
    EXPECT_FALSE(page.header("cookie").size());

    rejectionsExpected = true;
    auto error = runExpectingError<GMHTTPError>(client->fetchWithBrowserHeaders(base + "/missing"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode(), 404);
    EXPECT_EQ(error->body(), QByteArray("gone"));

    const int before = service.log().count();
    // None of these is an absolute HTTP address: one is no URL, two have a local scheme and one
    // lacks scheme and host. Each must fail before a request goes out, so the total count stays
    // the same.
    for (const QString &url : {QStringLiteral("not a url"), QStringLiteral("file:///etc/passwd"),
                               QStringLiteral("qrc:/main.qml"), QStringLiteral("/relative")}) {
        error = runExpectingError<GMHTTPError>(client->fetchWithBrowserHeaders(url));
        ASSERT_TRUE(error) << url.toStdString();
        EXPECT_EQ(error->kind(), GMHTTPError::Kind::invalidResponse);
        EXPECT_STREQ(error->what(), "Invalid HTTP response");
    }
    EXPECT_EQ(service.log().count(), before);
}

TEST_F(LifecycleTest, ReconnectOnPairConnectsWithTheNewCredentials)
{
    // Created without credentials, and with the flag set that makes the client reconnect by itself
    // after pairing.
    client = GMClient::create(nullptr, events, true, endpoints, clock);
    const QString link = runTask(client->startQRLogin());
    ASSERT_TRUE(spinUntil([&] { return service.openStreamCount() == 1; }));
    service.phone().scanQrCode(link);
    ASSERT_TRUE(spinUntil([&] { return events->count<GMEvent::PairSuccessful>() == 1; }));
    // Two seconds later the client disconnects and connects as a logged-in session, whose
    // post-connect step activates it.
    ASSERT_TRUE(drive([&] { return !service.phone().receivedRpcs(rpc::GET_UPDATES).isEmpty(); }));
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(
        spinUntil([&] { return service.phone().activeSessionId() == client->sessionID(); }));
    EXPECT_EQ(events->count<GMEvent::ListenFatalError>(), 0);
}

TEST_F(LifecycleTest, WithoutReconnectOnPairThePairingClientStaysAsItIs)
{
    client = newClient();
    const QString link = runTask(client->startQRLogin());
    ASSERT_TRUE(spinUntil([&] { return service.openStreamCount() == 1; }));
    service.phone().scanQrCode(link);
    ASSERT_TRUE(spinUntil([&] { return events->count<GMEvent::PairSuccessful>() == 1; }));
    // 10 s is well beyond the two-second pause after which the other mode reconnects. The single
    // ReceiveMessages request shows that the pairing's long poll was not replaced.
    drive([] { return false; }, 10s);
    EXPECT_TRUE(service.phone().receivedRpcs(rpc::GET_UPDATES).isEmpty());
    EXPECT_EQ(service.log().count(fakes::Endpoint::ReceiveMessages), 1);
}

} // namespace
