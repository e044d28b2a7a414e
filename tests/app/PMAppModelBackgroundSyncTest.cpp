/*
 * Checks when the model polls its client in the background and what a run leaves behind: status
 * text, last run time, log lines and session state. The fixture saves the settings, starts a model
 * on a fake client and schedules; a test then queues poll outcomes on that client and advances the
 * test clock to the next run. Order matters: settings are saved before scheduling, and outcomes
 * are queued before the clock reaches the run that should meet them. Scheduled and direct runs add
 * to the same poll count.
 */
#include "ModelTestSupport.h"

#include "client/GMClientError.h"
#include "services/BackgroundSyncRules.h"
#include "services/PMPushConfiguration.h"
#include "services/RegisteredPreferences.h"
#include "transport/GMHTTPError.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;
using Screen = PMAppModel::Screen;

// The text of an unclean exit, expected word for word in both the status and the log line.
const QString kUnclean = QStringLiteral("Background polling exited before receiving data");

class BackgroundSyncTest : public test::ModelTest
{
protected:
    // The status text holds a date and time in the default locale, so the tests fix US English to
    // match it by pattern. The default is process-wide, hence the saved copy that the destructor
    // puts back.
    BackgroundSyncTest() : m_locale(QLocale())
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    ~BackgroundSyncTest() override { QLocale::setDefault(m_locale); }

    // A connected model with background sync on at `minutes`; its scheduler starts now.
    PMAppModel &syncingModel(qint64 minutes = 15, bool enabled = true)
    {
        PMPushConfiguration c;
        c.backgroundSyncEnabled = enabled;
        c.backgroundSyncIntervalMinutes = minutes;
        c.save(*defaults);
        writeCredentials();
        // Taken before the model starts, so that the test holds the very client the model will
        // use.
        client = factory->willMake();
        PMAppModel &m = makeModel();
        drive(m.start(false));
        m.scheduleBackgroundSync();
        return m;
    }
    // Counts attempts, not runs: a run that retries adds two.
    int polls() const { return client->count(ClientOp::backgroundPoll); }

    std::shared_ptr<test::FakeClient> client;

private:
    QLocale m_locale;
};

TEST_F(BackgroundSyncTest, TheFirstRunComesOneIntervalAfterSchedulingAndEachLaterOneAfterThat)
{
    syncingModel(15);
    // Stops at 14:59, so the next second lands exactly on the first run at 15:00; the same pair of
    // steps then brackets the second at 30:00.
    advance(15min - 1s);
    EXPECT_EQ(polls(), 0) << "never at once";
    advance(1s);
    EXPECT_EQ(polls(), 1);
    advance(15min - 1s);
    EXPECT_EQ(polls(), 1);
    advance(1s);
    EXPECT_EQ(polls(), 2);
}

TEST_F(BackgroundSyncTest, ReschedulingStartsTheCountAgainWithTheIntervalReadAfresh)
{
    PMAppModel &m = syncingModel(15);
    advance(10min);
    m.scheduleBackgroundSync();
    // The clock is now at 24 minutes. The first schedule would have run at 15; the new one, made
    // at 10, is due at 25.
    advance(14min);
    EXPECT_EQ(polls(), 0) << "15 minutes after the first scheduling has passed";
    advance(1min);
    EXPECT_EQ(polls(), 1);

    // A new interval in the settings reschedules: the next run follows the new interval.
    m.setBackgroundSyncIntervalMinutes(5);
    // The last run was at 25 minutes, so this reaches 30; under the old interval the next run
    // would have waited until 40.
    advance(5min);
    EXPECT_EQ(polls(), 2);
}

TEST_F(BackgroundSyncTest, WaitsAtLeastFiveMinutesAndNamesScheduledRunsByTheirInterval)
{
    // Setting the field directly leaves 3 in place, so the lower limit has to come from the wait
    // calculation: 3 becomes 5, while 240 stays.
    PMPushConfiguration bypassed;
    bypassed.backgroundSyncIntervalMinutes = 3;
    EXPECT_EQ(backgroundSyncWaitMinutes(bypassed), 5);
    bypassed.backgroundSyncIntervalMinutes = 240;
    EXPECT_EQ(backgroundSyncWaitMinutes(bypassed), 240);
    EXPECT_EQ(backgroundSyncReason(15), QStringLiteral("scheduled_15m"));
    // The delay is random, so many draws are checked against the range, not one against a value.
    for (int i = 0; i < 200; ++i) {
        const double delay = backgroundSyncRetryDelaySeconds();
        ASSERT_GE(delay, 0.4);
        ASSERT_LE(delay, 1.3);
    }
}

