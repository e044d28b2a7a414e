// The connection lifecycle: the first connect and what follows it, the failed start-up connect
// by error kind, the reconnect loop on its schedule, resuming on activation, and the teardown of
// an expired session.
#include "SessionTestSupport.h"

#include "FakeContactsProvider.h"

#include "PrivateFiles.h"
#include "client/GMClientError.h"
#include "services/PMPushConfiguration.h"
#include "transport/AuthDataStore.h"
#include "transport/GMHTTPError.h"
#include "transport/GMTransportError.h"

#include <QRegularExpression>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;
using test::settleEvents;
using Screen = PMAppModel::Screen;

// Adds nothing to the shared fixture. It only gives the tests below a suite name of their own; the
// factory, clock, log and follow-up list they use are inherited.
class ConnectionTest : public test::SessionTest
{
};

// A good start is checked through what it announces and what it leaves to be done. Both lists are
// compared whole, so a missing, extra, repeated or reordered entry fails the test.
TEST_F(ConnectionTest, AConnectRefreshesAndSchedulesWhatASessionNeeds)
{
    writeCredentials();
    auto client = factory->willMake();
    // The reply takes 2 s, so the start has to pass through a connect that is really pending
    // instead of one answered at once.
    client->delay(ClientOp::connect, 2s);
    PMAppModel &m = makeSessionModel();
    QStringList statuses;
    // Connected before the start runs, or the first text, "Starting...", would be missed. The text
    // is read at each signal, so a signal sent twice with the same text would show up as a second
    // entry.
    QObject::connect(&m, &PMAppModel::connectionStatusTextChanged,
                     [&] { statuses.append(m.connectionStatusText()); });
    drive(m.start(false));
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Starting..."), QStringLiteral("Connecting..."),
                                     QStringLiteral("Connected")}));
    EXPECT_EQ(followUps, (QStringList{QStringLiteral("refreshConversations"),
                                      QStringLiteral("refreshContactNameCache"),
                                      QStringLiteral("schedulePushRegistration startup 0.2")}));
    EXPECT_EQ(m.reconnectAttempts(), 0);
}

