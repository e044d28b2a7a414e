/*
 * Runs NetworkLatestMessageFetcher against a paired fake service while a ManualClock drives its
 * timers. A test sets its fault first, then start() waits for the long poll to reach the service,
 * sendAfterPause() moves the clock over the pause and waits for the list request, and waitDone()
 * waits for the callback. The callback leaves its outcome in m_done, m_message and m_error, where
 * both of the latter empty means that the fetch ended with nothing to show.
 */
#include "ExtensionE2ESupport.h"
#include "ManualClock.h"

#include "FetchNetworkError.h"
#include "LatestMessageFetcher.h"
#include "NSEError.h"
#include "WakeupFetch.h"

#include "PhoneCrypto.h"

#include <QNetworkAccessManager>

namespace palomet::extension {
namespace {

using fakes::Endpoint;
using fakes::FakeService;
using fakes::Fault;
using testing::ManualClock;
using testing::PairedService;
using namespace std::chrono_literals;

// Two kinds of time run side by side here: the fetcher's limits follow m_clock, which the tests
// advance by hand, while the waits on the service take real milliseconds.
class WakeupFetchE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs against
        // an unpaired service.
        ASSERT_TRUE(m_paired.isPaired());
        m_paired.group().suite().setValue("contactNameCache",
                                          QVariantMap{{"+15550000100", "Alice"}});
    }

    FakeService &service() { return m_paired.service(); }

    // Starts the fetch and lets it post its long poll.
    void start()
    {
        // The count is taken before the fetch begins, so start() can be used twice in one test.
        // The second time it is already 1 and the wait is for 2, which the first round's poll
        // cannot satisfy.
        const int polls = service().log().count(Endpoint::ReceiveMessages);
        m_fetcher = std::make_unique<NetworkLatestMessageFetcher>(
            m_paired.group().container(), &m_network, m_paired.endpoints(), m_clock);
        m_fetcher->fetchLatestMessage(
            [this](std::optional<FetchedMessage> m, std::exception_ptr e) {
                m_done = true;
                m_message = std::move(m);
                m_error = e;
            });
        ASSERT_TRUE(service().waitForRequests(Endpoint::ReceiveMessages, polls + 1));
    }
    // The half second before the list request.
    void sendAfterPause()
    {
        // The two steps pin the pause to 500 ms from both sides: nothing may be sent at 499, and
        // the one further millisecond must release the request. Processing events in between gives
        // a premature send its chance to show up in the log.
        const int sends = service().log().count(Endpoint::SendMessage);
        m_clock->advance(499ms);
        QCoreApplication::processEvents();
        EXPECT_EQ(service().log().count(Endpoint::SendMessage), sends) << "sent before the pause";
        m_clock->advance(1ms);
        ASSERT_TRUE(service().waitForRequests(Endpoint::SendMessage, sends + 1));
    }
    // The timeout is real time. Tests also call this with 100 ms and expect false, to show that a
    // limit has not been reached yet.
    bool waitDone(int timeoutMs = 5000)
    {
        return FakeService::waitUntil([&] { return m_done; }, timeoutMs);
    }
    // Rethrows the stored exception to sort it by type. Another type, or no error at all, is
    // recorded as a failure and leaves by a throw, because there is no E to return and the caller
    // reads fields from the result at once.
    template <typename E> E errorAs()
    {
        try {
            if (m_error)
                std::rethrow_exception(m_error);
        } catch (const E &e) {
            return e;
        } catch (const std::exception &e) {
            ADD_FAILURE() << "unexpected error: " << e.what();
            throw;
        }
        ADD_FAILURE() << "no error";
        throw std::logic_error("no error");
    }

    // Members are destroyed in reverse order, so the fetcher goes before the network manager, the
    // clock and the service it works with. Keep m_fetcher below them.
    PairedService m_paired;
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    QNetworkAccessManager m_network;
    std::unique_ptr<NetworkLatestMessageFetcher> m_fetcher;
    bool m_done = false;
    std::optional<FetchedMessage> m_message;
    std::exception_ptr m_error;
};

TEST_F(WakeupFetchE2E, FetchesTheNewestSuitableConversation)
{
    start();
    sendAfterPause();
    ASSERT_TRUE(waitDone());
    ASSERT_FALSE(m_error);
    EXPECT_EQ(m_message, (FetchedMessage{"Alice", "I'll bring the rope", "300", true,
                                         QStringLiteral("Climbing group")}));
    for (const auto &r : service().log().rejected())
        ADD_FAILURE() << r.summary().toStdString();
    // Both requests went to the web-client host of a QR session, and nothing is left running.
    EXPECT_EQ(service().phone().receivedRpcs(rpc::LIST_CONVERSATIONS).size(), 1);
    // The fetcher has to close the long poll itself once it has its answer; the service sees that
    // a little later, hence the wait.
    EXPECT_TRUE(FakeService::waitUntil([&] { return service().openStreamCount() == 0; }));
    EXPECT_EQ(m_clock->pendingTimers(), 0u);
}

