// The real `palomet` program launched twice on one profile, on a private X server and session
// bus (tests/support/with-private-desktop), as a desktop launches it: from the menu, from a
// terminal, by the bus at login.
#include "ProgramSession.h"
#include "X11Desktop.h"

#include "SessionServices.h"

#include "AppBusNames.h"
#include "ApplicationService.h"
#include "SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <unistd.h>

namespace palomet {
namespace {

using test::runUntil;

const QString appName = QStringLiteral("com.corvane.Palomet");

class OneInstanceProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!desktop.isConnected())
            GTEST_SKIP() << "no X server: run under tests/support/with-private-desktop";
    }

    QDBusConnectionInterface *bus() { return QDBusConnection::sessionBus().interface(); }
    // The folder of the user's files that one Palomet at a time works on.
    static QString profile()
    {
        return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Quorlin");
    }
    // Every file of Palomet's own (its profile and its settings), with its bytes. (The first
    // Palomet's address book and contact names are written in the background meanwhile.)
    static QMap<QString, QByteArray> userFiles()
    {
        QMap<QString, QByteArray> files;
        for (const QString &root :
             {profile(), qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Palomet")}) {
            QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                files.insert(file.fileName(),
                             file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
            }
        }
        return files;
    }
    // Whatever the program did on its start has been done: its event loop answers.
    static void waitForItsAnswer()
    {
        QDBusMessage probe = QDBusMessage::createMethodCall(
            appName, AppBusNames::objectPath(appName),
            QLatin1String(ApplicationService::interfaceName), QStringLiteral("ActivateAction"));
        probe << QStringLiteral("no-such-action") << QVariantList() << QVariantMap();
        const QDBusMessage answer =
            QDBusConnection::sessionBus().call(probe, QDBus::Block, test::eventWaitLimitMs);
        EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage);
    }
    bool ownsName(const test::Program &program)
    {
        return bus()->isServiceRegistered(appName) &&
               qint64(bus()->servicePid(appName).value()) == program.pid();
    }

    test::X11Desktop desktop;
};

TEST_F(OneInstanceProgramTest, ASecondLaunchBringsTheFirstForwardWithItsTokenAndEnds)
{
    test::Program first(test::palometProgram());
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(runUntil([&] {
        return ownsName(first) && !desktop.viewableWindowsOf(first.pid()).isEmpty();
    })) << first.output();
    const std::uint32_t window = desktop.viewableWindowsOf(first.pid()).first();

    test::Program second(test::palometProgram());
    second.setEnvironment(QStringLiteral("DESKTOP_STARTUP_ID"),
                          QStringLiteral("terminal-launch_TIME4242"));
    QElapsedTimer took;
    took.start();
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(second.waitForExit()) << second.output();
    const qint64 tookMs = took.elapsed();
    EXPECT_EQ(second.exitCode(), 0) << second.output();
    // Well under a second in a release build on a desktop; a sanitizer build on a loaded
    // machine takes many times that just to load its libraries, so the time is only reported.
    std::cout << "second launch ended after " << tookMs << " ms" << std::endl;

    // One Palomet: the first, still owning the name, with its window brought forward with the
    // token: the window carries it for the window manager, and the launch feedback is ended.
    // (Whether the focus moves is the window manager's decision; none runs here.)
    EXPECT_TRUE(first.isRunning());
    EXPECT_TRUE(ownsName(first));
    ASSERT_TRUE(runUntil(
        [&] { return desktop.startupIdOf(window) == QByteArray("terminal-launch_TIME4242"); }));
    ASSERT_TRUE(runUntil(
        [&] { return desktop.startupMessages().contains("remove: ID=terminal-launch_TIME4242"); }));
    EXPECT_EQ(desktop.viewableWindowsOf(second.pid()).size(), 0);
}

TEST_F(OneInstanceProgramTest, WithoutABusASecondCopyRefusesToUseTheSameFiles)
{
    const QString noBus = QStringLiteral("unix:path=/nonexistent/bus");
    test::Program first(test::palometProgram());
    first.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), noBus);
    ASSERT_TRUE(first.start());
    const QString lock = SingleInstance::lockFilePath(profile());
    // The program says when it has its lock. Probing the lock before then could take it for a
    // moment just as the program tries, and the program would end as a second copy.
    ASSERT_TRUE(runUntil([&] {
        return first.errorOutput().contains("No session bus") || !first.isRunning();
    })) << first.output();
    ASSERT_TRUE(first.isRunning()) << first.output();
    // Held: a lock of our own on the file is refused.
    const int fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << lock.toStdString();
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);

    test::Program second(test::palometProgram());
    second.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), noBus);
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(second.waitForExit());
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_TRUE(second.errorOutput().contains("Palomet is already running")) << second.output();
    EXPECT_TRUE(first.isRunning());

    // The first has its lock, and may still be starting (its window not made yet, its event loop
    // not running): ended now on purpose, as a session that ends just after login ends it, it
    // ends as File > Quit does once its loop runs, with status 0.
    first.terminate();
    ASSERT_TRUE(first.waitForExit()) << first.output();
    EXPECT_EQ(first.exitCode(), 0) << first.output();
}

