// The dispatch of protocol events: status texts and log lines, the session-ending events, the
// pairing completion, the credentials after a token refresh, conversation records, and events
// of clients the model no longer holds.
#include "ConversationFixtures.h"
#include "SessionTestSupport.h"

#include "PrivateFiles.h"
#include "transport/GMHTTPError.h"
#include "transport/GMTransportError.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <random>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;
using test::settleEvents;
using Screen = PMAppModel::Screen;

// Wraps a concrete error for the event factories that take an exception_ptr. The pointer holds an
// object of exactly type E, so pass the real error type: a reference to a base class would slice
// it and lose the text the handlers print.
template <typename E> std::exception_ptr error(E e)
{
    return std::make_exception_ptr(std::move(e));
}

class EventDispatchTest : public test::SessionTest
{
};

// Events that only change the status line, the error or the log, from a connected session.
TEST_F(EventDispatchTest, StatusEventsSetTheirTextsAndLogLines)
{
    // One event with everything it may change. The loop checks the same things for each row, so a
    // new status-only event needs just one more row here.
    struct Case
    {
        const char *name;
        GMEvent event;
        QString status;  // expected connectionStatusText
        QString logLine; // the one events line written (empty: none)
    };
    // Only the first two rows change the status text; the others must leave the "Connected" of the
    // running session. The count given to pingFailed shows up twice, as "(3x)" in the status and
    // as "count=3" in the log. The HTTP error row uses 500 because 401 and 403 end the session,
    // which is tested separately.
    const Case cases[] = {
        {"ping failed", GMEvent::pingFailed(error(GMHTTPError::httpError(500, {})), 3),
         QStringLiteral("Ping failed (3x): HTTP error: 500"),
         QStringLiteral("Event pingFailed count=3 err=HTTP error: 500")},
        {"phone not responding", GMEvent::phoneNotResponding(),
         QStringLiteral("Phone not responding"), QStringLiteral("Event phoneNotResponding")},
        {"phone responding again", GMEvent::phoneRespondingAgain(), QStringLiteral("Connected"),
         QString()},
        {"listen recovered", GMEvent::listenRecovered(), QStringLiteral("Connected"), QString()},
        {"request error",
         GMEvent::requestError(ErrorInfo{QStringLiteral("LIST_CONVERSATIONS"), {}}),
         QStringLiteral("Connected"),
         QStringLiteral("Event requestError action=LIST_CONVERSATIONS")},
        {"http error 500",
         GMEvent::httpError(HTTPErrorInfo{QStringLiteral("SEND_MESSAGE"), 500, std::nullopt}),
         QStringLiteral("Connected"),
         QStringLiteral("Event httpError action=SEND_MESSAGE status=500")},
        {"browser active", GMEvent::browserActive(QStringLiteral("s")), QStringLiteral("Connected"),
         QString()},
        {"user alert", GMEvent::userAlert({}), QStringLiteral("Connected"), QString()},
        {"account change", GMEvent::accountChange({}, false), QStringLiteral("Connected"),
         QString()},
        {"no data", GMEvent::noDataReceived(), QStringLiteral("Connected"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto client = startReady();
        PMAppModel &m = model();
        // Taken from the running session rather than written out, so the comparison below holds
        // whatever list the fixture starts with.
        const auto conversationsBefore = test::conversationIDs(m);
        deliver(*client, c.event);
        EXPECT_EQ(m.connectionStatusText(), c.status);
        EXPECT_EQ(m.screen(), Screen::Ready);
        EXPECT_EQ(test::conversationIDs(m), conversationsBefore);
        EXPECT_FALSE(m.hasErrorMessage());
        // A running reconnect task here would mean the event was handled like a listen error.
        EXPECT_FALSE(m.tasks().reconnect.isRunning());
        // The exact counts below also need the log to be empty when the event arrives: a line left
        // over from starting the session would fail every row.
        const auto records = log.records();
        if (c.logLine.isEmpty()) {
            EXPECT_TRUE(records.isEmpty()) << log.dump().toStdString();
        } else {
            // This has to be an ASSERT, since the next lines index records[0].
            ASSERT_EQ(records.size(), 1) << log.dump().toStdString();
            EXPECT_EQ(records[0].category, LogCategory::events);
            EXPECT_EQ(records[0].level, LogLevel::error);
            EXPECT_EQ(records[0].message, c.logLine);
        }
        nextCase();
    }
}

TEST_F(EventDispatchTest, TheSettingsRecordIsKeptWhole)
{
    auto client = startReady();
    settings::Settings phone;
    phone.set_bugleversion("1.2.3");
    deliver(*client, GMEvent::settings(phone));
    // The optional is dereferenced on the next line, so an empty one must stop the test here.
    ASSERT_TRUE(model().phoneSettings().has_value());
    EXPECT_EQ(model().phoneSettings()->bugleversion(), "1.2.3");
}

// listenRecovered clears the error on screen; phoneRespondingAgain leaves it.
TEST_F(EventDispatchTest, OnlyARecoveredListenClearsTheError)
{
    // Both passes reach the same error by the same route and differ only in the last event, so a
    // different outcome can only come from that event.
    for (const bool recovered : {true, false}) {
        SCOPED_TRACE(recovered ? "listenRecovered" : "phoneRespondingAgain");
        PMAppModel &m = startUnpaired();
        auto fresh = factory->willMakeFresh();
        // The save must succeed for the completion to get as far as the reconnect, and it is the
        // reconnect's 502 that puts the error on screen.
        fresh->setDefault(ClientOp::saveAuthData, savingCredentials());
        fresh->fail(ClientOp::reconnect, GMHTTPError::httpError(502, {}));
        drive(m.startPairing());
        fresh->loggedIn = true;
        // Five seconds cover the two-second pause that the completion makes before it reconnects;
        // with less, the error would not be there yet.
        deliver(*fresh, GMEvent::pairSuccessful(QStringLiteral("phone-1")), 5s);
        ASSERT_EQ(m.errorMessage(),
                  QStringLiteral("Paired, but reconnect failed: HTTP error: 502"));

        deliver(*fresh, recovered ? GMEvent::listenRecovered() : GMEvent::phoneRespondingAgain());
        EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Connected"));
        // With listenRecovered the message must be gone, with phoneRespondingAgain it must still
        // be there, hence the negation.
        EXPECT_EQ(m.hasErrorMessage(), !recovered);
        nextCase();
    }
}

// Both listen errors (re)start the reconnect loop with the attempt count kept, so the back-off
// keeps growing across failures.
TEST_F(EventDispatchTest, ListenErrorsRestartTheReconnectLoopWithTheCountKept)
{
    for (const bool fatal : {false, true}) {
        SCOPED_TRACE(fatal ? "listenFatalError" : "listenTemporaryError");
        writeCredentials();
        auto client = factory->willMake();
        // The failed connect is what starts the reconnect loop, and the failing reconnects keep it
        // going, so the listen error below arrives while a loop is already waiting.
        client->fail(ClientOp::connect, GMTransportError(GMTransportError::Kind::timedOut,
                                                         QNetworkReply::TimeoutError));
        client->setDefault(ClientOp::reconnect,
                           test::FakeClient::failure(GMHTTPError::httpError(500, {})));
        PMAppModel &m = makeSessionModel();
        drive(m.start(false), 1ms, 1ms);
        // Attempts 1, 2 and 3 wait at most 1.25 + 2.5 + 5 s and fail; attempt 4 then waits.
        advance(8760ms);
        // The longest waits add up to 8.75 s, so 8.76 s is enough for three attempts even with the
        // largest random share. The count is one ahead of the calls made, because attempt 4 is
        // already scheduled.
        ASSERT_EQ(client->count(ClientOp::reconnect), 3);
        ASSERT_EQ(m.reconnectAttempts(), 4);
        // Drops the lines of the first four attempts, so that what is checked below was written
        // because of the event.
        log.clear();

        const auto failure = error(GMTransportError(GMTransportError::Kind::networkConnectionLost,
                                                    QNetworkReply::RemoteHostClosedError));
        deliver(*client, fatal ? GMEvent::listenFatalError(failure)
                               : GMEvent::listenTemporaryError(failure));
        EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Reconnecting..."));
        // The event takes the next number, 5, although attempt 4 was still waiting and never ran.
        // A count that began again would show 1 here, with a short delay to match.
        EXPECT_EQ(m.reconnectAttempts(), 5);
        EXPECT_TRUE(log.contains(
            LogCategory::events, LogLevel::error,
            QLatin1String(fatal ? "Event listenFatalError: " : "Event listenTemporaryError: ") +
                QStringLiteral("The network connection was lost.")))
            << log.dump().toStdString();
        // Attempt 5 of base 1.0: 16 s plus at most 1.2 s.
        ASSERT_EQ(log.countStartingWith(QStringLiteral("Reconnect scheduled attempt=5 delay=")), 1)
            << log.dump().toStdString();
        // Stays 0 if no line matches or the number does not parse, and 0 then fails the lower
        // bound below.
        double delay = 0;
        for (const LogRecord &r : log.records()) {
            // Splitting at '=' puts the delay in field 2, after "Reconnect scheduled attempt" and
            // "5 delay"; cutting at the first 's' then removes the unit. A text such as "attempt=5
            // delay=16.4s" gives 16.4. Another '=' placed before the delay in the log line would
            // break this.
            if (r.message.startsWith(QStringLiteral("Reconnect scheduled attempt=5 ")))
                delay = r.message.section(QLatin1Char('='), 2)
                            .section(QLatin1Char('s'), 0, 0)
                            .toDouble();
        }
        EXPECT_GE(delay, 16.0);
        EXPECT_LE(delay, 17.2);
        // Attempt 5 waits 16 s plus at most 1.2 s; the replaced loop's attempt 4 never comes.
        advance(15900ms);
        // At 15.9 s attempt 5 cannot be due yet, as its shortest wait is 16 s. A fourth call here
        // would come from the old loop still running beside the new one.
        EXPECT_EQ(client->count(ClientOp::reconnect), 3);
        // 15.9 s and 1.4 s make 17.3 s, just past the longest possible wait of 17.2 s, so attempt
        // 5 must have run whatever its random share was.
        advance(1400ms);
        EXPECT_EQ(client->count(ClientOp::reconnect), 4);
        nextCase();
    }
}

// A pairing client is not logged in: its long poll retries by itself, and a reconnect would stop
// the poll that the phone's scan arrives on.
TEST_F(EventDispatchTest, ListenErrorsDuringAPairingLeaveItsLongPollAlone)
{
    PMAppModel &m = startUnpaired();
    drive(m.startPairing());
    auto pairing = factory->lastMade();
    deliver(*pairing, GMEvent::listenTemporaryError(error(GMHTTPError::httpError(502, {}))));
    // Much longer than the first reconnect delay of at most 1.25 s, so a loop started by mistake
    // would have made its call by now.
    advance(2min);
    EXPECT_EQ(pairing->count(ClientOp::reconnect), 0);
    EXPECT_EQ(pairing->count(ClientOp::disconnect), 0);
    EXPECT_EQ(m.screen(), Screen::Pairing);
    EXPECT_EQ(m.pairingStatusText(), QStringLiteral("Waiting for phone to pair..."));
    // The text stays empty: "Reconnecting..." belongs to an established session, and the pairing
    // screen has its own status text. The error still goes to the log, as checked next.
    EXPECT_EQ(m.connectionStatusText(), QString());
    EXPECT_TRUE(log.contains(LogCategory::events, LogLevel::error,
                             QStringLiteral("Event listenTemporaryError: HTTP error: 502")));
}

TEST_F(EventDispatchTest, RejectedCredentialsEndTheSessionOtherStatusesOnlyLog)
{
    // The reason doubles as the switch between the two outcomes: an empty one selects the checks
    // for a session that stays, any other is the exact error text expected on screen.
    struct Case
    {
        GMEvent event;
        QString reason; // empty: the session stays
        QString afterLine;
    };
    // The action is the same for each status, so the status code alone decides whether the session
    // ends.
    const auto http = [](int status) {
        return GMEvent::httpError(HTTPErrorInfo{QStringLiteral("GET_UPDATES"), status, {}});
    };
    const Case cases[] = {
        {http(401), QStringLiteral("Authentication failed (401). Pair your phone again."), {}},
        {http(403), QStringLiteral("Authentication failed (403). Pair your phone again."), {}},
        {http(500), QString(), {}},
        {http(404), QString(), {}},
        {GMEvent::gaiaLoggedOut(),
         QStringLiteral("Google account session ended. Pair your phone again."),
         QStringLiteral("Event gaiaLoggedOut")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        auto client = startReady();
        PMAppModel &m = model();
        deliver(*client, c.event);
        if (c.reason.isEmpty()) {
            EXPECT_EQ(m.screen(), Screen::Ready);
            // The same client object must still be in use; a session rebuilt with a new client
            // would also show the Ready screen.
            EXPECT_EQ(m.client(), client);
            EXPECT_TRUE(credentialsExist());
            EXPECT_FALSE(m.hasErrorMessage());
        } else {
            EXPECT_EQ(m.screen(), Screen::NeedsPairing);
            EXPECT_EQ(m.errorMessage(), c.reason);
            // The model lets the client go, while the test's own pointer keeps it alive so that
            // its calls can still be counted.
            EXPECT_EQ(m.client(), nullptr);
            EXPECT_EQ(client->count(ClientOp::disconnect), 1);
            // Rejected credentials must go from disk too, or the next launch would find them and
            // try to open the same session again.
            EXPECT_FALSE(credentialsExist());
            EXPECT_TRUE(log.contains(LogCategory::app, LogLevel::error,
                                     QStringLiteral("Session invalidation reason=") + c.reason));
            if (!c.afterLine.isEmpty()) {
                // Written once the invalidation is done.
                ASSERT_FALSE(log.records().isEmpty());
                // Checking the last record, not just any record, fixes the order: the invalidation
                // writes its own line first and the event's line follows it.
                EXPECT_EQ(log.records().last().message, c.afterLine);
            }
        }
        nextCase();
    }
}

TEST_F(EventDispatchTest, TheQRLinkIsShownUnlessAGoogleAccountPairingRuns)
{
    // Ends in NEW, while the link the fake pairing client supplies ends in FAKE, so a match proves
    // that the link came from the event.
    const QString link = QStringLiteral("https://pairing.fake.invalid/?p=web_computer#?c=NEW");
    {
        // On the conversation screen: the link is kept, the screen stays.
        auto client = startReady();
        deliver(*client, GMEvent::qrCode(link));
        EXPECT_EQ(model().pairingQRCodeURL(), link);
        EXPECT_EQ(model().screen(), Screen::Ready);
        nextCase();
    }
    {
        // A Google-account pairing waits for the phone: the link is not for it.
        PMAppModel &m = startUnpaired();
        auto gaia = factory->willMakeFresh();
        // Holds the Google-account pairing at its config request for an hour, so it is surely
        // still running when the link arrives. For the same reason the flow is started but not
        // awaited.
        gaia->delay(ClientOp::fetchConfig, 1h);
        auto flow = test::startShared(m.startGaiaPairing({}));
        settleEvents(5);
        deliver(*gaia, GMEvent::qrCode(link));
        EXPECT_FALSE(m.pairingQRCodeURL().has_value());
        EXPECT_TRUE(m.isGaiaPairing());
        nextCase();
    }
}

TEST_F(EventDispatchTest, APairingIsSavedSettledAndReconnected)
{
    PMAppModel &m = startUnpaired();
    auto fresh = factory->willMakeFresh();
    fresh->setDefault(ClientOp::saveAuthData, savingCredentials());
    drive(m.startPairing());
    ASSERT_TRUE(m.pairingQRCodeURL().has_value());
    QStringList statuses;
    // Connected after startPairing, so the list begins with the completion's own texts. The signal
    // is needed because "Saving..." is soon replaced: reading the property after the events settle
    // would show only the second text.
    QObject::connect(&m, &PMAppModel::pairingStatusTextChanged,
                     [&] { statuses.append(m.pairingStatusText()); });

    fresh->loggedIn = true; // the phone's scan made the credentials
    // Raised without moving the clock, so the test can look at the state inside the two-second
    // pause. The tests that only care about the end result use deliver with 5s instead.
    fresh->raise(GMEvent::pairSuccessful(QStringLiteral("phone-7")));
    settleEvents(5);
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Paired (phone-7). Saving..."),
                                     QStringLiteral("Finalizing pairing...")}));
    EXPECT_FALSE(m.pairingQRCodeURL().has_value());
    // value(0) gives an empty record if no save was made, so the comparison fails cleanly where an
    // index would run past the end.
    EXPECT_EQ(fresh->calls(ClientOp::saveAuthData).value(0).args, QStringList{storageDirectory()});
    EXPECT_TRUE(exists(groupCredentials())) << "the extension gets the new credentials";
    EXPECT_TRUE(log.contains(LogCategory::events, LogLevel::info,
                             QStringLiteral("Event pairSuccessful phoneID=phone-7")));

    // The phone is given two seconds before the session's own long poll starts.
    advance(1900ms);
    EXPECT_EQ(fresh->count(ClientOp::reconnect), 0);
    EXPECT_EQ(m.screen(), Screen::Pairing);
    // 1.9 s and 0.2 s make 2.1 s, so the two steps enclose the end of the pause: no reconnect
    // before it, exactly one after it.
    advance(200ms);
    ASSERT_TRUE(test::runUntil([&] { return dispatched == 1; }));
    EXPECT_EQ(fresh->count(ClientOp::reconnect), 1);
    EXPECT_EQ(m.screen(), Screen::Ready);
    EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Connected"));
    EXPECT_FALSE(m.hasErrorMessage());
    // The whole list is compared, so the order counts, and so does the absence of any other
    // follow-up.
    EXPECT_EQ(followUps,
              (QStringList{QStringLiteral("refreshConversations"),
                           QStringLiteral("schedulePushRegistration pair_success 0.2")}));
}

