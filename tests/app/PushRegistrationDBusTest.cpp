// Registration for pushes on a Linux desktop, end to end on a private session bus: the model and
// its registration, the UnifiedPush registrar, fake distributors, and the push connector that
// the bus starts (the extension's test host under the tests' own names).
#include "FakeDistributor.h"
#include "ModelTestSupport.h"
#include "SessionServices.h"

#include "InMemoryKeyStore.h"
#include "SharedGroupContainer.h"
#include "UnifiedPush.h"
#include "UnifiedPushRegistrar.h"
#include "services/ClockTimers.h"
#include "services/PMAPNSRegistration.h"
#include "services/PMWebPushKeys.h"
#include "settings/SettingsRules.h"

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::ClientOp;
using test::FakeDistributor;

// A connector name of each case's own: a connector the bus started for an earlier case in this
// process (for that case's folders) may still be starting when the case ends.
AppBusNames testNames()
{
    static int cases = 0;
    AppBusNames names;
    names.application = QStringLiteral("com.corvane.PalometTest");
    names.pushConnector = QStringLiteral("com.corvane.PalometTest.PushConnector%1").arg(++cases);
    return names;
}

class PushRegistrationOverDBus : public test::ModelTest
{
protected:
    PushRegistrationOverDBus()
    {
        EXPECT_TRUE(QDBusConnection::sessionBus().isConnected());
        QFile keys(dir.filePath(QStringLiteral("connector-keys")));
        EXPECT_TRUE(keys.open(QIODevice::WriteOnly));
        keys.write(QByteArray(32, '\x11').toHex() + '\n' + QByteArray(16, '\x22').toHex() + '\n');
        keys.close();
        // Each case has shared folders of its own, also when the cases run in one process: the
        // connector the bus starts is pointed at them.
        EXPECT_TRUE(test::installSessionService(
            m_names.pushConnector,
            test::loggedService(
                {QStringLiteral("/usr/bin/env"), QStringLiteral("XDG_DATA_HOME=") + dataHome(),
                 QStringLiteral("XDG_CONFIG_HOME=") + dir.filePath(QStringLiteral("xdg-config")),
                 QStringLiteral(PALOMET_EXTENSION_TESTHOST), QStringLiteral("--push-connector"),
                 QStringLiteral("http://127.0.0.1:9"), QStringLiteral("http://127.0.0.1:9"),
                 QStringLiteral("http://127.0.0.1:9"), QStringLiteral("key"), m_names.pushConnector,
                 m_names.application, keys.fileName(), QStringLiteral("200"),
                 QStringLiteral("1000")},
                connectorLog())));
    }

    void TearDown() override
    {
        m_model.reset();
        m_registration.reset();
        EXPECT_TRUE(
            FakeDistributor::waitUntil([&] { return !test::hasBusOwner(m_names.pushConnector); }));
        // It ended well (a sanitizer's report shows in the status).
        EXPECT_TRUE(test::endedWell(connectorLog()));
        test::ModelTest::TearDown();
    }

    // A started model with a client, and its registration over this bus; the registrar reads
    // the distributors there now.
    PMAppModel &start()
    {
        writeCredentials();
        m_client = factory->willMake();
        m_registrar = std::make_shared<UnifiedPushRegistrar>(QDBusConnection::sessionBus(), m_group,
                                                             m_names, clockTimers(clock));
        m_registration = std::make_unique<PMAPNSRegistration>(
            defaults, std::make_shared<PMWebPushKeys>(m_keyStore), m_registrar,
            PushRelayClient(PushRelaySettings{}));
        PMAppEnvironment env = environment();
        env.remoteNotifications =
            std::shared_ptr<RemoteNotificationRegistration>(m_registration.get(), [](auto *) {});
        m_model = std::make_unique<PMAppModel>(env);
        m_registration->link(m_model->pushConfigurationLink());
        drive(m_model->start(false));
        return *m_model;
    }

    // The bus works in real time, the model's schedules in virtual time: both move.
    bool until(const std::function<bool()> &condition)
    {
        return FakeDistributor::waitUntil([&] {
            advance(100ms);
            return condition();
        });
    }

