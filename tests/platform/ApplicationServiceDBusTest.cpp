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
#include <QDBusVirtualObject>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <coroutine>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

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

TEST_F(ApplicationServiceTest, ActionsReachTheirHandlersAndTheirAnswersTheCaller)
{
    using Answer = ApplicationService::ActionAnswer;
    ASSERT_EQ(service.registerOnBus(), ApplicationService::Registration::owned);
    QList<ApplicationService::ActionCall> calls;
    service.setActionHandler(QStringLiteral("open-conversation"),
                             [&](ApplicationService::ActionCall call) -> QCoro::Task<Answer> {
                                 if (call.parameters.size() != 1)
                                     co_return Answer::wrongParameters;
                                 calls.append(call);
                                 co_return call.parameters.first() == QStringLiteral("nobody's")
                                     ? Answer::refused
                                     : Answer::done;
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

    // A refusal, parameters the handler does not take, and an action nobody registered: each an
    // error for the caller, of its own kind.
    reply =
        caller.activateAction(QStringLiteral("open-conversation"), {QStringLiteral("nobody's")});
    EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    reply = caller.activateAction(QStringLiteral("open-conversation"), {});
    EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    reply = caller.activateAction(QStringLiteral("push-received"), {});
    EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_EQ(calls.size(), 2);

    // Another part of the application adds its own action later; its answer may take a while,
    // and the caller waits for it.
    // (The awaiter is copied where it is awaited: it keeps the handle where the test sees it.)
    std::coroutine_handle<> waiter;
    struct Gate
    {
        std::coroutine_handle<> *waiter;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { *waiter = h; }
        void await_resume() const noexcept {}
    };
    service.setActionHandler(QStringLiteral("push-received"),
                             [&](ApplicationService::ActionCall) -> QCoro::Task<Answer> {
                                 co_await Gate{&waiter};
                                 co_return Answer::done;
                             });
    QDBusMessage message = QDBusMessage::createMethodCall(
        testName, AppBusNames::objectPath(testName),
        QLatin1String(ApplicationService::interfaceName), QStringLiteral("ActivateAction"));
    message << QStringLiteral("push-received") << QVariant::fromValue(QVariantList())
            << QVariantMap();
    QDBusPendingCall pending = caller.bus().asyncCall(message);
    ASSERT_TRUE(test::runUntil([&] { return bool(waiter); }));
    EXPECT_FALSE(pending.isFinished());
    std::exchange(waiter, {}).resume();
    ASSERT_TRUE(test::runUntil([&] { return pending.isFinished(); }));
    EXPECT_EQ(pending.reply().type(), QDBusMessage::ReplyMessage);
}

// --- one instance -------------------------------------------------------------------------------

// A launch made as another process makes it: on a thread of its own (claim() blocks while it
// waits for the running one) with a bus connection of its own.
class Launch
{
public:
    explicit Launch(QString profile,
                    SingleInstance::Request request = SingleInstance::Request::activate,
                    QVariantMap platformData = {})
    {
        m_worker.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(&m_worker, [this, profile, request, platformData]() {
            SingleInstance instance(m_client.bus(), testName, profile);
            const SingleInstance::Outcome outcome = instance.claim(platformData, request);
            m_refusal = instance.refusalText();
            // The name and the lock of a first launch go with it, as with a process that ends.
            m_outcome = int(outcome);
        });
    }
    ~Launch()
    {
        m_thread.quit();
        m_thread.wait();
    }

    QString uniqueName() const { return m_client.uniqueName(); }
    bool ended() const { return m_outcome >= 0; }
    std::optional<SingleInstance::Outcome> outcome()
    {
        if (!test::runUntil([this] { return ended(); }))
            return std::nullopt;
        return SingleInstance::Outcome(m_outcome.load());
    }
    QString refusal() const { return m_refusal; }

private:
    OtherClient m_client;
    QThread m_thread;
    QObject m_worker;
    std::atomic<int> m_outcome{-1};
    QString m_refusal;
};

QString ownerOf(const QString &name)
{
    return QDBusConnection::sessionBus().interface()->serviceOwner(name).value();
}

TEST(SingleInstanceTest, ASecondLaunchHandsItsTokensToTheFirstAndOneInTheBackgroundNothing)
{
    QTemporaryDir profile;
    SingleInstance first(QDBusConnection::sessionBus(), testName, profile.path());
    ASSERT_EQ(first.claim({}), SingleInstance::Outcome::first);
    std::unique_ptr<ApplicationService> service = first.takeService();
    ASSERT_TRUE(service);
    EXPECT_TRUE(QFileInfo::exists(SingleInstance::lockFilePath(profile.path())));
    QSignalSpy activations(service.get(), &ApplicationService::activationRequested);

    {
        Launch second(
            profile.path(), SingleInstance::Request::activate,
            ApplicationService::platformDataOf(QStringLiteral("second-launch-token"), QString()));
        EXPECT_EQ(second.outcome(), SingleInstance::Outcome::handedOver);
    }
    ASSERT_EQ(activations.size(), 1);
    EXPECT_EQ(activations.first().first().toString(), QStringLiteral("second-launch-token"));

    // Started in the background (at login) while Palomet runs: nothing is asked of it.
    {
        Launch background(profile.path(), SingleInstance::Request::nothing);
        EXPECT_EQ(background.outcome(), SingleInstance::Outcome::handedOver);
    }
    // Any request would have reached the service before this one's answer.
    {
        Launch third(profile.path());
        EXPECT_EQ(third.outcome(), SingleInstance::Outcome::handedOver);
    }
    EXPECT_EQ(activations.size(), 2);
    // The first still owns the name.
    EXPECT_EQ(ownerOf(testName), QDBusConnection::sessionBus().baseService());
}

// A Palomet still starting owns its name but answers only once its event loop runs, which may
// take long on a loaded machine: a second launch waits for its answer, and takes its place when
// it ends instead.
TEST(SingleInstanceTest, ASecondLaunchWaitsForAStartingPalometToAnswerOrToEnd)
{
    // The starting one: its name, and calls that wait until the test answers them.
    class Starting final : public QDBusVirtualObject
    {
    public:
        QString introspect(const QString &) const override { return {}; }
        bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
        {
            if (message.member() != QLatin1String("Activate"))
                return false;
            message.setDelayedReply(true);
            held.append(message);
            return true;
        }
        QList<QDBusMessage> held;
    };
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "it answers" : "it ends");
        QTemporaryDir profile;
        const QString connection = QStringLiteral("starting-palomet");
        Starting starting;
        {
            QDBusConnection bus =
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection);
            ASSERT_TRUE(bus.registerVirtualObject(AppBusNames::objectPath(testName), &starting));
            ASSERT_TRUE(bus.registerService(testName));
        }
        Launch second(profile.path());
        ASSERT_TRUE(test::runUntil([&] { return !starting.held.isEmpty(); }));
        EXPECT_FALSE(second.ended());
        if (answers) {
            QDBusConnection(connection).send(starting.held.takeFirst().createReply());
            EXPECT_EQ(second.outcome(), SingleInstance::Outcome::handedOver);
            QDBusConnection::disconnectFromBus(connection);
        } else {
            QDBusConnection::disconnectFromBus(connection);
            EXPECT_EQ(second.outcome(), SingleInstance::Outcome::first)
                << second.refusal().toStdString();
        }
        starting.held.clear();
        ASSERT_TRUE(test::runUntil([&] { return ownerOf(testName).isEmpty(); }));
    }
}

