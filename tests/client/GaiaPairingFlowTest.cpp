// The sign-in half of GMClient's Google-account pairing against a loopback server: the request
// it posts, what it stores from the answer, and the failures before any phone is involved.

#include "ClientTestSupport.h"

#include "LoopbackHttpServer.h"
#include "client/GMClient.h"
#include "client/GaiaPairingMessages.h"
#include "client/PairingError.h"
#include "transport/AuthData.h"
#include "pblite/PBLite.h"

#include <gtest/gtest.h>

using namespace palomet;

namespace {

// The test's own literal, compared with the path the server recorded, so a client posting anywhere
// else fails the sign-in test.
constexpr char kRegistrationPath[] =
    "/$rpc/google.internal.communications.instantmessaging.v1.Registration/SignInGaia";

// GoogleTest builds a new fixture for each test, so request counts start at zero and no stored
// token or device record carries over. The client and the tests share one AuthData: a test changes
// it before a call and reads from it afterwards what the client stored.
class GaiaPairingFlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs with a null
        // client.
        ASSERT_TRUE(server.isListening());
        // Sign-in needs cookies. This one lets the other tests past the noCookies check, and
        // WithoutCookiesNothingIsSent takes it away again.
        auth->setCookies({{QStringLiteral("SAPISID"), QStringLiteral("s")}});
        // The base URL comes from the listening server, so every endpoint of the client leads to
        // the loopback.
        client = GMClient::create(auth, events, false, Endpoints::allAt(server.baseUrl()));
    }

    // Answers the sign-in with `answer` in the JSON-array form.
    void answerSignIn(const authentication::SignInGaiaResponse &answer)
    {
        // Queue the answer before the call that signs in. Each sign-in needs its own, so a test
        // that starts pairing twice calls this twice.
        server.enqueue(test::HttpResponse{
            200, PBLite::encode(answer), {{"Content-Type", "application/json+protobuf"}}, {}});
    }

    // Runs a start that must fail and hands back its error. The missing error is reported by
    // throwing, because ASSERT macros need a function that returns void; GoogleTest turns the
    // exception into a test failure.
    PairingError startFailure()
    {
        const auto error = test::runExpectingError<PairingError>(client->startGaiaPairing(0, true));
        if (!error)
            throw std::runtime_error("no PairingError");
        return *error;
    }

    // Members are destroyed in reverse order, so the fixture lets go of its client before the
    // server goes away.
    test::LoopbackHttpServer server;
    std::shared_ptr<test::RecordingHandler> events = std::make_shared<test::RecordingHandler>();
    std::shared_ptr<AuthData> auth = std::make_shared<AuthData>();
    std::shared_ptr<GMClient> client;
};

// The smallest successful answer: a token, a time-to-live of 0 and no deviceData. signInGaia
// succeeds with it, while startGaiaPairing goes on to fail with noDevicesFound.
authentication::SignInGaiaResponse answerWithToken()
{
    authentication::SignInGaiaResponse answer;
    answer.mutable_tokendata()->set_tachyonauthtoken("token-1");
    answer.mutable_tokendata()->set_ttl(0);
    return answer;
}

} // namespace

TEST_F(GaiaPairingFlowTest, WithoutCookiesNothingIsSent)
{
    auth->setCookies({});
    EXPECT_EQ(startFailure().kind(), PairingError::Kind::noCookies);
    // No answer was queued either: the cookie check has to come before any network traffic.
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_FALSE(auth->tachyonAuthToken());
}

TEST_F(GaiaPairingFlowTest, SignInRequestPresentsTheBrowser)
{
    // A fixed session ID makes the device ID in the request predictable: the prefix followed by
    // these digits without their dashes.
    auth->setSessionID(QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")));
    answerSignIn(answerWithToken());
    // Calls the sign-in step alone, since a full start would fail on this answer for want of a
    // phone.
    const auto answer = test::runTask(client->signInGaia());
    EXPECT_EQ(answer.tokendata().tachyonauthtoken(), "token-1");

    // Fatal, because the checks below read the last recorded request.
    ASSERT_EQ(server.requestCount(), 1);
    const test::RecordedRequest request = server.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kRegistrationPath);
    EXPECT_EQ(request.header("content-type"), "application/json+protobuf");
    EXPECT_EQ(request.header("accept"), "*/*");

    const auto sent = PBLite::decode<authentication::SignInGaiaRequest>(request.body);
    EXPECT_EQ(sent.inner().deviceid().deviceid(), "messages-web-0f8fad5bd9cb469fa16570867728950e");
    // Compared as byte arrays, which keep embedded zero bytes. The key sent must be the public
    // half of the refresh key held in auth.
    EXPECT_EQ(QByteArray::fromStdString(sent.inner().somedata().somedata()),
              auth->refreshKey().pkixPublicKeyDER());
    EXPECT_EQ(sent.authmessage().network(), "GDitto");
    EXPECT_EQ(sent.network(), "GDitto");
    // QUuid::fromString gives a null UUID for text it cannot parse, so this checks the form of the
    // request ID without fixing its value.
    EXPECT_EQ(QUuid::fromString(QString::fromStdString(sent.authmessage().requestid())).isNull(),
              false);

    // A time-to-live of 0 stands for a day.
    EXPECT_EQ(auth->tachyonAuthToken(), QByteArray("token-1"));
    EXPECT_EQ(auth->tachyonTTL(), AuthData::defaultTokenTTLMicros);
    EXPECT_TRUE(auth->tachyonExpiry());
}

