// GMClient without a phone: its state, loaders, proxy text, the QR link's bytes, and the
// requests of unpairing seen on a loopback server.

#include "ClientTestSupport.h"
#include "LoopbackHttpServer.h"

#include "async/VirtualClock.h"
#include "client/GMClient.h"
#include "client/GMClientError.h"
#include "client/PairingSession.h"
#include "realtime/SessionHandler.h"
#include "support/MessageCodec.h"
#include "transport/AuthData.h"
#include "transport/AuthDataStore.h"
#include "transport/GMHTTPClient.h"
#include "pblite/PBLite.h"

#include "authentication.pb.h"
#include "rpc.pb.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace palomet;
using namespace palomet::test;

namespace {

// Checks what the client does when no phone answers. Every client comes from `clientAt`, which
// gives it no event handler and a virtual clock that these tests never advance. Tests of state,
// texts and files use a loopback address they send nothing to, while the unpairing fixture points
// the client at a small HTTP server whose recorded requests the tests decode. That server accepts
// each request with an empty reply, so sending succeeds but an operation that needs the phone's
// answer stays waiting until the client is dropped.
std::shared_ptr<GMClient> clientAt(const QUrl &base, std::shared_ptr<AuthData> auth = nullptr)
{
    return GMClient::create(std::move(auth), nullptr, false, Endpoints::allAt(base),
                            std::make_shared<VirtualClock>());
}

// Fills just the two fields the tests look at or need to be present; the others keep their
// protobuf defaults.
authentication::Device device(std::int64_t userID, const char *sourceID)
{
    authentication::Device d;
    d.set_userid(userID);
    d.set_sourceid(sourceID);
    return d;
}

TEST(GMClientState, NewClientIsNeitherLoggedInNorConnected)
{
    auto client = clientAt(QUrl("http://127.0.0.1:9"));
    EXPECT_FALSE(client->isLoggedIn());
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(client->deviceDisplayName(), "Palomet");
    EXPECT_FALSE(client->conversationsFetchedOnce());
    EXPECT_EQ(client->gaiaHackyDeviceSwitcher(), 0);
    // 36 characters is a UUID written without braces: 32 hex digits and 4 hyphens. With braces it
    // would be 38.
    EXPECT_EQ(client->sessionID().size(), 36);
    EXPECT_EQ(client->sessionID(), client->sessionID().toLower());
}

// A browser and a token are needed in each case; once a destination registration ID is set,
// cookies are needed as well.
TEST(GMClientState, LoggedInNeedsBrowserTokenAndForGoogleAccountsCookies)
{
    struct Case
    {
        bool browser, token, gaia, cookies, loggedIn;
    };
    // Each false row lacks one thing: the second the cookies, the fourth the browser, the fifth
    // the token. The first row shows that missing cookies do not matter without a registration ID.
    const Case cases[] = {
        {true, true, false, false, true},   {true, true, true, false, false},
        {true, true, true, true, true},     {false, true, false, false, false},
        {true, false, false, false, false},
    };
    for (const auto &c : cases) {
        // New credentials for each row, because a row only sets what it has and would otherwise
        // inherit values from the row before.
        auto auth = std::make_shared<AuthData>();
        if (c.browser)
            auth->setBrowser(device(1, "b"));
        if (c.token)
            auth->setTachyonAuthToken(QByteArray()); // an empty token counts as present
        // Any UUID will do: its presence is what makes the cookies count.
        if (c.gaia)
            auth->setDestRegID(QUuid::createUuid());
        if (c.cookies)
            auth->setCookie("SAPISID", "v");
        auto client = clientAt(QUrl("http://127.0.0.1:9"), auth);
        // The four flags are printed because a failure in any row reports this same line.
        EXPECT_EQ(client->isLoggedIn(), c.loggedIn) << c.browser << c.token << c.gaia << c.cookies;
    }
}

// A rejected text must leave the earlier proxy in force, so the setting is read back after both
// throws.
TEST(GMClientState, BadProxyTextThrowsAndKeepsTheOldSetting)
{
    auto client = clientAt(QUrl("http://127.0.0.1:9"));
    const QUrl proxy(QStringLiteral("http://proxy.example:3128"));
    client->setProxy(proxy.toString());
    EXPECT_EQ(client->httpClient()->proxyURL(), proxy);
    EXPECT_THROW(client->setProxy(QStringLiteral("http://exa mple:%zz")), std::invalid_argument);
    // Empty text is an error too, not a way to switch the proxy off; that is done with
    // `setProxyURL(std::nullopt)` below.
    EXPECT_THROW(client->setProxy(QString()), std::invalid_argument);
    EXPECT_EQ(client->httpClient()->proxyURL(), proxy);
    client->setProxyURL(std::nullopt);
    EXPECT_FALSE(client->httpClient()->proxyURL());
}

TEST(GMClientErrorText, DescriptionsAreTheSystemsOwn)
{
    EXPECT_STREQ(GMClientError::notLoggedIn().what(), "Not logged in");
    EXPECT_STREQ(GMClientError::backgroundPollingExitedUncleanly().what(),
                 "Background polling exited before receiving data");
    EXPECT_EQ(GMClientError::notLoggedIn(), GMClientError(GMClientError::Kind::notLoggedIn));
}

// The two loaders differ only when nothing is stored: `load` gives null and `loadOrCreate` a
// client that is not logged in. On a file that does not parse both throw.
TEST(GMClientLoaders, MissingMalformedAndStoredFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Endpoints endpoints = Endpoints::allAt(QUrl("http://127.0.0.1:9"));
    auto clock = std::make_shared<VirtualClock>();

    // Must come first, while the directory is still empty.
    EXPECT_FALSE(runTask(GMClient::load(dir.path(), nullptr, false, endpoints, clock)));
    auto created = runTask(GMClient::loadOrCreate(dir.path(), nullptr, false, endpoints, clock));
    ASSERT_TRUE(created);
    EXPECT_FALSE(created->isLoggedIn());

    // What a client saves, another loads.
    created->authData()->setBrowser(device(5, "browser"));
    // Together with the browser this is what a login without a registration ID needs, so
    // `isLoggedIn` below shows that both survived the file.
    created->authData()->updateToken("tok", 0, clock->wallNow());
    runTask(created->saveAuthData(AuthDataStore(dir.path())));
    auto loaded = runTask(GMClient::load(dir.path(), nullptr, false, endpoints, clock));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isLoggedIn());
    // The session ID and the key must come from the file; a loader that made up its own would
    // still pass the login check above.
    EXPECT_EQ(loaded->authData()->sessionID(), created->authData()->sessionID());
    EXPECT_EQ(loaded->authData()->requestCrypto().aesKey(),
              created->authData()->requestCrypto().aesKey());