// The session's cookies travel on both requests with the authorization stamp of the fetch's own
// clock: a stamp ten minutes off is refused by the service, one on time is taken.
TEST_F(WakeupFetchE2E, CookiesAndTheAuthorizationStampOfTheInjectedClock)
{
    auto auth = testing::authDataOf(m_paired.app());
    auth["cookies"] = {{"SAPISID", "sapisid-of-the-session"}, {"SID", "sid"}};
    // The cookies must be written before start(), which creates the fetcher that is to send them.
    m_paired.group().writeAuthData(auth);

    m_clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc().addSecs(600));
    start();
    sendAfterPause();
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(errorAs<FetchNetworkError>().httpStatusCode(), 400);

    // Without this reset waitDone() would return at once with the first round's outcome. The
    // callback overwrites the other two fields.
    m_done = false;
    const QDateTime stampedAt = QDateTime::currentDateTimeUtc();
    m_clock = std::make_shared<ManualClock>(stampedAt);
    start();
    sendAfterPause();
    ASSERT_TRUE(waitDone());
    ASSERT_TRUE(m_message) << (m_error ? "error" : "nothing");
    const auto sends = service().log().to(Endpoint::SendMessage);
    const QByteArray seconds = QByteArray::number(stampedAt.toSecsSinceEpoch());
    EXPECT_EQ(sends.last().header("cookie"), "SAPISID=sapisid-of-the-session; SID=sid");
    // The stamp is the time in seconds, an underscore and the hex SHA-1 of time, SAPISID and
    // origin joined by spaces. At second 1700000000 the header starts "SAPISIDHASH 1700000000_"
    // and 40 hex digits follow.
    EXPECT_EQ(
        sends.last().header("authorization"),
        "SAPISIDHASH " + seconds + '_' +
            fakes::phonecrypto::sha1(seconds + " sapisid-of-the-session " + service().origin())
                .toHex());
}

TEST_F(WakeupFetchE2E, TakesItsAnswerEvenBeforeTheSendIsAnswered)
{
    service().setFault(Fault::AnswerBeforeSendReply, Endpoint::SendMessage, 1);
    start();
    sendAfterPause();
    ASSERT_TRUE(waitDone());
    ASSERT_TRUE(m_message);
    // This is the conversation an undisturbed fetch returns, so the outcome must not depend on
    // which of the two requests finishes first.
    EXPECT_EQ(m_message->conversationID, "300");
}

TEST_F(WakeupFetchE2E, SkipsListAnswersMeantForTheRunningApplication)
{
    // The phone's answer is held back for 600 ms and the decoy goes out after about 150, so the
    // decoy comes first on the stream.
    service().phone().setAnswerDelay(600);
    start();
    sendAfterPause();
    // After the list request has been answered, and before the phone's own answer: a list answer
    // to the application's request on the same session.
    FakeService::waitUntil([] { return false; }, 150);
    client::ListConversationsResponse decoy;
    auto *c = decoy.add_conversations();
    c->set_conversationid("decoy");
    c->set_unread(true);
    rpc::RPCMessageData data;
    // A fresh session id is the one thing that marks the decoy as foreign. Its action is the right
    // one and it is sealed by the phone itself, so a fetch that ignored the id would report
    // "decoy".
    data.set_sessionid(fakes::testing::lowerUuid().toStdString());
    data.set_action(rpc::LIST_CONVERSATIONS);
    data.set_encrypteddata(
        service().phone().seal(QByteArray::fromStdString(decoy.SerializeAsString())).toStdString());
    service().phone().pushRpcData(data);

    ASSERT_TRUE(waitDone());
    ASSERT_TRUE(m_message);
    EXPECT_EQ(m_message->conversationID, "300");
}

TEST_F(WakeupFetchE2E, HttpErrorOnTheSendEndsAtOnce)
{
    service().setFault(Fault::Http500, Endpoint::SendMessage);
    start();
    sendAfterPause();
    ASSERT_TRUE(waitDone()); // no 20 s wait: the clock has not moved
    EXPECT_EQ(errorAs<FetchNetworkError>().httpStatusCode(), 500);
    EXPECT_FALSE(m_message);
    // The long poll is still open when the send fails, and ending the fetch has to close it as
    // well.
    EXPECT_TRUE(FakeService::waitUntil([&] { return service().openStreamCount() == 0; }));
}