// A second launch that gets a signal while it waits for the running Palomet to take its request
// (the first is stopped meanwhile, so the launch is still in its start) hands over all the same
// and ends with its own status: the signal was kept, not acted on. The first runs on.
TEST_F(OneInstanceProgramTest, ASignalWhileASecondLaunchHandsOverLetsItEndWithItsOwnStatus)
{
    test::Program first(test::palometProgram());
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(runUntil([&] {
        return ownsName(first) && !desktop.viewableWindowsOf(first.pid()).isEmpty();
    })) << first.output();
    waitForItsAnswer();

    first.signal(SIGSTOP);
    // Whatever happens below, the first goes on before it is ended at the end of the test.
    const auto goesOn = qScopeGuard([&] { first.signal(SIGCONT); });
    test::Program second(test::palometProgram());
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(runUntil([&] { return second.catchesSignal(SIGTERM) || !second.isRunning(); }))
        << second.output();
    ASSERT_TRUE(second.isRunning()) << "it ended before it had its own handler for SIGTERM\n"
                                    << second.output();
    second.signal(SIGTERM);
    // Still waiting for the first's answer.
    test::settleEvents(300);
    ASSERT_TRUE(second.isRunning()) << second.output();
    first.signal(SIGCONT);
    ASSERT_TRUE(second.waitForExit()) << second.output();
    EXPECT_EQ(second.exitCode(), 0) << second.output();
    EXPECT_EQ(desktop.viewableWindowsOf(second.pid()).size(), 0);
    waitForItsAnswer();
    EXPECT_TRUE(first.isRunning());
    EXPECT_TRUE(ownsName(first));
}

// A second copy with its own runtime folder and no share in this session's bus, as a second
// login or an ssh session runs it: it finds the profile locked, says so, and touches nothing.
TEST_F(OneInstanceProgramTest, ACopyElsewhereOnTheSameProfileRefusesAndWritesNothing)
{
    test::Program first(test::palometProgram());
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(runUntil([&] {
        return ownsName(first) && !desktop.viewableWindowsOf(first.pid()).isEmpty();
    })) << first.output();
    waitForItsAnswer();
    const QMap<QString, QByteArray> before = userFiles();
    ASSERT_FALSE(before.isEmpty());

    QTemporaryDir runtime;
    ASSERT_TRUE(QFile::setPermissions(
        runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    test::Program elsewhere(test::palometProgram());
    elsewhere.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                             QStringLiteral("unix:path=/nonexistent/bus"));
    elsewhere.setEnvironment(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    ASSERT_TRUE(elsewhere.start());
    ASSERT_TRUE(elsewhere.waitForExit()) << elsewhere.output();
    EXPECT_EQ(elsewhere.exitCode(), 1);
    EXPECT_TRUE(elsewhere.errorOutput().contains("Palomet is already running for this user "
                                                 "elsewhere"))
        << elsewhere.output();
    EXPECT_EQ(userFiles(), before);
    EXPECT_TRUE(first.isRunning());
    EXPECT_TRUE(ownsName(first));
}

// Any program of the session may own Palomet's bus name. A launch hands it nothing (not the
// desktop's token, not even the question whether it runs), says why, and ends with a failure.
TEST_F(OneInstanceProgramTest, ALaunchHandsNothingToAnotherProgramThatOwnsPalometsName)
{
    const QString connection = QStringLiteral("stranger");
    QDBusConnection stranger =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection);
    ASSERT_TRUE(stranger.registerService(appName));
    for (const QStringList &arguments :
         {QStringList{QStringLiteral("--background")}, QStringList()}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        test::Program launch(test::palometProgram(), arguments);
        launch.setEnvironment(QStringLiteral("DESKTOP_STARTUP_ID"), QStringLiteral("launch_TIME5"));
        ASSERT_TRUE(launch.start());
        ASSERT_TRUE(launch.waitForExit()) << launch.output();
        EXPECT_EQ(launch.exitCode(), 1) << launch.output();
        EXPECT_TRUE(launch.errorOutput().contains("is held by another program")) << launch.output();
    }
    // One that gets a signal while it tells the owner apart (it gives a Palomet a few seconds to
    // take its profile) ends the same way: the signal was kept, not acted on.
    test::Program launch(test::palometProgram());
    ASSERT_TRUE(launch.start());
    ASSERT_TRUE(runUntil([&] { return launch.catchesSignal(SIGTERM) || !launch.isRunning(); }))
        << launch.output();
    ASSERT_TRUE(launch.isRunning()) << "it ended before it had its own handler for SIGTERM\n"
                                    << launch.output();
    launch.signal(SIGTERM);
    ASSERT_TRUE(launch.waitForExit()) << launch.output();
    EXPECT_EQ(launch.exitCode(), 1) << launch.output();
    EXPECT_TRUE(launch.errorOutput().contains("is held by another program")) << launch.output();
    EXPECT_EQ(qint64(bus()->servicePid(appName).value()), qint64(::getpid()));
    QDBusConnection::disconnectFromBus(connection);
}

// Started at login while Palomet runs already: nothing changes, no window comes up.
TEST_F(OneInstanceProgramTest, ABackgroundLaunchWhilePalometRunsChangesNothing)
{
    const test::StoredSession session;
    test::Program palomet(test::palometProgram(), {QStringLiteral("--background")});
    test::keepOffTheNetwork(palomet);
    ASSERT_TRUE(palomet.start());
    ASSERT_TRUE(runUntil([&] { return ownsName(palomet); })) << palomet.output();
    waitForItsAnswer();

    test::Program again(test::palometProgram(), {QStringLiteral("--background")});
    again.setEnvironment(QStringLiteral("DESKTOP_STARTUP_ID"), QStringLiteral("login_TIME1"));
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.waitForExit()) << again.output();
    EXPECT_EQ(again.exitCode(), 0) << again.output();
    // Whatever the launch asked, it was asked before this answer.
    waitForItsAnswer();
    desktop.sync();
    EXPECT_TRUE(desktop.viewableWindowsOf(palomet.pid()).isEmpty());
    EXPECT_TRUE(ownsName(palomet));
}