    // The test relies on this being the name the store writes. Under another name the good file
    // would remain and the loads below would succeed.
    QFile file(dir.filePath(QStringLiteral("auth_data.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{ not json");
    // Closing flushes the buffered write, so the loaders read the broken text and not an empty
    // file.
    file.close();
    EXPECT_ANY_THROW(runTask(GMClient::load(dir.path(), nullptr, false, endpoints, clock)));
    // Creating is only for missing credentials; broken ones must be reported, not silently
    // replaced.
    EXPECT_ANY_THROW(runTask(GMClient::loadOrCreate(dir.path(), nullptr, false, endpoints, clock)));
}

TEST(GMClientQRLink, PayloadIsTheFieldsInOrderAsStandardBase64)
{
    const Endpoints endpoints = Endpoints::allAt(QUrl("https://pairing.example"));
    const QByteArray pairingKey("PKEY-0123456789", 15);
    const QByteArray aes(32, 'A'), hmac(32, 'H');
    const QString link = GMClient::qrCodeURL(endpoints, pairingKey, aes, hmac);
    ASSERT_TRUE(
        link.startsWith(QStringLiteral("https://pairing.example/messages/?p=web_computer#?c=")));
    const QByteArray payload =
        QByteArray::fromBase64(link.mid(endpoints.qrCodeURLBase().size()).toLatin1());
    // Protobuf wire bytes written by hand. A tag is field number times 8 plus 2 for
    // length-delimited data: 0x0a, 0x12 and 0x1a are fields 1, 2 and 3. The next byte is the
    // length, 0x0f for the 15-byte pairing key and 0x20 for each 32-byte key.
    const QByteArray expected = QByteArray("\x0a\x0f", 2) + pairingKey + QByteArray("\x12\x20", 2) +
                                aes + QByteArray("\x1a\x20", 2) + hmac;
    EXPECT_EQ(payload, expected);

    // Without a pairing key the payload starts with the AES key's field; padding stays as is.
    const QString noKey = GMClient::qrCodeURL(endpoints, {}, aes, hmac);
    const QString fragment = noKey.mid(endpoints.qrCodeURLBase().size());
    EXPECT_EQ(QByteArray::fromBase64(fragment.toLatin1()).left(2), QByteArray("\x12\x20", 2));
    // Here the payload is 2 + 32 + 2 + 32 = 68 bytes, which base64 turns into 92 characters ending
    // in a single "=". Escaped padding would show up as "%3D", which the next check excludes.
    EXPECT_TRUE(fragment.endsWith(QLatin1String("==")) || fragment.endsWith(QLatin1Char('=')) ||
                fragment.size() % 4 == 0);
    EXPECT_FALSE(fragment.contains(QLatin1Char('%')));

    // The same keys always give the same link.
    EXPECT_EQ(GMClient::qrCodeURL(endpoints, pairingKey, aes, hmac), link);
}

// A client with stored credentials, talking to a server that answers 200 with an empty body. The
// test and the client share `auth`, so a test can change the credentials after the client was
// built.
class GMClientUnpairTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.setHandler([](HttpExchange *e) {
            e->respond(200, {}, {{"Content-Type", "application/x-protobuf"}});
        });
        auth = std::make_shared<AuthData>();
        auth->setTachyonAuthToken(QByteArray("token"));
        // An arbitrary value that the Google-account test finds again as the envelope's ttl.
        auth->setTachyonTTL(1000);
        auth->setMobile(device(7, "phone"));
        client = clientAt(server.baseUrl(), auth);
    }

