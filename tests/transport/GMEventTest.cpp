/*
 * Checks events and their delivery: an event carries a kind, a name and a typed payload, and a
 * handler receives it through an awaited call. raise() sends two events and logs each return. In
 * the ordering test the closure logs into the same vector, so the sequence of entries shows who
 * waited for whom.
 */
#include "GMEvent.h"
#include "ClosureEventHandler.h"
#include "TransportTestSupport.h"

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace palomet;
using namespace palomet::test;
using namespace std::chrono_literals;

namespace {

// The coroutine holds references, so the handler and the log must outlive the task.
QCoro::Task<void> raise(GMEventHandler &handler, std::vector<std::string> &log)
{
    co_await handler.handleEvent(GMEvent::qrCode("https://example.invalid/qr"));
    log.push_back("A returned");
    co_await handler.handleEvent(GMEvent::listenRecovered());
    log.push_back("B returned");
}

} // namespace

TEST(GMEvent, EachCaseHasItsKindNameAndPayload)
{
    // Listed in the order of the Kind values, because the loop below compares each index with the
    // kind; a new event belongs at the position of its kind.
    const std::vector<GMEvent> events = {
        GMEvent::qrCode("u"),
        GMEvent::gaiaPairingEmoji("e"),
        GMEvent::pairSuccessful("phone"),
        GMEvent::listenFatalError(std::make_exception_ptr(std::runtime_error("x"))),
        GMEvent::listenTemporaryError(nullptr),
        GMEvent::pingFailed(nullptr, 3),
        GMEvent::browserActive("s"),
        GMEvent::message(conversations::Message(), true),
        GMEvent::conversation(conversations::Conversation()),
        GMEvent::typing(events::TypingData()),
        GMEvent::userAlert(events::UserAlertEvent()),
        GMEvent::settings(settings::Settings()),
        GMEvent::accountChange(events::AccountChangeOrSomethingEvent(), true),
        GMEvent::requestError(ErrorInfo{"SEND_MESSAGE", std::nullopt}),
        GMEvent::httpError(HTTPErrorInfo{"post", 401, std::nullopt}),
        GMEvent::authTokenRefreshed(),
        GMEvent::gaiaLoggedOut(),
        GMEvent::listenRecovered(),
        GMEvent::phoneNotResponding(),
        GMEvent::phoneRespondingAgain(),
        GMEvent::noDataReceived(),
    };
    std::set<std::string> names;
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(events[i].kind()), i);
        names.insert(events[i].name());
    }
    // A set drops duplicates, so 21 entries mean that no two events share a name.
    EXPECT_EQ(names.size(), 21u);
    EXPECT_STREQ(events[7].name(), "message");

    ASSERT_TRUE(events[2].get<GMEvent::PairSuccessful>());
    EXPECT_FALSE(events[2].get<GMEvent::PairSuccessful>()->data.has_value());
    EXPECT_TRUE(events[7].get<GMEvent::Message>()->isOld);
    EXPECT_EQ(events[5].get<GMEvent::PingFailed>()->count, 3);
    EXPECT_EQ(events[14].get<GMEvent::HttpError>()->info.statusCode, 401);
    // Asking for the payload of another kind gives null, which is why get() doubles as a type
    // test.
    EXPECT_EQ(events[0].get<GMEvent::Message>(), nullptr);
}

TEST(ClosureEventHandler, DeliversOneEventAtATimeInOrder)
{
    std::vector<std::string> log;
    ClosureEventHandler handler([&log](GMEvent event) -> QCoro::Task<void> {
        // A slow first delivery must still finish before the next one starts.
        if (event.kind() == GMEvent::Kind::qrCode) {
            // Without waiting, "A returned" would be logged during this pause, ahead of "got
            // qrCode".
            co_await QCoro::sleepFor(20ms);
        }
        log.push_back(std::string("got ") + event.name());
    });
    runTask(raise(handler, log));
    EXPECT_EQ(log, (std::vector<std::string>{"got qrCode", "A returned", "got listenRecovered",
                                             "B returned"}));
}

TEST(ClosureEventHandler, AFailingClosureDoesNotFailTheRaiser)
{
    int calls = 0;
    ClosureEventHandler handler([&calls](GMEvent) -> QCoro::Task<void> {
        ++calls;
        throw std::runtime_error("closure failed");
        // Never reached, but it makes the lambda a coroutine, so the exception is held in the task
        // instead of leaving the call itself.
        co_return;
    });
    std::vector<std::string> log;
    EXPECT_NO_THROW(runTask(raise(handler, log)));
    // Two calls show that the second event is still delivered after the first one failed.
    EXPECT_EQ(calls, 2);
}

TEST(GMEventHandler, HolderThatKeepsItWeaklySeesItGo)
{
    auto handler =
        std::make_shared<ClosureEventHandler>([](GMEvent) -> QCoro::Task<void> { co_return; });
    const std::weak_ptr<GMEventHandler> weak = handler;
    // The shared pointer from lock() is a temporary that ends with this statement, so it does not
    // keep the handler alive past the reset.
    EXPECT_TRUE(weak.lock());
    handler.reset();
    EXPECT_FALSE(weak.lock());
}