    QString dataHome() const { return dir.filePath(QStringLiteral("xdg-data")); }
    QString connectorLog() const { return dir.filePath(QStringLiteral("connector.log")); }
    QString token() { return m_group->suite()->stringValue(QLatin1String(unifiedpush::tokenKey)); }
    QString stored(const char *key)
    {
        m_group->suite()->reload();
        return m_group->suite()->stringValue(QLatin1String(key));
    }
    ui::PushStatus status()
    {
        return ui::pushStatus(m_model->pushConfiguration(), m_model->pushRegistrationStatusText());
    }

    AppBusNames m_names = testNames();
    std::shared_ptr<XdgSharedGroupContainer> m_group =
        std::make_shared<XdgSharedGroupContainer>(dataHome());
    std::shared_ptr<InMemoryKeyStore> m_keyStore = std::make_shared<InMemoryKeyStore>();
    std::shared_ptr<UnifiedPushRegistrar> m_registrar;
    std::unique_ptr<PMAPNSRegistration> m_registration;
    std::unique_ptr<PMAppModel> m_model;
    std::shared_ptr<test::FakeClient> m_client;
};

TEST_F(PushRegistrationOverDBus, WithoutADistributorPushStaysOffAndSaysWhy)
{
    PMAppModel &m = start();
    EXPECT_FALSE(m_registration->isPushDeliverySupported());
    EXPECT_EQ(m_registration->pushUnavailableText(),
              QStringLiteral("Push needs a UnifiedPush distributor on this desktop."));
    drive(m_registration->requestAuthorizationAndRegister());
    test::settleEvents();
    EXPECT_FALSE(m.pushConfiguration().enabled) << "nothing is switched on, nothing spins";
    EXPECT_EQ(status(), ui::PushStatus::Disabled);
    EXPECT_FALSE(m.webPushDeliversNotifications());

    // A distributor that comes later is offered at once.
    FakeDistributor distributor;
    ASSERT_TRUE(until([&] { return m_registration->isPushDeliverySupported(); }));
    EXPECT_EQ(m_registration->currentPushService(), distributor.busName());
}

TEST_F(PushRegistrationOverDBus, TheDistributorsEndpointIsRegisteredFollowedAndDropped)
{
    FakeDistributor distributor;
    PMAppModel &m = start();
    ASSERT_TRUE(m_registration->isPushDeliverySupported());
    drive(m_registration->requestAuthorizationAndRegister());
    EXPECT_TRUE(m.pushConfiguration().enabled);
    EXPECT_EQ(status(), ui::PushStatus::Registering);

    // The endpoint comes through the connector; the service registration follows.
    ASSERT_TRUE(until([&] { return m_client->count(ClientOp::registerPush) == 1; }));
    const QString first = distributor.endpoint(token());
    EXPECT_EQ(m.pushConfiguration().endpointURL, first);
    EXPECT_EQ(m.pushConfiguration().p256dh.size(), 87);
    EXPECT_EQ(m_client->calls(ClientOp::registerPush).at(0).args.at(0), first);
    ASSERT_TRUE(until([&] { return m.webPushDeliversNotifications(); }));
    EXPECT_EQ(status(), ui::PushStatus::Registered);
    ASSERT_EQ(distributor.registrations().size(), 1);
    EXPECT_EQ(distributor.registrations().at(0).version, 2);

    // The push server moved: the new endpoint is registered with the service again.
    distributor.changeEndpoint(token());
    ASSERT_TRUE(until([&] { return m_client->count(ClientOp::registerPush) == 2; }));
    EXPECT_NE(m.pushConfiguration().endpointURL, first);
    EXPECT_EQ(m.pushConfiguration().endpointURL, distributor.endpoint(token()));

    // The distributor drops the registration: the application's own notifications take over.
    distributor.dropRegistration(token());
    ASSERT_TRUE(until([&] { return m.pushConfiguration().endpointURL.isEmpty(); }));
    EXPECT_FALSE(m.webPushDeliversNotifications());
    EXPECT_EQ(m.pushRegistrationStatusText(),
              QStringLiteral("Push registration failed: The push distributor ended Palomet's "
                             "registration."));
    EXPECT_EQ(status(), ui::PushStatus::Failed);

    // The retry registers again and push is back.
    drive(m_registration->retryRegistration());
    ASSERT_TRUE(until([&] { return m.webPushDeliversNotifications(); }));
    EXPECT_EQ(status(), ui::PushStatus::Registered);
}