TEST_F(BackgroundSyncTest, WithoutAStartedLoggedInSessionOrTheSettingThereIsNoScheduler)
{
    syncingModel(5, false);
    advance(1h);
    EXPECT_EQ(polls(), 0) << "switched off";
    // The setting stops a direct run as well, not just the scheduler.
    drive(model().runBackgroundSync(QStringLiteral("manual")));
    EXPECT_EQ(polls(), 0);

    // Not started yet (the welcome screen): nothing runs.
    PMPushConfiguration on;
    // Switched on, so that the setting cannot be the reason why the next two models stay idle.
    on.backgroundSyncEnabled = true;
    on.save(*defaults);
    PMAppModel &fresh = makeModel();
    fresh.scheduleBackgroundSync();
    advance(1h);
    EXPECT_FALSE(fresh.hasStarted());
    EXPECT_EQ(fresh.backgroundSyncStatusText(), QString());

    // A client that no phone paired (the one a failed QR pairing leaves) is no session to sync.
    PMAppModel &pairing = makeModel();
    drive(pairing.start(true));
    auto unpaired = factory->willMakeFresh();
    unpaired->fail(ClientOp::startQRLogin, std::runtime_error("no network"));
    // If a poll did get through, this answer would end the session and replace the pairing error
    // checked at the end.
    unpaired->setDefault(ClientOp::backgroundPoll,
                         test::FakeClient::failure(GMClientError::notLoggedIn()));
    drive(pairing.startPairing());
    // The failed pairing did leave a client, so the zero polls below are not for want of one.
    ASSERT_EQ(pairing.client(), unpaired);
    drive(pairing.handleScenePhase(ScenePhase::background));
    advance(1h);
    drive(pairing.runBackgroundSync(QStringLiteral("manual")));
    EXPECT_EQ(unpaired->count(ClientOp::backgroundPoll), 0);
    EXPECT_EQ(pairing.screen(), Screen::NeedsPairing);
    EXPECT_EQ(pairing.errorMessage(), QStringLiteral("Pairing failed: no network"));
}

TEST_F(BackgroundSyncTest, ASuccessfulRunPublishesItsTimeAndStatusAndTheNextLaunchShowsThem)
{
    PMAppModel &m = syncingModel(15);
    QSignalSpy running(&m, &PMAppModel::isBackgroundSyncRunningChanged);
    client->delay(ClientOp::backgroundPoll, 3s);
    advance(15min);
    EXPECT_TRUE(m.isBackgroundSyncRunning());
    // The recorded time is that of the end of the run: the poll starts now and takes 3 s.
    const QDateTime finished = clock->wallNow().addSecs(3);
    advance(3s);
    EXPECT_FALSE(m.isBackgroundSyncRunning());
    // One change when the run starts and one when it ends.
    EXPECT_EQ(running.count(), 2);

    EXPECT_EQ(m.backgroundSyncLastRunAt(), finished);
    // Day, month and hour may have one or two digits; the comma and the space before AM or PM are
    // optional.
    static const QRegularExpression status(QStringLiteral(
        R"(^Background sync succeeded \(\d{1,2}/\d{1,2}/\d{2},? \d{1,2}:\d{2}\s?[AP]M\)\.$)"));
    EXPECT_TRUE(status.match(m.backgroundSyncStatusText()).hasMatch())
        << m.backgroundSyncStatusText().toStdString();

    const QString text = m.backgroundSyncStatusText();
    // This model is never started, so what it shows can only come from what the first one stored.
    PMAppModel &next = makeModel();
    EXPECT_EQ(next.backgroundSyncStatusText(), text);
    EXPECT_EQ(next.backgroundSyncLastRunAt(), finished);
}

TEST_F(BackgroundSyncTest, AnUncleanExitIsRetriedOnceAfterAShortRandomWait)
{
    PMAppModel &m = syncingModel(15);
    client->fail(ClientOp::backgroundPoll, GMClientError::backgroundPollingExitedUncleanly());
    advance(15min);
    EXPECT_EQ(polls(), 1);
    // The wait before the retry belongs to the run, which stays marked as running throughout.
    EXPECT_TRUE(m.isBackgroundSyncRunning());
    ASSERT_EQ(log.countStartingWith(QStringLiteral("Background sync unclean exit")), 1);
    // Accepts exactly 0.40 to 1.30 with two decimals, the range of the retry delay.
    static const QRegularExpression retry(QStringLiteral(
        R"(^Background sync unclean exit; retrying after (0\.[4-9]\d|1\.[0-2]\d|1\.30)s$)"));
    QString retryLine;
    for (const auto &record : log.records()) {
        if (record.message.startsWith(QLatin1String("Background sync unclean")))
            retryLine = record.message;
    }
    EXPECT_TRUE(retry.match(retryLine).hasMatch()) << retryLine.toStdString();

    advance(399ms);
    EXPECT_EQ(polls(), 1) << "no retry before 0.4 s";
    // 399 ms and 901 ms make 1.3 s, the longest possible wait.
    advance(901ms);
    EXPECT_EQ(polls(), 2) << "the retry comes by 1.3 s";
    EXPECT_FALSE(m.isBackgroundSyncRunning());
    EXPECT_TRUE(
        m.backgroundSyncStatusText().startsWith(QLatin1String("Background sync succeeded")));
    // An unclean exit that the retry makes good is not logged as a failure.
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Background sync failed")), 0);
}