TEST_F(EventDispatchTest, APairingThatCannotBeSavedOrReconnectedSaysSo)
{
    {
        // With the save failing the completion must stop there. The 5s given to deliver would be
        // enough to reach a reconnect, so the count of zero below means that none was started.
        PMAppModel &m = startUnpaired();
        auto fresh = factory->willMakeFresh();
        fresh->fail(ClientOp::saveAuthData, std::runtime_error("disk full"));
        drive(m.startPairing());
        fresh->loggedIn = true;
        deliver(*fresh, GMEvent::pairSuccessful(QStringLiteral("p")), 5s);
        EXPECT_EQ(m.errorMessage(), QStringLiteral("Paired, but failed to save auth: disk full"));
        EXPECT_EQ(m.screen(), Screen::Pairing) << "the pairing screen stays";
        EXPECT_EQ(fresh->count(ClientOp::reconnect), 0);
        EXPECT_FALSE(exists(groupCredentials()));
        EXPECT_TRUE(log.contains(LogCategory::events, LogLevel::error,
                                 QStringLiteral("Failed to save auth: disk full")));
        nextCase();
    }
    {
        // Here the credentials are saved and only the reconnect fails. The pairing itself is good,
        // so the model moves on to the Ready screen, but as "Disconnected" and without the
        // follow-ups of a working session.
        PMAppModel &m = startUnpaired();
        auto fresh = factory->willMakeFresh();
        fresh->setDefault(ClientOp::saveAuthData, savingCredentials());
        fresh->fail(ClientOp::reconnect, GMTransportError(GMTransportError::Kind::timedOut,
                                                          QNetworkReply::TimeoutError));
        drive(m.startPairing());
        fresh->loggedIn = true;
        deliver(*fresh, GMEvent::pairSuccessful(QStringLiteral("p")), 5s);
        EXPECT_EQ(m.screen(), Screen::Ready);
        EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Disconnected"));
        EXPECT_EQ(m.errorMessage(),
                  QStringLiteral("Paired, but reconnect failed: The request timed out."));
        EXPECT_TRUE(log.contains(LogCategory::events, LogLevel::error,
                                 QStringLiteral("Reconnect after pairing failed: The request "
                                                "timed out.")));
        EXPECT_TRUE(followUps.isEmpty());
        // Several back-off delays would fit into five minutes, so a scheduled retry would raise
        // the count above 1.
        advance(5min);
        EXPECT_EQ(fresh->count(ClientOp::reconnect), 1) << "no retry is scheduled";
        nextCase();
    }
}

