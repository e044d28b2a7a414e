// QR pairing end to end: the link, the phone's scan, the saved credentials, the reconnect with
// its post-connect order, a refreshed link, and unpairing from either side.

#include "E2ETestSupport.h"

#include "realtime/SessionHandler.h"
#include "support/MessageCodec.h"
#include "transport/GMHTTPError.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>

using namespace palomet;
using namespace palomet::test;

namespace {

TEST_F(ClientE2ETest, QRPairingSavesCredentialsAndReconnectActivatesANewSession)
{
    auto pairing = newClient();
    EXPECT_FALSE(pairing->isLoggedIn());
    EXPECT_EQ(pairing->deviceDisplayName(), "Palomet");

    const QString link = runTask(pairing->startQRLogin());
    // Reported before it is returned, and carrying this client's own request keys.
    ASSERT_EQ(events->count<GMEvent::QrCode>(), 1);
    EXPECT_EQ(events->all<GMEvent::QrCode>()[0].url, link);
    EXPECT_TRUE(link.startsWith(endpoints.qrCodeURLBase()));
    const auto registration = service.log().to(fakes::Endpoint::RegisterPhoneRelay);
    ASSERT_EQ(registration.size(), 1);
    const auto *container = registration[0].as<authentication::AuthenticationContainer>();
    ASSERT_TRUE(container);
    EXPECT_EQ(container->authmessage().network(), "Bugle");
    EXPECT_EQ(container->browserdetails().os(), "Palomet");
    EXPECT_EQ(container->browserdetails().browsertype(), authentication::OTHER);
    EXPECT_EQ(container->browserdetails().devicetype(), authentication::TABLET);
    EXPECT_EQ(container->keydata().ecdsakeys().field1(), 2);
    EXPECT_EQ(container->keydata().ecdsakeys().encryptedkeys().size(), 91u);

    ASSERT_TRUE(spinUntil([&] { return service.openStreamCount() == 1; }));
    service.phone().scanQrCode(link);
    ASSERT_TRUE(spinUntil([&] { return events->count<GMEvent::PairSuccessful>() == 1; }));
    EXPECT_EQ(events->all<GMEvent::PairSuccessful>()[0].phoneID,
              QString::fromStdString(service.phone().device().sourceid()));
    EXPECT_TRUE(pairing->isLoggedIn());
    EXPECT_EQ(pairing->authData()->requestCrypto().aesKey(), service.phone().aesKey());

    // The credentials go through the store: a 0600 file.
    runTask(pairing->saveAuthData(AuthDataStore(dir.path())));
    const QString file = dir.filePath(QStringLiteral("auth_data.json"));
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_EQ(std::filesystem::status(file.toStdString()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    runTask(pairing->disconnect());
    ASSERT_TRUE(spinUntil([&] { return service.openStreamCount() == 0; }));

    // As the application does after a restart: a client from the file, then connect.
    auto client = runTask(GMClient::load(dir.path(), events, false, endpoints, clock));
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->isLoggedIn());
    const QString oldSession = client->sessionID();
    runTask(client->connect());
    EXPECT_TRUE(client->isConnected());
    ASSERT_TRUE(
        drive([&] { return !service.phone().receivedRpcs(rpc::IS_BUGLE_DEFAULT).isEmpty(); }));

    // Activation first, under a new session identifier that is its own request identifier,
    // without a time-to-live; then the default-app question.
    QList<fakes::ReceivedRpc> order;
    for (const auto &rpc : service.phone().receivedRpcs()) {
        if (rpc.action == rpc::GET_UPDATES || rpc.action == rpc::IS_BUGLE_DEFAULT)
            order.append(rpc);
    }
    ASSERT_GE(order.size(), 2);
    EXPECT_EQ(order[0].action, rpc::GET_UPDATES);
    EXPECT_EQ(order[1].action, rpc::IS_BUGLE_DEFAULT);
    EXPECT_NE(client->sessionID(), oldSession);
    EXPECT_EQ(order[0].requestId, client->sessionID());
    EXPECT_EQ(order[0].sessionId, client->sessionID());
    EXPECT_EQ(order[0].ttl, 0);
    EXPECT_EQ(service.phone().activeSessionId(), client->sessionID());
    // The phone answered the question, and the answer reached its waiter.
    EXPECT_TRUE(drive([&] { return client->sessionHandler()->waiterCount() == 0; }));

    // The phone's messages now reach this client.
    service.phone().receiveText(QStringLiteral("100"), QStringLiteral("welcome back"));
    ASSERT_TRUE(spinUntil([&] { return events->count<GMEvent::Message>() >= 1; }));
}

TEST_F(ClientE2ETest, RefreshedLinkIsNewAndReportsNothing)
{
    auto client = newClient();
    const QString first = runTask(client->startQRLogin());
    const QString second = runTask(client->refreshPhoneRelay());
    EXPECT_NE(first, second);
    EXPECT_TRUE(second.startsWith(endpoints.qrCodeURLBase()));
    EXPECT_EQ(events->count<GMEvent::QrCode>(), 1);
    // The refresh carries the registration's token.
    const auto refresh = service.log().to(fakes::Endpoint::RefreshPhoneRelay);
    ASSERT_EQ(refresh.size(), 1);
    const auto *container = refresh[0].as<authentication::AuthenticationContainer>();
    ASSERT_TRUE(container);
    EXPECT_EQ(QByteArray::fromStdString(container->authmessage().tachyonauthtoken()),
              *client->authData()->tachyonAuthToken());
    EXPECT_FALSE(container->has_browserdetails());

    // The new link pairs.
    ASSERT_TRUE(spinUntil([&] { return service.openStreamCount() == 1; }));
    service.phone().scanQrCode(second);
    EXPECT_TRUE(spinUntil([&] { return events->count<GMEvent::PairSuccessful>() == 1; }));
}

TEST_F(ClientE2ETest, UnpairFromTheClientRevokesTheRelayPairing)
{
    auto client = pairedAndConnected();
    ASSERT_TRUE(client);
    runTask(client->unpair());
    const auto revoke = service.log().to(fakes::Endpoint::RevokeRelayPairing);
    ASSERT_EQ(revoke.size(), 1);
    const auto *request = revoke[0].as<authentication::RevokeRelayPairingRequest>();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->browser().userid(), client->authData()->browser()->userid());
    EXPECT_TRUE(request->authmessage().network().empty());
    // The service forgot this browser: its token no longer opens anything.
    EXPECT_FALSE(service.phone().isPaired());
    // Local credentials stay as they were.
    EXPECT_TRUE(client->isLoggedIn());
}

TEST_F(ClientE2ETest, UnpairFromThePhoneReachesTheClientAsLoggedOut)
{
    auto client = pairedAndConnected();
    ASSERT_TRUE(client);
    rejectionsExpected = true;
    service.phone().unpair();
    EXPECT_TRUE(spinUntil([&] { return events->count<GMEvent::GaiaLoggedOut>() == 1; }));
    // A token refresh is refused now, and the caller sees the service's status.
    client->authData()->setTachyonExpiry(clock->wallNow());
    const auto error = runExpectingError<GMHTTPError>(client->refreshTokenIfNeeded());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), GMHTTPError::Kind::httpError);
}

TEST_F(ClientE2ETest, WebEncryptionKeyIsKeptWhenGiven)
{
    auto client = newClient();
    runTask(client->startQRLogin());
    const auto response = runTask(client->getWebEncryptionKey());
    if (response.key().empty()) {
        EXPECT_FALSE(client->authData()->webEncryptionKey().has_value());
    } else {
        EXPECT_EQ(client->authData()->webEncryptionKey(),
                  QByteArray::fromStdString(response.key()));
    }
    const auto logged = service.log().to(fakes::Endpoint::GetWebEncryptionKey);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(
        logged[0].as<authentication::AuthenticationContainer>()->authmessage().network().empty());
}

} // namespace
