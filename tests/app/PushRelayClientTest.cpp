/*
 * Runs a push relay client against an HTTP server on the loopback interface and checks what it
 * posts, which replies it accepts and how failures are worded. Replies are queued, or a handler
 * set, before a registration starts. The registerWith helper then turns the event loop until the
 * call has finished and hands back the response or the error as plain values. The tests without
 * the fixture cover which addresses count as usable, what a client does with an unusable one, and
 * the hex form of device tokens.
 */
#include "services/PushRelayClient.h"

#include "AsyncTestSupport.h"
#include "LoopbackHttpServer.h"
#include "NetworkThreads.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace palomet {
namespace {

using test::HttpResponse;
using test::LoopbackHttpServer;

const QString kSecret = QStringLiteral("not-the-relay-secret");
const QString kToken = QStringLiteral("00ff10ab");

// The outcome of one registration. Tests assert that the member they need is set before reading
// it, since the other one may have been filled instead.
struct Result
{
    std::optional<RegisterResponse> response;
    std::optional<PushRelayError> error;
};

Result registerWith(PushRelayClient &client, const QString &token = kToken)
{
    test::Outcome<RegisterResponse> out;
    test::start(client.registerDeviceToken(token), out);
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this function
    // has to return a Result.
    EXPECT_TRUE(test::runUntil([&] { return out.done; }));
    Result result;
    if (out.value)
        result.response = out.value;
    if (out.error) {
        // The error arrives as an exception_ptr, so it has to be rethrown to read its type. Only a
        // PushRelayError is caught; another exception leaves the helper and fails the test.
        try {
            std::rethrow_exception(out.error);
        } catch (const PushRelayError &error) {
            result.error = error;
        }
    }
    return result;
}

class PushRelayClientTest : public ::testing::Test
{
protected:
    // A plain http address is usable here only because it is a loopback one.
    PushRelaySettings settings() const { return {m_server.baseUrl().toString(), kSecret}; }

