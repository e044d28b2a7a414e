// Google-account pairing of the real client against the fake service and its simulated phone:
// sign-in, the UKEY2 handshake with the emoji, the phone's verdicts, and messaging afterwards.

#include "ClientTestSupport.h"
#include "PairingTestServer.h"

#include "FakeService.h"
#include "GaiaPairingServer.h"

#include "HKDFHelper.h"
#include "PlatformCryptoError.h"
#include "async/Cancellation.h"
#include "client/GMClient.h"
#include "client/GaiaPairingMessages.h"
#include "client/PairingEmojis.h"
#include "client/PairingError.h"
#include "realtime/SessionHandler.h"
#include "support/DecodeError.h"
#include "transport/AuthData.h"
#include "transport/GMHTTPError.h"

#include <gtest/gtest.h>

using namespace palomet;
using fakes::GaiaChoice;
using fakes::ReceivedRpc;
using test::PairingTestServer;
using test::ServerInitOptions;

namespace {

// Drives a real client through pairing with a simulated phone, in two halves: the start yields a
// session and an emoji, and the finish takes that session, waits for the phone's verdict and
// stores the keys and pairing ID. `freshClient` sets up new credentials, an event recorder and a
// client for each attempt, with these cookies, which the fake service accepts. The phone answers
// by itself, or through hooks when a test needs an answer it would not give. `TearDown` reports
// requests the service refused, so a test that provokes a refusal has to clear the log.
const AuthData::Cookies kAccountCookies = {
    {QStringLiteral("SAPISID"), QStringLiteral("fake-sapisid-value")},
    {QStringLiteral("SID"), QStringLiteral("fake-sid-value")}};

// The client is given no virtual clock here, so waits take real time. This bounds each one at 20
// seconds instead of the helpers' default of 5.
constexpr int kLimitMs = 20000;

// A message with no fields set gives an empty array. Returned from a hook it is still a present
// value, so the phone sends it as its answer.
QByteArray serialized(const google::protobuf::Message &message)
{
    return test::qBytes(message.SerializeAsString());
}

class GaiaPairingE2ETest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.isListening());
        // The emoji is taken from the phone's own signal, so tests can compare what both sides
        // show without asking the client.
        QObject::connect(&service.phone(), &fakes::SimulatedPhone::gaiaVerificationShown,
                         [this](const QString &emoji) { phoneEmoji = emoji; });
        freshClient();
    }

    void TearDown() override
    {
        // `client` is null when `SetUp` stopped at a failed assertion, because GoogleTest runs
        // `TearDown` even then. Disconnecting comes before the log is read so that late requests
        // are covered too.
        if (client)
            test::runTask(client->disconnect(), kLimitMs);
        for (const auto &entry : service.log().rejected()) {
            // Until the phone is paired the long poll's pings and update requests reach a phone
            // that does not know this browser; the fake refuses what the real phone ignores.
            if (entry.rejection.contains(QStringLiteral("the phone is not paired with")))
                continue;
            // Records a failure for each refused request and goes on, so one run lists them all.
            ADD_FAILURE() << "rejected: " << entry.summary().toStdString();
        }
    }

    // Each attempt runs on a new client with new credentials, as the application does: a
    // failed attempt leaves the old one signed in under a session the phone no longer serves.
    void freshClient()
    {
        // Null on the first call, from `SetUp`. Later the old client is stopped first, so that its
        // long poll does not run alongside the new one.
        if (client)
            test::runTask(client->disconnect(), kLimitMs);
        auth = std::make_shared<AuthData>();
        auth->setCookies(kAccountCookies);
        // A new recorder starts from zero, which is why tests that loop over cases can expect
        // exact event counts in each round.
        events = std::make_shared<test::RecordingHandler>();
        Endpoints endpoints;
        endpoints.instantMessagingBaseURL = service.serviceBaseUrl().toString();
        endpoints.instantMessagingBaseURLGoogle = service.googleBaseUrl().toString();
        endpoints.messagesBaseURL = service.messagesWebBaseUrl().toString();
        endpoints.pairingHelpBaseURL =
            QStringLiteral("https://") + fakes::FakeService::pairingHelpHost();
        client = GMClient::create(auth, events, false, endpoints);
        // The handshake sends this name to the phone; the versions test finds it in the browser
        // details.
        client->setDeviceDisplayName(QStringLiteral("Test Desktop"));
        // As the application does once the sign-in web view has the cookies.
        test::runTask(client->fetchConfig(), kLimitMs);
    }

    // Runs the first half and returns the session, which the finish needs, with the emoji for the
    // user. An error of the client is rethrown and fails the test.
    std::pair<PairingSession, QString> start()
    {
        return test::runTask(client->startGaiaPairing(0, true), kLimitMs);
    }

    // Runs a task that has to fail with an `E` and returns that error. Success, another error type
    // or a timeout makes this throw, with the text of what came instead.
    template <typename E, typename T> E failure(QCoro::Task<T> task)
    {
        test::Outcome<T> outcome;
        test::startTask(std::move(task), outcome);
        EXPECT_TRUE(test::spinUntil([&] { return outcome.done; }, kLimitMs));
        const auto error = test::errorAs<E>(outcome.error);
        if (!error) {
            std::string what = "no error";
            try {
                // Rethrowing a null exception pointer is undefined, so a task that succeeded skips
                // this and keeps the text "no error".
                if (outcome.error)
                    std::rethrow_exception(outcome.error);
            } catch (const std::exception &e) {
                what = e.what();
            }
            // Thrown because GoogleTest's fatal assertions work only in functions returning void,
            // and there is no `E` to return.
            throw std::runtime_error("expected another error, got: " + what);
        }
        return *error;
    }

    // The phone's answer to the init step comes from `server` instead of the phone's own key;
    // the finish step is then answered with success and the phone's derivation is done by hand.
    void answerWithTestServer(const PairingTestServer &server, const ServerInitOptions &options)
    {
        // Both hooks run after this function has returned. The first writes the answer here and
        // the second reads it, since the secrets depend on the exact answer that was sent.
        auto sent = std::make_shared<authentication::GaiaPairingResponseContainer>();
        // The hooks keep a reference to `server`, which must therefore outlive every request that
        // can reach them; `options` is copied.
        service.phone().setAnswerHook(
            rpc::CREATE_GAIA_PAIRING_CLIENT_INIT,
            [this, &server, options, sent](const ReceivedRpc &rpc) -> std::optional<QByteArray> {
                // The client's first handshake message is kept as received, because the finish
                // hook needs its bytes to derive the secrets.
                initPayload = test::qBytes(
                    rpc.payloadAs<authentication::GaiaPairingRequestContainer>().data());
                *sent = server.serverInit(options);
                return serialized(*sent);
            });
        service.phone().setAnswerHook(
            rpc::CREATE_GAIA_PAIRING_CLIENT_FINISHED,
            [this, &server, options, sent](const ReceivedRpc &rpc) -> std::optional<QByteArray> {
                const QByteArray finish = test::qBytes(
                    rpc.payloadAs<authentication::GaiaPairingRequestContainer>().data());
                // The phone's side of the derivation uses both of the client's messages and the
                // answer between them. Comparing its result with the client's keys shows that both
                // saw the same handshake.
                const auto secrets = server.secrets(initPayload, finish, *sent);
                phoneAuthKey = secrets.authKey;
                // For other versions no phone keys are derived and `phoneKeys` keeps its old
                // value. The handshake still goes on, so that the client itself has to refuse the
                // version.
                if (options.keyDerivationVersion == 0 || options.keyDerivationVersion == 1)
                    phoneKeys = fakes::GaiaPairingServer::deriveRequestKeys(
                        secrets.nextKey, encryptionKeyInfo(), options.keyDerivationVersion);
                // An empty container has error type zero, which the client takes as success.
                return serialized(authentication::GaiaPairingResponseContainer());
            });
    }

    fakes::FakeService service;
    std::shared_ptr<test::RecordingHandler> events = std::make_shared<test::RecordingHandler>();
    std::shared_ptr<AuthData> auth = std::make_shared<AuthData>();
    std::shared_ptr<GMClient> client;
    QString phoneEmoji;

    QByteArray initPayload;
    QByteArray phoneAuthKey;
    // First the AES key, then the HMAC key; filled only when `answerWithTestServer` is in use.
    std::pair<QByteArray, QByteArray> phoneKeys;
};

