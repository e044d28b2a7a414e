/*
 * Checks how a Web Push subscription gets from the stored preferences through the app model to a
 * fake client, in virtual time. A test saves a configuration, starts a model on it, fires triggers
 * and advances the clock past their delay, then counts the registerPush calls. The fingerprint
 * kept after a success links these steps: while it matches the current subscription, further
 * triggers have nothing to do, and notifications can be left to the push service. The
 * configuration and the status text are stored as well, so several tests compare the model with
 * the preferences. The last test uses the session fixture, as it goes through a logout and a new
 * pairing.
 */
#include "ModelTestSupport.h"
#include "SessionTestSupport.h"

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

// Host and path are told apart later: the log may name relay.example, but no record may contain
// "webpush" from the path.
const QString kEndpoint = QStringLiteral("https://relay.example/webpush/user-7");
// 65 and 16 bytes, as the relay registration writes them.
const QString kP256dh =
    QStringLiteral("BAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKiss"
                   "LS4vMDEyMzQ1Njc4OTo7PD0-P0A");
// Sixteen bytes take 22 characters in unpadded base64url, which is the auth.len=22 expected in the
// log of a failed registration.
const QString kAuth = QStringLiteral("oKGio6SlpqeoqaqrrK2urw");

// Returns a complete, enabled subscription with no record of a registration, so a model that loads
// it still has one to make. Tests spoil or change a single field of their own copy.
PMPushConfiguration subscription()
{
    PMPushConfiguration c;
    c.enabled = true;
    c.endpointURL = kEndpoint;
    c.p256dh = kP256dh;
    c.auth = kAuth;
    return c;
}

// A desktop with a push service, for the delivery predicate.
class SupportedRemoteNotifications final : public RemoteNotificationRegistration
{
public:
    // Finishes at once without registering anything; the delivery check needs only the answer of
    // the method below.
    QCoro::Task<void> requestAuthorizationAndRegister() override { co_return; }
    bool isPushDeliverySupported() const override { return true; }
};

class PushModelTest : public test::ModelTest
{
protected:
    // The status text contains a formatted date and time, and one test matches it against the US
    // form. The default locale belongs to the whole process, so the former one is saved before it
    // is replaced, and the destructor puts it back even when a test fails.
    PushModelTest() : m_locale(QLocale())
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    ~PushModelTest() override { QLocale::setDefault(m_locale); }

    // A model whose stored session connected, holding `configuration`.
    PMAppModel &readyModel(const PMPushConfiguration &configuration = subscription())
    {
        // Everything the model reads has to be in place before it is made and started: the
        // configuration, the credentials and the client that the factory will hand out.
        configuration.save(*defaults);
        writeCredentials();
        client = factory->willMake();
        PMAppModel &m = makeModel();
        drive(m.start(false));
        // An ASSERT cannot be used here, because it returns without a value and this function
        // returns a reference.
        EXPECT_EQ(m.screen(), Screen::Ready);
        return m;
    }
    // Counts the calls of the latest client only. readyModel() replaces the client, so the count
    // starts again from zero with each model.
    int registrations() const { return client ? client->count(ClientOp::registerPush) : 0; }
    QString storedStatus() const
    {
        return defaults->stringValue(QLatin1String(PreferenceKeys::pushRegistrationStatus));
    }

    std::shared_ptr<test::FakeClient> client;

private:
    QLocale m_locale;
};

