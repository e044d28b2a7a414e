// The pairing flows (QR code and Google account) with their texts and failures, their cancel,
// and the logout.
#include "SessionTestSupport.h"

#include "PrivateFiles.h"
#include "client/PairingError.h"
#include "transport/GMHTTPError.h"
#include "transport/GMTransportError.h"

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;
using test::settleEvents;
using Screen = PMAppModel::Screen;

// The same link comes out of every QR flow here whose startQRLogin ends without a scripted
// failure. Its tail, FAKE, is the marker that the log check searches for.
const QString fakeLink = QStringLiteral("https://pairing.fake.invalid/?p=web_computer#?c=FAKE");

// The answer of the client's first Google-account step: the attempt and its emoji.
std::pair<PairingSession, QString> gaiaStart(const char *emoji)
{
    // The emoji literals are UTF-8 bytes in a narrow string, so they go through fromUtf8. Read as
    // Latin-1, the four bytes of one emoji would become four characters and no comparison would
    // match.
    return {PairingSession(QStringLiteral("PHONE-REGISTRATION"), 7), QString::fromUtf8(emoji)};
}

// Adds a recorder of status texts to the session fixture. GoogleTest builds a new fixture object
// for each test, so the list starts empty there, but a loop inside one test would keep appending
// to the same list.
class PairingTest : public test::SessionTest
{
protected:
    // Records every pairing status text as the screen would show it.
    QStringList watchStatuses(PMAppModel &m)
    {
        // The handler reads the text back through the getter, so an entry is what a screen would
        // read at that moment. The lambda keeps references to the fixture and the model and has no
        // context object, so the connection lasts as long as the model does.
        QObject::connect(&m, &PMAppModel::pairingStatusTextChanged,
                         [this, &m] { statuses.append(m.pairingStatusText()); });
        // This is a copy made at the time of the call. A test that wants the texts recorded later
        // has to read the member `statuses`, as the tests below do.
        return statuses;
    }
    QStringList statuses;
};

TEST_F(PairingTest, TheQRFlowShowsTheLinkOfAFreshClient)
{
    // The flow begins from a connected session and not from an unpaired one, so it also has to let
    // go of a client that is in use.
    auto old = startReady();
    PMAppModel &m = model();
    auto fresh = factory->willMakeFresh();
    // The delay holds the flow between its two status texts. Without it the link would arrive at
    // once and the state with no link yet could not be checked.
    fresh->delay(ClientOp::startQRLogin, 1s);
    watchStatuses(m);
    // The flow is started and left pending, whereas `drive` is used where a test wants the
    // finished result. Settling events runs what is ready but does not let the one-second answer
    // arrive.
    auto flow = test::startShared(m.startPairing());
    settleEvents(5);
    EXPECT_EQ(m.screen(), Screen::Pairing);
    EXPECT_EQ(m.connectionStatusText(), QString());
    EXPECT_FALSE(m.pairingQRCodeURL().has_value());
    EXPECT_EQ(m.client(), fresh);
    EXPECT_EQ(old->count(ClientOp::disconnect), 1);
    EXPECT_TRUE(log.contains(LogCategory::app, LogLevel::info, QStringLiteral("Start pairing")));
    advance(1s);
    ASSERT_TRUE(flow->done);
    EXPECT_EQ(m.pairingQRCodeURL(), fakeLink);
    // Comparing the whole list checks the order and also that no further text, such as an empty
    // one, was published in between.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Requesting QR code..."),
                                     QStringLiteral("Waiting for phone to pair...")}));
    EXPECT_EQ(factory->makeFreshClientCalls(), 1);
    // The link is a secret of the pairing: it never reaches the log.
    EXPECT_FALSE(log.dump().contains(QStringLiteral("FAKE")));
}