TEST_F(PushRegistrationOverDBus, AFailedRegistrationShowsTheDistributorsReason)
{
    FakeDistributor distributor(QStringLiteral("old"), {1});
    distributor.setAnswer(FakeDistributor::Answer::Refuse, QStringLiteral("account\nlocked"));
    PMAppModel &m = start();
    drive(m_registration->requestAuthorizationAndRegister());
    ASSERT_TRUE(until([&] { return status() == ui::PushStatus::Failed; }));
    EXPECT_EQ(m.pushRegistrationStatusText(),
              QStringLiteral("Push registration failed: The push distributor refused the "
                             "registration: account locked"));
    EXPECT_EQ(distributor.registrations().at(0).version, 1) << "version 1 where 2 is not served";
    // One log line, the distributor's words on it as one line too.
    const QString expected = QStringLiteral(
        "PMAPNSRegistration: APNS registration failed: The push distributor refused the "
        "registration: account locked detail=UnifiedPush: Register refused "
        "distributor=org.unifiedpush.Distributor.old result=REGISTRATION_FAILED reason=account "
        "locked");
    EXPECT_TRUE(log.contains(LogCategory::app, LogLevel::error, expected))
        << log.dump().toStdString();
    EXPECT_EQ(m_client->count(ClientOp::registerPush), 0);
}

TEST_F(PushRegistrationOverDBus,
       WithTwoDistributorsTheUsersPickIsKeptAndOneLongGoneIsReplacedByTheUser)
{
    FakeDistributor alpha(QStringLiteral("alpha"));
    FakeDistributor beta(QStringLiteral("beta"));
    PMAppModel &m = start();
    EXPECT_EQ(m_registration->pushServices(), (QStringList{alpha.busName(), beta.busName()}));
    EXPECT_EQ(m_registration->currentPushService(), alpha.busName());
    drive(m_registration->requestAuthorizationAndRegister());
    ASSERT_TRUE(until([&] { return m.webPushDeliversNotifications(); }));
    EXPECT_EQ(m.pushConfiguration().endpointURL, alpha.endpoint(token()));
    EXPECT_EQ(stored(unifiedpush::preferredDistributorKey), QString()) << "nobody picked";

    // The user picks the other: the registration moves, and its endpoint is registered.
    m_registration->choosePushService(beta.busName());
    ASSERT_TRUE(until([&] {
        return !beta.endpoint(token()).isEmpty() &&
               m.pushConfiguration().endpointURL == beta.endpoint(token()) &&
               m.webPushDeliversNotifications();
    }));
    EXPECT_EQ(alpha.unregistrations(), QStringList{token()});
    EXPECT_EQ(stored(unifiedpush::preferredDistributorKey), beta.busName());
    EXPECT_EQ(stored(unifiedpush::distributorKey), beta.busName());

    // The pick goes away: it is waited for, while the application's own notifications stand in.
    const QString inUse = m.pushConfiguration().endpointURL;
    const int alphaRegistrations = alpha.registrations().size();
    beta.vanish();
    ASSERT_TRUE(until([&] { return m_registration->pushServices().size() == 1; }));
    EXPECT_EQ(m_registration->currentPushService(), beta.busName());
    EXPECT_FALSE(m.webPushDeliversNotifications());
    EXPECT_TRUE(m_registration->statusText().isEmpty());
    EXPECT_FALSE(m_registration->offersPushServiceChoice());

    // After a few minutes the user is told, and offered the one that is there.
    advance(UnifiedPushRegistrar::kAwayBeforeChoice - 1s);
    EXPECT_TRUE(m_registration->statusText().isEmpty());
    advance(1s);
    EXPECT_TRUE(m_registration->offersPushServiceChoice());
    EXPECT_EQ(m_registration->statusText(),
              QStringLiteral("The push distributor beta has been gone for a few minutes; start it "
                             "again, or pick another one above."));
    EXPECT_EQ(alpha.registrations().size(), alphaRegistrations);
    EXPECT_EQ(m.pushConfiguration().endpointURL, inUse);
    EXPECT_EQ(stored(unifiedpush::distributorKey), beta.busName());

    // The user picks it: the registration moves, and the notice has done its work.
    m_registration->choosePushService(alpha.busName());
    ASSERT_TRUE(until([&] {
        return !alpha.endpoint(token()).isEmpty() &&
               m.pushConfiguration().endpointURL == alpha.endpoint(token()) &&
               m.webPushDeliversNotifications();
    }));
    EXPECT_TRUE(m_registration->statusText().isEmpty());
    EXPECT_FALSE(m_registration->offersPushServiceChoice());
    EXPECT_EQ(stored(unifiedpush::preferredDistributorKey), alpha.busName());
    EXPECT_EQ(stored(unifiedpush::distributorKey), alpha.busName());
}