TEST_F(WakeupFetchE2E, SendThatNeverCompletesEndsAtItsTimeLimit)
{
    service().setFault(Fault::Hang, Endpoint::SendMessage);
    start();
    sendAfterPause();
    // The limit counts from the send, not from the start of the fetch: 14 s later it still holds,
    // and at 15 s it ends the fetch. By then the clock has moved 15.5 s in all.
    m_clock->advance(14s);
    EXPECT_FALSE(waitDone(100));
    m_clock->advance(1s);
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(errorAs<FetchNetworkError>().kind(), FetchNetworkError::Kind::timedOut);
    EXPECT_TRUE(FakeService::waitUntil([&] { return service().openStreamCount() == 0; }));
}

TEST_F(WakeupFetchE2E, SendRefusedByTheNetwork)
{
    // The list request goes to a port where nothing listens.
    auto endpoints = m_paired.endpoints();
    // Only this copy of the endpoints is changed. start() is of no use here, since it waits for a
    // long poll to arrive at the fake service.
    endpoints.webClientBaseURL = QStringLiteral("http://127.0.0.1:1");
    NetworkLatestMessageFetcher fetcher(m_paired.group().container(), &m_network, endpoints,
                                        m_clock);
    fetcher.fetchLatestMessage([this](std::optional<FetchedMessage> m, std::exception_ptr e) {
        m_done = true;
        m_message = std::move(m);
        m_error = e;
    });
    // Gives the fetch a turn of the event loop before the clock moves. A pause that was armed only
    // after the advance would not be due yet.
    QCoreApplication::processEvents();
    m_clock->advance(500ms);
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(errorAs<FetchNetworkError>().kind(), FetchNetworkError::Kind::transport);
}

TEST_F(WakeupFetchE2E, NoAnswerWithinTwentySecondsOfTheSend)
{
    service().setFault(Fault::SilentPhone);
    start();
    sendAfterPause();
    // The send has to be complete before the clock jumps. Otherwise its own 15 s limit would fire
    // within the 19.9 s below and end the fetch with another error.
    FakeService::waitUntil([] { return false; }, 100); // the send's answer arrives
    // 19.9 s and 0.1 s bracket the 20 s limit, in the same way as the two steps of
    // sendAfterPause().
    m_clock->advance(19900ms);
    EXPECT_FALSE(waitDone(100));
    m_clock->advance(100ms);
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(errorAs<NSEError>().code(), NSEError::longPollTimedOut);
}

TEST_F(WakeupFetchE2E, StreamWithoutTheOpeningBracketsYieldsNothing)
{
    // "[{...}]" and the end of the answer: nothing is parsed, and the poll's end ends the fetch
    // once the list request has completed.
    service().setFault(Fault::BadStreamPrefix);
    start();
    sendAfterPause();
    ASSERT_TRUE(waitDone());
    // The callback is called with neither a message nor an error: an unreadable stream is not
    // reported as a failure.
    EXPECT_FALSE(m_error);
    EXPECT_FALSE(m_message);
    EXPECT_EQ(service().phone().receivedRpcs(rpc::LIST_CONVERSATIONS).size(), 1);
}

TEST_F(WakeupFetchE2E, LongPollThatEndsFirstYieldsNothing)
{
    service().setFault(Fault::InstantEmptyStream);
    start();
    FakeService::waitUntil([] { return false; }, 100); // "[[]]" and the end
    // The list request still goes out although the poll is over; this helper fails if it does not.
    sendAfterPause();
    ASSERT_TRUE(waitDone());
    EXPECT_FALSE(m_error);
    EXPECT_FALSE(m_message);
}

TEST_F(WakeupFetchE2E, ExpiredSessionYieldsNothing)
{
    service().expireTokens(service().phone().pairedBrowserId());
    start();
    sendAfterPause();
    // Both requests are refused with 401: the list request's status ends the fetch.
    ASSERT_TRUE(waitDone());
    // The callback carries an error with the status here, unlike the two tests above, where it
    // comes back empty.
    EXPECT_EQ(errorAs<FetchNetworkError>().httpStatusCode(), 401);
}

TEST_F(WakeupFetchE2E, CredentialErrorsArriveThroughTheCallback)
{
    PrivateFiles::remove(QDir(m_paired.group().directory()).filePath("auth_data.json"));
    // Counts requests to all endpoints, so the last check proves that missing credentials end the
    // fetch before anything is sent.
    const int requestsBefore = service().log().count();
    NetworkLatestMessageFetcher fetcher(m_paired.group().container(), &m_network,
                                        m_paired.endpoints(), m_clock);
    fetcher.fetchLatestMessage([this](std::optional<FetchedMessage> m, std::exception_ptr e) {
        m_done = true;
        m_message = std::move(m);
        m_error = e;
    });
    EXPECT_FALSE(m_done); // never inside the call
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(errorAs<NSEError>().code(), NSEError::noAuthDataFile);
    EXPECT_EQ(service().log().count(), requestsBefore);
}

} // namespace
} // namespace palomet::extension