TEST_F(PairingTest, AFailedQRFlowReturnsToThePairingScreenWithTheError)
{
    PMAppModel &m = startUnpaired();
    auto fresh = factory->willMakeFresh();
    // The failure is spent on one call. It must not outlive the first flow, because the second one
    // below is expected to get its link.
    fresh->fail(ClientOp::startQRLogin, GMTransportError(GMTransportError::Kind::cannotFindHost,
                                                         QNetworkReply::HostNotFoundError));
    drive(m.startPairing());
    EXPECT_EQ(m.screen(), Screen::NeedsPairing);
    EXPECT_EQ(m.pairingStatusText(), QString());
    // Offline: words the user can act on; the log keeps the technical ones.
    EXPECT_EQ(m.errorMessage(),
              QStringLiteral("Pairing failed: Google Messages cannot be reached. Check that this "
                             "computer is connected to the internet, then try again."));
    EXPECT_TRUE(log.contains(
        LogCategory::app, LogLevel::error,
        QStringLiteral("Pairing failed: A server with that host name could not be found.")));
    EXPECT_EQ(m.client(), fresh) << "the failed flow's client stays until the next one";

    // The next flow starts clean.
    drive(m.startPairing());
    EXPECT_FALSE(m.hasErrorMessage());
    EXPECT_EQ(m.pairingQRCodeURL(), fakeLink);
    // One disconnect is counted over both flows: the client left in place by the failure is let go
    // when the next flow starts, and not a second time.
    EXPECT_EQ(fresh->count(ClientOp::disconnect), 1);
}

TEST_F(PairingTest, TheGoogleAccountFlowWalksItsStepsWithTheSignInCookies)
{
    PMAppModel &m = startUnpaired();
    auto fresh = factory->willMakeFresh();
    fresh->answer(ClientOp::startGaiaPairing, gaiaStart("🦊"));
    // The ten seconds stop the flow at the point where the user has to tap the emoji, so the
    // screen state of that step can be examined before the pairing request ends.
    fresh->delay(ClientOp::finishGaiaPairing, 10s);
    watchStatuses(m);
    // Both cookie values contain the word "secret", which lets a single search through the log
    // dump further down cover them both.
    auto flow = test::startShared(
        m.startGaiaPairing({{QStringLiteral("SID"), QStringLiteral("secret-sid")},
                            {QStringLiteral("SAPISID"), QStringLiteral("secret-sapisid")}}));
    settleEvents(5);
    EXPECT_TRUE(m.isGaiaPairing());
    EXPECT_EQ(m.screen(), Screen::Pairing);
    EXPECT_EQ(m.gaiaPairingEmoji(), QStringLiteral("🦊"));
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Signing in with Google..."),
                                     QStringLiteral("Connecting to your phone..."),
                                     QStringLiteral("Tap this emoji on your phone")}));
    QStringList ops;
    for (const auto &call : fresh->calls())
        ops.append(QLatin1String(test::opName(call.op)));
    // The list holds the calls the fake has recorded so far, so an extra call or a changed order
    // fails too. The cookies have to be set before the first request, since the later steps depend
    // on the sign-in they carry.
    EXPECT_EQ(ops,
              (QStringList{"setCookies", "fetchConfig", "startGaiaPairing", "finishGaiaPairing"}));
    // The fake records the names of the cookies without their values, and in sorted order: SID was
    // passed first, yet SAPISID is expected first.
    EXPECT_EQ(fresh->calls(ClientOp::setCookies)[0].args,
              (QStringList{QStringLiteral("SAPISID"), QStringLiteral("SID")}));
    EXPECT_EQ(fresh->calls(ClientOp::startGaiaPairing)[0].args,
              (QStringList{QStringLiteral("0"), QStringLiteral("switcher")}));
    EXPECT_TRUE(
        log.contains(LogCategory::app, LogLevel::info, QStringLiteral("Start Gaia pairing")));
    EXPECT_FALSE(log.dump().contains(QStringLiteral("secret")));

    advance(10s);
    ASSERT_TRUE(flow->done);
    // The rest belongs to the pairing event.
    EXPECT_EQ(m.screen(), Screen::Pairing);
    // The flow has ended without an error, but the Google-account mode remains on. The end of the
    // coroutine alone therefore does not mean that the phone is paired.
    EXPECT_TRUE(m.isGaiaPairing());
    EXPECT_FALSE(m.hasErrorMessage());
}

