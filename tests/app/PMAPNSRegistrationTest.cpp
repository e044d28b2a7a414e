/*
 * Runs PMAPNSRegistration from the permission question to a saved push configuration, against a
 * fake push service, a loopback HTTP relay and an in-memory key store. A token from the push
 * service is stored as hex and posted to the relay with the secret; the user ID in the answer,
 * together with the keys, gives the configuration that the linked model publishes, saves and
 * registers with its client. A push service that hands out endpoints skips the relay. Network
 * answers arrive in real time and are awaited with runUntil(), while the model's own delays run on
 * the virtual clock and need advance(). The failure cases check both the text told and that no
 * configuration, request or key came of it.
 */
#include "ModelTestSupport.h"

#include "InMemoryKeyStore.h"
#include "LoopbackHttpServer.h"
#include "PushRegistrar.h"
#include "WebPushKeyItems.h"
#include "services/PMAPNSRegistration.h"
#include "services/PMWebPushKeys.h"
#include "services/RegisteredPreferences.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;
using test::HttpResponse;

const QString kSecret = QStringLiteral("relay-secret-of-the-tests");
// 32 bytes, so the hex form stored in the preferences and sent to the relay has 64 digits.
const QByteArray kToken =
    QByteArray::fromHex("a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90");

// Held through a shared pointer by the fixture and the permission callback alike, so a test can
// change the answer after linking and still read the count.
struct RecordingPermission
{
    // Read when the question is asked, not when the callback is set.
    bool granted = true;
    int asked = 0;
};

// Owns both ends of a mutual dependency: the model's environment needs the registration, and the
// registration needs the link that only a built model can give.
class APNSRegistrationTest : public test::ModelTest
{
protected:
    APNSRegistrationTest() { m_registrar = std::make_shared<FakePushRegistrar>(kToken); }

    // A connected model and the registration linked to it; Web Push starts switched off.
    PMAppModel &linkedModel(std::shared_ptr<PushRegistrar> registrar = nullptr,
                            std::optional<PushRelaySettings> relaySettings = std::nullopt)
    {
        // Credentials and the fake client have to be in place before start() below, which is what
        // uses them to connect.
        writeCredentials();
        client = factory->willMake();
        // Without settings of its own a test gets the loopback relay and the secret it expects in
        // the request body.
        const PushRelaySettings relay =
            relaySettings.value_or(PushRelaySettings{m_relay.baseUrl().toString(), kSecret});
        m_registration = std::make_unique<PMAPNSRegistration>(
            defaults, std::make_shared<PMWebPushKeys>(m_keyStore),
            registrar ? registrar : m_registrar, PushRelayClient(relay));
        // The pointer is captured by value and lives in the closure, not in the coroutine's frame,
        // so the stored callback has to outlast a question under way.
        m_registration->setPermissionRequest([permission = m_notifications]() -> QCoro::Task<bool> {
            ++permission->asked;
            co_return permission->granted;
        });
        PMAppEnvironment env = environment();
        // The empty deleter leaves ownership with m_registration: the model borrows it, and
        // releasing the environment's pointer must not delete it a second time.
        env.remoteNotifications =
            std::shared_ptr<RemoteNotificationRegistration>(m_registration.get(), [](auto *) {});
        m_model = std::make_unique<PMAppModel>(env);
        // Linking is a second step because the registration had to exist before the model whose
        // link it takes.
        m_registration->link(m_model->pushConfigurationLink());
        drive(m_model->start(false));
        return *m_model;
    }

    // The model goes first, since its environment holds a plain borrowed pointer to the
    // registration; the base fixture's part is torn down after both.
    void TearDown() override
    {
        m_model.reset();
        m_registration.reset();
        test::ModelTest::TearDown();
    }

    QString pref(const char *key) const { return defaults->stringValue(QLatin1String(key)); }
    // Gives the first record that starts with the prefix, for lines whose end varies. An empty
    // result means no such line, so callers test isEmpty().
    QString hasLog(const QString &prefix) const
    {
        for (const auto &record : log.records()) {
            if (record.message.startsWith(prefix))
                return record.message;
        }
        return QString();
    }

    test::LoopbackHttpServer m_relay;
    std::shared_ptr<InMemoryKeyStore> m_keyStore = std::make_shared<InMemoryKeyStore>();
    std::shared_ptr<FakePushRegistrar> m_registrar;
    std::shared_ptr<RecordingPermission> m_notifications = std::make_shared<RecordingPermission>();
    std::unique_ptr<PMAPNSRegistration> m_registration;
    std::unique_ptr<PMAppModel> m_model;
    std::shared_ptr<test::FakeClient> client;
};