TEST_F(BackgroundSyncTest, ASecondUncleanExitOrAnyOtherErrorFailsTheRunButNotTheScheduler)
{
    PMAppModel &m = syncingModel(15);
    client->fail(ClientOp::backgroundPoll, GMClientError::backgroundPollingExitedUncleanly());
    client->fail(ClientOp::backgroundPoll, GMClientError::backgroundPollingExitedUncleanly());
    // The extra 2 s cover the longest retry wait of 1.3 s, so both attempts are over.
    advance(15min + 2s);
    EXPECT_EQ(polls(), 2);
    EXPECT_EQ(m.backgroundSyncStatusText(), QStringLiteral("Background sync failed: ") + kUnclean);
    EXPECT_EQ(defaults->stringValue(QLatin1String(PreferenceKeys::backgroundSyncStatus)),
              m.backgroundSyncStatusText());
    EXPECT_TRUE(log.contains(
        LogCategory::network, LogLevel::error,
        QStringLiteral("Background sync failed reason=scheduled_15m attempt=2: ") + kUnclean))
        << log.dump().toStdString();
    // A failed run sets the status but no last run time.
    EXPECT_FALSE(m.backgroundSyncLastRunAt().has_value());
    EXPECT_FALSE(m.isBackgroundSyncRunning());

    client->fail(ClientOp::backgroundPoll, GMHTTPError::httpError(502, {}));
    advance(15min);
    // One poll more, not two: an HTTP error is not retried, which is also why the log says
    // attempt=1.
    EXPECT_EQ(polls(), 3) << "the scheduler goes on after a failure";
    EXPECT_EQ(m.backgroundSyncStatusText(),
              QStringLiteral("Background sync failed: HTTP error: 502"));
    EXPECT_TRUE(log.contains(
        LogCategory::network, LogLevel::error,
        QStringLiteral("Background sync failed reason=scheduled_15m attempt=1: HTTP error: 502")));
    advance(15min);
    EXPECT_EQ(polls(), 4);
}

TEST_F(BackgroundSyncTest, AnExpiredSessionIsInvalidatedWithoutAStatusLine)
{
    // Stored before the model exists, so the model loads it; finding it unchanged afterwards shows
    // that the expired run wrote no status.
    defaults->setValue(QLatin1String(PreferenceKeys::backgroundSyncStatus),
                       QStringLiteral("earlier"));
    PMAppModel &m = syncingModel(15);
    client->fail(ClientOp::backgroundPoll, GMClientError::notLoggedIn());
    advance(15min);
    // The teardown clears the cache on its disk thread, in real time.
    ASSERT_TRUE(test::runUntil([&] { return !m.isBackgroundSyncRunning(); }));
    EXPECT_EQ(m.screen(), Screen::NeedsPairing);
    EXPECT_EQ(m.errorMessage(),
              QStringLiteral("Session expired during background sync. Pair your phone again."));
    EXPECT_EQ(m.backgroundSyncStatusText(), QStringLiteral("earlier"));
    EXPECT_FALSE(m.isBackgroundSyncRunning());
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Background sync")), 0);
    advance(1h);
    EXPECT_EQ(polls(), 1) << "invalidation ended the scheduler";
}

TEST_F(BackgroundSyncTest, RunsNeverOverlap)
{
    PMAppModel &m = syncingModel(15);
    client->delay(ClientOp::backgroundPoll, 30s);
    auto first = test::startShared(m.runBackgroundSync(QStringLiteral("one")));
    // Lets the first run reach its poll without moving the clock, so it is still in flight when
    // the second is asked for.
    test::settleEvents();
    ASSERT_TRUE(m.isBackgroundSyncRunning());
    auto second = test::startShared(m.runBackgroundSync(QStringLiteral("two")));
    test::settleEvents();
    EXPECT_TRUE(second->done) << "returns at once";
    EXPECT_TRUE(m.isBackgroundSyncRunning()) << "and leaves the running one alone";
    advance(30s);
    EXPECT_TRUE(first->done);
    // The single poll is that of the first run: the second was dropped, not put off until the
    // first ended.
    EXPECT_EQ(polls(), 1);
}

TEST_F(BackgroundSyncTest, SwitchingOffStopsTheSchedulerAndCutsARunningFetchShort)
{
    PMAppModel &m = syncingModel(15);
    client->delay(ClientOp::backgroundPoll, 10s);
    advance(15min);
    ASSERT_TRUE(m.isBackgroundSyncRunning());
    m.setBackgroundSyncEnabled(false);
    // Far less than the 10 s the poll would take, so the run can only have ended by being
    // cancelled.
    advance(10ms);
    // The fetch ends at once, and the run still ends with a published outcome.
    EXPECT_FALSE(m.isBackgroundSyncRunning());
    EXPECT_EQ(m.backgroundSyncStatusText(),
              QStringLiteral("Background sync failed: Operation cancelled"));
    // Eight intervals pass without another poll, so the scheduler has stopped too.
    advance(2h);
    EXPECT_EQ(polls(), 1);
}

} // namespace
} // namespace palomet