TEST_F(PushModelTest, TriggersWithNothingToRegisterEndSilently)
{
    // Two ways of having nothing to register: a complete subscription that is switched off, and
    // one that is switched on but lacks its auth secret.
    PMPushConfiguration disabled = subscription();
    disabled.enabled = false;
    PMPushConfiguration incomplete = subscription();
    incomplete.auth.clear();
    for (const auto &configuration : {disabled, incomplete}) {
        // Planting a text makes silence visible: a status written by any of the triggers would
        // replace it.
        defaults->setValue(QLatin1String(PreferenceKeys::pushRegistrationStatus),
                           QStringLiteral("earlier status"));
        PMAppModel &m = readyModel(configuration);
        m.schedulePushRegistration(PushRegistrationTrigger::startup());
        m.schedulePushRegistration(PushRegistrationTrigger::configChanged());
        advance(2s);
        // The direct call skips the delay, so the refusal is checked on this way in as well as on
        // the scheduled one.
        drive(m.registerPush(QStringLiteral("reconnect")));
        EXPECT_EQ(registrations(), 0);
        EXPECT_EQ(m.pushRegistrationStatusText(), QStringLiteral("earlier status"));
    }

    // Before pairing there is no client at all.
    factory->willMakeNone();
    PMAppModel &m = makeModel();
    drive(m.start(false));
    ASSERT_EQ(m.client(), nullptr);
    m.schedulePushRegistration(PushRegistrationTrigger::configChanged());
    advance(2s);
    EXPECT_EQ(m.pushRegistrationStatusText(), QStringLiteral("earlier status"));
    // The log is searched for failures because a missing client must count as nothing to do, not
    // as an error.
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Push registration failed")), 0);
}

TEST_F(PushModelTest, ABurstOfTriggersRegistersOnceAfterTheLastOnesDelay)
{
    PMAppModel &m = readyModel();
    // Due at 200 ms, but replaced at 100 ms by a request due at 600 ms. At 590 ms nothing has been
    // sent, and at 610 ms there is exactly one call.
    m.schedulePushRegistration(QStringLiteral("startup"), 0.2);
    advance(100ms);
    m.schedulePushRegistration(QStringLiteral("auth_token_refreshed"), 0.5);
    advance(490ms);
    EXPECT_EQ(registrations(), 0) << "the first request was replaced while it waited";
    advance(20ms);
    ASSERT_EQ(registrations(), 1);
    EXPECT_EQ(client->calls(ClientOp::registerPush).at(0).args.at(0), kEndpoint);
    // The extra time would reveal a replaced request that was only postponed.
    advance(5s);
    EXPECT_EQ(registrations(), 1);
}

TEST_F(PushModelTest, ASuccessIsRecordedAndTheSameSubscriptionIsNotRegisteredAgain)
{
    PMAppModel &m = readyModel();
    QSignalSpy published(&m, &PMAppModel::pushConfigurationChanged);
    // Read before the trigger. The startup delay is 200 ms and the clock is advanced by exactly
    // that, so the recorded time must be this value plus 200 ms.
    const QDateTime now = clock->wallNow();
    m.schedulePushRegistration(PushRegistrationTrigger::startup());
    advance(200ms);
    ASSERT_EQ(registrations(), 1);

    const PMPushConfiguration &c = m.pushConfiguration();
    EXPECT_EQ(c.lastRegisteredFingerprint, subscription().fingerprint());
    EXPECT_EQ(c.lastRegisteredAt, now.addMSecs(200)) << "when the delayed registration ran";
    EXPECT_EQ(PMPushConfiguration::load(*defaults), c) << "saved";
    // The fingerprint and the time are published in one change, not as two.
    EXPECT_EQ(published.count(), 1);
    // Accepts a short date with a two-digit year and a twelve-hour time, for instance "3/7/31,
    // 9:05 AM". The comma is optional, so either form of the short format passes.
    static const QRegularExpression status(
        QStringLiteral(R"(^Push registered \(\d{1,2}/\d{1,2}/\d{2},? \d{1,2}:\d{2}\s?[AP]M\)\.$)"));
    EXPECT_TRUE(status.match(m.pushRegistrationStatusText()).hasMatch())
        << m.pushRegistrationStatusText().toStdString();
    EXPECT_EQ(storedStatus(), m.pushRegistrationStatusText());

    // The same subscription: nothing to do, whatever the trigger.
    m.schedulePushRegistration(PushRegistrationTrigger::authTokenRefreshed());
    advance(1s);
    drive(m.registerPush(PushRegistrationTrigger::reconnectReason()));
    EXPECT_EQ(registrations(), 1);

    // Only the sync interval: the configuration changes, the fingerprint does not.
    m.setBackgroundSyncIntervalMinutes(60);
    EXPECT_EQ(published.count(), 2);
    advance(1s);
    EXPECT_EQ(registrations(), 1);
    EXPECT_EQ(PMPushConfiguration::load(*defaults).backgroundSyncIntervalMinutes, 60);

    // A new endpoint is registered 0.8 s after the change.
    m.changePushConfiguration([](PMPushConfiguration &edit) {
        edit.endpointURL = QStringLiteral("https://relay.example/webpush/user-8");
    });
    // 790 ms and then 20 ms more bracket the 0.8 s delay: no second call at 790 ms, one at 810 ms.
    advance(790ms);
    EXPECT_EQ(registrations(), 1);
    advance(20ms);
    EXPECT_EQ(registrations(), 2);
}