// A cancel at any moment of the completion owns the screen: the completion does not bring back
// the conversation screen, the dropped client is not reconnected, and nothing of the abandoned
// session stays on disk for the next launch to open.
TEST_F(EventDispatchTest, ACancelDuringThePairingCompletionLeavesNoSessionBehind)
{
    struct Case
    {
        const char *moment;
        Clock::Duration saveTakes;
        Clock::Duration cancelAfter; // from the pairSuccessful event
        int reconnects;              // started before the cancel
    };
    // Times count from the event. In the first row the save lasts until 1 s and the cancel comes
    // at 0.5 s. In the second the save takes no time and 1 s falls inside the two-second pause. In
    // the third the pause ends at 2 s and the reconnect runs until 7 s, so 2.5 s falls inside it.
    const Case cases[] = {
        {"while saving", 1s, 500ms, 0},
        {"during the final pause", 0s, 1s, 0},
        {"while reconnecting", 0s, 2500ms, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.moment);
        PMAppModel &m = startUnpaired();
        auto fresh = factory->willMakeFresh();
        test::ClientReply save = savingCredentials();
        save.delay = c.saveTakes;
        fresh->setDefault(ClientOp::saveAuthData, save);
        fresh->delay(ClientOp::reconnect, 5s);
        drive(m.startPairing());
        fresh->loggedIn = true;
        fresh->raise(GMEvent::pairSuccessful(QStringLiteral("p")));
        settleEvents(5);
        advance(c.cancelAfter);
        // Confirms that the cancel is about to hit the intended moment. If the length of the pause
        // changes, this fails first and shows that the table needs new times.
        ASSERT_EQ(fresh->count(ClientOp::reconnect), c.reconnects);
        drive(m.cancelPairing(), 1ms, 1ms);
        // At once, not when the completion wakes again: the application may quit first.
        EXPECT_FALSE(credentialsExist());
        EXPECT_FALSE(exists(groupCredentials()));
        // Long enough for any step still pending: even a 1 s save, the 2 s pause and a 5 s
        // reconnect in a row end 8 s after the event.
        advance(10s);
        ASSERT_TRUE(test::runUntil([&] { return dispatched == 1; }));
        EXPECT_EQ(fresh->count(ClientOp::reconnect), c.reconnects);
        EXPECT_EQ(m.screen(), Screen::NeedsPairing);
        EXPECT_EQ(m.pairingStatusText(), QString());
        EXPECT_EQ(m.connectionStatusText(), QString());
        EXPECT_FALSE(m.hasErrorMessage());
        EXPECT_EQ(m.client(), nullptr);
        EXPECT_TRUE(followUps.isEmpty());
        // Checked again because a step that was pending at the cancel could wake later and write
        // the files once more, after they had been removed.
        EXPECT_FALSE(credentialsExist());
        EXPECT_FALSE(exists(groupCredentials()));
        nextCase();
    }
}

