// A message that reaches this desktop as a push, end to end on a private session bus: the model
// with its live client paired with the fake service, its subscription registered through a fake
// UnifiedPush distributor; the fake service pushes a real RFC 8291 record to the distributor's
// endpoint, the distributor hands it to the push connector that the bus starts (the extension's
// test host), and the fake notification server shows it. With Palomet running it is notified
// once; with Palomet gone, a click starts it (a recording stand-in) at the conversation.
#include "FakeDistributor.h"
#include "FakeNotificationServer.h"
#include "SessionE2ESupport.h"
#include "SessionServices.h"

#include "FreedesktopNotificationCenter.h"
#include "InMemoryKeyStore.h"
#include "SharedGroupContainer.h"
#include "UnifiedPushRegistrar.h"
#include "WebPushKeyItems.h"
#include "services/PMAPNSRegistration.h"
#include "services/PMWebPushKeys.h"

#include <QDBusConnection>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace palomet {
namespace {

using namespace std::chrono_literals;
using test::FakeDistributor;
using test::FakeNotificationServer;

class PushE2EOverDBus : public test::SessionE2ETest
{
protected:
    PushE2EOverDBus()
    {
        fakes::FakeServiceOptions options;
        options.webPushOnIncoming = true;
        service = test::startFakeService(clock, adjustEnvironment, options);
        auto live = adjustEnvironment;
        adjustEnvironment = [this, live](PMAppEnvironment &env) {
            live(env);
            // The desktop's notification server and the shared table of shown notifications,
            // as the program has them; the registration over this bus.
            env.notificationCenter = std::make_shared<FreedesktopNotificationCenter>(
                QDBusConnection::sessionBus(), *m_group->directory());
            env.remoteNotifications = std::shared_ptr<RemoteNotificationRegistration>(
                m_registration.get(), [](auto *) {});
        };
        m_names.application = QStringLiteral("com.corvane.PalometTest");
        m_names.pushConnector = QStringLiteral("com.corvane.PalometTest.PushConnector");
    }

    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        ASSERT_TRUE(m_notifications.isRunning());
        ASSERT_TRUE(m_distributor.isRunning());
        // The keys exist before the connector starts: it reads them once, as from the keyring.
        const WebPushKeyMaterial keys = drive(PMWebPushKeys(m_keyStore).loadOrCreate());
        QFile file(dir.filePath(QStringLiteral("connector-keys")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(keys.privateKey.rawRepresentation().toHex() + '\n' + keys.authSecret.toHex() +
                   '\n');
        file.close();
        const QString web = service->googleBaseUrl().toString();
        // A short idle time, and a day for open notifications, as the program has it: the
        // connector stays for a click however slowly this machine runs; the test closes what the
        // user is done with.
        ASSERT_TRUE(test::installSessionService(
            m_names.pushConnector,
            test::loggedService({QStringLiteral(PALOMET_EXTENSION_TESTHOST),
                                 QStringLiteral("--push-connector"), web,
                                 service->serviceBaseUrl().toString(),
                                 service->messagesWebBaseUrl().toString(), QStringLiteral("key"),
                                 m_names.pushConnector, m_names.application, file.fileName(),
                                 QStringLiteral("300"), QStringLiteral("86400000")},
                                dir.filePath(QStringLiteral("connector.log")))));
        ASSERT_TRUE(test::installSessionService(
            m_names.application,
            test::loggedService({QStringLiteral(PALOMET_FAKE_APPLICATION), m_names.application,
                                 dir.filePath(QStringLiteral("application.jsonl"))},
                                dir.filePath(QStringLiteral("application.log")))));
        m_registrar =
            std::make_shared<UnifiedPushRegistrar>(QDBusConnection::sessionBus(), m_group, m_names);
        m_registration = std::make_unique<PMAPNSRegistration>(
            defaults, std::make_shared<PMWebPushKeys>(m_keyStore), m_registrar,
            PushRelayClient(PushRelaySettings{}));
    }

    void TearDown() override
    {
        test::SessionE2ETest::TearDown();
        EXPECT_TRUE(
            FakeDistributor::waitUntil([&] { return !test::hasBusOwner(m_names.pushConnector); }));
        EXPECT_TRUE(
            FakeDistributor::waitUntil([&] { return !test::hasBusOwner(m_names.application); }));
        // Each ended well (a sanitizer's report shows in the status).
        EXPECT_TRUE(test::endedWell(dir.filePath(QStringLiteral("connector.log"))));
        EXPECT_TRUE(test::endedWell(dir.filePath(QStringLiteral("application.log"))));
    }

    QList<QJsonObject> applicationCalls() const
    {
        QList<QJsonObject> calls;
        QFile file(dir.filePath(QStringLiteral("application.jsonl")));
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                if (!line.isEmpty())
                    calls << QJsonDocument::fromJson(line).object();
            }
        }
        return calls;
    }