// The versions the phone confirms. The client proposes 1 for both, and the phone may settle on 0
// for either.
struct Versions
{
    int verificationCode;
    int keyDerivation;
};

// Adds a pair of versions as test parameter to the fixture; the body runs once for each value
// listed at the instantiation below.
class GaiaPairingVersionsE2ETest : public GaiaPairingE2ETest,
                                   public ::testing::WithParamInterface<Versions>
{
};

} // namespace

TEST_P(GaiaPairingVersionsE2ETest, RightEmojiPairsThenMessagesFlow)
{
    const Versions versions = GetParam();
    // Set before pairing starts, because the phone confirms the versions in its answer to the
    // first step.
    service.phone().setGaiaVersions(versions.verificationCode, versions.keyDerivation);
    service.phone().data().addConversation(QStringLiteral("c1"), QStringLiteral("Alice"),
                                           {QStringLiteral("+15550001")});

    QString shown;
    std::vector<GMEvent> eventsWhenShown;
    // The callback runs in the middle of pairing. Copying the event list there fixes what had been
    // reported by that moment, so the order of event and callback can be checked afterwards.
    test::runTask(client->pairWithGaia([&](QString emoji) -> QCoro::Task<void> {
        shown = emoji;
        eventsWhenShown = events->events;
        co_return;
    }),
                  kLimitMs);

    // The user saw what the phone shows, from the list of the confirmed version.
    EXPECT_EQ(shown, phoneEmoji);
    EXPECT_TRUE(
        PairingEmojis::forVerificationCodeVersion(versions.verificationCode)->contains(shown));
    // The emoji event was delivered before the callback ran; success after it.
    test::RecordingHandler before;
    // A recorder is used merely as a container here, for its counting and filtering.
    before.events = eventsWhenShown;
    ASSERT_EQ(before.count<GMEvent::GaiaPairingEmoji>(), 1);
    EXPECT_EQ(before.all<GMEvent::GaiaPairingEmoji>()[0].emoji, shown);
    EXPECT_EQ(before.count<GMEvent::PairSuccessful>(), 0);
    const auto emojiEvents = events->all<GMEvent::GaiaPairingEmoji>();
    ASSERT_EQ(emojiEvents.size(), 1u);
    EXPECT_EQ(emojiEvents[0].emoji, shown);
    const auto paired = events->all<GMEvent::PairSuccessful>();
    ASSERT_EQ(paired.size(), 1u);
    // Pairing through a Google account reports success without pairing data.
    EXPECT_FALSE(paired[0].data);

    // Both sides hold the same request keys and the session is addressed to the phone.
    ASSERT_TRUE(service.phone().isPaired());
    // Each side derived its keys on its own, so equal AES and HMAC keys mean that the whole
    // handshake agreed.
    EXPECT_EQ(auth->requestCrypto().aesKey(), service.phone().aesKey());
    EXPECT_EQ(auth->requestCrypto().hmacKey(), service.phone().hmacKey());
    ASSERT_TRUE(auth->destRegID());
    // Compared as UUIDs and not as text, so letter case and braces do not matter.
    EXPECT_EQ(*auth->destRegID(), QUuid::fromString(service.phone().registrationId()));
    ASSERT_TRUE(auth->pairingID());
    EXPECT_EQ(auth->pairingID()->toString(QUuid::WithoutBraces),
              service.phone().gaiaPairingAttemptId());
    ASSERT_TRUE(auth->mobile() && auth->browser());
    // The mobile device is stored under the browser's source ID in lower case.
    EXPECT_EQ(QString::fromStdString(auth->mobile()->sourceid()),
              QString::fromStdString(auth->browser()->sourceid()).toLower());
    // The phone ID joins the source ID and the registration number with a slash: source "abc" and
    // number 5 would give "abc/5".
    EXPECT_EQ(paired[0].phoneID, QString::fromStdString(auth->mobile()->sourceid()) + "/" +
                                     QString::number(service.phone().registrationNumber()));
    EXPECT_TRUE(client->isLoggedIn());

    // The two handshake steps as the phone received them.
    const auto inits = service.phone().receivedRpcs(rpc::CREATE_GAIA_PAIRING_CLIENT_INIT);
    const auto finishes = service.phone().receivedRpcs(rpc::CREATE_GAIA_PAIRING_CLIENT_FINISHED);
    ASSERT_EQ(inits.size(), 1);
    ASSERT_EQ(finishes.size(), 1);
    // The two steps travel under different message types, though they belong to one exchange.
    EXPECT_EQ(inits[0].messageType, rpc::GAIA_2);
    EXPECT_EQ(finishes[0].messageType, rpc::BUGLE_MESSAGE);
    for (const auto &rpc : {inits[0], finishes[0]}) {
        // Both steps go out unencrypted, as the request keys the two sides share are the result of
        // the handshake.
        EXPECT_FALSE(rpc.encrypted);
        EXPECT_EQ(rpc.ttl, 300000000);
    }
    const auto init = inits[0].payloadAs<authentication::GaiaPairingRequestContainer>();
    const auto finish = finishes[0].payloadAs<authentication::GaiaPairingRequestContainer>();
    // Only the first step proposes versions. The finish leaves both fields at 0, which here means
    // unset and not a choice of version 0.
    EXPECT_EQ(init.proposedverificationcodeversion(), 1);
    EXPECT_EQ(init.proposedkeyderivationversion(), 1);
    EXPECT_EQ(finish.proposedverificationcodeversion(), 0);
    EXPECT_EQ(finish.proposedkeyderivationversion(), 0);
    EXPECT_EQ(init.pairingattemptid(), finish.pairingattemptid());
    EXPECT_EQ(init.browserdetails().os(), "Test Desktop");

    // Reconnected and paired: the encrypted channel works both ways.
    EXPECT_TRUE(client->isConnected());
    const auto conversations = test::runTask(
        client->fetchConversations(25, client::ListConversationsRequest::INBOX), kLimitMs);
    ASSERT_FALSE(conversations.isEmpty());
    // Searched by ID, so that other conversations on the phone and their order make no difference.
    bool found = false;
    for (const auto &conversation : conversations)
        found = found || conversation.conversationid() == "c1";
    EXPECT_TRUE(found);

    const auto sent =
        test::runTask(client->sendText(QStringLiteral("c1"), QStringLiteral("hello")), kLimitMs);
    EXPECT_EQ(sent.status(), client::SendMessageResponse::SUCCESS);
    const auto sends = service.phone().receivedRpcs(rpc::SEND_MESSAGE);
    ASSERT_EQ(sends.size(), 1);
    // Unlike the handshake, ordinary messages are encrypted with the new keys; the phone could not
    // have answered SUCCESS with other ones.
    EXPECT_TRUE(sends[0].encrypted);
}