// Every failure of the Google-account flow, at each of its waiting steps, and the sentence the
// user reads.
TEST_F(PairingTest, GoogleAccountFailuresShowTheirSentences)
{
    // An exception_ptr lets PairingError, GMHTTPError and GMTransportError stand in one table,
    // each keeping its own type for the code that catches it.
    struct Case
    {
        std::exception_ptr error;
        QString text;
    };
    const auto pairing = [](PairingError e) { return std::make_exception_ptr(e); };
    // The first six errors have sentences of their own. The next three get the prefix "Pairing
    // failed: " and the error's own words; their expected text is built from what(), so rewording
    // those errors does not break the test. The HTTP error takes the same prefix, and the
    // transport error replaces its technical words with advice about the connection.
    const Case cases[] = {
        {pairing(PairingError::noCookies()),
         QStringLiteral("Please sign in to your Google Account first.")},
        {pairing(PairingError::noDevicesFound()),
         QStringLiteral("No devices found. Make sure account pairing is enabled in Google "
                        "Messages on your phone.")},
        {pairing(PairingError::incorrectEmoji()),
         QStringLiteral("Wrong emoji selected on phone. Please try again.")},
        {pairing(PairingError::pairingCancelled()),
         QStringLiteral("Pairing was cancelled on your phone.")},
        {pairing(PairingError::pairingTimeout()),
         QStringLiteral("Pairing timed out. Please try again.")},
        {pairing(PairingError::pairingInitTimeout()),
         QStringLiteral("Phone not responding. Make sure your phone is connected to the "
                        "internet.")},
        {pairing(PairingError::multipleDevicesFound()),
         QStringLiteral("Pairing failed: ") +
             QString::fromUtf8(PairingError::multipleDevicesFound().what())},
        {pairing(PairingError::missingInitPayload()),
         QStringLiteral("Pairing failed: ") +
             QString::fromUtf8(PairingError::missingInitPayload().what())},
        {pairing(PairingError::missingNextKey()),
         QStringLiteral("Pairing failed: ") +
             QString::fromUtf8(PairingError::missingNextKey().what())},
        {std::make_exception_ptr(GMHTTPError::httpError(500, {})),
         QStringLiteral("Pairing failed: HTTP error: 500")},
        {std::make_exception_ptr(GMTransportError(GMTransportError::Kind::notConnectedToInternet,
                                                  QNetworkReply::NetworkSessionFailedError)),
         QStringLiteral("Pairing failed: Google Messages cannot be reached. Check that this "
                        "computer is connected to the internet, then try again.")},
    };
    // Eleven errors at three steps make 33 passes. The sentence must depend on the error alone,
    // not on the step at which it was thrown.
    const ClientOp steps[] = {ClientOp::fetchConfig, ClientOp::startGaiaPairing,
                              ClientOp::finishGaiaPairing};
    for (const ClientOp step : steps) {
        for (const Case &c : cases) {
            // All passes fail at the same source lines, so the trace has to name the step and the
            // expected sentence to tell them apart.
            SCOPED_TRACE(std::string(test::opName(step)) + ": " + c.text.toStdString());
            PMAppModel &m = startUnpaired();
            auto fresh = factory->willMakeFresh();
            // The default answer lets a pass reach finishGaiaPairing, which comes after this step.
            // When startGaiaPairing is itself the failing step, the scripted reply set next has to
            // win over this default.
            fresh->setDefault(ClientOp::startGaiaPairing, test::FakeClient::reply(gaiaStart("🐢")));
            // The reply is filled by position: the error is the second member and the others stay
            // empty. A member inserted before it would shift the error into the wrong place.
            fresh->script(step, test::ClientReply{{}, c.error, {}, {}});
            drive(m.startGaiaPairing({{QStringLiteral("SID"), QStringLiteral("x")}}));
            EXPECT_EQ(m.screen(), Screen::NeedsPairing);
            EXPECT_FALSE(m.isGaiaPairing());
            EXPECT_FALSE(m.gaiaPairingEmoji().has_value());
            EXPECT_EQ(m.pairingStatusText(), QString());
            EXPECT_EQ(m.errorMessage(), c.text);
            // A count of exactly one holds in every pass only if the log starts empty each time,
            // so the cleanup at the end of the loop body cannot be dropped.
            EXPECT_EQ(log.countStartingWith(QStringLiteral("Gaia pairing failed: ")), 1);
            // A failure keeps its client in place, unlike a cancel, after which the model holds
            // none.
            EXPECT_EQ(m.client(), fresh);
            nextCase();
        }
    }
}