TEST_F(GaiaPairingFlowTest, NoPhoneInTheAnswer)
{
    // A record stored beforehand shows whether the answer overwrites it.
    authentication::Device earlier;
    earlier.set_sourceid("earlier");
    auth->setMobile(earlier);

    // Without deviceData the stored records stay as they were.
    answerSignIn(answerWithToken());
    EXPECT_EQ(startFailure().kind(), PairingError::Kind::noDevicesFound);
    EXPECT_EQ(auth->mobile()->sourceid(), "earlier");
    EXPECT_FALSE(auth->browser());
    // The token is stored although the start as a whole failed.
    EXPECT_EQ(auth->tachyonAuthToken(), QByteArray("token-1"));

    // Only a registration that is not a phone: the records and the token of the sign-in stay
    // stored, and no phone is addressed.
    authentication::SignInGaiaResponse answer = answerWithToken();
    answer.mutable_tokendata()->set_tachyonauthtoken("token-2");
    auto *device = answer.mutable_devicedata()->mutable_devicewrapper()->mutable_device();
    device->set_userid(77);
    device->set_sourceid("Phone-ABC");
    auto *tablet = answer.mutable_devicedata()->add_unknownitems2();
    // A well-formed UUID, so the entry is passed over for its unknownint4 of 2 and not for a
    // malformed ID. The candidates in ChoosePrimaryDeviceUsesTheSortedCandidates carry 1.
    tablet->set_destorsourceuuid("0f8fad5b-d9cb-469f-a165-70867728950e");
    tablet->set_unknownint4(2);
    answerSignIn(answer);
    EXPECT_EQ(startFailure().kind(), PairingError::Kind::noDevicesFound);
    // One device in the answer yields both records: the mobile one has its source ID in lower
    // case, the browser one keeps the spelling received.
    EXPECT_EQ(auth->mobile()->sourceid(), "phone-abc");
    EXPECT_EQ(auth->browser()->sourceid(), "Phone-ABC");
    EXPECT_EQ(auth->browser()->userid(), 77);
    EXPECT_EQ(auth->tachyonAuthToken(), QByteArray("token-2"));
    EXPECT_FALSE(auth->destRegID());

    // One sign-in for each of the two starts and nothing after them, so no pairing message went
    // out.
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_EQ(events->count<GMEvent::GaiaPairingEmoji>(), 0);
}

TEST_F(GaiaPairingFlowTest, ChoosePrimaryDeviceUsesTheSortedCandidates)
{
    authentication::SignInGaiaResponse answer;
    // "old" comes first in the answer, so taking the entries in the order received would give
    // "old" for index 0.
    for (const char *id : {"old", "new"}) {
        auto *entry = answer.mutable_devicedata()->add_unknownitems2();
        entry->set_destorsourceuuid(id);
        entry->set_unknownint4(1);
    }
    // Matched to its candidate by the UUID text. Only "new" has a timestamp here, which moves it
    // ahead of "old": index 0 gives "new" and index 1 gives "old".
    auto *seen = answer.mutable_devicedata()->add_unknownitems3();
    seen->set_destorsourceuuid("new");
    seen->set_unknowntimestampmicroseconds(5000000);
    EXPECT_EQ(GMClient::choosePrimaryDevice(answer, 0)->regID, QStringLiteral("new"));
    EXPECT_EQ(GMClient::choosePrimaryDevice(answer, 1)->regID, QStringLiteral("old"));
    // With no candidates even index 0 yields an empty result.
    EXPECT_FALSE(GMClient::choosePrimaryDevice(authentication::SignInGaiaResponse(), 0));
}

TEST_F(GaiaPairingFlowTest, FinishWithoutStartSendsNothing)
{
    // Built directly and never passed through a start, so it has no init payload for the finish
    // step to work from.
    PairingSession fresh(QStringLiteral("dest"), 1);
    const auto error = test::runExpectingError<PairingError>(client->finishGaiaPairing(fresh));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), PairingError::Kind::missingInitPayload);
    EXPECT_EQ(server.requestCount(), 0);
}
