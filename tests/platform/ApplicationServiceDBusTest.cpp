// The application's org.freedesktop.Application interface and the one-instance rule, in a private
// D-Bus session: calls come from other bus connections, as the desktop, a second launch or the
// push connector make them.
#include "AppBusNames.h"
#include "ApplicationService.h"
#include "SingleInstance.h"

#include "../async/AsyncTestSupport.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace palomet {
namespace {

const QString testName = QStringLiteral("com.corvane.PalometTest");

std::atomic<int> g_connections{0};

// Another client of the session bus. Its calls are asynchronous: the service answers from this
// thread's event loop, which the test keeps turning while it waits.
class OtherClient
{
public:
    OtherClient()
        : m_name(QStringLiteral("other-client-%1").arg(++g_connections)),
          m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name))
    {}
    ~OtherClient() { QDBusConnection::disconnectFromBus(m_name); }

    QDBusConnection &bus() { return m_bus; }
    QString uniqueName() const { return m_bus.baseService(); }

    // Calls a method of the application interface and waits for its reply.
    QDBusMessage call(const QString &method, const QVariantList &arguments,
                      const QString &service = testName)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            service, AppBusNames::objectPath(service),
            QLatin1String(ApplicationService::interfaceName), method);
        message.setArguments(arguments);
        QDBusPendingCall pending = m_bus.asyncCall(message);
        EXPECT_TRUE(test::runUntil([&] { return pending.isFinished(); }));
        return pending.reply();
    }

    QDBusMessage activateAction(const QString &action, const QVariantList &parameters,
                                const QVariantMap &platformData = {})
    {
        QVariantList wrapped;
        for (const QVariant &parameter : parameters)
            wrapped.append(QVariant::fromValue(QDBusVariant(parameter)));
        return call(QStringLiteral("ActivateAction"),
                    {action, QVariant::fromValue(wrapped), platformData});
    }

private:
    QString m_name;
    QDBusConnection m_bus;
};

class ApplicationServiceTest : public ::testing::Test
{
protected:
    ApplicationServiceTest() : service(QDBusConnection::sessionBus(), testName) {}

    ApplicationService service;
};

TEST_F(ApplicationServiceTest, OwnsItsNameAndServesActivateAndOpen)
{
    ASSERT_EQ(service.registerOnBus(), ApplicationService::Registration::owned);
    EXPECT_TRUE(service.ownsName());
    EXPECT_EQ(AppBusNames::objectPath(testName), QStringLiteral("/com/corvane/PalometTest"));

    QSignalSpy activations(&service, &ApplicationService::activationRequested);
    OtherClient desktop;
    // xdg-activation's token wins over the X11 startup id; either alone is used.
    const struct
    {
        QVariantMap platformData;
        QString token;
    } cases[] = {
        {{{QStringLiteral("activation-token"), QStringLiteral("wayland-token")},
          {QStringLiteral("desktop-startup-id"), QStringLiteral("x11-id")}},
         QStringLiteral("wayland-token")},
        {{{QStringLiteral("desktop-startup-id"), QStringLiteral("x11-id")}},
         QStringLiteral("x11-id")},
        {{}, QString()},
    };
    for (const auto &c : cases) {
        activations.clear();
        const QDBusMessage reply = desktop.call(QStringLiteral("Activate"), {c.platformData});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        ASSERT_EQ(activations.size(), 1);
        EXPECT_EQ(activations.first().first().toString(), c.token);
    }

    // No address is opened, but the request brings the application forward.
    activations.clear();
    const QDBusMessage opened =
        desktop.call(QStringLiteral("Open"),
                     {QStringList{QStringLiteral("sms:+15550001111")},
                      QVariantMap{{QStringLiteral("activation-token"), QStringLiteral("t")}}});
    EXPECT_EQ(opened.type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(activations.size(), 1);
    EXPECT_EQ(activations.first().first().toString(), QStringLiteral("t"));
}

TEST_F(ApplicationServiceTest, ActionsReachTheirHandlersWithTheCallerAndParameters)
{
    ASSERT_EQ(service.registerOnBus(), ApplicationService::Registration::owned);
    QList<ApplicationService::ActionCall> calls;
    service.setActionHandler(QStringLiteral("open-conversation"),
                             [&](const ApplicationService::ActionCall &call) {
                                 if (call.parameters.size() != 1)
                                     return false;
                                 calls.append(call);
                                 return true;
                             });
    OtherClient caller;
    const QVariantMap data{{QStringLiteral("activation-token"), QStringLiteral("tok")}};
    QDBusMessage reply =
        caller.activateAction(QStringLiteral("open-conversation"), {QStringLiteral("c1")}, data);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.first().parameters, QVariantList{QStringLiteral("c1")});
    EXPECT_EQ(calls.first().platformData, data);
    EXPECT_EQ(calls.first().sender, caller.uniqueName());

    // Parameters the handler does not take, and an action nobody registered: an error for the
    // caller, nothing done.
    reply = caller.activateAction(QStringLiteral("open-conversation"), {});
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    reply = caller.activateAction(QStringLiteral("push-received"), {});
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(calls.size(), 1);

    // Another part of the application adds its own action later.
    int pushes = 0;
    service.setActionHandler(QStringLiteral("push-received"),
                             [&](const ApplicationService::ActionCall &) {
                                 ++pushes;
                                 return true;
                             });
    reply = caller.activateAction(QStringLiteral("push-received"), {});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(pushes, 1);
}