TEST_F(PushModelTest, AChangeEqualToTheCurrentConfigurationChangesNothing)
{
    PMAppModel &m = readyModel();
    // The connect's own registration.
    advance(1s);
    // Sets the baseline. Were the registration made by the connect still pending, it would be
    // mistaken below for an effect of the edits.
    ASSERT_EQ(registrations(), 1);
    QSignalSpy published(&m, &PMAppModel::pushConfigurationChanged);
    const QString stored =
        defaults->stringValue(QLatin1String(PreferenceKeys::pushConfigurationJSON));
    m.changePushConfiguration([](PMPushConfiguration &edit) {
        // The endpoint differs only by a space before and a newline after it. Such whitespace is
        // removed before the comparison, so the edit counts as no change.
        edit.endpointURL = QStringLiteral(" ") + kEndpoint + QStringLiteral("\n");
        edit.enabled = true;
    });
    // Fifteen is the interval already in force, so this setter too has nothing to publish.
    m.setBackgroundSyncIntervalMinutes(15);
    advance(2s);
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(registrations(), 1) << "nothing was scheduled";
    EXPECT_EQ(defaults->stringValue(QLatin1String(PreferenceKeys::pushConfigurationJSON)), stored);

    // Switching Web Push off forgets the registration, so switching it on registers again.
    m.setWebPushEnabled(false);
    // The model is checked for the fingerprint and the stored copy for the time, so both the
    // memory and the preferences must have forgotten the registration. A remaining fingerprint
    // would match the unchanged subscription and suppress the second call.
    EXPECT_FALSE(m.pushConfiguration().lastRegisteredFingerprint.has_value());
    EXPECT_FALSE(PMPushConfiguration::load(*defaults).lastRegisteredAt.has_value());
    m.setWebPushEnabled(true);
    advance(1s);
    EXPECT_EQ(registrations(), 2);
}

// A registration that is under way may have read the configuration before a change made while
// it runs (a new endpoint from the push service): the change is registered once it has ended,
// not at some later trigger that may never come.
TEST_F(PushModelTest, ATriggerWhileARegistrationRunsRegistersOnceItHasEnded)
{
    PMAppModel &m = readyModel();
    // The first call starts at 0.2 s and lasts until 2.2 s, long enough for the change and the
    // trigger to arrive while it runs.
    client->delay(ClientOp::registerPush, 2s);
    m.schedulePushRegistration(PushRegistrationTrigger::startup());
    advance(300ms);
    ASSERT_TRUE(m.isPushRegistrationInProgress());
    ASSERT_EQ(registrations(), 1);

    const QString moved = QStringLiteral("https://relay.example/webpush/user-8");
    m.changePushConfiguration([&](PMPushConfiguration &edit) { edit.endpointURL = moved; });
    m.schedulePushRegistration(PushRegistrationTrigger::authTokenRefreshed());
    // At 1.3 s the first call is still waiting for its answer, so the new endpoint has to be held
    // back.
    advance(1s);
    EXPECT_EQ(registrations(), 1) << "nothing overlaps the registration under way";
    advance(5s);
    EXPECT_FALSE(m.isPushRegistrationInProgress());
    ASSERT_EQ(registrations(), 2);
    EXPECT_EQ(client->calls(ClientOp::registerPush).at(1).args.at(0), moved);
    // The recorded fingerprint must belong to the new endpoint. If the end of the first call were
    // recorded as covering the current configuration, the second registration would seem
    // unnecessary.
    EXPECT_EQ(m.pushConfiguration().lastRegisteredFingerprint, m.pushConfiguration().fingerprint());
}

