// The application's org.freedesktop.Application interface and the one-instance rule, in a private
// D-Bus session: calls come from other bus connections, as the desktop, a second launch or the
// push connector make them.
#include "AppBusNames.h"
#include "ApplicationOwner.h"
#include "ApplicationService.h"
#include "SingleInstance.h"

#include "../async/AsyncTestSupport.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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
        // Longer than any desktop makes one: none (it would go into the environment as it is).
        {{{QStringLiteral("activation-token"), QString(257, u'a')}}, QString()},
        {{{QStringLiteral("desktop-startup-id"), QString(100'000, u'x')}}, QString()},
        {{{QStringLiteral("activation-token"), QString(256, u'a')}}, QString(256, u'a')},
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
                    QVariantMap platformData = {},
                    SingleInstance::Waits waits = SingleInstance::Waits())
    {
        m_worker.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(&m_worker, [this, profile, request, platformData, waits]() {
            SingleInstance instance(m_client.bus(), testName, profile, waits);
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

// Holds a profile's lock as a running Palomet of this process does, with its record.
class HeldProfile
{
public:
    explicit HeldProfile(const QString &profile)
        : m_fd(::open(QFile::encodeName(SingleInstance::lockFilePath(profile)).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        const QByteArray record =
            ProfileHolder{ApplicationOwner::busIdOf(QDBusConnection::sessionBus()),
                          qint64(::getpid())}
                .record();
        m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0 &&
                 ::pwrite(m_fd, record.constData(), size_t(record.size()), 0) == record.size();
    }
    ~HeldProfile() { ::close(m_fd); }
    bool isHeld() const { return m_held; }

private:
    int m_fd;
    bool m_held = false;
};

// Another connection of this process owns the name and answers nothing of Activate: a Palomet
// that is still starting, or any program at all.
class NameOwner final : public QDBusVirtualObject
{
public:
    explicit NameOwner(const QString &connection) : m_connection(connection)
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection);
        m_registered = bus.registerVirtualObject(AppBusNames::objectPath(testName), this) &&
                       bus.registerService(testName);
    }
    ~NameOwner() override { QDBusConnection::disconnectFromBus(m_connection); }
    bool isRegistered() const { return m_registered; }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        if (message.member() != QLatin1String("Activate"))
            return false;
        message.setDelayedReply(true);
        held.append(message);
        return true;
    }
    void answerAll()
    {
        for (const QDBusMessage &message : std::exchange(held, {}))
            QDBusConnection(m_connection).send(message.createReply());
    }
    QList<QDBusMessage> held;

private:
    QString m_connection;
    bool m_registered = false;
};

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
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "it answers" : "it ends");
        QTemporaryDir profile;
        auto starting = std::make_unique<NameOwner>(QStringLiteral("starting-palomet"));
        ASSERT_TRUE(starting->isRegistered());
        auto held = std::make_unique<HeldProfile>(profile.path());
        ASSERT_TRUE(held->isHeld());
        Launch second(profile.path());
        ASSERT_TRUE(test::runUntil([&] { return !starting->held.isEmpty(); }));
        EXPECT_FALSE(second.ended());
        if (answers) {
            starting->answerAll();
            EXPECT_EQ(second.outcome(), SingleInstance::Outcome::handedOver);
            starting.reset();
        } else {
            starting.reset();
            held.reset();
            EXPECT_EQ(second.outcome(), SingleInstance::Outcome::first)
                << second.refusal().toStdString();
        }
        ASSERT_TRUE(test::runUntil([&] { return ownerOf(testName).isEmpty(); }));
    }
}

// One that never gets to its event loop is not waited for without end: the launch gives up,
// and says why.
TEST(SingleInstanceTest, ASecondLaunchGivesUpOnAPalometThatNeverAnswers)
{
    QTemporaryDir profile;
    NameOwner stuck(QStringLiteral("stuck-palomet"));
    ASSERT_TRUE(stuck.isRegistered());
    HeldProfile held(profile.path());
    ASSERT_TRUE(held.isHeld());
    SingleInstance::Waits waits;
    waits.answer = std::chrono::milliseconds(300);
    Launch second(profile.path(), SingleInstance::Request::activate, {}, waits);
    EXPECT_EQ(second.outcome(), SingleInstance::Outcome::refused);
    EXPECT_TRUE(second.refusal().contains(QStringLiteral("did not answer within")))
        << second.refusal().toStdString();
    EXPECT_TRUE(second.refusal().contains(QString::number(::getpid())))
        << second.refusal().toStdString();
    EXPECT_EQ(stuck.held.size(), 1);
}

// Any program of the session may own Palomet's bus name. A launch hands nothing to one that is
// not the Palomet that holds the profile (not the desktop's token, not even a ping in the
// background mode), and says so; a Palomet that has its name and is about to lock its profile is
// given the moment it takes.
TEST(SingleInstanceTest, ALaunchHandsNothingToAnotherProgramThatOwnsTheName)
{
    QTemporaryDir profile;
    NameOwner stranger(QStringLiteral("stranger"));
    ASSERT_TRUE(stranger.isRegistered());
    SingleInstance::Waits waits;
    waits.owner.takingProfile = std::chrono::milliseconds(200);
    for (const SingleInstance::Request request :
         {SingleInstance::Request::activate, SingleInstance::Request::nothing}) {
        Launch launch(profile.path(), request,
                      ApplicationService::platformDataOf(QStringLiteral("token"), QString()),
                      waits);
        EXPECT_EQ(launch.outcome(), SingleInstance::Outcome::refused);
        EXPECT_TRUE(launch.refusal().contains(QStringLiteral("held by another program")))
            << launch.refusal().toStdString();
        EXPECT_TRUE(launch.refusal().contains(testName)) << launch.refusal().toStdString();
    }
    EXPECT_TRUE(stranger.held.isEmpty());
    // The profile is not taken by the refused launches.
    {
        HeldProfile free(profile.path());
        EXPECT_TRUE(free.isHeld());
    }

    // The owner takes the profile a moment after its name: it is Palomet, and is asked.
    waits.owner.takingProfile = std::chrono::milliseconds(test::eventWaitLimitMs);
    Launch launch(profile.path(), SingleInstance::Request::activate, {}, waits);
    QThread::msleep(100);
    EXPECT_FALSE(launch.ended());
    HeldProfile held(profile.path());
    ASSERT_TRUE(held.isHeld());
    ASSERT_TRUE(test::runUntil([&] { return !stranger.held.isEmpty(); }));
    stranger.answerAll();
    EXPECT_EQ(launch.outcome(), SingleInstance::Outcome::handedOver);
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

// A record outlives the Palomet that wrote it, and its pid may be any process's by now: here
// this very process's, which owns the connection asked about.
TEST(ApplicationOwnerTest, ARecordLeftByAHolderThatEndedNamesNoPalomet)
{
    QTemporaryDir profile;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QByteArray record =
        ProfileHolder{ApplicationOwner::busIdOf(bus), qint64(::getpid())}.record();
    QFile left(SingleInstance::lockFilePath(profile.path()));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write(record);
    left.close();
    ApplicationOwner::Waits waits;
    waits.takingProfile = std::chrono::milliseconds(300);
    waits.endingOneLetsGo = std::chrono::milliseconds(300);
    EXPECT_EQ(holdsLockOn(::getpid(), left.fileName()), false);
    EXPECT_EQ(ApplicationOwner::identify(bus, bus.baseService(), profile.path(), waits),
              ApplicationOwner::Verdict::stranger);

    // The same record with its lock held is Palomet's.
    HeldProfile held(profile.path());
    ASSERT_TRUE(held.isHeld());
    EXPECT_EQ(holdsLockOn(::getpid(), left.fileName()), true);
    EXPECT_EQ(ApplicationOwner::identify(bus, bus.baseService(), profile.path(), waits),
              ApplicationOwner::Verdict::palomet);
}

// A FUSE file system whose daemon keeps flock to itself shows the system no lock: the holder has
// the file open and no lock can be seen. The record decides then: its Palomet is Palomet, and
// any other process is still a stranger.
TEST(ApplicationOwnerTest, WhereTheSystemShowsNoLockTheRecordDecides)
{
    QTemporaryDir profile;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString lockPath = SingleInstance::lockFilePath(profile.path());
    const auto record = [&](qint64 pid) {
        QFile file(lockPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ProfileHolder{ApplicationOwner::busIdOf(bus), pid}.record());
    };
    ApplicationOwner::Waits waits;
    waits.takingProfile = std::chrono::milliseconds(300);
    waits.endingOneLetsGo = std::chrono::milliseconds(300);

    record(::getpid());
    const int open = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(open, 0);
    EXPECT_EQ(holdsLockOn(::getpid(), lockPath), std::nullopt);
    EXPECT_EQ(ApplicationOwner::identify(bus, bus.baseService(), profile.path(), waits),
              ApplicationOwner::Verdict::palomet);
    ::close(open);

    // Recorded: another process with the file open the same way. This process owns the
    // connection asked about.
    QProcess holder;
    holder.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec 9<\"$0\"; echo open; exec sleep 60"),
                  lockPath});
    ASSERT_TRUE(holder.waitForReadyRead(10'000)) << "the holder did not start";
    record(holder.processId());
    EXPECT_EQ(holdsLockOn(holder.processId(), lockPath), std::nullopt);
    EXPECT_EQ(ApplicationOwner::identify(bus, bus.baseService(), profile.path(), waits),
              ApplicationOwner::Verdict::stranger);
    holder.kill();
    holder.waitForFinished();
}

} // namespace
} // namespace palomet