TEST_F(PairingTest, ACancelDropsTheClientAndTheFlowSaysNothingMore)
{
    // Both flows go through the same checks, because a cancel must leave the same state whichever
    // of them was waiting.
    for (const bool gaia : {false, true}) {
        SCOPED_TRACE(gaia ? "Google account" : "QR");
        PMAppModel &m = startUnpaired();
        auto fresh = factory->willMakeFresh();
        // The phone never answers; the flow waits until it is cancelled.
        fresh->delay(gaia ? ClientOp::finishGaiaPairing : ClientOp::startQRLogin, 1h);
        // This answer matters to the Google-account pass only: it brings that flow to
        // finishGaiaPairing, where the one-hour delay is waiting. The QR pass waits at its first
        // request.
        fresh->setDefault(ClientOp::startGaiaPairing, test::FakeClient::reply(gaiaStart("🐢")));
        auto flow =
            gaia ? test::startShared(m.startGaiaPairing({})) : test::startShared(m.startPairing());
        settleEvents(5);
        // This is the premise of the whole pass. With no call under way the cancel would have
        // nothing to abandon, and most of the checks after it would hold even if it did nothing.
        ASSERT_EQ(fresh->inFlight(), 1);

        // The time given to the cancel is tiny beside the one-hour delay. If virtual time ran past
        // that hour, the flow would end by its answer and `done` would say nothing about the
        // cancel.
        drive(m.cancelPairing(), 1ms, 1ms);
        settleEvents(5);
        EXPECT_TRUE(flow->done) << "the flow's wait ended with the cancel";
        // The pending call was really cancelled at the client and did not merely lose its
        // listener.
        EXPECT_EQ(fresh->cancelledCount(), 1);
        EXPECT_EQ(fresh->count(ClientOp::disconnect), 1);
        EXPECT_EQ(m.client(), nullptr);
        EXPECT_EQ(m.screen(), Screen::NeedsPairing);
        EXPECT_FALSE(m.pairingQRCodeURL().has_value());
        EXPECT_EQ(m.pairingStatusText(), QString());
        EXPECT_FALSE(m.gaiaPairingEmoji().has_value());
        EXPECT_FALSE(m.isGaiaPairing());
        EXPECT_FALSE(m.hasErrorMessage());
        // An abandoned wait is not a failure. Each flow has its own log prefix, so both are
        // searched for in both passes.
        EXPECT_EQ(log.countStartingWith(QStringLiteral("Gaia pairing failed")), 0);
        EXPECT_EQ(log.countStartingWith(QStringLiteral("Pairing failed")), 0);
        EXPECT_TRUE(
            log.contains(LogCategory::app, LogLevel::info, QStringLiteral("Cancel pairing")));
        nextCase();
    }

    // Without a client the pairing state is reset all the same.
    PMAppModel &m = startUnpaired();
    drive(m.cancelPairing());
    EXPECT_EQ(m.screen(), Screen::NeedsPairing);
    EXPECT_FALSE(m.hasErrorMessage());
}

// A QR flow started while a Google-account flow waits takes over: the older flow's client is
// disconnected, its wait abandoned; the emoji and the Google-account mode stay until a pairing
// completes, so the link reaches the screen only through the QR flow itself.
TEST_F(PairingTest, AQRFlowStartedDuringAGoogleAccountFlowTakesOver)
{
    PMAppModel &m = startUnpaired();
    auto gaia = factory->willMakeFresh();
    gaia->answer(ClientOp::startGaiaPairing, gaiaStart("🐢"));
    // The hour keeps the older flow waiting for the whole test; the test itself advances the clock
    // by a single second. If this flow ends, it was ended by the takeover.
    gaia->delay(ClientOp::finishGaiaPairing, 1h);
    auto gaiaFlow = test::startShared(m.startGaiaPairing({}));
    settleEvents(5);
    // The second client is prepared only after the first flow has taken its own, so that each flow
    // gets the client meant for it.
    auto qr = factory->willMakeFresh();
    qr->delay(ClientOp::startQRLogin, 1s);
    auto qrFlow = test::startShared(m.startPairing());
    settleEvents(5);
    EXPECT_TRUE(gaiaFlow->done);
    EXPECT_EQ(gaia->cancelledCount(), 1);
    EXPECT_EQ(gaia->count(ClientOp::disconnect), 1);
    EXPECT_TRUE(m.isGaiaPairing());
    EXPECT_EQ(m.gaiaPairingEmoji(), QStringLiteral("🐢"));

    // The event carries another address than `fakeLink`. If it were let through, the link on
    // screen would show which of the two ways it had come.
    deliver(*qr, GMEvent::qrCode(QStringLiteral("https://pairing.fake.invalid/event")));
    EXPECT_FALSE(m.pairingQRCodeURL().has_value());
    // One second ends startQRLogin. Its result is shown although the Google-account mode is still
    // on, while the event just before it was ignored in the same mode.
    advance(1s);
    ASSERT_TRUE(qrFlow->done);
    EXPECT_EQ(m.pairingQRCodeURL(), fakeLink);
    EXPECT_FALSE(m.hasErrorMessage()) << "the abandoned flow reports nothing";
}