// All four combinations of versions 0 and 1, because emoji list and key derivation are chosen
// independently. The generator names the cases, for example "emoji1keys0"; GoogleTest needs these
// names to be unique.
INSTANTIATE_TEST_SUITE_P(EmojiAndKeyVersions, GaiaPairingVersionsE2ETest,
                         ::testing::Values(Versions{1, 1}, Versions{0, 0}, Versions{0, 1},
                                           Versions{1, 0}),
                         [](const auto &info) {
                             return "emoji" + std::to_string(info.param.verificationCode) + "keys" +
                                    std::to_string(info.param.keyDerivation);
                         });

// A refusal by the user must leave the credentials as they were: same request key, no pairing ID
// and no success event.
TEST_F(GaiaPairingE2ETest, PhoneRefusalsBecomeTheirErrors)
{
    struct Case
    {
        GaiaChoice choice;
        PairingError::Kind kind;
    };
    const Case cases[] = {{GaiaChoice::Wrong, PairingError::Kind::incorrectEmoji},
                          {GaiaChoice::Timeout, PairingError::Kind::pairingTimeout},
                          {GaiaChoice::Cancel, PairingError::Kind::pairingCancelled}};
    for (const Case &c : cases) {
        freshClient();
        service.phone().setGaiaChoice(c.choice);
        // Read after `freshClient`, which replaces the credentials; a value from the round before
        // would never match.
        const QByteArray keysBefore = auth->requestCrypto().aesKey();
        auto [session, emoji] = start();
        EXPECT_EQ(failure<PairingError>(client->finishGaiaPairing(session)).kind(), c.kind);
        EXPECT_EQ(auth->requestCrypto().aesKey(), keysBefore);
        EXPECT_FALSE(auth->pairingID());
        EXPECT_FALSE(service.phone().isPaired());
        EXPECT_EQ(events->count<GMEvent::PairSuccessful>(), 0);
        // The emoji was already reported by the start, so a refused attempt still has this one
        // event.
        EXPECT_EQ(events->count<GMEvent::GaiaPairingEmoji>(), 1);
    }
}