    LoopbackHttpServer server;
    std::shared_ptr<AuthData> auth;
    // Declared last so that the fixture lets go of it first, while the server still exists.
    std::shared_ptr<GMClient> client;
};

// Without a registration ID, unpairing is a direct call to the pairing service.
TEST_F(GMClientUnpairTest, QRSessionRevokesWithoutBrowserWhenNoneIsStored)
{
    runTask(client->unpair());
    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest request = server.lastRequest();
    // Decoding the target first makes the check independent of which path characters were escaped.
    EXPECT_TRUE(
        QByteArray::fromPercentEncoding(request.target).endsWith(".Pairing/RevokeRelayPairing"))
        << request.target.toStdString();
    EXPECT_EQ(request.header("content-type"), "application/x-protobuf");
    const auto revoke = schema::decode<authentication::RevokeRelayPairingRequest>(request.body);
    // The field must be absent, not present as an empty device.
    EXPECT_FALSE(revoke.has_browser());
    EXPECT_EQ(revoke.authmessage().tachyonauthtoken(), "token");
    EXPECT_TRUE(revoke.authmessage().network().empty());
    EXPECT_EQ(revoke.authmessage().configversion().v2(), 6);
}

// With a registration ID set, unpairing travels as a message to the phone, with or without a
// stored pairing ID.
TEST_F(GMClientUnpairTest, GoogleAccountSessionTellsThePhone)
{
    auth->setDestRegID(QUuid::createUuid());
    for (const bool withPairingID : {true, false}) {
        SCOPED_TRACE(withPairingID);
        // Lets the count below refer to this round alone.
        server.clearRequests();
        const QUuid pairingID = QUuid::createUuid();
        auth->setPairingID(withPairingID ? std::optional<QUuid>(pairingID) : std::nullopt);
        runTask(client->unpair());
        ASSERT_EQ(server.requestCount(), 1);
        const RecordedRequest request = server.lastRequest();
        EXPECT_TRUE(
            QByteArray::fromPercentEncoding(request.target).endsWith(".Messaging/SendMessage"));
        // Three layers are opened in turn: the PBLite envelope, the binary protobuf in its message
        // data, and inside that the payload encrypted with the request keys.
        const auto envelope = PBLite::decode<rpc::OutgoingRPCMessage>(request.body);
        EXPECT_EQ(envelope.data().messagetypedata().messagetype(), rpc::BUGLE_MESSAGE);
        EXPECT_EQ(envelope.ttl(), 1000);
        const auto data = schema::decode<rpc::OutgoingRPCData>(
            QByteArray::fromStdString(envelope.data().messagedata()));
        EXPECT_EQ(data.action(), rpc::UNPAIR_GAIA_PAIRING);
        const QByteArray plain =
            auth->requestCrypto().decrypt(QByteArray::fromStdString(data.encryptedprotodata()));
        const auto revoke = schema::decode<authentication::RevokeGaiaPairingRequest>(plain);
        // Without a stored pairing ID the field stays at its default, the empty string.
        EXPECT_EQ(QString::fromStdString(revoke.pairingattemptid()),
                  withPairingID ? pairingID.toString(QUuid::WithoutBraces) : QString());
        // Nobody waits for the phone.
        EXPECT_EQ(client->sessionHandler()->waiterCount(), 0u);
    }
}

