// The session lifecycle end to end: the model with its live client against the fake service and
// simulated phone, in virtual time. QR and Google-account pairing from the model's side to
// "Connected", a dropped long poll reconnected on schedule, an idle long poll the service ends,
// and the phone ending the pairing.
#include "SessionE2ESupport.h"
#include "StalledThreadPool.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <optional>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using Screen = PMAppModel::Screen;
using test::SessionE2ETest;

TEST_F(SessionE2ETest, QRPairingEndsConnectedWithALiveSession)
{
    PMAppModel &m = startUnpaired();
    QStringList statuses;
    QObject::connect(&m, &PMAppModel::pairingStatusTextChanged,
                     [&] { statuses.append(m.pairingStatusText()); });
    pairFromTheModel(m);
    EXPECT_EQ(statuses.mid(0, 4),
              (QStringList{QStringLiteral("Requesting QR code..."),
                           QStringLiteral("Waiting for phone to pair..."),
                           QStringLiteral("Paired (") +
                               QString::fromStdString(service->phone().device().sourceid()) +
                               QStringLiteral("). Saving..."),
                           QStringLiteral("Finalizing pairing...")}));
    EXPECT_FALSE(m.pairingQRCodeURL().has_value());
    EXPECT_FALSE(m.hasErrorMessage());
    EXPECT_TRUE(m.client()->isLoggedIn());
    EXPECT_TRUE(m.client()->isConnected());
    EXPECT_TRUE(credentialsExist());
    EXPECT_TRUE(exists(groupCredentials()));
    EXPECT_TRUE(followUps.contains(QStringLiteral("refreshConversations")));

    // The session is live: what the phone reports reaches the list.
    service->phone().pushConversation(test::conversation("77", 1'900'000'000'000'000, "Ada"));
    ASSERT_TRUE(runUntil([&] { return m.conversationList()->indexOf(QStringLiteral("77")) >= 0; }));
    EXPECT_TRUE(service->log().rejected().isEmpty());
}

// Google-account pairing from the model's side: the emoji the phone shows is the one on screen,
// and the user's answer on the phone decides between the conversation screen and the sentence
// for that answer.
TEST_F(SessionE2ETest, GoogleAccountPairingShowsThePhonesEmojiAndFollowsItsAnswer)
{
    const QMap<QString, QString> cookies{
        {QStringLiteral("SAPISID"), QStringLiteral("fake-sapisid-value")},
        {QStringLiteral("SID"), QStringLiteral("fake-sid-value")}};
    {
        SCOPED_TRACE("the right emoji");
        PMAppModel &m = startUnpaired();
        QStringList statuses;
        QObject::connect(&m, &PMAppModel::pairingStatusTextChanged,
                         [&] { statuses.append(m.pairingStatusText()); });
        service->phone().setGaiaChoice(fakes::GaiaChoice::Right, true);
        auto flow = test::startShared(m.startGaiaPairing(cookies));
        ASSERT_TRUE(runUntil([&] { return service->phone().isGaiaVerificationPending(); }))
            << m.errorMessageText().toStdString();
        ASSERT_TRUE(runUntil([&] { return m.gaiaPairingEmoji().has_value(); }));
        EXPECT_EQ(m.gaiaPairingEmoji(), service->phone().expectedEmoji());
        EXPECT_EQ(m.pairingStatusText(), QStringLiteral("Tap this emoji on your phone"));
        EXPECT_TRUE(m.isGaiaPairing());
        EXPECT_EQ(m.screen(), Screen::Pairing);

        service->phone().chooseOnPhone(fakes::GaiaChoice::Right);
        ASSERT_TRUE(runUntil([&] {
            return m.screen() == Screen::Ready &&
                   m.connectionStatusText() == QStringLiteral("Connected");
        })) << m.pairingStatusText().toStdString()
            << m.errorMessageText().toStdString();
        ASSERT_TRUE(runUntil([&] { return flow->done; }));
        EXPECT_FALSE(flow->error);
        // As after a QR pairing: the new session becomes the phone's active one, then asks
        // whether the phone's messages app is the default one.
        ASSERT_TRUE(runUntil(
            [&] { return !service->phone().receivedRpcs(rpc::IS_BUGLE_DEFAULT).isEmpty(); }));
        ASSERT_GE(statuses.size(), 5);
        EXPECT_EQ(statuses.mid(0, 3),
                  (QStringList{QStringLiteral("Signing in with Google..."),
                               QStringLiteral("Connecting to your phone..."),
                               QStringLiteral("Tap this emoji on your phone")}));
        EXPECT_TRUE(statuses[3].startsWith(QStringLiteral("Paired (")))
            << statuses[3].toStdString();
        EXPECT_EQ(statuses[4], QStringLiteral("Finalizing pairing..."));
        EXPECT_FALSE(m.isGaiaPairing());
        EXPECT_FALSE(m.gaiaPairingEmoji().has_value());
        EXPECT_FALSE(m.hasErrorMessage());
        EXPECT_TRUE(m.client()->isLoggedIn());
        EXPECT_TRUE(m.client()->isConnected());
        EXPECT_TRUE(credentialsExist());
        stopClient();
        nextCase();
    }
    const struct
    {
        fakes::GaiaChoice choice;
        QString error;
    } refusals[] = {
        {fakes::GaiaChoice::Wrong,
         QStringLiteral("Wrong emoji selected on phone. Please try again.")},
        {fakes::GaiaChoice::Cancel, QStringLiteral("Pairing was cancelled on your phone.")},
    };
    for (const auto &refusal : refusals) {
        SCOPED_TRACE(refusal.error.toStdString());
        PMAppModel &m = startUnpaired();
        service->phone().setGaiaChoice(refusal.choice);
        auto flow = test::startShared(m.startGaiaPairing(cookies));
        ASSERT_TRUE(runUntil([&] { return flow->done; }));
        EXPECT_EQ(m.screen(), Screen::NeedsPairing);
        EXPECT_EQ(m.errorMessage(), refusal.error);
        EXPECT_FALSE(m.isGaiaPairing());
        EXPECT_FALSE(m.gaiaPairingEmoji().has_value());
        EXPECT_EQ(m.pairingStatusText(), QString());
        EXPECT_FALSE(credentialsExist());
        stopClient();
        nextCase();
    }
}

TEST_F(SessionE2ETest, ADroppedLongPollIsReconnectedOnSchedule)
{
    {
        PMAppModel &m = startUnpaired();
        pairFromTheModel(m);
    }
    // A new start from the stored session, as after a restart: the running client stops first.
    stopClient();
    nextCaseKeepingFiles();
    PMAppModel &m = makeSessionModel();
    auto started = test::startShared(m.start(false));
    ASSERT_TRUE(runUntil([&] { return started->done; }));
    ASSERT_EQ(m.screen(), Screen::Ready);
    ASSERT_EQ(m.connectionStatusText(), QStringLiteral("Connected"));
    ASSERT_TRUE(runUntil([&] { return service->openStreamCount() == 1; }));
    const int polls = service->log().count(fakes::Endpoint::ReceiveMessages);
    log.clear();

    service->dropStreams();
    // The long poll reports the drop; the status may then show a failed ping too.
    ASSERT_TRUE(test::runUntil([&] {
        return log.countStartingWith(QStringLiteral("Reconnect scheduled attempt=1 delay=1.")) == 1;
    })) << log.dump().toStdString();
    EXPECT_TRUE(log.contains(LogCategory::events, LogLevel::error,
                             QStringLiteral("Event listenTemporaryError: The network connection "
                                            "was lost.")))
        << log.dump().toStdString();
    // Nothing before the first attempt's second; by 1.25 s (a quarter of it as the most jitter)
    // the attempt is under way, and it connects without any more time passing.
    runUntil([] { return false; }, 900ms, 100ms);
    EXPECT_EQ(service->log().count(fakes::Endpoint::ReceiveMessages), polls);
    clock->advance(350ms);
    ASSERT_TRUE(test::runUntil(
        [&] { return m.connectionStatusText() == QStringLiteral("Connected"); }, 10000))
        << m.connectionStatusText().toStdString();
    EXPECT_GT(service->log().count(fakes::Endpoint::ReceiveMessages), polls);
    EXPECT_TRUE(m.client()->isConnected());
    EXPECT_EQ(m.reconnectAttempts(), 0);
    // The follow-ups come in order after "Connected": the list is refreshed first.
    EXPECT_TRUE(
        runUntil([&] { return followUps.contains(QStringLiteral("registerPush reconnect")); }));

    // The reconnected session carries updates again.
    service->phone().pushConversation(test::conversation("88", 1'900'000'000'000'000));
    EXPECT_TRUE(runUntil([&] { return m.conversationList()->indexOf(QStringLiteral("88")) >= 0; }));
}

// The service closes a stream that carried nothing for a while, as it does now and then: the
// next poll follows at once, so a text the phone sends just then shows at once, not after a
// back-off.
TEST_F(SessionE2ETest, ATextAfterAnIdleLongPollEndedEmptyShowsAtOnce)
{
    PMAppModel &m = startUnpaired();
    pairFromTheModel(m);
    const int browserId =
        service->phone().receivedRpcs(rpc::IS_BUGLE_DEFAULT).constLast().browserId;
    // What the first stream carried is acknowledged, so the next stream opens with nothing to
    // hand over again.
    ASSERT_TRUE(runUntil([&] {
        return followUps.contains(QStringLiteral("refreshConversations")) &&
               service->longPoll().unacknowledgedCount(browserId) == 0;
    }));
    const int polls = service->log().count(fakes::Endpoint::ReceiveMessages);
    service->endStreams();
    ASSERT_TRUE(runUntil([&] {
        return service->log().count(fakes::Endpoint::ReceiveMessages) == polls + 1 &&
               service->openStreamCount() == 1;
    }));

    int elements = 0;
    QObject::connect(&service->longPoll(), &fakes::LongPollHub::elementWritten,
                     [&elements] { ++elements; });
    runUntil([] { return false; }, 30s, 1s);
    ASSERT_EQ(elements, 0) << "the stream stayed idle";
    ASSERT_EQ(service->openStreamCount(), 1);
    service->endStreams();
    service->phone().receiveText(QStringLiteral("200"), QStringLiteral("Lunch?"));
    EXPECT_TRUE(runUntil(
        [&] {
            const conversations::Conversation *bob = m.findConversation(QStringLiteral("200"));
            return bob && bob->latestmessage().displaycontent() == "Lunch?";
        },
        2s))
        << "polls=" << service->log().count(fakes::Endpoint::ReceiveMessages) - polls;
    EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Connected"));
}

TEST_F(SessionE2ETest, ThePhoneEndingThePairingReturnsToThePairingScreen)
{
    PMAppModel &m = startUnpaired();
    pairFromTheModel(m);
    ASSERT_TRUE(runUntil([&] { return service->openStreamCount() == 1; }));

    // From here on the service refuses the ended session's requests (its last acknowledgements
    // among them), as the real one does.
    rejectionsAllowedAfter = service->log().count();
    service->phone().unpair();
    ASSERT_TRUE(runUntil([&] { return m.screen() == Screen::NeedsPairing; }));
    EXPECT_EQ(m.errorMessage(),
              QStringLiteral("Google account session ended. Pair your phone again."));
    EXPECT_EQ(m.client(), nullptr);
    EXPECT_FALSE(credentialsExist());
    EXPECT_FALSE(exists(groupCredentials()));
    EXPECT_TRUE(m.conversations().empty());
    EXPECT_TRUE(runUntil([&] { return service->openStreamCount() == 0; }))
        << "the ended session's long poll is closed";
}

// The long poll's token refresh is answered while the disk stalls, so its credentials are still
// waiting to be written when the user logs out: nothing of the session may be left on disk, and
// the next launch must not find it.
TEST_F(SessionE2ETest, ALogoutLeavesNoCredentialsWhileARefreshedTokenIsBeingSaved)
{
    fakes::FakeServiceOptions options;
    // Two hours: the token is refreshed once less than one is left.
    options.tokenTtlMicros = 2 * 3600 * 1'000'000LL;
    service = test::startFakeService(clock, adjustEnvironment, options);
    PMAppModel &m = startUnpaired();
    pairFromTheModel(m);
    ASSERT_TRUE(credentialsExist());
    ASSERT_TRUE(exists(groupCredentials()));

    // The token nears its end; the service holds the refresh the next poll asks for first.
    service->setFault(fakes::Fault::Hang, fakes::Endpoint::RegisterRefresh, 1);
    const int refreshes = service->log().count(fakes::Endpoint::RegisterRefresh);
    runUntil([] { return false; }, 62min, 1min);
    service->dropStreams();
    ASSERT_TRUE(runUntil(
        [&] { return service->log().count(fakes::Endpoint::RegisterRefresh) > refreshes; }, 1min));

    // The refresh is answered while the disk stalls: the model saves the new token, and the
    // write waits.
    std::optional<test::StalledThreadPool> disk(std::in_place);
    const int polls = service->log().count(fakes::Endpoint::ReceiveMessages);
    service->serveHungRequests();
    ASSERT_TRUE(
        runUntil([&] { return service->log().count(fakes::Endpoint::ReceiveMessages) > polls; }));
    test::settleEvents(50);

    // The user logs out meanwhile; the credentials are gone before the disk comes back.
    rejectionsAllowedAfter = service->log().count();
    auto logout = test::startShared(m.logout());
    ASSERT_TRUE(runUntil([&] { return !credentialsExist(); }));
    disk.reset();
    ASSERT_TRUE(runUntil([&] { return logout->done; }));
    EXPECT_FALSE(log.contains(LogCategory::events, LogLevel::info,
                              QStringLiteral("Event of a replaced client dropped "
                                             "kind=authTokenRefreshed")))
        << "the refresh was not being saved when the logout began";
    EXPECT_EQ(m.screen(), Screen::NeedsPairing);
    EXPECT_FALSE(credentialsExist()) << "the refresh's save brought the credentials back";
    EXPECT_FALSE(exists(groupCredentials()));

    // The next launch finds no session.
    nextCaseKeepingFiles();
    PMAppModel &next = makeSessionModel();
    drive(next.start(false));
    EXPECT_EQ(next.screen(), Screen::Welcome);
    EXPECT_EQ(next.client(), nullptr);
}

} // namespace
} // namespace palomet