TEST_F(APNSRegistrationTest, TheRelaysEndpointAndTheKeysSwitchWebPushOnAndGetRegistered)
{
    PMAppModel &m = linkedModel();
    ASSERT_FALSE(m.pushConfiguration().enabled);
    // The endpointURL in the answer points elsewhere on purpose: the reply must carry one, but the
    // endpoint used is the relay's own base URL plus /webpush/ and the user ID, as checked below.
    m_relay.enqueue(HttpResponse{
        200, R"({"userID":"u-1","endpointURL":"https://elsewhere.example/ignored"})", {}, {}});

    drive(m_registration->requestAuthorizationAndRegister());
    EXPECT_EQ(m_notifications->asked, 1);
    // The token arrives from the push service and the relay answers over loopback, in real time.
    ASSERT_TRUE(test::runUntil([&] { return m.pushConfiguration().enabled; }));

    const QString hex = pref(PreferenceKeys::apnsDeviceToken);
    EXPECT_EQ(hex, QString::fromLatin1(kToken.toHex()));
    EXPECT_EQ(hex.size(), 64);
    EXPECT_EQ(m_relay.lastRequest().body,
              QStringLiteral(R"({"deviceToken":"%1","secret":"%2"})").arg(hex, kSecret).toUtf8());
    EXPECT_EQ(pref(PreferenceKeys::pushServerUserID), QStringLiteral("u-1"));

    const PMPushConfiguration &c = m.pushConfiguration();
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.endpointURL, m_relay.baseUrl().toString() + QStringLiteral("/webpush/u-1"));
    // The public key is worked out again from the stored private key, which shows that the two
    // belong together; a published key without its private half could not decrypt a push.
    const QByteArray key =
        m_keyStore->value(webpushkeys::service(), webpushkeys::privateKeyAccount());
    EXPECT_EQ(c.p256dh,
              (WebPushKeyMaterial{P256PrivateKey::fromRawRepresentation(key), {}}).p256dhText());
    // Web Push's auth secret is 16 bytes; its 128 bits take 22 characters in base64 without
    // padding.
    EXPECT_EQ(c.auth.size(), 22);
    EXPECT_EQ(PMPushConfiguration::load(*defaults), c) << "saved";
    EXPECT_EQ(m_registration->statusText(), QString());

    // The client's registration waits on the virtual clock, which the real-time wait above does
    // not replace.
    advance(800ms);
    ASSERT_EQ(client->count(ClientOp::registerPush), 1);
    EXPECT_EQ(client->calls(ClientOp::registerPush).at(0).args.at(0), c.endpointURL);

    // The next launch delivers the same token, the relay knows the user: nothing changes.
    QSignalSpy published(&m, &PMAppModel::pushConfigurationChanged);
    m_relay.enqueue(HttpResponse{200, R"({"userID":"u-1","endpointURL":"x"})", {}, {}});
    drive(m_registration->registerWithRelay(hex));
    EXPECT_EQ(m_relay.requestCount(), 2);
    // Long enough for a delayed registration to show if the repeated answer had scheduled one; the
    // count has to stay at 1.
    advance(2s);
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(client->count(ClientOp::registerPush), 1);
}

TEST_F(APNSRegistrationTest, EveryRelayFailureIsLoggedAndChangesNothing)
{
    PMAppModel &m = linkedModel();
    // The first case has a complete, valid body and fails on its status alone: 201 is not taken
    // for 200. Its JSON values are redacted in the log, while the plain text of the 500 is logged
    // as it came.
    const struct
    {
        int status;
        QByteArray body;
        QString log;
    } cases[] = {
        {201, R"({"userID":"u-1","endpointURL":"https://r.example/webpush/u-1"})",
         QStringLiteral(R"(PMAPNSRegistration: relay server returned HTTP 201: )"
                        R"({"endpointURL":"<redacted>","userID":"<redacted>"})")},
        {200, R"({"userID":"u-1"})",
         QStringLiteral("PMAPNSRegistration: relay server request failed: The relay's reply has "
                        "no \"endpointURL\".")},
        {200, "not json",
         QStringLiteral(
             "PMAPNSRegistration: relay server request failed: The relay's reply is not valid "
             "JSON.")},
        {500, "overloaded",
         QStringLiteral("PMAPNSRegistration: relay server returned HTTP 500: overloaded")},
    };
    // The relay's count runs on through the cases, so the expected total grows by one each time; a
    // retry after a failure would break the match.
    int requests = 0;
    for (const auto &c : cases) {
        // Each case must find its own line, not one left by the case before.
        log.clear();
        m_relay.enqueue(HttpResponse{c.status, c.body, {}, {}});
        drive(m_registration->registerWithRelay(QStringLiteral("00ff")));
        ++requests;
        EXPECT_EQ(m_relay.requestCount(), requests);
        EXPECT_TRUE(log.contains(LogCategory::app, LogLevel::error, c.log))
            << log.dump().toStdString();
        EXPECT_EQ(m.pushConfiguration(), PMPushConfiguration());
        EXPECT_EQ(pref(PreferenceKeys::pushServerUserID), QString());
        // Checked over all records of the case, since the secret is part of the request body and
        // could slip into any line about it.
        for (const auto &record : log.records())
            EXPECT_FALSE(record.message.contains(kSecret));
    }
}

TEST_F(APNSRegistrationTest, AKeyringThatCannotBeReadStopsBeforeTheRelay)
{
    linkedModel();
    // The read fails as a broken backend does, which is not the same as a key that does not exist
    // yet. No write may follow: a fresh key must not take the place of one that merely could not
    // be read.
    m_keyStore->failReads(webpushkeys::privateKeyAccount(), KeyStore::noBackendAvailable);
    drive(m_registration->registerWithRelay(QStringLiteral("00ff")));
    EXPECT_TRUE(log.contains(LogCategory::app, LogLevel::error,
                             QStringLiteral("PMAPNSRegistration: failed to read Keychain keys: "
                                            "Failed to read Keychain item 'p256dh_private_key' "
                                            "(status 5): simulated key store failure.")))
        << log.dump().toStdString();
    EXPECT_EQ(m_relay.requestCount(), 0);
    EXPECT_EQ(m_keyStore->writeCount(), 0);
}

TEST_F(APNSRegistrationTest, WithoutAModelOrAUsableRelayNothingIsSent)
{
    // No relay in this build: a clear status, no request.
    linkedModel(nullptr, PushRelaySettings{QString(), QString()});
    drive(m_registration->registerWithRelay(QStringLiteral("00ff")));
    EXPECT_EQ(m_registration->statusText(), QStringLiteral("Push is not available in this build."));
    EXPECT_FALSE(hasLog(QStringLiteral("PMAPNSRegistration: push relay not configured")).isEmpty());

    // Filled-in settings can still be refused: this URL ends in an error of its own, not in the
    // status for a build without a relay.
    linkedModel(nullptr, PushRelaySettings{QStringLiteral("http://relay.example"), kSecret});
    drive(m_registration->registerWithRelay(QStringLiteral("00ff")));
    EXPECT_TRUE(log.contains(LogCategory::app, LogLevel::error,
                             QStringLiteral("PMAPNSRegistration: invalid push server URL")));

    // The relay is usable again here, so the empty link is the one thing left that can stop the
    // registration.
    linkedModel();
    m_registration->link({});
    drive(m_registration->registerWithRelay(QStringLiteral("00ff")));
    EXPECT_TRUE(log.contains(
        LogCategory::app, LogLevel::error,
        QStringLiteral(
            "PMAPNSRegistration: no appModel reference — cannot complete registration")));
    // The relay and the key store are shared by all three attempts above, so these zeros cover
    // each of them.
    EXPECT_EQ(m_relay.requestCount(), 0);
    EXPECT_EQ(m_keyStore->writeCount(), 0);
}

TEST_F(APNSRegistrationTest,
       WithoutAPushServiceRegistrationEndsAsUnsupportedAndNotificationsStayLocal)
{
    std::shared_ptr<PushRegistrar> desktop = std::make_unique<UnsupportedPushRegistrar>();
    PMAppModel &m = linkedModel(desktop);
    drive(m_registration->requestAuthorizationAndRegister());
    // Lets queued events run, so that the registrar's failure has been handled before the log is
    // read.
    test::settleEvents();

    // What follows "detail=" is left open, so the line is looked up by its prefix.
    const QString line = hasLog(QStringLiteral("PMAPNSRegistration: APNS registration failed: "));
    EXPECT_TRUE(line.startsWith(QStringLiteral(
        "PMAPNSRegistration: APNS registration failed: Remote notifications are not supported on "
        "this system. detail=")))
        << log.dump().toStdString();
    EXPECT_EQ(m_registration->statusText(),
              QStringLiteral("Remote notifications are not supported on this system."));
    // With no delivery by push the model must not count on it, or messages would go without a
    // notification.
    EXPECT_FALSE(m_registration->isPushDeliverySupported());
    EXPECT_FALSE(m.webPushDeliversNotifications());
    EXPECT_EQ(pref(PreferenceKeys::apnsDeviceToken), QString());
    EXPECT_EQ(m_relay.requestCount(), 0);
}

TEST_F(APNSRegistrationTest, PushIsUnavailableWithoutARelayInTheBuildOrAPushServiceOnTheDesktop)
{
    const QString build = QStringLiteral("Push is not available in this build.");
    const QString desktop =
        QStringLiteral("Remote notifications are not supported on this system.");
    // The two conditions are varied independently; an empty expected text means push is available.
    struct Case
    {
        const char *name;
        bool relay;
        bool pushService;
        QString expected;
    };
    const Case cases[] = {
        {"relay and push service", true, true, QString()},
        {"no push service on this desktop", true, false, desktop},
        {"no relay in this build", false, true, build},
        // Without a relay no desktop could help: the build is named first.
        {"neither", false, false, build},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both branches are converted by hand because a conditional expression needs one common
        // type, and the two registrars come in unrelated pointer types.
        std::shared_ptr<PushRegistrar> registrar =
            c.pushService
                ? std::shared_ptr<PushRegistrar>(m_registrar)
                : std::shared_ptr<PushRegistrar>(std::make_unique<UnsupportedPushRegistrar>());
        const PushRelaySettings relay =
            c.relay ? PushRelaySettings{m_relay.baseUrl().toString(), kSecret}
                    : PushRelaySettings{};
        PMAPNSRegistration registration(defaults, std::make_shared<PMWebPushKeys>(m_keyStore),
                                        registrar, PushRelayClient(relay));
        EXPECT_EQ(registration.pushUnavailableText(), c.expected);
    }
    EXPECT_EQ(NoRemoteNotificationRegistration().pushUnavailableText(), build);
}

TEST_F(APNSRegistrationTest, TheProgramsOwnRegistrationAsksTheDesktopsUnifiedPush)
{
    // What main() gets: the session bus's UnifiedPush distributors decide, no relay is asked.
    const PMAppEnvironment program = PMAppEnvironment::forCurrentUser();
    auto *registration = dynamic_cast<PMAPNSRegistration *>(program.remoteNotifications.get());
    ASSERT_NE(registration, nullptr);
    // The result depends on the session the test runs in, so a desktop with a distributor skips
    // the rest.
    if (registration->isPushDeliverySupported())
        GTEST_SKIP() << "this session has a UnifiedPush distributor; the bus tests cover it";
    // Two texts are right, depending on whether the distributor or the connector is what the
    // desktop lacks.
    const QString why = registration->pushUnavailableText();
    EXPECT_TRUE(why == QStringLiteral("Push needs a UnifiedPush distributor on this desktop.") ||
                why == QStringLiteral(
                           "Push needs Palomet's push connector, which this installation lacks."))
        << why.toStdString();
    // Nothing to register with: nothing is switched on, nothing is written.
    drive(program.remoteNotifications->requestAuthorizationAndRegister());
    EXPECT_FALSE(hasLog(QStringLiteral("PMAPNSRegistration: no push service: ")).isEmpty());
    EXPECT_EQ(m_relay.requestCount(), 0);
}

TEST_F(APNSRegistrationTest, RetryUsesTheStoredTokenElseRegistersAgainEvenWithoutPermission)
{
    linkedModel();
    m_notifications->granted = false;
    // Held, the registrar counts the request but gives no token until answerPending(), so the
    // state in between can be checked.
    m_registrar->setHeld(true);
    drive(m_registration->retryRegistration());
    EXPECT_EQ(m_notifications->asked, 1);
    EXPECT_EQ(m_registrar->requestCount(), 1) << "registers with the push service anyway";
    EXPECT_TRUE(log.contains(LogCategory::app, LogLevel::error,
                             QStringLiteral("PMAPNSRegistration: notification permission not "
                                            "granted (APNS registration will proceed anyway)")));
    EXPECT_EQ(m_relay.requestCount(), 0);

    m_relay.enqueue(HttpResponse{200, R"({"userID":"u-9","endpointURL":"e"})", {}, {}});
    m_registrar->answerPending();
    ASSERT_TRUE(test::runUntil(
        [&] { return pref(PreferenceKeys::pushServerUserID) == QLatin1String("u-9"); }, 10000));
    EXPECT_EQ(pref(PreferenceKeys::pushServerUserID), QStringLiteral("u-9"));

    // With a stored token the retry goes straight to the relay.
    m_relay.enqueue(HttpResponse{200, R"({"userID":"u-9","endpointURL":"e"})", {}, {}});
    drive(m_registration->retryRegistration());
    // The relay is asked a second time while the counts for permission and push service stay at 1:
    // a stored token skips both.
    EXPECT_EQ(m_relay.requestCount(), 2);
    EXPECT_EQ(m_notifications->asked, 1);
    EXPECT_EQ(m_registrar->requestCount(), 1);
}

TEST_F(APNSRegistrationTest, AServiceThatHandsOutEndpointsNeedsNoRelayAndReportsThroughTheLink)
{
    // No relay in this build, and none asked: the push service's endpoint is used as it comes.
    m_registrar->setEndpoint(QStringLiteral("https://push.example/up/1"));
    // Keeps the endpoint back, so that push can be seen switched on before there is an endpoint.
    m_registrar->setHeld(true);
    PMAppModel &m = linkedModel(nullptr, PushRelaySettings{});
    EXPECT_EQ(m_registration->pushUnavailableText(), QString());
    drive(m_registration->requestAuthorizationAndRegister());
    EXPECT_TRUE(m.pushConfiguration().enabled) << "on at once, registering";
    m_registrar->answerPending();
    ASSERT_TRUE(test::runUntil([&] { return !m.pushConfiguration().endpointURL.isEmpty(); }));
    EXPECT_EQ(m.pushConfiguration().endpointURL, QStringLiteral("https://push.example/up/1"));
    EXPECT_EQ(m.pushConfiguration().auth.size(), 22);
    advance(800ms);
    EXPECT_EQ(client->count(ClientOp::registerPush), 1);
    EXPECT_EQ(m_relay.requestCount(), 0);

    // The service's failure and its end of the registration reach the status line.
    Q_EMIT m_registrar->registrationFailed(QStringLiteral("The push distributor cannot reach "
                                                          "its server."),
                                           QStringLiteral("detail"));
    // The status takes the failure's message; its detail stays out of the text the user reads.
    EXPECT_EQ(m.pushRegistrationStatusText(),
              QStringLiteral("Push registration failed: The push distributor cannot reach its "
                             "server."));
    // The end of the registration clears the endpoint and the time of the last one, so a later
    // endpoint is not mistaken for one already registered.
    Q_EMIT m_registrar->unregistered();
    EXPECT_TRUE(m.pushConfiguration().endpointURL.isEmpty());
    EXPECT_FALSE(m.pushConfiguration().lastRegisteredAt) << "incomplete: registration forgotten";
    EXPECT_FALSE(m.webPushDeliversNotifications());

    // Switched off: the service is told, and an endpoint that comes late is not taken.
    m.setWebPushEnabled(false);
    m_registration->pushSwitchedOff();
    EXPECT_EQ(m_registrar->unregistrationCount(), 1);
    // Stands for an answer that was already on its way when push was switched off.
    Q_EMIT m_registrar->endpointChanged(QStringLiteral("https://push.example/up/2"));
    test::settleEvents();
    EXPECT_TRUE(m.pushConfiguration().endpointURL.isEmpty());
    EXPECT_FALSE(m.pushConfiguration().enabled);

    // A keyring that cannot be read is a failure the status line shows.
    m_keyStore->failReads(webpushkeys::privateKeyAccount(), KeyStore::noBackendAvailable);
    drive(m_registration->retryRegistration());
    // The registrar is still held from the start of the test, so the retry's request needs this to
    // go on.
    m_registrar->answerPending();
    ASSERT_TRUE(test::runUntil([&] {
        return m.pushRegistrationStatusText().startsWith(
            QLatin1String("Push registration failed: Failed to read Keychain item"));
    }));
    // The endpoint stays empty, as it is of no use without keys to publish beside it.
    EXPECT_TRUE(m.pushConfiguration().endpointURL.isEmpty());
}

} // namespace
} // namespace palomet