TEST_F(GMClientUnpairTest, EachActivationStartsANewSession)
{
    runTask(client->setActiveSession());
    const QString first = client->sessionID();
    runTask(client->setActiveSession());
    const QString second = client->sessionID();
    EXPECT_NE(first, second);
    ASSERT_EQ(server.requestCount(), 2);
    const auto envelope = PBLite::decode<rpc::OutgoingRPCMessage>(server.lastRequest().body);
    // The new session's ID serves both as the request ID and, below, as the session ID in the
    // data.
    EXPECT_EQ(QString::fromStdString(envelope.data().requestid()), second);
    EXPECT_EQ(envelope.ttl(), 0); // the activation carries no time-to-live
    const auto data = schema::decode<rpc::OutgoingRPCData>(
        QByteArray::fromStdString(envelope.data().messagedata()));
    EXPECT_EQ(data.action(), rpc::GET_UPDATES);
    EXPECT_EQ(QString::fromStdString(data.sessionid()), second);
}

TEST_F(GMClientUnpairTest, DroppedClientEndsItsWaitingOperations)
{
    // The phone never answers here: only the client's going away ends the wait.
    const auto pending = startTask(client->getConversation(QStringLiteral("1")));
    // Once the request has arrived, the operation is waiting for the phone and no longer for the
    // send.
    ASSERT_TRUE(spinUntil([&] { return server.requestCount() == 1; }));
    EXPECT_FALSE(pending->done);
    // Drops the fixture's reference. If the pending operation kept the client alive, nothing would
    // end the wait.
    client.reset();
    ASSERT_TRUE(spinUntil([&] { return pending->done; }));
    EXPECT_TRUE(errorAs<CancelledError>(pending->error));
}

TEST_F(GMClientUnpairTest, DroppedClientEndsAWaitingPairingMessage)
{
    // A pairing answer waits for the user on the phone; the client's going away must end it.
    PairingSession session(QStringLiteral("reg"), 1);
    // Taken before the session is moved into the call, since argument order is unspecified and a
    // moved-from session must not be used.
    const QByteArray init = session.makeClientInit().initPayload;
    const auto pending = startTask(client->sendGaiaPairingMessage(
        std::move(session), rpc::CREATE_GAIA_PAIRING_CLIENT_INIT, init));
    ASSERT_TRUE(spinUntil([&] { return server.requestCount() == 1; }));
    EXPECT_FALSE(pending->done);
    client.reset();
    ASSERT_TRUE(spinUntil([&] { return pending->done; }));
    EXPECT_TRUE(errorAs<CancelledError>(pending->error));
}

} // namespace