// A move to another distributor is stored, and the old endpoint dropped, only once the new
// registration holds: a refused one leaves the one in use delivering.
TEST_F(PushRegistrationOverDBus, APickThatIsRefusedLeavesTheRegistrationInUse)
{
    FakeDistributor alpha(QStringLiteral("alpha"));
    FakeDistributor beta(QStringLiteral("beta"));
    beta.setAnswer(FakeDistributor::Answer::Refuse, QStringLiteral("account locked"));
    PMAppModel &m = start();
    drive(m_registration->requestAuthorizationAndRegister());
    ASSERT_TRUE(until([&] { return m.webPushDeliversNotifications(); }));
    const QString inUse = alpha.endpoint(token());

    m_registration->choosePushService(beta.busName());
    ASSERT_TRUE(until([&] { return !beta.registrations().isEmpty(); }));
    ASSERT_TRUE(until([&] {
        return m.pushRegistrationStatusText() ==
               QStringLiteral("Push registration failed: The push distributor refused the "
                              "registration: account locked");
    }));
    EXPECT_EQ(stored(unifiedpush::distributorKey), alpha.busName());
    EXPECT_EQ(stored(unifiedpush::endpointKey), inUse);
    EXPECT_EQ(m.pushConfiguration().endpointURL, inUse);
    EXPECT_TRUE(alpha.unregistrations().isEmpty());

    // The connector still takes the distributor in use's calls: its next endpoint is followed.
    alpha.changeEndpoint(token());
    ASSERT_TRUE(until([&] {
        return m.pushConfiguration().endpointURL == alpha.endpoint(token()) &&
               m.webPushDeliversNotifications();
    }));
    EXPECT_NE(alpha.endpoint(token()), inUse);
}

// Only the user puts another distributor in place of the one in use: a newcomer on the bus,
// whatever its name, does not take over, nor does one that is there while the one in use is away
// for a moment (restarting, or not started yet at login). Any program may own such a name and
// wait for that moment.
TEST_F(PushRegistrationOverDBus, NoOtherDistributorTakesOverNotEvenWhileTheOneInUseIsAway)
{
    auto beta = std::make_unique<FakeDistributor>(QStringLiteral("beta"));
    PMAppModel &m = start();
    drive(m_registration->requestAuthorizationAndRegister());
    ASSERT_TRUE(until([&] {
        return m.webPushDeliversNotifications() &&
               m.pushConfiguration().endpointURL == beta->endpoint(token());
    }));

    // A newcomer whose name sorts first.
    FakeDistributor alpha(QStringLiteral("alpha"));
    ASSERT_TRUE(until([&] { return m_registration->pushServices().size() == 2; }));
    EXPECT_EQ(m_registration->currentPushService(), beta->busName());
    // The later event that bounds the wait: the one in use moves its endpoint.
    beta->changeEndpoint(token());
    ASSERT_TRUE(until([&] {
        return m.pushConfiguration().endpointURL == beta->endpoint(token()) &&
               m.webPushDeliversNotifications();
    }));
    EXPECT_TRUE(alpha.registrations().isEmpty());
    EXPECT_TRUE(beta->unregistrations().isEmpty());
    EXPECT_TRUE(m_registration->statusText().isEmpty());

    // The one in use restarts: for a moment the newcomer is the only one there.
    const QString inUse = m.pushConfiguration().endpointURL;
    beta.reset();
    ASSERT_TRUE(until([&] { return m_registration->pushServices().size() == 1; }));
    EXPECT_EQ(m_registration->currentPushService(),
              QStringLiteral("org.unifiedpush.Distributor.beta"));
    EXPECT_TRUE(m_registration->statusText().isEmpty());
    EXPECT_EQ(m.pushConfiguration().endpointURL, inUse);
    EXPECT_EQ(stored(unifiedpush::distributorKey),
              QStringLiteral("org.unifiedpush.Distributor.beta"));

    // It is back: asked again for the endpoint (a distributor that restarts may give a new one),
    // and the newcomer never heard of this installation.
    beta = std::make_unique<FakeDistributor>(QStringLiteral("beta"));
    ASSERT_TRUE(until([&] {
        return !beta->endpoint(token()).isEmpty() &&
               m.pushConfiguration().endpointURL == beta->endpoint(token()) &&
               m.webPushDeliversNotifications();
    }));
    EXPECT_TRUE(alpha.registrations().isEmpty());
    EXPECT_TRUE(m_registration->statusText().isEmpty());
    EXPECT_EQ(stored(unifiedpush::distributorKey), beta->busName());
    EXPECT_EQ(stored(unifiedpush::preferredDistributorKey), QString())
        << "nothing automatic is stored as the user's pick";
}