// The client looks at the type first, where zero means success, and then at the code. Three codes
// become a timeout and one a wrong emoji; the others tried here, numbers without a name included,
// count as cancelled.
TEST_F(GaiaPairingE2ETest, EveryFinishErrorCodeMapsToItsError)
{
    using K = PairingError::Kind;
    struct Case
    {
        // Plain integers, so that the table can hold values the enumeration does not name, such as
        // 33 and -1.
        int type;
        int code;
        std::optional<K> kind; // none: success
    };
    const Case cases[] = {
        {1, authentication::REQUEST_OUT_OF_DATE, K::pairingTimeout},
        {1, authentication::REQUEST_NOT_RECEIVED_QUICKLY, K::pairingTimeout},
        {1, authentication::VERIFICATION_TIMED_OUT, K::pairingTimeout},
        {2, authentication::WRONG_VERIFICATION_CODE_SELECTED, K::incorrectEmoji},
        {1, authentication::NONE, K::pairingCancelled},
        {1, authentication::USER_DENIED_VERIFICATION_NOT_ME, K::pairingCancelled},
        {1, authentication::CLIENT_FINISHED_TIMEOUT, K::pairingCancelled},
        {1, 33, K::pairingCancelled},
        {-1, -1, K::pairingCancelled},
        // A zero type is success whatever the code says.
        {0, authentication::WRONG_VERIFICATION_CODE_SELECTED, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " code " << c.code);
        freshClient();
        // Overrides the phone's own verdict. The hook takes its own copy of the case, since it
        // runs later, from the event loop.
        service.phone().setAnswerHook(
            rpc::CREATE_GAIA_PAIRING_CLIENT_FINISHED,
            [c](const ReceivedRpc &) -> std::optional<QByteArray> {
                authentication::GaiaPairingResponseContainer verdict;
                verdict.set_finisherrortype(c.type);
                verdict.set_finisherrorcode(
                    static_cast<authentication::GaiaPairingErrorCode>(c.code));
                return serialized(verdict);
            });
        auto [session, emoji] = start();
        if (c.kind) {
            EXPECT_EQ(failure<PairingError>(client->finishGaiaPairing(session)).kind(), *c.kind);
            EXPECT_FALSE(auth->pairingID());
        } else {
            const QString phoneID = test::runTask(client->finishGaiaPairing(session), kLimitMs);
            EXPECT_TRUE(phoneID.endsWith(QStringLiteral("/") +
                                         QString::number(service.phone().registrationNumber())));
            ASSERT_TRUE(auth->pairingID());
            // What is stored is the ID of the session that was finished, so a later unpairing can
            // name this attempt.
            EXPECT_EQ(*auth->pairingID(), session.uuid());
        }
    }
}