TEST_F(ApplicationServiceTest, TellsTheOwnerOfANameFromAnyOtherCaller)
{
    ASSERT_EQ(service.registerOnBus(), ApplicationService::Registration::owned);
    OtherClient connector;
    OtherClient stranger;
    const QString connectorName = QStringLiteral("com.corvane.PalometTest.PushConnector");
    ASSERT_TRUE(connector.bus().registerService(connectorName));
    EXPECT_TRUE(service.isOwner(connector.uniqueName(), connectorName));
    EXPECT_FALSE(service.isOwner(stranger.uniqueName(), connectorName));
    EXPECT_FALSE(service.isOwner(QString(), connectorName));
    // A well-known name is no caller: callers are known by their unique names.
    EXPECT_FALSE(service.isOwner(connectorName, connectorName));
    connector.bus().unregisterService(connectorName);
    EXPECT_FALSE(service.isOwner(connector.uniqueName(), connectorName));
}

// --- one instance -------------------------------------------------------------------------------

TEST(SingleInstanceTest, ASecondLaunchHandsItsTokensToTheFirstAndEnds)
{
    QTemporaryDir runtime;
    SingleInstance first(QDBusConnection::sessionBus(), testName, runtime.path());
    ASSERT_EQ(first.claim({}), SingleInstance::Outcome::first);
    std::unique_ptr<ApplicationService> service = first.takeService();
    ASSERT_TRUE(service);
    EXPECT_TRUE(QFileInfo::exists(SingleInstance::lockFilePath(runtime.path(), testName)));
    QSignalSpy activations(service.get(), &ApplicationService::activationRequested);

    // The second launch waits for the first's answer, which this thread gives: it runs on
    // another thread, as it runs in another process.
    OtherClient second;
    std::atomic<int> outcome{-1};
    QThread launcher;
    QObject worker;
    worker.moveToThread(&launcher);
    launcher.start();
    QMetaObject::invokeMethod(&worker, [&]() {
        SingleInstance instance(second.bus(), testName, runtime.path());
        outcome = int(instance.claim(
            ApplicationService::platformDataOf(QStringLiteral("second-launch-token"), QString())));
    });
    ASSERT_TRUE(test::runUntil([&] { return outcome >= 0; }));
    launcher.quit();
    launcher.wait();
    EXPECT_EQ(outcome, int(SingleInstance::Outcome::handedOver));
    ASSERT_EQ(activations.size(), 1);
    EXPECT_EQ(activations.first().first().toString(), QStringLiteral("second-launch-token"));
    // The first still owns the name.
    EXPECT_EQ(QDBusConnection::sessionBus().interface()->serviceOwner(testName).value(),
              QDBusConnection::sessionBus().baseService());
}

TEST(SingleInstanceTest, WithoutABusTheLockAloneRefusesASecondCopy)
{
    QTemporaryDir runtime;
    const QString nested = runtime.filePath(QStringLiteral("made/by/the/lock"));
    QDBusConnection noBus(QStringLiteral("no-bus"));
    ASSERT_FALSE(noBus.isConnected());
    {
        SingleInstance first(noBus, testName, nested);
        ASSERT_EQ(first.claim({}), SingleInstance::Outcome::first);
        EXPECT_FALSE(first.takeService());

        SingleInstance second(noBus, testName, nested);
        EXPECT_EQ(second.claim({}), SingleInstance::Outcome::refused);
        EXPECT_TRUE(second.refusalText().contains(QStringLiteral("already running")));

        // With a bus, but a copy without one holds the files: refused all the same, and the
        // name is not kept.
        SingleInstance third(QDBusConnection::sessionBus(), testName, nested);
        EXPECT_EQ(third.claim({}), SingleInstance::Outcome::refused);
        EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(testName));
    }
    // The lock goes with its holder.
    SingleInstance later(noBus, testName, nested);
    EXPECT_EQ(later.claim({}), SingleInstance::Outcome::first);
}

} // namespace
} // namespace palomet
