// Palomet gives up its bus name as it begins to end, on a bus daemon of the test's own that the
// test stops and starts again to stand in for a bus that is slow to answer.
#include "ApplicationService.h"

#include "../async/AsyncTestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <signal.h>
#include <thread>

namespace palomet {
namespace {

const QString releasedName = QStringLiteral("com.corvane.PalometReleaseTest");

// Calls `onSignal` for each bus signal connected to its slot.
class SignalRecorder : public QObject
{
    Q_OBJECT
public:
    explicit SignalRecorder(std::function<void()> onSignal) : m_onSignal(std::move(onSignal)) {}
public Q_SLOTS:
    void record() { m_onSignal(); }

private:
    std::function<void()> m_onSignal;
};

// A bus daemon of the test's own, which the test can stop and start again (SIGSTOP, SIGCONT).
class OwnBusDaemon
{
public:
    OwnBusDaemon()
    {
        m_process.start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"),
                         QStringLiteral("--print-address=1")});
        if (m_process.waitForStarted() && m_process.waitForReadyRead(test::eventWaitLimitMs))
            m_address = QString::fromUtf8(m_process.readLine()).trimmed();
    }
    ~OwnBusDaemon()
    {
        resume();
        m_process.terminate();
        m_process.waitForFinished();
    }
    const QString &address() const { return m_address; }
    void pause() { ::kill(pid_t(m_process.processId()), SIGSTOP); }
    void resume() { ::kill(pid_t(m_process.processId()), SIGCONT); }

private:
    QProcess m_process;
    QString m_address;
};

// Palomet gives up its name as it begins to end: on a bus that does not answer, that holds
// nothing up, and what the application sends after it reaches others once the name has gone.
TEST(ApplicationServiceReleaseTest, ReleasingTheNameWaitsForNoAnswerAndComesFirst)
{
    OwnBusDaemon daemon;
    ASSERT_FALSE(daemon.address().isEmpty());
    const QString serviceConnection = QStringLiteral("release-service");
    const QString watcherConnection = QStringLiteral("release-watcher");
    {
        QDBusConnection bus = QDBusConnection::connectToBus(daemon.address(), serviceConnection);
        QDBusConnection watcher =
            QDBusConnection::connectToBus(daemon.address(), watcherConnection);
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(watcher.isConnected());
        ApplicationService service(bus, releasedName);
        ASSERT_EQ(service.registerOnBus(), ApplicationService::Registration::owned);

        // What the watcher sees, in order: the name's end and the application's later signal.
        QStringList seen;
        QObject context;
        QDBusServiceWatcher names(releasedName, watcher,
                                  QDBusServiceWatcher::WatchForUnregistration);
        QObject::connect(&names, &QDBusServiceWatcher::serviceUnregistered, &context,
                         [&seen]() { seen << QStringLiteral("name released"); });
        SignalRecorder later([&seen]() { seen << QStringLiteral("sent after"); });
        ASSERT_TRUE(watcher.connect(QString(), QStringLiteral("/test"),
                                    QStringLiteral("com.corvane.Test"), QStringLiteral("Later"),
                                    &later, SLOT(record())));
        // Both rules are in place at the daemon before it stops.
        QDBusPendingCall ping = watcher.asyncCall(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        ASSERT_TRUE(test::runUntil([&] { return ping.isFinished(); }));

        daemon.pause();
        // Resumes the daemon after a long while, unless the release has returned before.
        std::atomic<bool> returned{false};
        std::atomic<bool> resumedFirst{false};
        std::thread guard([&]() {
            for (int waited = 0; waited < 10'000 && !returned; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!returned) {
                resumedFirst = true;
                daemon.resume();
            }
        });
        service.releaseName();
        returned = true;
        guard.join();
        EXPECT_FALSE(resumedFirst) << "the release waited for the bus";
        EXPECT_FALSE(service.ownsName());
        bus.send(QDBusMessage::createSignal(
            QStringLiteral("/test"), QStringLiteral("com.corvane.Test"), QStringLiteral("Later")));
        daemon.resume();
        ASSERT_TRUE(test::runUntil([&] { return seen.size() == 2; }))
            << seen.join(u',').toStdString();
        EXPECT_EQ(seen,
                  (QStringList{QStringLiteral("name released"), QStringLiteral("sent after")}));
    }
    QDBusConnection::disconnectFromBus(serviceConnection);
    QDBusConnection::disconnectFromBus(watcherConnection);
}

} // namespace
} // namespace palomet

#include "ApplicationServiceReleaseDBusTest.moc"