// Logout, field by field: the phone is told, then everything of the session goes, including the
// texts queued under it; the user's settings, the event loop and the contact names stay.
TEST_F(PairingTest, LogoutUnpairsAndLeavesAFirstStartBehind)
{
    // Each value planted from here on gives a later check something to find. A field that was
    // empty from the start would pass as cleared without the logout doing anything.
    defaults->setValue(QLatin1String(PreferenceKeys::lastSelectedConversationID),
                       QStringLiteral("b"));
    // The queue file has to exist before the model starts, because the model takes its queued
    // texts from there.
    PrivateFiles::writeAtomically(
        storageDirectory() + QStringLiteral("/pending_messages.json"),
        R"([{"conversationID":"b","text":"later","tmpID":"tmp_000000000001","timestamp":1}])");
    group->suite()->setValue(QStringLiteral("contactNameCache"), QVariantMap{{"+1555", "Ada"}});
    // The text finds no network after the connect either: it is still queued at the logout.
    auto client = startReady([](test::FakeClient &c) {
        c.fail(ClientOp::getConversation,
               GMTransportError::fromReply(QNetworkReply::HostNotFoundError));
    });
    PMAppModel &m = model();
    // Makes sure that the text was loaded and is still unsent; otherwise the empty queue after the
    // logout would prove nothing.
    ASSERT_EQ(m.pendingMessageQueue().size(), 1u);
    // Only the existence of this file is checked later, so an empty object is enough as its
    // content.
    PrivateFiles::writeAtomically(groupCredentials(), "{}");
    deliver(*client, GMEvent::settings({}));
    deliver(*client, GMEvent::qrCode(fakeLink));
    // Leaves a reconnect waiting at the moment of the logout. If it survived, it would later try
    // to revive a session that is gone.
    m.scheduleReconnect(QStringLiteral("Reconnecting..."), false, 1.0);
    QStringList order;
    QObject::connect(&m, &PMAppModel::screenChanged,
                     [&] { order.append(QStringLiteral("screen")); });

    drive(m.logout());
    QStringList ops;
    for (const auto &call : client->calls())
        ops.append(QLatin1String(test::opName(call.op)));
    // The calls made while connecting are cut off, and the rest must match exactly: the phone is
    // told while the connection still stands, and nothing follows the disconnect. Were there no
    // unpair at all, indexOf would give -1, mid would return the full list and the comparison
    // would fail.
    EXPECT_EQ(ops.mid(ops.indexOf(QStringLiteral("unpair"))),
              (QStringList{"unpair", "disconnect"}));
    EXPECT_TRUE(log.contains(LogCategory::app, LogLevel::info, QStringLiteral("Logout")));
    EXPECT_TRUE(log.contains(LogCategory::app, LogLevel::info,
                             QStringLiteral("Unpaired session on logout")));

    EXPECT_EQ(m.screen(), Screen::NeedsPairing);
    EXPECT_FALSE(m.hasErrorMessage());
    EXPECT_EQ(m.connectionStatusText(), QString());
    EXPECT_FALSE(m.pairingQRCodeURL().has_value());
    EXPECT_EQ(m.pairingStatusText(), QString());
    EXPECT_FALSE(m.gaiaPairingEmoji().has_value());
    EXPECT_FALSE(m.isGaiaPairing());
    EXPECT_FALSE(m.typingIndicatorText().has_value());
    EXPECT_FALSE(m.isSyncingAllMessages());
    EXPECT_EQ(m.syncProgressText(), QString());
    EXPECT_TRUE(m.messages().empty());
    EXPECT_FALSE(m.messagesCursor().has_value());
    EXPECT_FALSE(m.hasOlderMessages());
    EXPECT_TRUE(m.conversations().empty());
    EXPECT_FALSE(m.selectedConversationID().has_value());
    EXPECT_EQ(m.client(), nullptr);
    EXPECT_EQ(m.reconnectAttempts(), 0);
    EXPECT_FALSE(m.tasks().reconnect.isRunning());
    // The loop has to outlive the session, since a later pairing in the same run needs its events
    // handled.
    EXPECT_TRUE(m.isEventLoopRunning());
    EXPECT_TRUE(followUps.contains(QStringLiteral("endOutgoingTyping")));
    EXPECT_TRUE(followUps.contains(QStringLiteral("forgetNotifiedMessagesAndPreviews")));
    // Kept.
    EXPECT_TRUE(m.phoneSettings().has_value());
    EXPECT_EQ(m.contactNameCache().value(QStringLiteral("+1555")), QStringLiteral("Ada"));
    // Removed from disk: credentials here and in the extension's container, the send queue,
    // the cache and the remembered selection.
    EXPECT_FALSE(credentialsExist());
    EXPECT_FALSE(exists(groupCredentials()));
    EXPECT_TRUE(m.pendingMessageQueue().empty());
    EXPECT_FALSE(exists(storageDirectory() + QStringLiteral("/pending_messages.json")));
    EXPECT_FALSE(exists(cacheDirectory()));
    EXPECT_FALSE(rememberedSelection());

    // Five minutes leave the reconnect far more time than its delay of 1.0. A count taken straight
    // after the logout could not tell a cancelled timer from one still waiting.
    advance(5min);
    EXPECT_EQ(client->count(ClientOp::reconnect), 0) << "the waiting reconnect was cancelled";
}