// The start-up connect's failure is decided by the error's kind, never by its text.
TEST_F(ConnectionTest, AFailedStartupConnectEitherEndsTheSessionOrRetries)
{
    // One way for the start-up connect to fail. The expired flag picks which set of outcomes is
    // checked; an empty log line means that the wording is not checked for that case.
    struct Case
    {
        const char *name;
        std::exception_ptr error;
        bool expired;
        QString logLine; // for a retry
    };
    // Kind and network code are passed separately because either may decide. The "authentication
    // required" case has the kind unknown, so only its network code marks it as an expired
    // session.
    const auto transport = [](GMTransportError::Kind kind, QNetworkReply::NetworkError code) {
        return std::make_exception_ptr(GMTransportError(kind, code));
    };
    // 401, 403 and 500 are built by the same call, so the status alone separates an ended session
    // from a retry.
    const Case cases[] = {
        {"401", std::make_exception_ptr(GMHTTPError::httpError(401, {})), true, {}},
        {"403", std::make_exception_ptr(GMHTTPError::httpError(403, {})), true, {}},
        {"not logged in", std::make_exception_ptr(GMClientError::notLoggedIn()), true, {}},
        {"authentication required",
         transport(GMTransportError::Kind::unknown, QNetworkReply::AuthenticationRequiredError),
         true,
         {}},
        {"500", std::make_exception_ptr(GMHTTPError::httpError(500, {})), false,
         QStringLiteral("Failed to connect: HTTP error: 500")},
        {"offline",
         transport(GMTransportError::Kind::notConnectedToInternet,
                   QNetworkReply::TemporaryNetworkFailureError),
         false,
         QStringLiteral("Failed to connect: The Internet connection appears to be offline.")},
        {"invalid response", std::make_exception_ptr(GMHTTPError::invalidResponse()), false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeCredentials();
        auto client = factory->willMake();
        // The table holds finished exception pointers, so a whole reply is scripted, with the
        // error as its second field.
        client->script(ClientOp::connect, test::ClientReply{{}, c.error, {}, {}});
        PMAppModel &m = makeSessionModel();
        // The retry checks below look at a reconnect that is still waiting. The clock must
        // therefore not reach the first delay here, which is at least 1 s.
        drive(m.start(false), 1ms, 1ms);
        if (c.expired) {
            EXPECT_EQ(m.screen(), Screen::NeedsPairing);
            EXPECT_EQ(m.errorMessage(), QStringLiteral("Session expired. Pair your phone again."));
            EXPECT_FALSE(credentialsExist());
            EXPECT_FALSE(m.tasks().reconnect.isRunning());
        } else {
            // A failure that may pass keeps the user on the normal screen with the credentials in
            // place and shows no error, only the status text.
            EXPECT_EQ(m.screen(), Screen::Ready);
            EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Reconnecting..."));
            EXPECT_FALSE(m.hasErrorMessage());
            EXPECT_TRUE(credentialsExist());
            EXPECT_TRUE(m.tasks().reconnect.isRunning());
            // The attempt is counted when it is scheduled, not when it runs: the count is already
            // 1 although no reconnect has been made.
            EXPECT_EQ(m.reconnectAttempts(), 1);
            if (!c.logLine.isEmpty()) {
                EXPECT_TRUE(log.contains(LogCategory::app, LogLevel::error, c.logLine))
                    << log.dump().toStdString();
            }
        }
        // Holds for both outcomes: work that needs a connection must not start after a failed one.
        // The filters match parts of names, so "refresh" covers conversations and contact names
        // alike, and "Push" both a scheduled and a direct registration.
        EXPECT_TRUE(followUps.filter(QStringLiteral("refresh")).isEmpty());
        EXPECT_TRUE(followUps.filter(QStringLiteral("Push")).isEmpty());
        nextCase();
    }
}

// Failures are retried without limit on the doubling schedule; the first success ends the loop
// with the list refreshed, the queued texts retried and the push registration renewed.
TEST_F(ConnectionTest, TheReconnectLoopRetriesOnScheduleUntilItSucceeds)
{
    writeCredentials();
    auto client = factory->willMake();
    // The script decides the length of the loop: one failed connect starts it, nine failed
    // reconnects keep it going, and the tenth reconnect has no failure left to take and succeeds.
    client->fail(ClientOp::connect, GMHTTPError::httpError(500, {}));
    for (int i = 0; i < 9; ++i)
        client->fail(ClientOp::reconnect, GMHTTPError::httpError(502, {}));
    PMAppModel &m = makeSessionModel();
    drive(m.start(false), 1ms, 1ms);

    // The exact line, with the drawn delay: base 1.0 doubles up to 64 s, plus at most 1.2 s.
    const QRegularExpression line(QStringLiteral(
        R"(^Reconnect scheduled attempt=(\d+) delay=(\d+\.\d\d)s reason=Reconnecting\.\.\.$)"));
    // Indexed by attempt - 1. The base is 1 s doubled for each further attempt and held at 64 s
    // from the seventh on.
    const double lows[] = {1, 2, 4, 8, 16, 32, 64, 64, 64, 64};
    // The largest random addition is a quarter of the base, held at 1.2 s. Attempt 3 has base 4
    // and may add 1, so its delay lies between 4 and 5 s; for attempt 4 a quarter of 8 would be 2,
    // so the limit of 1.2 applies.
    const double jitters[] = {0.25, 0.5, 1, 1.2, 1.2, 1.2, 1.2, 1.2, 1.2, 1.2};
    for (int attempt = 1; attempt <= 10; ++attempt) {
        SCOPED_TRACE(attempt);
        // All matching records are gathered, not just the first, so that an attempt scheduled
        // twice is noticed.
        QList<LogRecord> scheduled;
        for (const LogRecord &r : log.records()) {
            // The space after the number matters: without it the search for attempt 1 would also
            // find attempt 10.
            if (r.message.startsWith(
                    QStringLiteral("Reconnect scheduled attempt=%1 ").arg(attempt)))
                scheduled.append(r);
        }
        // Must stop the test on failure, because the first element is read right after it.
        ASSERT_EQ(scheduled.size(), 1) << log.dump().toStdString();
        EXPECT_EQ(scheduled[0].category, LogCategory::app);
        EXPECT_EQ(scheduled[0].level, LogLevel::error);
        const auto match = line.match(scheduled[0].message);
        ASSERT_TRUE(match.hasMatch()) << scheduled[0].message.toStdString();
        const double delay = match.captured(2).toDouble();
        // No tolerance is needed at the lower end: the bases are whole seconds, and a delay at or
        // above one cannot be rounded to two decimals below it.
        EXPECT_GE(delay, lows[attempt - 1]);
        // The log shows two decimals, so rounding can lift the printed delay up to 0.005 above the
        // true one.
        EXPECT_LE(delay, lows[attempt - 1] + jitters[attempt - 1] + 0.005);

        // The next thing to happen is the attempt, after the logged delay.
        const int before = client->count(ClientOp::reconnect);
        const Clock::TimePoint waitFrom = clock->now();
        // Jumps to whichever timer is due first. If anything other than the reconnect were waiting
        // for an earlier time, the measured wait would not match the logged delay.
        ASSERT_TRUE(clock->advanceToNextTimer());
        settleEvents(5);
        const double waited = std::chrono::duration<double>(clock->now() - waitFrom).count();
        // The real wait is compared with a figure rounded to hundredths, so they may differ by
        // 0.005; the rest leaves room for floating-point error.
        EXPECT_NEAR(waited, delay, 0.0051);
        EXPECT_EQ(client->count(ClientOp::reconnect), before + 1);
        // The tenth attempt succeeds, so it has no failure line and its status is checked after
        // the loop.
        if (attempt < 10) {
            EXPECT_TRUE(log.contains(
                LogCategory::app, LogLevel::error,
                QStringLiteral("Reconnect failed attempt=%1: HTTP error: 502").arg(attempt)));
            EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Reconnecting..."));
        }
    }
    EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Connected"));
    // Success resets the count, so a later loss of connection starts again from the shortest
    // delay.
    EXPECT_EQ(m.reconnectAttempts(), 0);
    EXPECT_FALSE(m.tasks().reconnect.isRunning());
    // The exact list also shows that the nine failed attempts left no follow-ups behind: the three
    // entries come once, from the success.
    EXPECT_EQ(followUps, (QStringList{QStringLiteral("refreshConversations"),
                                      QStringLiteral("retryPendingMessages"),
                                      QStringLiteral("registerPush reconnect")}));
}

// A 500 starts the loop and a 401 on its first attempt must end it. The message differs from the
// one a start-up expiry gives, which shows that the loop reports the expiry itself.
TEST_F(ConnectionTest, AnExpiredSessionEndsTheReconnectLoop)
{
    writeCredentials();
    auto client = factory->willMake();
    client->fail(ClientOp::connect, GMHTTPError::httpError(500, {}));
    client->fail(ClientOp::reconnect, GMHTTPError::httpError(401, {}));
    PMAppModel &m = makeSessionModel();
    drive(m.start(false), 1ms, 1ms);
    // The first delay is at most 1.25 s (base 1 plus a quarter), so the attempt has certainly been
    // due by now.
    advance(2s);
    // The teardown clears the cache on its disk thread, in real time: a loaded machine takes
    // longer than one settle.
    ASSERT_TRUE(test::runUntil([&] { return m.screen() == Screen::NeedsPairing; }));
    EXPECT_EQ(m.errorMessage(),
              QStringLiteral("Session expired while reconnecting. Pair your phone again."));
    EXPECT_EQ(m.client(), nullptr);
    // Far longer than the longest delay of about 65 s, so a loop that had survived the teardown
    // would have made another attempt and raised the count.
    advance(10min);
    EXPECT_EQ(client->count(ClientOp::reconnect), 1);
}

// Resuming needs both conditions: the phase must be active and the client disconnected. Each of
// the other cases lacks one of them.
TEST_F(ConnectionTest, BecomingActiveResumesOnlyADisconnectedSession)
{
    struct Case
    {
        const char *name;
        bool connected;
        ScenePhase phase;
        bool resumes;
    };
    const Case cases[] = {
        {"active, connected", true, ScenePhase::active, false},
        {"active, disconnected", false, ScenePhase::active, true},
        {"inactive, disconnected", false, ScenePhase::inactive, false},
        {"background, disconnected", false, ScenePhase::background, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto client = startReady();
        PMAppModel &m = model();
        // The flag is set on the fake itself after a good start. The model is told nothing, and
        // can find out only by asking the client when the phase changes.
        client->connected = c.connected;
        drive(m.handleScenePhase(c.phase));
        EXPECT_EQ(m.tasks().reconnect.isRunning(), c.resumes);
        if (c.resumes) {
            EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Resuming connection..."));
            EXPECT_EQ(m.reconnectAttempts(), 1);
            // The delay begins with "0.", so a resume waits less than the full second with which
            // an ordinary reconnect loop starts.
            EXPECT_EQ(
                log.countStartingWith(QStringLiteral("Reconnect scheduled attempt=1 delay=0.")), 1);
            // 0.7 s plus at most 0.175 s.
            advance(690ms);
            // At 690 ms even the shortest possible delay, 700 ms, has not run out.
            EXPECT_EQ(client->count(ClientOp::reconnect), 0);
            // Brings the total to 880 ms, just past the longest possible delay of 875 ms, so
            // exactly one attempt must have been made whatever was drawn.
            advance(190ms);
            EXPECT_EQ(client->count(ClientOp::reconnect), 1);
            EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Connected"));
        } else {
            // Also holds for the disconnected client in the inactive and background phases: those
            // leave even the status text as it was.
            EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Connected"));
        }
        nextCase();
    }
}

// Becoming active reads the contact names again, when the address book may be read and there
// are conversations to name.
TEST_F(ConnectionTest, BecomingActiveRereadsContactNamesWhenAllowed)
{
    // The names are read again only if access is authorized and there is at least one
    // conversation; the other rows each take away one of the two.
    struct Case
    {
        ContactsProvider::AuthorizationStatus status;
        bool conversations;
        bool rereads;
    };
    using Status = ContactsProvider::AuthorizationStatus;
    const Case cases[] = {
        {Status::authorized, true, true},
        {Status::authorized, false, false},
        {Status::denied, true, false},
        {Status::notDetermined, true, false},
    };
    for (const Case &c : cases) {
        auto contacts = std::make_shared<FakeContactsProvider>();
        contacts->setStatus(c.status);
        // Must be set before the model is made, since it changes the environment the model is
        // built with. The lambda holds its own shared pointer, so the provider does not depend on
        // this loop's variable.
        adjustEnvironment = [contacts](PMAppEnvironment &env) { env.contacts = contacts; };
        writeCredentials();
        if (c.conversations)
            seedCache({test::conversation("a", 1)});
        factory->willMake();
        PMAppModel &m = makeSessionModel();
        drive(m.start(false));
        // The start-up connect has already asked for the contact names once. Without clearing,
        // that entry would make every row look like a reread.
        followUps.clear();
        drive(m.handleScenePhase(ScenePhase::active));
        EXPECT_EQ(followUps.contains(QStringLiteral("refreshContactNameCache")), c.rereads)
            << int(c.status) << c.conversations;
        nextCase();
    }
}

// Invalidation, field by field: the session and everything shown of it goes; the send queue,
// the user's own settings and the event loop stay.
TEST_F(ConnectionTest, InvalidationRemovesTheSessionAndKeepsTheSendQueue)
{
    // Run with and without a client, because the teardown has to clear the same state when there
    // is nothing to disconnect.
    for (const bool withClient : {true, false}) {
        SCOPED_TRACE(withClient ? "with a client" : "without a client");
        const QByteArray queue =
            R"([{"conversationID":"b","text":"later","tmpID":"tmp_000000000001","timestamp":1}])";
        // Written before the model starts, so that the queue is loaded from disk as in a normal
        // launch. The file is compared byte for byte at the end.
        PrivateFiles::writeAtomically(storageDirectory() + QStringLiteral("/pending_messages.json"),
                                      queue);
        // Makes the start select conversation "b", the one the queued text belongs to. That gives
        // the teardown a selection, messages and a remembered choice to remove.
        defaults->setValue(QLatin1String(PreferenceKeys::lastSelectedConversationID),
                           QStringLiteral("b"));
        // The text found no network at the start-up connect either (its conversation is looked
        // up first).
        auto client = startReady([](test::FakeClient &c) {
            c.fail(ClientOp::getConversation,
                   GMTransportError::fromReply(QNetworkReply::HostNotFoundError));
        });
        PMAppModel &m = model();
        PrivateFiles::writeAtomically(groupCredentials(), "{}");
        settings::Settings phone;
        // The settings and the QR code fill fields that would otherwise be empty anyway, so that
        // the checks for empty values after the teardown prove something.
        deliver(*client, GMEvent::settings(phone));
        deliver(*client, GMEvent::qrCode(QStringLiteral("https://pairing.fake.invalid/x")));
        // The two cached messages and the queued text.
        ASSERT_EQ(m.messages().size(), 3u);
        // A precondition, like the message count: the cursor has to exist now for its absence
        // later to mean anything.
        ASSERT_TRUE(m.messagesCursor().has_value());
        m.scheduleReconnect(QStringLiteral("Reconnecting..."), false, 1.0);
        ASSERT_EQ(m.reconnectAttempts(), 1);
        if (!withClient)
            drive(m.cancelPairing()); // drops the client, as a failed load leaves none

        drive(m.invalidateSession(QStringLiteral("Gone. Pair your phone again.")));
        EXPECT_EQ(m.screen(), Screen::NeedsPairing);
        EXPECT_EQ(m.errorMessage(), QStringLiteral("Gone. Pair your phone again."));
        EXPECT_EQ(m.connectionStatusText(), QString());
        EXPECT_FALSE(m.pairingQRCodeURL().has_value());
        EXPECT_EQ(m.pairingStatusText(), QString());
        EXPECT_FALSE(m.gaiaPairingEmoji().has_value());
        EXPECT_FALSE(m.isGaiaPairing());
        EXPECT_FALSE(m.typingIndicatorText().has_value());
        EXPECT_TRUE(m.messages().empty());
        EXPECT_FALSE(m.messagesCursor().has_value());
        EXPECT_FALSE(m.hasOlderMessages());
        EXPECT_TRUE(m.conversations().empty());
        EXPECT_FALSE(m.selectedConversationID().has_value());
        EXPECT_FALSE(m.phoneSettings().has_value());
        EXPECT_EQ(m.client(), nullptr);
        EXPECT_EQ(m.reconnectAttempts(), 0);
        EXPECT_FALSE(m.tasks().reconnect.isRunning());
        EXPECT_TRUE(m.isEventLoopRunning());
        // Counts the whole pass, cancelPairing included. Without a client the invalidation must
        // not disconnect the dropped one a second time.
        EXPECT_EQ(client->count(ClientOp::disconnect), 1);
        EXPECT_FALSE(credentialsExist());
        EXPECT_FALSE(exists(groupCredentials())) << "the extension must not use it either";
        EXPECT_FALSE(exists(cacheDirectory()));
        EXPECT_FALSE(rememberedSelection());
        EXPECT_TRUE(followUps.contains(QStringLiteral("endOutgoingTyping")));
        EXPECT_FALSE(followUps.contains(QStringLiteral("forgetNotifiedMessagesAndPreviews")));
        EXPECT_EQ(m.pendingMessageQueue().size(), 1u);
        // A missing file is read as an empty array, so it fails as an ordinary mismatch with the
        // expected queue.
        EXPECT_EQ(PrivateFiles::read(storageDirectory() + QStringLiteral("/pending_messages.json"),
                                     1 << 20)
                      .value_or(QByteArray())
                      .toStdString(),
                  queue.toStdString());
        advance(5min);
        EXPECT_EQ(client->count(ClientOp::reconnect), 0) << "the waiting reconnect was cancelled";
        nextCase();
    }
}

// Deleting the credentials is one step among several. Its failure must neither stop the later
// ones, such as removing the cache and changing the screen, nor go unlogged.
TEST_F(ConnectionTest, AFailedCredentialsDeleteDuringInvalidationIsLoggedAndTheTeardownGoesOn)
{
    auto client = startReady();
    PMAppModel &m = model();
    // A directory in the file's place cannot be unlinked.
    QFile::remove(storageDirectory() + QStringLiteral("/auth_data.json"));
    // The file has to be removed first, or no directory of that name could be made. The child "x"
    // keeps the directory from being empty, so that removing it as an empty directory would fail
    // too.
    QDir().mkpath(storageDirectory() + QStringLiteral("/auth_data.json/x"));
    drive(m.invalidateSession(QStringLiteral("Expired.")));
    EXPECT_EQ(m.screen(), Screen::NeedsPairing);
    EXPECT_EQ(m.errorMessage(), QStringLiteral("Expired."));
    EXPECT_FALSE(exists(cacheDirectory()));
    // Only the start of the line is matched, because the reason after it comes from the failure
    // itself.
    EXPECT_EQ(
        log.countStartingWith(QStringLiteral("Failed to delete auth store during invalidation: ")),
        1)
        << log.dump().toStdString();
}

// The disk is slow as the session ends (a save of the credentials, from a token refresh, has not
// been written yet): the extension's copy is gone before the ending waits for that save, and a
// copy written during the wait, by a pairing that ended meanwhile, is that new session's and
// stays.
TEST_F(ConnectionTest, TheExtensionsCopyGoesBeforeTheEndWaitsForTheDisk)
{
    for (const bool byLogout : {true, false}) {
        SCOPED_TRACE(byLogout ? "logout" : "invalidation");
        startReady();
        PMAppModel &m = model();
        PrivateFiles::writeAtomically(groupCredentials(), "the ended session");

        // The credentials are written on the shared pool; its one thread is busy.
        QThreadPool *pool = QThreadPool::globalInstance();
        // Kept so that the pool, which is shared by the whole process, gets its size back once the
        // stall is over.
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        std::atomic<bool> busy{false};
        std::atomic<bool> stalled{true};
        // Occupies the only thread until told to stop. The limit of 20,000 sleeps of 1 ms ends it
        // after some 20 s even if nobody does.
        pool->start([&] {
            busy = true;
            for (int i = 0; i < 20'000 && stalled; ++i)
                std::this_thread::sleep_for(1ms);
        });
        // The blocker must hold the thread before the save is queued; otherwise the save could run
        // first and nothing would be slow.
        ASSERT_TRUE(test::runUntil([&] { return busy.load(); }));
        // Started before the ending, so that the save is already queued behind the blocker and the
        // ending has something to wait for.
        auto saving = test::startShared(AuthDataStore(storageDirectory()).save(AuthData()));
        auto ending = test::startShared(byLogout ? m.logout()
                                                 : m.invalidateSession(QStringLiteral("Expired.")));
        advance(1s);
        // This and the next value are only recorded here. A failed assertion at this point would
        // leave the test with the thread stalled and the pool still at one thread, so they are
        // checked after the release.
        const bool waited = !ending->done;
        const bool copyLeft = exists(groupCredentials());
        // Plays the part of a pairing that finishes during the wait. If the teardown deleted the
        // copy after waiting for the disk, this content would be lost.
        PrivateFiles::writeAtomically(groupCredentials(), "the new session");
        stalled = false;
        pool->setMaxThreadCount(threads);
        ASSERT_TRUE(test::runUntil([&] { return saving->done && ending->done; }));
        // Confirms that the situation under test really arose: had the ending not waited, the
        // checks after it would show nothing.
        ASSERT_TRUE(waited) << "the disk did not hold the ending up";
        EXPECT_FALSE(copyLeft) << "the ended session's copy outlived it while the disk was slow";
        EXPECT_EQ(PrivateFiles::read(groupCredentials(), 1 << 20), QByteArray("the new session"));
        // The held-up save could write the credentials after the session was ended, so the
        // deletion has to come after it.
        EXPECT_FALSE(credentialsExist());
        EXPECT_EQ(m.screen(), Screen::NeedsPairing);
        nextCase();
    }
}

// A reconnect under way when the session ends is abandoned: it can neither bring back
// "Connected" nor refresh a list that belongs to no session.
TEST_F(ConnectionTest, AnEndedSessionAbandonsTheReconnectUnderWay)
{
    for (const bool byLogout : {true, false}) {
        SCOPED_TRACE(byLogout ? "logout" : "invalidation");
        auto client = startReady();
        PMAppModel &m = model();
        // Long enough to keep the reconnect unanswered while the session is ended.
        client->delay(ClientOp::reconnect, 30s);
        m.scheduleReconnect(QStringLiteral("Reconnecting..."), true, 1.0);
        // Past the longest first delay, 1.25 s, and far short of the 30 s reply: the attempt has
        // been made and is still in flight.
        advance(1300ms);
        ASSERT_EQ(client->inFlight(), 1);
        if (byLogout)
            drive(m.logout(), 1ms, 1ms);
        else
            drive(m.invalidateSession(QStringLiteral("Expired.")), 1ms, 1ms);
        settleEvents(5);
        EXPECT_EQ(client->inFlight(), 0);
        EXPECT_EQ(client->cancelledCount(), 1);
        // Goes well beyond the time the reply was due, so a reconnect that was not abandoned would
        // have finished and changed the status.
        advance(2min);
        EXPECT_EQ(m.connectionStatusText(), QString());
        EXPECT_EQ(m.screen(), Screen::NeedsPairing);
        EXPECT_TRUE(followUps.filter(QStringLiteral("refresh")).isEmpty());
        // Being abandoned is not a failure: it must not be logged as one, nor lead to another
        // attempt.
        EXPECT_EQ(log.countStartingWith(QStringLiteral("Reconnect failed")), 0);
        nextCase();
    }
}

// An operation of a session that ended while it waited for its client: its late 401 speaks for
// that old session only, and the pairing that has started since goes on undisturbed.
TEST_F(ConnectionTest, ALateExpiryOfAnEndedSessionLeavesTheNewPairingAlone)
{
    using Operation = std::function<QCoro::Task<void>(PMAppModel &)>;
    // An operation and the client call at which it is held. The call is the first one that
    // matters, not always the one the operation is named for: the sends wait while looking up
    // their conversation.
    struct Case
    {
        const char *name;
        ClientOp call;
        Operation start;
    };
    // The file has to exist, since sending a file needs something to read before it can reach the
    // client.
    const QString picture = dir.filePath(QStringLiteral("photo.png"));
    ASSERT_NO_THROW(PrivateFiles::writeAtomically(picture, "png bytes"));
    const Case cases[] = {
        {"refresh", ClientOp::listConversations,
         [](PMAppModel &m) { return m.refreshConversations(); }},
        {"message loading", ClientOp::listMessagesPage,
         [](PMAppModel &m) { return m.selectConversation(QStringLiteral("a")); }},
        {"full sync", ClientOp::listMessages, [](PMAppModel &m) { return m.syncAllMessages(); }},
        {"send", ClientOp::getConversation,
         [](PMAppModel &m) { return m.sendText(QStringLiteral("hello")); }},
        {"quick reply", ClientOp::getConversation,
         [](PMAppModel &m) { return m.sendMessage(QStringLiteral("hi"), QStringLiteral("a")); }},
        {"send file", ClientOp::getConversation,
         [picture](PMAppModel &m) { return m.sendFile(QUrl::fromLocalFile(picture)); }},
        {"action", ClientOp::deleteMessageByID,
         [](PMAppModel &m) { return m.deleteMessage(QStringLiteral("b1")); }},
        {"new conversation", ClientOp::startConversation,
         [](PMAppModel &m) -> QCoro::Task<void> {
             // Wrapped in a coroutine because the table needs a task without a result, so whatever
             // this call returns is dropped.
             co_await m.startConversation(QStringLiteral("+15551234567"), std::nullopt);
         }},
        {"push registration", ClientOp::registerPush,
         [](PMAppModel &m) -> QCoro::Task<void> {
             // Registered 0.8 s later, by the scheduled registration.
             m.changePushConfiguration([](PMPushConfiguration &c) {
                 c.enabled = true;
                 c.endpointURL = QStringLiteral("https://relay.example/webpush/user-7");
                 c.p256dh = QStringLiteral("BAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUm"
                                           "JygpKissLS4vMDEyMzQ1Njc4OTo7PD0-P0A");
                 c.auth = QStringLiteral("oKGio6SlpqeoqaqrrK2urw");
             });
             // Nothing is awaited here: the operation ends at once, and the registration comes
             // later from the timer.
             co_return;
         }},
        {"background sync", ClientOp::backgroundPoll,
         [](PMAppModel &m) -> QCoro::Task<void> {
             m.setBackgroundSyncEnabled(true);
             co_await m.runBackgroundSync(QStringLiteral("test"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto old = startReady();
        PMAppModel &m = model();
        // The 401 arrives 2 s after the call, which leaves time to log out and begin pairing in
        // between.
        old->fail(c.call, GMHTTPError::httpError(401, std::nullopt), 2s);
        // Starting the session may already have used the same call, so the test looks for one more
        // than before instead of exactly one.
        const int callsBefore = old->count(c.call);
        test::startShared(c.start(m));
        // Long enough for the push registration to start at 0.8 s, yet shorter than the 2 s an
        // immediate call waits for its reply, so every case is in flight here.
        advance(1s);
        ASSERT_TRUE(test::runUntil([&] { return old->count(c.call) == callsBefore + 1; }));
        ASSERT_EQ(old->inFlight(), 1);

        drive(m.logout(), 1ms, 1ms);
        auto fresh = factory->willMakeFresh();
        drive(m.startPairing(), 1ms, 1ms);
        ASSERT_EQ(m.pairingStatusText(), QStringLiteral("Waiting for phone to pair..."));
        // The latest reply is due at 2.8 s (0.8 s for the push timer plus 2 s), and 1 s has
        // already passed, so each 401 would have arrived by now.
        advance(3s);
        EXPECT_EQ(old->inFlight(), 0);
        EXPECT_EQ(m.client(), fresh);
        EXPECT_EQ(m.screen(), Screen::Pairing);
        EXPECT_EQ(m.pairingStatusText(), QStringLiteral("Waiting for phone to pair..."));
        EXPECT_TRUE(m.pairingQRCodeURL().has_value());
        EXPECT_FALSE(m.hasErrorMessage()) << m.errorMessageText().toStdString();
        // The late error must not even begin a teardown, whatever that teardown would then have
        // left alone.
        EXPECT_EQ(log.countStartingWith(QStringLiteral("Session invalidation")), 0);
        EXPECT_EQ(fresh->count(ClientOp::disconnect), 0);
        nextCase();
    }
}

// Two expiries overlap: the second waited on the first's disconnect. By the time it goes on,
// the first has ended the session and the user has started pairing again: the second leaves the
// new pairing, its client and its screen alone.
TEST_F(ConnectionTest, OverlappingExpiriesLeaveAPairingStartedMeanwhileAlone)
{
    auto client = startReady();
    PMAppModel &m = model();
    // The two delays are taken in the order of the calls: the first disconnect lasts 1 s and the
    // second 3 s, so the teardowns finish well apart.
    client->delay(ClientOp::disconnect, 1s);
    client->delay(ClientOp::disconnect, 3s);
    auto first =
        test::startShared(m.invalidateSession(QStringLiteral("Session expired. Pair again.")));
    auto second = test::startShared(
        m.invalidateSession(QStringLiteral("Session expired while sending. Pair again.")));
    settleEvents(5);
    // Both have reached their disconnect, so the second began while the session was still there.
    // It can learn that the session has ended only after its wait.
    ASSERT_EQ(client->inFlight(), 2);
    // After the first reply at 1 s and before the second at 3 s: the gap in which the user starts
    // pairing again.
    advance(1100ms);
    ASSERT_TRUE(test::runUntil([&] { return first->done; }));
    ASSERT_FALSE(second->done);
    ASSERT_EQ(m.screen(), Screen::NeedsPairing);

    auto fresh = factory->willMakeFresh();
    drive(m.startPairing(), 1ms, 1ms);
    ASSERT_EQ(m.screen(), Screen::Pairing);
    // Brings the total past 4 s, so the second disconnect has returned and its teardown goes on
    // with the new pairing on screen.
    advance(3s);
    ASSERT_TRUE(test::runUntil([&] { return second->done; }));
    EXPECT_EQ(m.client(), fresh);
    EXPECT_EQ(m.screen(), Screen::Pairing);
    EXPECT_EQ(m.pairingStatusText(), QStringLiteral("Waiting for phone to pair..."));
    EXPECT_TRUE(m.pairingQRCodeURL().has_value());
    EXPECT_FALSE(m.hasErrorMessage()) << m.errorMessageText().toStdString();
    EXPECT_EQ(fresh->count(ClientOp::disconnect), 0);
    // The new client must be neither disconnected nor have its calls cancelled: the second
    // teardown may act only on the client it started with.
    EXPECT_EQ(fresh->cancelCallsCount(), 0);
}

} // namespace
} // namespace palomet
