#pragma once

// The fixture of the application's end-to-end tests: the model with its live client against the
// fake service and simulated phone (seeded with sample conversations), in virtual time, with the
// model's own QR pairing.

#include "SessionTestSupport.h"

#include "FakeService.h"

#include "PMLiveClient.h"
#include "transport/Endpoints.h"

#include <iostream>
#include <limits>

#include <gtest/gtest.h>

namespace palomet::test {

using namespace std::chrono_literals;

// A fake service on `clock` with a seeded phone, and `adjustEnvironment` set so that the model's
// live client talks to it.
// The live client's endpoints at the fake service's hosts.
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

inline std::unique_ptr<fakes::FakeService>
startFakeService(const std::shared_ptr<VirtualClock> &clock,
                 std::function<void(PMAppEnvironment &)> &adjustEnvironment,
                 fakes::FakeServiceOptions options = {})
{
    options.clock = [clock]() { return clock->wallNow().toMSecsSinceEpoch(); };
    auto service = std::make_unique<fakes::FakeService>(options);
    auto live = std::make_shared<PMLiveClientFactory>(endpointsOf(*service), clock);
    adjustEnvironment = [live](PMAppEnvironment &env) { env.clientFactory = live; };
    service->phone().data().seedSample();
    return service;
}

class SessionE2ETest : public SessionTest
{
protected:
    SessionE2ETest() { service = startFakeService(clock, adjustEnvironment); }

    void TearDown() override
    {
        // A client left running would go on polling and pinging while the base fixture moves
        // time on by days.
        stopClient();
        SessionTest::TearDown();
        bool rejected = false;
        for (const auto &r : service->log().rejected()) {
            if (r.sequence <= rejectionsAllowedAfter) {
                ADD_FAILURE() << "rejected: " << r.summary().toStdString();
                rejected = true;
            }
        }
        if (rejected) {
            for (const auto &r : service->log().all())
                std::cerr << "  " << r.summary().toStdString() << "\n";
        }
    }

    void stopClient()
    {
        if (current && current->client())
            test::await(current->client()->disconnect());
    }

    // Turns the real event loop (the network is real) and moves virtual time on in steps until
    // `condition` holds or `limit` of virtual time has passed.
    bool runUntil(const std::function<bool()> &condition, Clock::Duration limit = 30s,
                  Clock::Duration step = 100ms)
    {
        const Clock::TimePoint end = clock->now() + limit;
        for (;;) {
            if (palomet::test::runUntil(condition, 30))
                return true;
            if (clock->now() >= end)
                return false;
            clock->advance(step);
        }
    }

    // Pairs by QR code from the model's side and waits for the conversation screen.
    void pairFromTheModel(PMAppModel &m)
    {
        auto flow = startShared(m.startPairing());
        ASSERT_TRUE(runUntil([&] { return flow->done; }));
        ASSERT_EQ(m.screen(), PMAppModel::Screen::Pairing) << m.errorMessageText().toStdString();
        ASSERT_EQ(m.pairingStatusText(), QStringLiteral("Waiting for phone to pair..."));
        const QString link = m.pairingQRCodeURLText();
        ASSERT_FALSE(link.isEmpty());
        ASSERT_TRUE(runUntil([&] { return service->openStreamCount() == 1; }));
        service->phone().scanQrCode(link);
        ASSERT_TRUE(runUntil([&] {
            return m.screen() == PMAppModel::Screen::Ready &&
                   m.connectionStatusText() == QStringLiteral("Connected");
        })) << m.pairingStatusText().toStdString()
            << m.errorMessageText().toStdString();
        // The new session makes itself the phone's active one a moment after it connected, then
        // asks whether the phone's messages app is the default one.
        ASSERT_TRUE(runUntil(
            [&] { return !service->phone().receivedRpcs(rpc::IS_BUGLE_DEFAULT).isEmpty(); }));
    }

    std::unique_ptr<fakes::FakeService> service;
    // Requests after this one may be refused (a session the phone ended).
    int rejectionsAllowedAfter = std::numeric_limits<int>::max();
};

} // namespace palomet::test