// Only a client's event can complete a pairing; one that comes from nowhere changes nothing.
TEST_F(EventDispatchTest, APairingEventWithoutAClientDoesNotShowConnected)
{
    PMAppModel &m = startUnpaired();
    // Goes straight to the handler, because an event delivered through a fake client would have a
    // client behind it.
    m.eventHandler()->handleEvent(GMEvent::pairSuccessful(QStringLiteral("p")));
    // Longer than the two-second pause, so a completion wrongly started would have had time to
    // change the screen.
    advance(3s);
    ASSERT_TRUE(test::runUntil([&] { return dispatched == 1; }));
    EXPECT_EQ(m.screen(), Screen::NeedsPairing);
    EXPECT_EQ(m.connectionStatusText(), QString());
    EXPECT_EQ(m.pairingStatusText(), QString());
    EXPECT_TRUE(followUps.isEmpty());
    EXPECT_TRUE(log.contains(LogCategory::events, LogLevel::error,
                             QStringLiteral("Event pairSuccessful without a client; ignored")));
}

TEST_F(EventDispatchTest, RefreshedCredentialsAreSavedAndHandedOn)
{
    {
        auto client = startReady();
        client->setDefault(ClientOp::saveAuthData, savingCredentials());
        deliver(*client, GMEvent::authTokenRefreshed());
        EXPECT_EQ(client->count(ClientOp::saveAuthData), 1);
        EXPECT_TRUE(exists(groupCredentials()));
        EXPECT_EQ(followUps,
                  QStringList{QStringLiteral("schedulePushRegistration auth_token_refreshed 0.5")});
        nextCase();
    }
    {
        auto client = startReady();
        client->fail(ClientOp::saveAuthData, std::runtime_error("read-only file system"));
        // Kept for comparison after the failed save. Two empty optionals also compare equal, so
        // the check works whether or not the session start made a copy.
        const std::optional<QByteArray> copyBefore =
            PrivateFiles::read(groupCredentials(), 1 << 20);
        deliver(*client, GMEvent::authTokenRefreshed());
        EXPECT_EQ(PrivateFiles::read(groupCredentials(), 1 << 20), copyBefore);
        EXPECT_TRUE(followUps.isEmpty());
        // The failure is only logged: nothing appears on screen, and no push registration is
        // scheduled for credentials that were not stored.
        EXPECT_FALSE(model().hasErrorMessage());
        EXPECT_TRUE(log.contains(LogCategory::events, LogLevel::error,
                                 QStringLiteral("Failed to persist auth after token refresh: "
                                                "read-only file system")));
        nextCase();
    }
}