TEST_F(GaiaPairingE2ETest, FinishWaitsForTheUserOnThePhone)
{
    // The phone accepts the finish request but holds back its verdict until `chooseOnPhone` is
    // called.
    service.phone().setGaiaChoice(GaiaChoice::Right, /*hold=*/true);
    auto [session, emoji] = start();
    EXPECT_EQ(events->count<GMEvent::GaiaPairingEmoji>(), 1);

    test::Outcome<QString> finished;
    // Started and not run to its end, because the test itself has to make the choice that ends it.
    test::startTask(client->finishGaiaPairing(session), finished);
    ASSERT_TRUE(
        test::spinUntil([&] { return service.phone().isGaiaVerificationPending(); }, kLimitMs));
    // Checked only once the verification is pending: the phone shows its emoji when the finish
    // arrives, not at the start.
    EXPECT_EQ(phoneEmoji, emoji);
    // Nothing ends the wait but the phone's verdict.
    test::spinUntil([] { return false; }, 300);
    EXPECT_FALSE(finished.done);

    service.phone().chooseOnPhone(GaiaChoice::Right);
    ASSERT_TRUE(test::spinUntil([&] { return finished.done; }, kLimitMs));
    ASSERT_FALSE(finished.error);
    EXPECT_EQ(auth->requestCrypto().aesKey(), service.phone().aesKey());
    EXPECT_EQ(events->count<GMEvent::PairSuccessful>(), 1);
}