// A move made while the distributor in use was away: once it is back it is asked to let go of
// the registration (with the same token, so its confirmation must not end the one in use).
TEST_F(PushRegistrationOverDBus, ADistributorLeftWhileAwayLetsGoOnceItIsBack)
{
    auto alpha = std::make_unique<FakeDistributor>(QStringLiteral("alpha"));
    FakeDistributor beta(QStringLiteral("beta"));
    PMAppModel &m = start();
    drive(m_registration->requestAuthorizationAndRegister());
    ASSERT_TRUE(until([&] {
        return m.webPushDeliversNotifications() &&
               m.pushConfiguration().endpointURL == alpha->endpoint(token());
    }));
    alpha.reset();
    ASSERT_TRUE(until([&] { return m_registration->pushServices().size() == 1; }));
    advance(UnifiedPushRegistrar::kAwayBeforeChoice);
    ASSERT_TRUE(m_registration->offersPushServiceChoice());
    m_registration->choosePushService(beta.busName());
    ASSERT_TRUE(until([&] {
        return !beta.endpoint(token()).isEmpty() &&
               m.pushConfiguration().endpointURL == beta.endpoint(token()) &&
               m.webPushDeliversNotifications();
    }));
    EXPECT_EQ(stored(unifiedpush::distributorKey), beta.busName());
    const QString inUse = beta.endpoint(token());

    alpha = std::make_unique<FakeDistributor>(QStringLiteral("alpha"));
    ASSERT_TRUE(until([&] { return alpha->unregistrations() == QStringList{token()}; }))
        << alpha->unregistrations().join(u',').toStdString();
    EXPECT_TRUE(alpha->registrations().isEmpty());
    EXPECT_TRUE(beta.unregistrations().isEmpty());
    // Its confirmation reached the connector, which takes no calls of it any more.
    FakeDistributor::waitUntil([] { return false; }, 500);
    EXPECT_EQ(stored(unifiedpush::endpointKey), inUse);
    EXPECT_EQ(m.pushConfiguration().endpointURL, inUse);
    EXPECT_TRUE(m.webPushDeliversNotifications());

    // Asked once: when it comes back another time, it is left alone.
    alpha.reset();
    ASSERT_TRUE(until([&] { return m_registration->pushServices().size() == 1; }));
    alpha = std::make_unique<FakeDistributor>(QStringLiteral("alpha"));
    ASSERT_TRUE(until([&] { return m_registration->pushServices().size() == 2; }));
    FakeDistributor::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(alpha->unregistrations().isEmpty());
    EXPECT_TRUE(beta.unregistrations().isEmpty());
}