TEST_F(EventDispatchTest, ConversationRecordsReplaceOrJoinTheListInItsOrder)
{
    auto client = startReady(); // "b" (20), "a" (10)
    PMAppModel &m = model();
    QSignalSpy inserted(m.conversationList(), &QAbstractItemModel::rowsInserted);

    // Raises "a" from 10 to 30, past "b" at 20, so the record has to be replaced and moved in one
    // go.
    deliver(*client, GMEvent::conversation(test::conversation("a", 30, "renamed")));
    EXPECT_EQ(test::conversationIDs(m), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(m.conversations()[0].name(), "renamed");
    EXPECT_EQ(inserted.count(), 0) << "a known conversation is replaced, not added";

    // Ties with "b" at 20. The one already in the list stays in front, so "c" goes last.
    deliver(*client, GMEvent::conversation(test::conversation("c", 20)));
    EXPECT_EQ(test::conversationIDs(m), (std::vector<std::string>{"a", "b", "c"}))
        << "equal timestamps keep their order";
    // The timestamp 99 would put this record at the top, so a missing check for the empty
    // identifier could not go unnoticed.
    deliver(*client, GMEvent::conversation(test::conversation("", 99)));
    EXPECT_EQ(test::conversationIDs(m), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(log.contains(LogCategory::events, LogLevel::error,
                             QStringLiteral("Event conversation without an identifier ignored")));

    // The cache holds the list as shown.
    const auto cached = test::await(m.cache()->loadConversations());
    ASSERT_TRUE(cached.has_value());
    std::vector<std::string> ids;
    for (const auto &c : *cached)
        ids.push_back(c.conversationid());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
}

// Each conversation event places its one conversation where re-sorting the whole list would
// put it (ties keep their order) and tells the view about that one row only; a burst of them
// leaves the cache holding the list as shown.
TEST_F(EventDispatchTest, EachConversationEventMovesOnlyItsOwnRow)
{
    startReady();
    PMAppModel &m = model();
    QAbstractItemModel *rows = m.conversationList();
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy moved(rows, &QAbstractItemModel::rowsMoved);
    QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
    QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);

    // A plain copy that the loop updates in the simple way, by replacing or appending and then
    // sorting everything. The model's single-row updates must give the same order after each
    // event.
    ConversationList expected = m.conversations().toVector();
    // The fixed seed gives the same sequence on every run, so the event number in a failure
    // message can be reproduced.
    std::mt19937 random(29);
    for (int k = 0; k < 300; ++k) {
        // Few identifiers and few timestamps: records come back, move both ways and tie.
        const std::string id = "c" + std::to_string(random() % 40);
        // Different for each event, so a row that kept its old record, or only took over the new
        // timestamp, is caught by the name check below.
        const std::string version = "v" + std::to_string(k);
        const conversations::Conversation record =
            test::conversation(id.c_str(), std::int64_t(random() % 8), version.c_str());
        // A known record is overwritten at its old index before sorting. Removing it and appending
        // the new one would place it behind its equals, and the expected order of ties would
        // change.
        const auto same = std::find_if(expected.begin(), expected.end(),
                                       [&](const auto &c) { return c.conversationid() == id; });
        if (same != expected.end())
            *same = record;
        else
            expected.push_back(record);
        sortConversations(expected);

        // The spies add up over the whole run, so the total before the event is needed to see what
        // this one caused: one insert or one move, or neither if the row stays where it is.
        const qsizetype structural = inserted.size() + moved.size();
        test::await(m.handleEvent(GMEvent::conversation(record), 0));
        ASSERT_EQ(test::conversationIDs(m), test::idsOf(expected)) << "event " << k;
        const int row = m.conversationList()->indexOf(QString::fromStdString(id));
        ASSERT_GE(row, 0);
        ASSERT_EQ(m.conversations()[std::size_t(row)].name(), version) << "replaced whole";
        ASSERT_LE(inserted.size() + moved.size() - structural, 1) << "event " << k;
    }
    // A move reported as a removal and an insertion, or a refresh by resetting the model, would
    // give the right order too, but the view would lose its hold on the rows.
    EXPECT_EQ(removed.size(), 0);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_LE(changed.size(), 300);

    // The cache puts off writing the list by this delay. The clock has to pass it first, so that
    // the write is under way before the next line waits for the disk.
    advance(PMCacheStore::conversationsWriteDelay);
    drive(m.cache()->waitForDisk());
    // A second store on the same directory has to read the files, so the comparison covers what
    // was written to disk and not what the first store holds in memory.
    auto fresh = PMCacheStore::create(m.cache()->rootPath(), clock);
    const auto cached = test::await(fresh->loadConversations());
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(test::idsOf(*cached), test::idsOf(expected));
}

// A client the model replaced (a new pairing) or let go (a logout) may still report: its
// events must not reach the new session.
TEST_F(EventDispatchTest, EventsOfAReplacedClientAreDropped)
{
    auto old = startReady();
    PMAppModel &m = model();
    drive(m.startPairing());
    auto pairing = factory->lastMade();
    // If both were the same client, the events below would rightly be handled and the test would
    // prove nothing.
    ASSERT_NE(pairing, old);
    EXPECT_EQ(old->count(ClientOp::disconnect), 1) << "the replaced client is disconnected";

    // Each of these four events would leave a visible trace if it got through: a 401 ends the
    // session, a pairing saves and reconnects, a conversation adds a row, and a link replaces the
    // one shown.
    deliver(*old, GMEvent::httpError(HTTPErrorInfo{QStringLiteral("x"), 401, {}}));
    deliver(*old, GMEvent::pairSuccessful(QStringLiteral("old")), 5s);
    deliver(*old, GMEvent::conversation(test::conversation("stale", 99)));
    deliver(*old, GMEvent::qrCode(QStringLiteral("https://old.invalid/")));
    EXPECT_EQ(m.screen(), Screen::Pairing);
    EXPECT_EQ(m.client(), pairing);
    EXPECT_FALSE(m.hasErrorMessage());
    EXPECT_EQ(m.pairingStatusText(), QStringLiteral("Waiting for phone to pair..."));
    EXPECT_EQ(m.pairingQRCodeURL(),
              QStringLiteral("https://pairing.fake.invalid/?p=web_computer#?c=FAKE"));
    EXPECT_EQ(old->count(ClientOp::saveAuthData), 0);
    EXPECT_EQ(old->count(ClientOp::reconnect), 0);
    EXPECT_EQ(m.conversationList()->indexOf(QStringLiteral("stale")), -1);
    // One line for each of the four events, so none was dropped silently.
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Event of a replaced client dropped kind=")), 4);

    // The current client's events still count.
    deliver(*pairing, GMEvent::phoneNotResponding());
    EXPECT_EQ(m.connectionStatusText(), QStringLiteral("Phone not responding"));

    // After a logout, the unpaired client's last words change nothing either.
    drive(m.logout());
    // The logout has emptied the list, so a single row here could only come from this late event.
    deliver(*pairing, GMEvent::conversation(test::conversation("late", 1)));
    EXPECT_TRUE(m.conversations().empty());
}

} // namespace
} // namespace palomet