TEST_F(GaiaPairingE2ETest, AFinishWaitingForTheUserEndsWhenCancelled)
{
    service.phone().setGaiaChoice(GaiaChoice::Right, /*hold=*/true);
    auto [session, emoji] = start();

    CancellationToken cancel;
    test::Outcome<QString> finished;
    test::startTask(client->finishGaiaPairing(session, cancel), finished);
    ASSERT_TRUE(
        test::spinUntil([&] { return service.phone().isGaiaVerificationPending(); }, kLimitMs));
    // (Pings of the long poll may be waiting too, for a phone that does not know this browser
    // yet.)
    const std::size_t waiting = client->sessionHandler()->waiterCount();
    // The finish holds at least one waiter. Without this check the `waiting - 1` below could wrap
    // around, the count being unsigned.
    ASSERT_GE(waiting, 1u);

    cancel.cancel();
    // Read without running the event loop in between, so the waiter must be withdrawn inside
    // `cancel` itself. Exactly one may go: waiters of other requests are not covered by this
    // token.
    EXPECT_EQ(client->sessionHandler()->waiterCount(), waiting - 1);
    ASSERT_TRUE(test::spinUntil([&] { return finished.done; }, kLimitMs));
    EXPECT_TRUE(test::errorAs<CancelledError>(finished.error));
    EXPECT_FALSE(auth->pairingID());

    // The user gives up too; the client still serves the attempt's cancellation, and the
    // phone's late verdict finds nobody waiting.
    test::runTask(client->cancelGaiaPairing(session.uuid()), kLimitMs);
    ASSERT_TRUE(test::spinUntil(
        [&] { return !service.phone().receivedRpcs(rpc::CANCEL_GAIA_PAIRING).isEmpty(); },
        kLimitMs));
    service.phone().chooseOnPhone(GaiaChoice::Right);
    // The condition is never true, so this simply runs the event loop for 200 ms and gives the
    // late verdict time to arrive.
    test::spinUntil([] { return false; }, 200);
    EXPECT_EQ(events->count<GMEvent::PairSuccessful>(), 0);
}

// Each case spoils one part of an otherwise valid answer to the first step. The start must then
// fail with the matching error, before an emoji is reported to the user.
TEST_F(GaiaPairingE2ETest, MalformedServerInitIsRefused)
{
    using K = PairingError::Kind;
    struct Case
    {
        const char *name;
        std::function<void(ServerInitOptions &)> change;
        K kind;
        // The offending value the error has to carry: a random of 16 bytes, for instance, is
        // reported as 16.
        std::int64_t value;
    };
    const Case cases[] = {
        {"message type", [](auto &o) { o.messageType = ukey::Ukey2Message::CLIENT_INIT; },
         K::unexpectedMessageType, 2},
        {"version", [](auto &o) { o.version = 2; }, K::unsupportedVersion, 2},
        {"cipher", [](auto &o) { o.cipher = ukey::CURVE25519_SHA512; }, K::unsupportedCipher, 200},
        {"random length", [](auto &o) { o.random = QByteArray(16, 'r'); }, K::invalidRandomLength,
         16},
        {"emoji version", [](auto &o) { o.verificationCodeVersion = 2; },
         K::unsupportedEmojiVersion, 2},
    };
    const PairingTestServer server;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshClient();
        ServerInitOptions options;
        c.change(options);
        // Installs both hooks again with this round's options, in place of those of the round
        // before.
        answerWithTestServer(server, options);
        const auto error = failure<PairingError>(client->startGaiaPairing(0, true));
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.value(), c.value);
        EXPECT_EQ(events->count<GMEvent::GaiaPairingEmoji>(), 0);
    }
    {
        SCOPED_TRACE("point off the curve");
        freshClient();
        ServerInitOptions options;
        // Flips the lowest bit of the last of 32 bytes. X changes while Y stays, so the two no
        // longer describe a point on the curve.
        options.shapeX = [](const QByteArray &x) {
            QByteArray off = x;
            off[31] = char(off[31] ^ 1);
            return off;
        };
        answerWithTestServer(server, options);
        // This one is refused by the key import, so it surfaces as a crypto error and not as a
        // `PairingError`.
        EXPECT_EQ(failure<PlatformCryptoError>(client->startGaiaPairing(0, true)).kind(),
                  PlatformCryptoError::Kind::invalidKey);
    }
    {
        SCOPED_TRACE("handshake bytes that do not decode");
        freshClient();
        service.phone().setAnswerHook(rpc::CREATE_GAIA_PAIRING_CLIENT_INIT,
                                      [](const ReceivedRpc &) -> std::optional<QByteArray> {
                                          authentication::GaiaPairingResponseContainer bad;
                                          // Tag 0x0a opens field 1 and 0x7f announces 127 bytes,
                                          // but none follow. The outer container still decodes;
                                          // the handshake message inside it does not.
                                          bad.set_data(std::string("\x0a\x7f", 2));
                                          return serialized(bad);
                                      });
        // The return value does not matter: `failure` throws if the start ended in any other way.
        failure<schema::DecodeError>(client->startGaiaPairing(0, true));
    }
    EXPECT_EQ(events->count<GMEvent::GaiaPairingEmoji>(), 0);
}