// At login the distributor in use may start after Palomet, and another before it: Palomet waits
// for its own.
TEST_F(PushRegistrationOverDBus, AtLoginTheDistributorInUseIsWaitedForWhileAnotherIsThere)
{
    auto alpha = std::make_unique<FakeDistributor>(QStringLiteral("alpha"));
    start();
    drive(m_registration->requestAuthorizationAndRegister());
    ASSERT_TRUE(until([&] { return m_model->webPushDeliversNotifications(); }));
    m_model.reset();
    m_registration.reset();
    alpha.reset();

    FakeDistributor beta(QStringLiteral("beta"));
    PMAppModel &m = start();
    drive(m_registration->requestAuthorizationAndRegister());
    EXPECT_EQ(m_registration->pushServices(), QStringList{beta.busName()});
    EXPECT_EQ(m_registration->currentPushService(),
              QStringLiteral("org.unifiedpush.Distributor.alpha"));
    EXPECT_FALSE(m.webPushDeliversNotifications());

    alpha = std::make_unique<FakeDistributor>(QStringLiteral("alpha"));
    ASSERT_TRUE(until([&] {
        return !alpha->endpoint(token()).isEmpty() &&
               m.pushConfiguration().endpointURL == alpha->endpoint(token()) &&
               m.webPushDeliversNotifications();
    }));
    EXPECT_TRUE(beta.registrations().isEmpty());
    EXPECT_TRUE(m_registration->statusText().isEmpty());
}

// The endpoint the service knows is always the distributor's newest, however the programs meet:
// - the connector ends at once when idle, and the bus may have routed a call to it just before
//   it let go of its name: its signal then comes from a name that owns nothing any more;
// - two changes come back to back, the second while the first is being registered;
// - the endpoint changes while no Palomet runs, and Palomet starts afterwards.
TEST_F(PushRegistrationOverDBus, AnEndpointChangeIsNeverLost)
{
    FakeDistributor distributor;
    PMAppModel &m = start();
    drive(m_registration->requestAuthorizationAndRegister());
    ASSERT_TRUE(until([&] { return m.webPushDeliversNotifications(); }));
    const auto registeredNow = [&](const QString &endpoint) {
        return m.pushConfiguration().endpointURL == endpoint && m.webPushDeliversNotifications();
    };

    // A connector that has let go of its name: what it kept in the suite is what counts.
    const QString kept = QStringLiteral("https://push.example/after-the-name-went");
    QDBusConnection ended = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                          QStringLiteral("ended-connector"));
    // The connector the registration started owns the name until it ends, idle.
    ASSERT_TRUE(until([&] { return ended.registerService(m_names.pushConnector); }));
    ASSERT_TRUE(ended.unregisterService(m_names.pushConnector));
    m_group->suite()->setValue(QLatin1String(unifiedpush::endpointKey), kept);
    ended.send(QDBusMessage::createSignal(QLatin1String(AppBusNames::connectorPath),
                                          QLatin1String(unifiedpush::connectorEventsInterface),
                                          QLatin1String(unifiedpush::endpointChangedSignal)));
    ASSERT_TRUE(until([&] { return registeredNow(kept); }));
    QDBusConnection::disconnectFromBus(QStringLiteral("ended-connector"));

    // Two changes back to back: the second one is what the service is left with.
    const int before = m_client->count(ClientOp::registerPush);
    distributor.changeEndpoint(token());
    distributor.changeEndpoint(token());
    const QString last = distributor.endpoint(token());
    ASSERT_TRUE(until([&] { return registeredNow(last); }));
    EXPECT_EQ(m_client->calls(ClientOp::registerPush).constLast().args.at(0), last);
    EXPECT_GT(m_client->count(ClientOp::registerPush), before);

    // No Palomet while the endpoint changes: the connector keeps it, Palomet starts and
    // registers it.
    m_model.reset();
    m_registration.reset();
    distributor.changeEndpoint(token());
    const QString meanwhile = distributor.endpoint(token());
    ASSERT_TRUE(until([&] {
        m_group->suite()->reload();
        return m_group->suite()->stringValue(QLatin1String(unifiedpush::endpointKey)) == meanwhile;
    }));
    PMAppModel &again = start();
    drive(m_registration->requestAuthorizationAndRegister());
    ASSERT_TRUE(until([&] {
        return again.pushConfiguration().endpointURL == meanwhile &&
               again.webPushDeliversNotifications();
    }));
    EXPECT_EQ(m_client->calls(ClientOp::registerPush).constLast().args.at(0), meanwhile);
}