TEST_F(PushModelTest, AnUndecodableKeyFailsWithAStatusAndLogsOnlyTheEndpointsHost)
{
    PMPushConfiguration broken = subscription();
    // The asterisk is in neither the base64 nor the base64url alphabet. The text has four
    // characters, which the log reports as p256dh.len=4.
    broken.p256dh = QStringLiteral("BA*C");
    PMAppModel &m = readyModel(broken);
    m.schedulePushRegistration(PushRegistrationTrigger::configChanged());
    advance(1s);

    const QString expected = QStringLiteral(
        "Push registration failed: Push p256dh key is invalid (expected base64/base64url).");
    EXPECT_EQ(m.pushRegistrationStatusText(), expected);
    EXPECT_EQ(storedStatus(), expected);
    // The key is decoded before the client is asked, so a bad one never becomes a request.
    EXPECT_EQ(registrations(), 0);
    EXPECT_EQ(log.countStartingWith(
                  QStringLiteral("Push registration failed reason=config_changed: Push p256dh key "
                                 "is invalid (expected base64/base64url). detail=")),
              1)
        << log.dump().toStdString();
    EXPECT_TRUE(log.contains(LogCategory::network, LogLevel::error,
                             QStringLiteral("Push config at failure: endpoint.host=relay.example "
                                            "p256dh.len=4 auth.len=22")));
    // Every record is searched, whatever its category or level, since the endpoint could slip in
    // through another message than the one checked above.
    for (const auto &record : log.records())
        EXPECT_FALSE(record.message.contains(QLatin1String("webpush")))
            << record.message.toStdString();
    EXPECT_EQ(m.screen(), Screen::Ready) << "the session stays";
    EXPECT_NE(m.client(), nullptr);
}

TEST_F(PushModelTest, TheServicesRefusalIsAStatusUnlessTheSessionExpired)
{
    PMAppModel &m = readyModel();
    // An HTTP 500 leaves the session alone and records no fingerprint, so the next trigger tries
    // again. The 401 below instead ends the session.
    client->fail(ClientOp::registerPush, GMHTTPError::httpError(500, {}));
    m.schedulePushRegistration(PushRegistrationTrigger::startup());
    advance(1s);
    EXPECT_EQ(m.pushRegistrationStatusText(),
              QStringLiteral("Push registration failed: HTTP error: 500"));
    EXPECT_FALSE(m.pushConfiguration().lastRegisteredFingerprint.has_value());
    EXPECT_EQ(m.screen(), Screen::Ready);

    client->fail(ClientOp::registerPush, GMHTTPError::httpError(401, {}));
    m.schedulePushRegistration(PushRegistrationTrigger::authTokenRefreshed());
    advance(1s);
    // The teardown clears the cache on its disk thread, in real time.
    ASSERT_TRUE(test::runUntil([&] { return m.screen() == Screen::NeedsPairing; }));
    EXPECT_EQ(m.screen(), Screen::NeedsPairing);
    EXPECT_EQ(m.errorMessage(),
              QStringLiteral("Session expired while registering push. Pair your phone again."));
    // The text is still that of the earlier 500. The expiry is told through the error message of
    // the pairing screen.
    EXPECT_EQ(m.pushRegistrationStatusText(),
              QStringLiteral("Push registration failed: HTTP error: 500"))
        << "an expiry writes no failure status";
    EXPECT_EQ(m.pushConfiguration().enabled, true) << "invalidation leaves the configuration";
}