    AppBusNames m_names;
    FakeNotificationServer m_notifications;
    FakeDistributor m_distributor;
    std::shared_ptr<XdgSharedGroupContainer> m_group = std::make_shared<XdgSharedGroupContainer>();
    std::shared_ptr<InMemoryKeyStore> m_keyStore = std::make_shared<InMemoryKeyStore>();
    std::shared_ptr<UnifiedPushRegistrar> m_registrar;
    std::unique_ptr<PMAPNSRegistration> m_registration;
};

TEST_F(PushE2EOverDBus, AMessagePushedToThisDesktopIsNotifiedOnceAndItsClickOpensPalomet)
{
    // Palomet runs: it owns the application's name (so the connector leaves the clicks to it).
    ASSERT_TRUE(QDBusConnection::sessionBus().registerService(m_names.application));
    PMAppModel &m = makeSessionModel();
    m_registration->link(m.pushConfigurationLink());
    m.notificationDelegate()->setAppModel(&m, &m);
    drive(m.start(true));
    pairFromTheModel(m);

    // Registered through the distributor, and the subscription with the service.
    drive(m_registration->requestAuthorizationAndRegister());
    ASSERT_TRUE(runUntil([&] { return m.webPushDeliversNotifications(); }, 120s));
    const QString endpoint = m.pushConfiguration().endpointURL;
    EXPECT_EQ(endpoint, m_distributor.endpoint(
                            m_group->suite()->stringValue(QStringLiteral("unifiedPushToken"))));
    bool registered = false;
    for (fakes::BrowserSession *session : service->sessions().all())
        registered = registered || session->pushUrl == endpoint;
    EXPECT_TRUE(registered) << "the service knows where to push";

    // Palomet runs: the message comes on its long poll and as a push; it is notified once, by
    // the push, with the conversation's name and the text.
    service->phone().receiveText(QStringLiteral("100"), QStringLiteral("Are you on your way?"));
    ASSERT_TRUE(runUntil([&] { return m_notifications.notifyCalls().size() >= 1; }, 60s));
    ASSERT_TRUE(runUntil([&] { return m_distributor.postCount() == 1; }));
    const test::NotifyCall shown = m_notifications.notifyCalls().at(0);
    EXPECT_EQ(shown.summary, QStringLiteral("Alice"));
    EXPECT_EQ(shown.body, QStringLiteral("Are you on your way?"));
    // The next message is the later event that bounds the wait: two messages, two
    // notifications, none of them from the application itself.
    service->phone().receiveText(QStringLiteral("200"), QStringLiteral("Lunch?"));
    ASSERT_TRUE(runUntil([&] { return m_notifications.notifyCalls().size() >= 2; }, 60s));
    ASSERT_TRUE(runUntil([&] {
        const conversations::Conversation *bob = m.findConversation(QStringLiteral("200"));
        return bob && bob->latestmessage().displaycontent() == "Lunch?";
    }));
    EXPECT_EQ(m_notifications.notifyCalls().size(), 2);
    EXPECT_EQ(m_notifications.notifyCalls().at(1).summary, QStringLiteral("Bob"));

    // A click with Palomet running: it opens the conversation itself, from the shared table.
    m_notifications.invokeAction(shown.id, QStringLiteral("default"));
    ASSERT_TRUE(runUntil([&] { return m.selectedConversationID() == QStringLiteral("100"); }));

    // The connector leaves the click to the running Palomet, and ends once its notifications
    // are closed (the server closes the clicked one, the user the other).
    m_notifications.closeAsUser(shown.id);
    m_notifications.closeAsUser(m_notifications.notifyCalls().at(1).id);
    ASSERT_TRUE(
        FakeDistributor::waitUntil([&] { return !test::hasBusOwner(m_names.pushConnector); }));
    EXPECT_TRUE(applicationCalls().isEmpty());

    // Palomet quits. A message now is shown by the connector alone; its click starts Palomet
    // at the conversation.
    stopClient();
    m.notificationDelegate()->setAppModel(nullptr, nullptr);
    QDBusConnection::sessionBus().unregisterService(m_names.application);
    service->phone().receiveText(QStringLiteral("300"), QStringLiteral("Summit at 9"));
    ASSERT_TRUE(runUntil([&] { return m_notifications.notifyCalls().size() >= 3; }, 60s));
    const test::NotifyCall later = m_notifications.notifyCalls().at(2);
    EXPECT_EQ(later.summary, QStringLiteral("Climbing group"));
    EXPECT_EQ(later.body, QStringLiteral("Summit at 9"));
    m_notifications.clickWithActivationToken(later.id, QStringLiteral("token-7"));
    ASSERT_TRUE(FakeDistributor::waitUntil([&] { return !applicationCalls().isEmpty(); }));
    ASSERT_EQ(applicationCalls().size(), 1);
    const QJsonObject click = applicationCalls().constLast();
    EXPECT_EQ(click.value("action").toString(), QStringLiteral("open-conversation"));
    EXPECT_EQ(click.value("parameters").toArray().at(0).toString(), QStringLiteral("300"));
    // Clicked, the server closes it; the connector ends (checked on tear-down).
    m_notifications.closeAsUser(later.id);
}

} // namespace
} // namespace palomet