// The connector's signals only say "read the suite": from whoever they come, they change
// nothing that the suite does not say.
TEST_F(PushRegistrationOverDBus, ASignalOfAnyoneOnlyMakesTheSuiteBeReadAgain)
{
    UnifiedPushRegistrar registrar(QDBusConnection::sessionBus(), m_group, m_names,
                                   clockTimers(clock));
    QStringList endpoints;
    int unregistered = 0;
    QObject::connect(&registrar, &PushRegistrar::endpointChanged,
                     [&](const QString &endpoint) { endpoints << endpoint; });
    QObject::connect(&registrar, &PushRegistrar::unregistered, [&] { ++unregistered; });
    registrar.registerForRemoteNotifications();
    QDBusConnection stranger =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stranger"));
    // Sends the signal and waits until the registrar has handled it: the bus hands it over
    // before its answers to the two calls made after it, and the event loop then delivers it.
    const auto signal = [&](const char *member) {
        stranger.send(QDBusMessage::createSignal(
            QLatin1String(AppBusNames::connectorPath),
            QLatin1String(unifiedpush::connectorEventsInterface), QLatin1String(member)));
        const auto ping = [](QDBusConnection bus) {
            return bus.call(QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        };
        ASSERT_EQ(ping(stranger).type(), QDBusMessage::ReplyMessage);
        ASSERT_EQ(ping(QDBusConnection::sessionBus()).type(), QDBusMessage::ReplyMessage);
        test::settleEvents();
        // The next one is read at once again.
        advance(UnifiedPushRegistrar::kSuiteReadInterval);
    };
    Preferences &suite = *m_group->suite();
    const QLatin1String endpointKey(unifiedpush::endpointKey);

    signal(unifiedpush::unregisteredSignal);
    EXPECT_EQ(unregistered, 0) << "nothing was ever told, so nothing ends";
    suite.setValue(endpointKey, QStringLiteral("ftp://not.an/endpoint"));
    signal(unifiedpush::endpointChangedSignal);
    EXPECT_TRUE(endpoints.isEmpty());
    suite.setValue(endpointKey, QStringLiteral("https://push.example/1"));
    signal(unifiedpush::endpointChangedSignal);
    EXPECT_EQ(endpoints, QStringList{QStringLiteral("https://push.example/1")});

    signal(unifiedpush::unregisteredSignal);
    signal(unifiedpush::endpointChangedSignal);
    EXPECT_EQ(unregistered, 0) << "the suite still holds the endpoint";
    EXPECT_EQ(endpoints.size(), 1) << "nothing new";
    suite.remove(endpointKey);
    signal(unifiedpush::endpointChangedSignal);
    EXPECT_EQ(unregistered, 1);
    EXPECT_EQ(endpoints.size(), 1);
    QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
}

// However many signals come, from whoever, the suite is read once per short interval: at the
// first at once, and once more at the interval's end for those that came within it.
TEST_F(PushRegistrationOverDBus, AFloodOfSignalsReadsTheSuiteOncePerInterval)
{
    UnifiedPushRegistrar registrar(QDBusConnection::sessionBus(), m_group, m_names,
                                   clockTimers(clock));
    QStringList endpoints;
    QObject::connect(&registrar, &PushRegistrar::endpointChanged,
                     [&](const QString &endpoint) { endpoints << endpoint; });
    registrar.registerForRemoteNotifications();
    QDBusConnection stranger =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("flooder"));
    const auto flood = [&](int count) {
        for (int i = 0; i < count; ++i) {
            stranger.send(QDBusMessage::createSignal(
                QLatin1String(AppBusNames::connectorPath),
                QLatin1String(unifiedpush::connectorEventsInterface),
                QLatin1String(i % 2 ? unifiedpush::unregisteredSignal
                                    : unifiedpush::endpointChangedSignal)));
        }
        // The bus hands the signals over before its answers to these calls.
        const auto ping = [](QDBusConnection bus) {
            return bus.call(QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        };
        ASSERT_EQ(ping(stranger).type(), QDBusMessage::ReplyMessage);
        ASSERT_EQ(ping(QDBusConnection::sessionBus()).type(), QDBusMessage::ReplyMessage);
        test::settleEvents();
    };
    // The connector writes the suite from a process of its own.
    const QString suiteFile = m_group->suite()->filePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(suiteFile).absolutePath()));
    const auto writtenByTheConnector = [&](const QByteArray &endpoint) {
        QSaveFile file(suiteFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nunifiedPushEndpoint=" + endpoint + "\n");
        ASSERT_TRUE(file.commit());
    };

    writtenByTheConnector("https://push.example/first");
    flood(1);
    EXPECT_EQ(endpoints, QStringList{QStringLiteral("https://push.example/first")});

    writtenByTheConnector("https://push.example/second-one");
    flood(200);
    EXPECT_EQ(endpoints.size(), 1) << "no read within the interval";
    advance(UnifiedPushRegistrar::kSuiteReadInterval);
    EXPECT_EQ(endpoints, (QStringList{QStringLiteral("https://push.example/first"),
                                      QStringLiteral("https://push.example/second-one")}));
    QDBusConnection::disconnectFromBus(QStringLiteral("flooder"));
}

