// The model against the fake service and phone through the real client: a conversation of 300
// messages is opened, synced in full while the phone delivers a new message, and ends with every
// message shown once, in order, and cached.
#include "ConversationFixtures.h"

#include "FakeService.h"

#include "PMLiveClient.h"
#include "SessionE2ESupport.h"
#include "client/GMClient.h"
#include "transport/AuthDataStore.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;

// Counts successful pairings and ignores other events. The test keeps a shared pointer to it, so
// it can poll the count while the client runs.
class CountingHandler final : public GMEventHandler
{
public:
    QCoro::Task<void> handleEvent(GMEvent event) override
    {
        if (event.get<GMEvent::PairSuccessful>())
            ++paired;
        co_return;
    }
    int paired = 0;
};

class ConversationSyncE2ETest : public test::ModelTest
{
protected:
    // The service reads the same virtual clock as the client and the model, so message times and
    // timeouts agree. The lambda holds its own shared pointer, which keeps the clock alive as long
    // as the options' copy of it.
    static fakes::FakeServiceOptions optionsFor(const std::shared_ptr<VirtualClock> &clock)
    {
        fakes::FakeServiceOptions options;
        options.clock = [clock]() { return clock->wallNow().toMSecsSinceEpoch(); };
        return options;
    }

    // Pairs a client of our own with the phone and leaves its credentials where the model looks.
    void pairAndStoreCredentials()
    {
        auto handler = std::make_shared<CountingHandler>();
        auto pairing = GMClient::create(nullptr, handler, false, endpoints, clock);
        const QString link = test::await(pairing->startQRLogin());
        // The code is scanned only once the service counts an open stream, and the credentials are
        // saved only after the pairing event has arrived.
        ASSERT_TRUE(test::runUntil([&] { return service.openStreamCount() >= 1; }));
        service.phone().scanQrCode(link);
        ASSERT_TRUE(test::runUntil([&] { return handler->paired == 1; }));
        test::await(pairing->saveAuthData(AuthDataStore(storageDirectory())));
        test::await(pairing->disconnect());
        // Waiting for zero streams means that a stream seen later belongs to the model's client,
        // not to this one.
        ASSERT_TRUE(test::runUntil([&] { return service.openStreamCount() == 0; }));
    }

    // Two times run here: the limit is in real milliseconds, while the virtual clock jumps 50 ms
    // per round. The condition is tested first, so one that already holds leaves the clock
    // untouched.
    bool until(const std::function<bool()> &condition, int limitMs = 20000)
    {
        QElapsedTimer real;
        real.start();
        while (!condition()) {
            if (real.elapsed() > limitMs)
                return false;
            test::settleEvents(5);
            clock->advance(50ms);
        }
        return true;
    }

    // Must stay above endpoints, whose initialiser reads the service: members are built in order
    // of declaration.
    fakes::FakeService service{optionsFor(clock)};
    Endpoints endpoints = test::endpointsOf(service);
};

TEST_F(ConversationSyncE2ETest, AFullSyncShowsEveryMessageInOrderWhileANewOneArrives)
{
    ASSERT_TRUE(service.isListening());
    fakes::PhoneDatabase &phone = service.phone().data();
    phone.addConversation(QStringLiteral("long"), QStringLiteral("Bea"),
                          {QStringLiteral("+15550102000")});
    // Three hundred messages over the last day, oldest first, as the phone keeps them.
    const qint64 start = (clock->wallNow().toMSecsSinceEpoch() - 86'400'000) * 1000;
    // Times are in microseconds, one minute apart: message 1 is 23 h 59 min old and message 300 is
    // 19 hours old, so a message received now sorts last. Padding to three digits (7 gives
    // "msg-007") keeps the ids in the same order as the times.
    for (int i = 1; i <= 300; ++i) {
        conversations::Message m = test::messageFrom(
            "long", QStringLiteral("msg-%1").arg(i, 3, 10, QLatin1Char('0')).toStdString(),
            start + i * 60'000'000LL, i % 3 == 0, "message " + std::to_string(i));
        phone.addMessage(m);
    }
    pairAndStoreCredentials();

    PMAppEnvironment env = environment();
    env.clientFactory = std::make_shared<PMLiveClientFactory>(endpoints, clock);
    auto owned = std::make_unique<PMAppModel>(env);
    PMAppModel &m = *owned;
    // Started without awaiting, because the task may need virtual time that passes only inside
    // until().
    auto started = test::startShared(m.start(false));
    ASSERT_TRUE(until([&] { return started->done; }));
    ASSERT_EQ(m.connectionStatusText(), QStringLiteral("Connected"));

    auto selecting = test::startShared(m.selectConversation(QStringLiteral("long")));
    ASSERT_TRUE(until([&] { return selecting->done; }));
    ASSERT_EQ(m.messages().size(), 75u) << "the newest page";
    EXPECT_EQ(m.messages().back().messageid(), "msg-300");

    // Each page takes a moment on the phone; the new message comes while the sync runs.
    service.phone().setAnswerDelay(400);
    auto sync = test::startShared(m.syncAllMessages());
    // Injects the message mid-run, with the progress at 200 of 300. The match is exact, so the
    // text must still be showing at one of the polls.
    ASSERT_TRUE(
        until([&] { return m.syncProgressText() == QStringLiteral("Fetched 200 messages..."); }));
    const conversations::Message arrived =
        service.phone().receiveText(QStringLiteral("long"), QStringLiteral("are you there?"));
    ASSERT_TRUE(until([&] { return sync->done; }));
    ASSERT_TRUE(until([&] { return m.messageList()->indexOfMessage(arrived) >= 0; }))
        << "the new message reached the list";

    // The 300 stored messages plus the new one. A duplicate would raise the count, and stopping
    // here keeps the indexing below in range.
    ASSERT_EQ(m.messages().size(), 301u);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(m.messages()[std::size_t(i)].messageid(),
                  QStringLiteral("msg-%1").arg(i + 1, 3, 10, QLatin1Char('0')).toStdString());
    }
    EXPECT_EQ(m.messages().back().messageid(), arrived.messageid());
    EXPECT_FALSE(m.isSyncingAllMessages());
    EXPECT_EQ(m.syncProgressText(), QString());

    const auto cached = test::await(m.cache()->loadMessages(QStringLiteral("long")));
    ASSERT_TRUE(cached);
    // Compares ids in order, so the cache must hold the new message last too.
    EXPECT_EQ(test::idsOf(cached->messages), test::idsOf(m.messages()));

    // Destroys the model while the service and clock still exist; m dangles from here on.
    owned.reset();
}

} // namespace
} // namespace palomet