TEST_F(PushModelTest, PushesReplaceLocalNotificationsOnlyWhereTheyAreDelivered)
{
    // This desktop has no push service: notifications stay local even after a registration.
    PMAppModel &m = readyModel();
    m.schedulePushRegistration(PushRegistrationTrigger::startup());
    advance(1s);
    // Without a finished registration the next check would hold for the wrong reason.
    ASSERT_TRUE(m.pushConfiguration().lastRegisteredFingerprint.has_value());
    EXPECT_FALSE(m.webPushDeliversNotifications());
}

TEST_F(PushModelTest, WithAPushServiceDeliveryStartsWithTheRegistrationOfTheCurrentSubscription)
{
    subscription().save(*defaults);
    writeCredentials();
    client = factory->willMake();
    // The environment is built by hand because the push service has to be in it before the model
    // is constructed, and readyModel() offers no place for that.
    PMAppEnvironment env = environment();
    env.remoteNotifications = std::make_shared<SupportedRemoteNotifications>();
    PMAppModel m(env);
    drive(m.start(false));

    EXPECT_FALSE(m.webPushDeliversNotifications()) << "enabled, not yet registered";
    m.schedulePushRegistration(PushRegistrationTrigger::startup());
    advance(1s);
    EXPECT_TRUE(m.webPushDeliversNotifications());

    // The slow answer opens a gap between the change and its registration. Delivery must stop at
    // the change itself; otherwise local notifications would be withheld while pushes still use
    // the old secret.
    client->delay(ClientOp::registerPush, 5s);
    m.changePushConfiguration(
        [](PMPushConfiguration &edit) { edit.auth = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA"); });
    EXPECT_FALSE(m.webPushDeliversNotifications()) << "the new secret is not registered yet";
    // Ten seconds cover the 0.8 s delay after a change and the five seconds of the answer.
    advance(10s);
    EXPECT_TRUE(m.webPushDeliversNotifications());
}

// Adds nothing to the session fixture. It only gives this test the helpers for logout and pairing,
// which the fixture above does not use.
class PushAcrossSessionsTest : public test::SessionTest
{
};

TEST_F(PushAcrossSessionsTest, ANewSessionIsToldTheSubscriptionAfterLogoutAndPairing)
{
    subscription().save(*defaults);
    auto old = startReady();
    PMAppModel &m = model();
    advance(1s);
    // The old session has registered, so a fingerprint of this very subscription exists before the
    // logout.
    ASSERT_EQ(old->count(ClientOp::registerPush), 1);

    drive(m.logout());
    auto fresh = factory->willMakeFresh();
    fresh->setDefault(ClientOp::saveAuthData, savingCredentials());
    drive(m.startPairing());
    fresh->loggedIn = true;
    deliver(*fresh, GMEvent::pairSuccessful(QStringLiteral("phone-2")), 5s);
    ASSERT_EQ(m.screen(), Screen::Ready);
    // Time for the registration that follows the connect. Had the old session's fingerprint been
    // kept, it would match and the new session would never be told.
    advance(1s);
    // Same keys and endpoint, but this session never heard of them.
    ASSERT_EQ(fresh->count(ClientOp::registerPush), 1);
    EXPECT_EQ(fresh->calls(ClientOp::registerPush).at(0).args.at(0), kEndpoint);
    EXPECT_TRUE(m.pushConfiguration().lastRegisteredFingerprint.has_value());
    EXPECT_EQ(PMPushConfiguration::load(*defaults), m.pushConfiguration()) << "saved";
}

} // namespace
} // namespace palomet