// At its end Palomet gives up its bus name, then (after its last writes) its profile. A launch or
// a start by the bus in between takes the name and waits for the profile, instead of finding it
// taken and giving up.
TEST(SingleInstanceTest, ALaunchWhilePalometEndsWaitsForItsProfile)
{
    QTemporaryDir profile;
    auto ending =
        std::make_unique<SingleInstance>(QDBusConnection::sessionBus(), testName, profile.path());
    ASSERT_EQ(ending->claim({}), SingleInstance::Outcome::first);
    ending->takeService().reset();
    ASSERT_TRUE(test::runUntil([&] { return ownerOf(testName).isEmpty(); }));

    Launch next(profile.path());
    ASSERT_TRUE(test::runUntil([&] { return ownerOf(testName) == next.uniqueName(); }));
    EXPECT_FALSE(next.ended());
    ending.reset();
    EXPECT_EQ(next.outcome(), SingleInstance::Outcome::first) << next.refusal().toStdString();
}

// The profile itself is locked: a copy with a bus of its own (another login, an ssh session)
// or none finds it held and ends without writing anything.
TEST(SingleInstanceTest, ACopyOnAnotherBusOrNoneRefusesAndWritesNothing)
{
    QTemporaryDir profile;
    const QString nested = profile.filePath(QStringLiteral("made/by/the/lock"));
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
    {
        SingleInstance later(noBus, testName, nested);
        EXPECT_EQ(later.claim({}), SingleInstance::Outcome::first);
    }

    // Held by a Palomet on another bus: refused at once, with the reason, and the profile's
    // files are as they were.
    const QString lockPath = SingleInstance::lockFilePath(nested);
    const int held = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const QByteArray record = "bus=0123456789abcdef0123456789abcdef\npid=1\n";
    ASSERT_EQ(::ftruncate(held, 0), 0);
    ASSERT_EQ(::pwrite(held, record.constData(), size_t(record.size()), 0), record.size());
    const QStringList before = QDir(nested).entryList(QDir::AllEntries | QDir::Hidden);
    {
        SingleInstance elsewhere(QDBusConnection::sessionBus(), testName, nested);
        EXPECT_EQ(elsewhere.claim({}), SingleInstance::Outcome::refused);
        EXPECT_TRUE(elsewhere.refusalText().contains(QStringLiteral("elsewhere")))
            << elsewhere.refusalText().toStdString();
    }
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(testName));
    EXPECT_EQ(QDir(nested).entryList(QDir::AllEntries | QDir::Hidden), before);
    QFile lock(lockPath);
    ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
    EXPECT_EQ(lock.readAll(), record);
    ::close(held);
}

} // namespace
} // namespace palomet