TEST_F(OneInstanceProgramTest, ABackgroundStartShowsNoWindowUntilActivated)
{
    const test::StoredSession session;
    test::Program palomet(test::palometProgram(), {QStringLiteral("--background")});
    test::keepOffTheNetwork(palomet);
    ASSERT_TRUE(palomet.start());
    ASSERT_TRUE(runUntil([&] { return ownsName(palomet); })) << palomet.output();

    // Any answer of the application's own comes from its event loop, so everything the start
    // made, a window included, has been made by then.
    QDBusMessage probe = QDBusMessage::createMethodCall(
        appName, AppBusNames::objectPath(appName), QLatin1String(ApplicationService::interfaceName),
        QStringLiteral("ActivateAction"));
    probe << QStringLiteral("no-such-action") << QVariantList() << QVariantMap();
    const QDBusMessage answer = QDBusConnection::sessionBus().call(probe);
    EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage);
    desktop.sync();
    EXPECT_EQ(desktop.viewableWindowsOf(palomet.pid()).size(), 0);

    QDBusMessage activate = QDBusMessage::createMethodCall(
        appName, AppBusNames::objectPath(appName), QLatin1String(ApplicationService::interfaceName),
        QStringLiteral("Activate"));
    activate << QVariantMap{{QStringLiteral("desktop-startup-id"), QStringLiteral("menu_TIME7")}};
    EXPECT_EQ(QDBusConnection::sessionBus().call(activate).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(runUntil([&] { return desktop.viewableWindowsOf(palomet.pid()).size() == 1; }))
        << palomet.output();
    EXPECT_EQ(desktop.startupIdOf(desktop.viewableWindowsOf(palomet.pid()).first()),
              QByteArray("menu_TIME7"));
}

// A start at login that finds no paired phone has nothing to do in the background: it ends, with
// no window, rather than staying resident.
TEST_F(OneInstanceProgramTest, ABackgroundStartWithoutAPairedPhoneEnds)
{
    test::Program palomet(test::palometProgram(), {QStringLiteral("--background")});
    ASSERT_TRUE(palomet.start());
    ASSERT_TRUE(palomet.waitForExit()) << palomet.output();
    EXPECT_EQ(palomet.exitCode(), 0) << palomet.output();
    EXPECT_TRUE(runUntil([&] { return !bus()->isServiceRegistered(appName); }));
}

// The desktop starts Palomet through the bus, as for its DBusActivatable menu entry or a click on
// a notification of the push connector while Palomet does not run: the service file starts it
// in the background, and the call that started it shows the window.
TEST_F(OneInstanceProgramTest, TheBusStartsPalometForTheCallThatNeedsIt)
{
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());
    const QString log = logs.filePath(QStringLiteral("palomet.log"));
    ASSERT_TRUE(test::installSessionService(
        appName,
        test::loggedService({test::palometProgram(), QStringLiteral("--background")}, log)));
    ASSERT_FALSE(bus()->isServiceRegistered(appName));

    QDBusMessage activate = QDBusMessage::createMethodCall(
        appName, AppBusNames::objectPath(appName), QLatin1String(ApplicationService::interfaceName),
        QStringLiteral("Activate"));
    activate << QVariantMap{{QStringLiteral("desktop-startup-id"), QStringLiteral("menu_TIME9")}};
    // Starting a sanitizer build takes long on a loaded machine.
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(activate, QDBus::Block, test::eventWaitLimitMs);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const qint64 started = bus()->servicePid(appName).value();
    ASSERT_GT(started, 0);
    ASSERT_TRUE(runUntil([&] { return desktop.viewableWindowsOf(started).size() == 1; }));
    EXPECT_EQ(desktop.startupIdOf(desktop.viewableWindowsOf(started).first()),
              QByteArray("menu_TIME9"));
    ::kill(pid_t(started), SIGTERM);
    EXPECT_TRUE(runUntil([&] { return !bus()->isServiceRegistered(appName); }));
    EXPECT_TRUE(test::endedWell(log));
}

} // namespace
} // namespace palomet