// Coordinates travel as big-endian integers, so the same number may come with a leading zero byte
// dropped or added. All three forms must lead to the same keys as the phone's.
TEST_F(GaiaPairingE2ETest, PhoneKeyCoordinateLengths)
{
    const auto drop = [](const QByteArray &c) { return c.mid(1); };
    const auto zeroPrefix = [](const QByteArray &c) { return QByteArray(1, '\0') + c; };
    const auto same = [](const QByteArray &c) { return c; };

    // A phone key whose X has a zero top byte, so that it can travel as a 31-byte integer.
    std::optional<PairingTestServer> server;
    // Keys are drawn until one fits. About one in 256 has a zero top byte, so this takes some 256
    // tries on average.
    while (!server) {
        PairingTestServer candidate;
        if (candidate.x().at(0) == '\0')
            server.emplace(candidate);
    }
    struct Case
    {
        const char *name;
        std::function<QByteArray(const QByteArray &)> shapeX, shapeY;
    };
    // Only X is shortened, because only X was chosen to start with a zero byte; dropping a byte of
    // Y could change its value.
    const Case cases[] = {
        {"31-byte x", drop, same},
        {"32-byte x and y", same, same},
        {"33-byte x and y", zeroPrefix, zeroPrefix},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshClient();
        ServerInitOptions options;
        options.shapeX = c.shapeX;
        options.shapeY = c.shapeY;
        answerWithTestServer(*server, options);
        // Cleared so that keys left from the round before cannot stand in for ones this round
        // failed to derive.
        phoneKeys = {};
        auto [session, emoji] = start();
        test::runTask(client->finishGaiaPairing(session), kLimitMs);
        // Has to follow the finish, as `phoneAuthKey` is set by the finish hook. The emoji the
        // client showed earlier must match the one computed from the phone's side.
        EXPECT_EQ(emoji, PairingSession::emojiForAuthKey(phoneAuthKey, 1));
        ASSERT_FALSE(phoneKeys.first.isEmpty());
        EXPECT_EQ(auth->requestCrypto().aesKey(), phoneKeys.first);
        EXPECT_EQ(auth->requestCrypto().hmacKey(), phoneKeys.second);
    }
    {
        SCOPED_TRACE("33-byte x not starting with zero");
        freshClient();
        ServerInitOptions options;
        // A leading 1 makes the number longer than 32 bytes. Only a zero byte may be stripped, so
        // this key must be refused and not cut to size.
        options.shapeX = [](const QByteArray &c) { return QByteArray(1, '\x01') + c; };
        answerWithTestServer(*server, options);
        EXPECT_EQ(failure<PlatformCryptoError>(client->startGaiaPairing(0, true)).kind(),
                  PlatformCryptoError::Kind::invalidKey);
    }
}

