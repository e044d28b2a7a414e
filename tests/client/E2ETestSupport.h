#pragma once

// The end-to-end fixture: a fake service and phone on loopback, a virtual clock shared by both
// sides, and a client that pairs by QR code, saves its credentials and connects again from
// them, as the application does.

#include "ClientTestSupport.h"

#include "FakeService.h"

#include "async/VirtualClock.h"
#include "client/GMClient.h"
#include "transport/AuthData.h"
#include "transport/AuthDataStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace palomet::test {

inline Endpoints endpointsOf(const fakes::FakeService &service)
{
    Endpoints endpoints;
    endpoints.instantMessagingBaseURL = service.serviceBaseUrl().toString();
    endpoints.instantMessagingBaseURLGoogle = service.googleBaseUrl().toString();
    endpoints.messagesBaseURL = service.messagesWebBaseUrl().toString();
    endpoints.pairingHelpBaseURL =
        QStringLiteral("https://") + fakes::FakeService::pairingHelpHost();
    return endpoints;
}

class ClientE2ETest : public ::testing::Test
{
protected:
    static fakes::FakeServiceOptions optionsFor(const std::shared_ptr<VirtualClock> &clock)
    {
        fakes::FakeServiceOptions options;
        options.clock = [clock]() { return clock->wallNow().toMSecsSinceEpoch(); };
        return options;
    }

    void SetUp() override
    {
        ASSERT_TRUE(service.isListening());
        ASSERT_TRUE(dir.isValid());
        service.phone().data().seedSample();
    }

    void TearDown() override
    {
        if (!rejectionsExpected) {
            for (const auto &r : service.log().rejected())
                ADD_FAILURE() << "rejected: " << r.summary().toStdString();
        }
        for (auto &client : m_clients) {
            if (client)
                runTask(client->disconnect());
        }
        m_clients.clear();
        // Let every task that was woken or is still sleeping come to its end, so that no
        // coroutine frame outlives the test.
        for (int i = 0; i < 4; ++i) {
            clock->advance(std::chrono::hours(2));
            spinUntil([] { return false; }, 20);
        }
    }

    std::shared_ptr<GMClient> newClient(std::shared_ptr<AuthData> authData = nullptr)
    {
        auto client = GMClient::create(std::move(authData), events, false, endpoints, clock);
        m_clients.push_back(client);
        return client;
    }

    // Runs the real event loop and moves virtual time on in steps until the condition holds.
    bool drive(const std::function<bool()> &condition,
               Clock::Duration limit = std::chrono::seconds(60),
               Clock::Duration step = std::chrono::milliseconds(500))
    {
        const Clock::TimePoint end = clock->now() + limit;
        for (;;) {
            spinUntil(condition, 30);
            if (condition())
                return true;
            if (clock->now() >= end)
                return false;
            clock->advance(step);
        }
    }

    // A new client paired by QR code with the phone; its credentials saved into `dir`, its
    // long poll stopped again.
    std::shared_ptr<GMClient> pairByQR()
    {
        auto client = newClient();
        const int pairedBefore = events->count<GMEvent::PairSuccessful>();
        const QString link = runTask(client->startQRLogin());
        EXPECT_TRUE(spinUntil([&] { return service.openStreamCount() >= 1; }));
        service.phone().scanQrCode(link);
        EXPECT_TRUE(
            spinUntil([&] { return events->count<GMEvent::PairSuccessful>() > pairedBefore; }));
        runTask(client->saveAuthData(AuthDataStore(dir.path())));
        runTask(client->disconnect());
        EXPECT_TRUE(spinUntil([&] { return service.openStreamCount() == 0; }));
        return client;
    }

    // A client made from the saved credentials, connected, with its post-connect step done.
    std::shared_ptr<GMClient> connectFromSaved()
    {
        auto client = runTask(GMClient::load(dir.path(), events, false, endpoints, clock));
        EXPECT_TRUE(client);
        if (!client)
            return nullptr;
        m_clients.push_back(client);
        const int bugleBefore = int(service.phone().receivedRpcs(rpc::IS_BUGLE_DEFAULT).size());
        runTask(client->connect());
        EXPECT_TRUE(drive([&] {
            return service.phone().receivedRpcs(rpc::IS_BUGLE_DEFAULT).size() > bugleBefore;
        }));
        return client;
    }

    std::shared_ptr<GMClient> pairedAndConnected()
    {
        pairByQR();
        return connectFromSaved();
    }

    // Today, at a time with a sub-millisecond part, so that whole-microsecond timestamps show.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>(
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) +
        std::chrono::microseconds(123457));
    fakes::FakeService service{optionsFor(clock)};
    Endpoints endpoints = endpointsOf(service);
    std::shared_ptr<RecordingHandler> events = std::make_shared<RecordingHandler>();
    QTemporaryDir dir;
    // Set by tests that provoke refusals on purpose.
    bool rejectionsExpected = false;

private:
    std::vector<std::shared_ptr<GMClient>> m_clients;
};

} // namespace palomet::test