TEST_F(PairingTest, LogoutGoesOnWhenThePhoneCannotBeReached)
{
    {
        auto client = startReady();
        // Only the unpair request fails. The disconnect and the removal of the stored session must
        // not depend on its success, or a user without a network could not log out.
        client->fail(ClientOp::unpair,
                     GMTransportError(GMTransportError::Kind::notConnectedToInternet,
                                      QNetworkReply::TemporaryNetworkFailureError));
        drive(model().logout());
        EXPECT_TRUE(log.contains(LogCategory::app, LogLevel::error,
                                 QStringLiteral("Unpair failed during logout: The Internet "
                                                "connection appears to be offline.")));
        EXPECT_EQ(client->count(ClientOp::disconnect), 1);
        EXPECT_EQ(model().screen(), Screen::NeedsPairing);
        EXPECT_FALSE(model().hasErrorMessage());
        EXPECT_FALSE(credentialsExist());
        nextCase();
    }
    {
        // No client: no unpair, and the stored session goes all the same.
        writeCredentials();
        // The credentials and the cache are put on disk by hand, because this case never gets a
        // connected session that would write them.
        seedCache({test::conversation("a", 1)});
        // The factory throws while the credentials do exist. The model thus ends up without a
        // client but with stored data to remove.
        factory->willFail(std::runtime_error("unreadable"));
        PMAppModel &m = makeSessionModel();
        drive(m.start(false));
        ASSERT_EQ(m.client(), nullptr);
        drive(m.logout());
        EXPECT_FALSE(credentialsExist());
        EXPECT_FALSE(exists(cacheDirectory()));
        EXPECT_EQ(m.screen(), Screen::NeedsPairing);
        EXPECT_FALSE(m.hasErrorMessage());
    }
}

// Credentials left on disk after a logout would bring the session back at the next start: the
// user is told.
TEST_F(PairingTest, ALogoutThatCannotDeleteTheCredentialsSaysSo)
{
    startReady();
    // The file has to go first, since mkpath cannot make a directory where a file of that name
    // stands. It is replaced only after the start, which still needs the real credentials.
    QFile::remove(storageDirectory() + QStringLiteral("/auth_data.json"));
    // The credentials' path becomes a directory with an entry `x` in it. Removing it as a file
    // fails, and so would removing it as an empty directory.
    QDir().mkpath(storageDirectory() + QStringLiteral("/auth_data.json/x"));
    drive(model().logout());
    EXPECT_EQ(model().screen(), Screen::NeedsPairing);
    // The assertion stops the test here, because the next check dereferences the optional message.
    ASSERT_TRUE(model().hasErrorMessage());
    // Only the beginning is compared, as what follows the colon describes the failure itself and
    // may differ between systems.
    EXPECT_TRUE(model().errorMessage()->startsWith(
        QStringLiteral("Logged out, but some data of the session could not be deleted: ")))
        << model().errorMessageText().toStdString();
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Logged out, but some data")), 1);
    // One failed deletion does not end the cleanup: the steps that can succeed are still carried
    // out.
    EXPECT_FALSE(exists(cacheDirectory())) << "the rest is removed";
}

} // namespace
} // namespace palomet