TEST_F(GaiaPairingE2ETest, UnknownKeyDerivationVersionStoresNothing)
{
    const PairingTestServer server;
    ServerInitOptions options;
    // Unlike an unknown emoji version, this one lets the start succeed, since the emoji does not
    // depend on it. The refusal comes at the finish, after the phone has already answered with
    // success.
    options.keyDerivationVersion = 2;
    answerWithTestServer(server, options);
    const QByteArray keysBefore = auth->requestCrypto().aesKey();
    auto [session, emoji] = start();
    const auto error = failure<PairingError>(client->finishGaiaPairing(session));
    EXPECT_EQ(error.kind(), PairingError::Kind::unsupportedKeyDerivationVersion);
    EXPECT_EQ(error.value(), 2);
    // The version has to be checked before anything is stored, otherwise a failed attempt would
    // leave half-changed credentials.
    EXPECT_EQ(auth->requestCrypto().aesKey(), keysBefore);
    EXPECT_FALSE(auth->pairingID());
    EXPECT_EQ(events->count<GMEvent::PairSuccessful>(), 0);
}

TEST_F(GaiaPairingE2ETest, FinishNeedsTheServerInitOfTheStart)
{
    // Started, but the session that comes back lost the server-init answer: the phone's success
    // is not enough to derive keys.
    service.phone().setAnswerHook(rpc::CREATE_GAIA_PAIRING_CLIENT_FINISHED,
                                  [](const ReceivedRpc &) -> std::optional<QByteArray> {
                                      return serialized(
                                          authentication::GaiaPairingResponseContainer());
                                  });
    auto [session, emoji] = start();
    // Simulates a session that was not carried over whole from start to finish. The finish derives
    // the request keys from this answer, so it has to fail although the phone reports success.
    session.setServerInit(std::nullopt);
    EXPECT_EQ(failure<PairingError>(client->finishGaiaPairing(session)).kind(),
              PairingError::Kind::missingNextKey);
    EXPECT_FALSE(auth->pairingID());
}

TEST_F(GaiaPairingE2ETest, CancelTellsThePhoneTheAttempt)
{
    // The held verdict keeps the phone from settling the attempt by itself.
    service.phone().setGaiaChoice(GaiaChoice::Right, /*hold=*/true);
    auto [session, emoji] = start();
    test::runTask(client->cancelGaiaPairing(session.uuid()), kLimitMs);
    // The phone's record is polled, so the test does not depend on the request having been logged
    // by the time the client's call returns.
    ASSERT_TRUE(test::spinUntil(
        [&] { return !service.phone().receivedRpcs(rpc::CANCEL_GAIA_PAIRING).isEmpty(); },
        kLimitMs));
    const auto cancel = service.phone().receivedRpcs(rpc::CANCEL_GAIA_PAIRING).first();
    // The request ID is the attempt's own UUID in lower case without braces, which tells the phone
    // which attempt to drop.
    EXPECT_EQ(cancel.requestId, session.uuid().toString(QUuid::WithoutBraces).toLower());
    EXPECT_EQ(cancel.messageType, rpc::GAIA_2);
    EXPECT_EQ(cancel.ttl, 300000000);
    EXPECT_FALSE(cancel.encrypted);
}

TEST_F(GaiaPairingE2ETest, SignInNeedsTheAccountCookies)
{
    // The client shares this object, so the cookies set by `freshClient` are gone for it as well.
    auth->setCookies({});
    EXPECT_EQ(failure<PairingError>(client->startGaiaPairing(0, true)).kind(),
              PairingError::Kind::noCookies);
    // The missing cookies are noticed locally: no sign-in request may reach the service.
    EXPECT_EQ(service.log().count(fakes::Endpoint::SignInGaia), 0);

    // Cookies of another account: the service's refusal comes through unchanged.
    auth->setCookies({{QStringLiteral("SAPISID"), QStringLiteral("other")},
                      {QStringLiteral("SID"), QStringLiteral("other")}});
    const auto error = failure<GMHTTPError>(client->startGaiaPairing(0, true));
    EXPECT_EQ(error.statusCode(), 401);
    // A refused sign-in must not leave a registration ID behind, as its presence marks the
    // credentials as a Google-account session.
    EXPECT_FALSE(auth->destRegID());
    // The refusal is expected here.
    service.log().clear();
}