    // GoogleTest builds a new fixture for each test, so request counts are not shared between
    // tests.
    LoopbackHttpServer m_server;
};

TEST_F(PushRelayClientTest, PostsTheTokenAndSecretAsJSONAndReadsTheUserOfA200)
{
    // The endpointURL names a foreign host and there is an unknown field; the reply must still be
    // accepted, and neither may affect the endpoint checked at the end.
    m_server.enqueue(HttpResponse{
        200, R"({"userID":"u-42","endpointURL":"https://elsewhere.example/x","extra":1})", {}, {}});
    PushRelayClient client(settings());
    const Result result = registerWith(client);

    ASSERT_TRUE(result.response.has_value()) << (result.error ? result.error->what() : "");
    EXPECT_EQ(result.response->userID, QStringLiteral("u-42"));
    ASSERT_EQ(m_server.requestCount(), 1);
    const auto request = m_server.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/register");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    const auto body = nlohmann::json::parse(request.body.toStdString());
    // Comparing parsed objects ignores key order and spacing, while a missing or additional field
    // still fails.
    EXPECT_EQ(body,
              (nlohmann::json{{"deviceToken", "00ff10ab"}, {"secret", kSecret.toStdString()}}));

    // The endpoint is always built from the base address, whatever the relay said.
    EXPECT_EQ(client.settings().endpointFor(result.response->userID),
              m_server.baseUrl().toString() + QStringLiteral("/webpush/u-42"));
}

// One client goes through the whole table. A status other than 200 gives httpStatus, even a 201
// with a valid body; a 200 whose body cannot be used gives requestFailed.
TEST_F(PushRelayClientTest, EveryOtherAnswerIsAFailureWithItsLogText)
{
    const struct
    {
        const char *what;
        int status;
        // A QByteArray carries its length, so a body may hold a NUL. In the last case a parser
        // that stopped at the NUL would see a complete object and wrongly accept it.
        QByteArray body;
        PushRelayError::Kind kind;
        // The whole expected message. In the 201 case the body has userID first but the text has
        // endpointURL first with both values redacted, so the raw body is not what gets logged.
        QString text;
    } cases[] = {
        {"201 with a valid body", 201,
         R"({"userID":"u-42","endpointURL":"https://r/webpush/u-42"})",
         PushRelayError::Kind::httpStatus,
         QStringLiteral(R"(relay server returned HTTP 201: {"endpointURL":"<redacted>",)"
                        R"("userID":"<redacted>"})")},
        {"500", 500, "relay is down", PushRelayError::Kind::httpStatus,
         QStringLiteral("relay server returned HTTP 500: relay is down")},
        {"404 with bytes that are not UTF-8", 404, QByteArray("\xff\xfe\x00", 3),
         PushRelayError::Kind::httpStatus,
         QStringLiteral("relay server returned HTTP 404: <binary>")},
        {"200 without endpointURL", 200, R"({"userID":"u-42"})",
         PushRelayError::Kind::requestFailed,
         QStringLiteral("relay server request failed: The relay's reply has no \"endpointURL\".")},
        {"200 without userID", 200, R"({"endpointURL":"https://r/webpush/u"})",
         PushRelayError::Kind::requestFailed,
         QStringLiteral("relay server request failed: The relay's reply has no \"userID\".")},
        {"200 with a numeric userID", 200, R"({"userID":42,"endpointURL":"e"})",
         PushRelayError::Kind::requestFailed,
         QStringLiteral("relay server request failed: The relay's \"userID\" is not a text.")},
        {"200 with bad JSON", 200, R"({"userID":"u-42",)", PushRelayError::Kind::requestFailed,
         QStringLiteral("relay server request failed: The relay's reply is not valid JSON.")},
        {"200 with JSON, a NUL and more", 200,
         QByteArray(R"({"userID":"u-42","endpointURL":"e"})") + '\0' + "junk",
         PushRelayError::Kind::requestFailed,
         QStringLiteral("relay server request failed: The relay's reply is not valid JSON.")},
    };
    PushRelayClient client(settings());
    for (const auto &c : cases) {
        m_server.enqueue(HttpResponse{c.status, c.body, {}, {}});
        const Result result = registerWith(client);
        ASSERT_TRUE(result.error.has_value()) << c.what;
        EXPECT_EQ(result.error->kind(), c.kind) << c.what;
        EXPECT_EQ(QString::fromUtf8(result.error->what()), c.text) << c.what;
        EXPECT_FALSE(QString::fromUtf8(result.error->what()).contains(kSecret)) << c.what;
    }
    // One request per case: an error status or a bad body must not lead to a second attempt.
    EXPECT_EQ(m_server.requestCount(), int(std::size(cases)));
}

// The handler drops every exchange, so the repeated request gets no answer either. With no status
// to report, the kind is requestFailed, and only the fixed start of the text is compared.
TEST_F(PushRelayClientTest, AConnectionThatEndsWithoutAnAnswerIsARequestFailure)
{
    // Qt sends the request once more on a fresh connection after the first drop.
    m_server.setHandler([](test::HttpExchange *exchange) { exchange->drop(); });
    PushRelayClient client(settings());
    const Result result = registerWith(client);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->kind(), PushRelayError::Kind::requestFailed);
    EXPECT_TRUE(QString::fromUtf8(result.error->what())
                    .startsWith(QLatin1String("relay server request failed: ")));
}

TEST_F(PushRelayClientTest, AClientDroppedAfterTheLastTurnOfTheEventLoopEndsItsNetworkThread)
{
    // As when the application drops its services after its event loop has returned: nothing
    // runs a deleteLater any more, so the client's network thread must end with the client.
    const QStringList before = test::networkThreadIds();
    // Declared outside the block because it is read after the client has been destroyed.
    QStringList started;
    {
        m_server.enqueue(HttpResponse{200, R"({"userID":"u","endpointURL":"e"})", {}, {}});
        PushRelayClient client(settings());
        // A completed registration makes sure the network thread is running before the threads are
        // listed.
        ASSERT_TRUE(registerWith(client).response.has_value());
        for (const QString &id : test::networkThreadIds()) {
            if (!before.contains(id))
                started.append(id);
        }
    }
    // With no thread recorded, the check below would have nothing to look for and prove nothing.
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(test::networkThreadsLeftOf(started), QStringList());
}

TEST(PushRelaySettingsTest, OnlyHttpsOrLoopbackAddressesAreUsable)
{
    const struct
    {
        const char *address;
        bool usable;
    } cases[] = {
        {"https://relay.example", true},
        {"https://relay.example/api", true},
        {"http://127.0.0.1:4000", true},
        {"http://[::1]:4000", true},
        {"http://localhost:4000", true},
        {"http://relay.example", false}, // the secret would travel in the clear
        {"ftp://relay.example", false},
        {"relay.example", false},
        {"https://", false},
        {"https://re lay.example", false},
    };
    // EXPECT lets the remaining addresses run after a mismatch.
    for (const auto &c : cases) {
        const PushRelaySettings settings{QString::fromLatin1(c.address), kSecret};
        EXPECT_EQ(settings.baseURL().has_value(), c.usable) << c.address;
    }
    // Both address and secret are needed. The outer parentheses keep the commas within the braces
    // from splitting the macro's argument.
    EXPECT_FALSE((PushRelaySettings{QString(), QString()}).isConfigured());
    EXPECT_FALSE(
        (PushRelaySettings{QStringLiteral("https://r.example"), QString()}).isConfigured());
    EXPECT_TRUE((PushRelaySettings{QStringLiteral("https://r.example"), kSecret}).isConfigured());
    EXPECT_FALSE(PushRelaySettings::deployment().isConfigured())
        << "the default build has no relay";
}

TEST(PushRelaySettingsTest, AnUnusableAddressSendsNothing)
{
    LoopbackHttpServer server;
    PushRelayClient client({QStringLiteral("http://relay.example"), kSecret});
    const Result result = registerWith(client);
    ASSERT_TRUE(result.error.has_value());
    // The address is refused with its own kind, delivered through the same error path as a failed
    // request.
    EXPECT_EQ(result.error->kind(), PushRelayError::Kind::invalidServerURL);
    EXPECT_STREQ(result.error->what(), "invalid push server URL");
}

TEST(PushRelaySettingsTest, DeviceTokensAreWrittenAsLowerCaseHex)
{
    QByteArray token;
    // The bytes run from 0xF0 to 0xFF twice. All are negative where char is signed, so a
    // sign-extending conversion would give more than two digits per byte and miss the 64.
    for (int i = 0; i < 32; ++i)
        token.append(char(0xF0 + (i % 16)));
    const QString hex = deviceTokenHex(token);
    EXPECT_EQ(hex.size(), 64);
    EXPECT_TRUE(hex.startsWith(QLatin1String("f0f1f2")));
    EXPECT_EQ(hex, hex.toLower());
}

} // namespace
} // namespace palomet