// Switched off while a registration is under way (its answer is then of no use): the
// distributor's confirmation of the end still takes the endpoint out of the subscription.
TEST_F(PushRegistrationOverDBus, SwitchedOffWhileRegisteringTheEndpointStillGoes)
{
    FakeDistributor distributor;
    PMAppModel &m = start();
    drive(m_registration->requestAuthorizationAndRegister());
    ASSERT_TRUE(until([&] { return m.webPushDeliversNotifications(); }));

    // The next start registers again, and the user switches push off before it is answered.
    m_model.reset();
    m_registration.reset();
    PMAppModel &again = start();
    ASSERT_EQ(again.pushConfiguration().endpointURL, distributor.endpoint(token()));
    // Asked for and switched off in one turn of the event loop: no answer can come between.
    QCoro::Task<void> registering = m_registration->requestAuthorizationAndRegister();
    again.setWebPushEnabled(false);
    m_registration->pushSwitchedOff();
    drive(std::move(registering));
    ASSERT_TRUE(until([&] { return distributor.unregistrations() == QStringList{token()}; }));
    ASSERT_TRUE(until([&] { return again.pushConfiguration().endpointURL.isEmpty(); }));
    EXPECT_FALSE(again.webPushDeliversNotifications());
}

TEST_F(PushRegistrationOverDBus, TheTokenIsKeptAcrossStartsAndPushSwitchedOffStaysOff)
{
    FakeDistributor distributor;
    PMAppModel &m = start();
    drive(m_registration->requestAuthorizationAndRegister());
    ASSERT_TRUE(until([&] { return m.webPushDeliversNotifications(); }));
    const QString first = token();
    ASSERT_FALSE(first.isEmpty());

    // Another start registers again with the same token and gets the same endpoint.
    m_model.reset();
    m_registration.reset();
    PMAppModel &again = start();
    drive(m_registration->requestAuthorizationAndRegister());
    ASSERT_TRUE(until([&] { return distributor.registrations().size() == 2; }));
    EXPECT_EQ(distributor.registrations().at(1).token, first);
    EXPECT_EQ(token(), first);
    ASSERT_TRUE(until([&] { return again.webPushDeliversNotifications(); }));

    // Switched off: the distributor lets go, and the next start does not register.
    again.setWebPushEnabled(false);
    m_registration->pushSwitchedOff();
    ASSERT_TRUE(until([&] { return distributor.unregistrations() == QStringList{first}; }));
    ASSERT_TRUE(until([&] { return again.pushConfiguration().endpointURL.isEmpty(); }));
    EXPECT_FALSE(again.webPushDeliversNotifications());
    m_model.reset();
    m_registration.reset();
    PMAppModel &third = start();
    drive(m_registration->requestAuthorizationAndRegister());
    test::settleEvents();
    EXPECT_EQ(distributor.registrations().size(), 2);
    EXPECT_FALSE(third.pushConfiguration().enabled);
    EXPECT_EQ(status(), ui::PushStatus::Disabled);
}

} // namespace
} // namespace palomet
