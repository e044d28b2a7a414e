// The desktop opener in a private D-Bus session: a file manager that shows the file, none at all
// (its folder opens instead), and files handed to the default application.
#include "DesktopOpener.h"

#include "../async/AsyncTestSupport.h"

#include <QDBusConnection>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace palomet {

// org.freedesktop.FileManager1 as the common file managers export it; lives on its own thread.
class FakeFileManagerObject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Guards both lists below, which are filled on the object's own thread and read from the
    // test's thread.
    QMutex mutex;
    QList<QStringList> shown;
    QStringList startupIds;

public Q_SLOTS:
    // Stores the URIs of one call as one entry, so the size of the outer list is the number of
    // calls and not of files.
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        QMutexLocker locker(&mutex);
        shown.append(uris);
        startupIds.append(startupId);
    }
};

namespace {

// Gives every fake manager its own connection name. connectToBus returns the existing connection
// when a name is already in use, so a repeated name could mix up two managers.
std::atomic<int> g_managers{0};

// Offers the file manager service on a thread and bus connection of its own, apart from the
// session connection the opener uses. Requests therefore travel over the bus and are answered even
// while the test's thread is busy.
class FakeFileManager
{
public:
    FakeFileManager()
        : m_name(QStringLiteral("fake-file-manager-%1").arg(++g_managers)),
          m_object(new FakeFileManagerObject)
    {
        // The thread must run before the blocking call below, which waits for its event loop and
        // would otherwise hang.
        m_thread.start();
        m_object->moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            m_object,
            [this]() {
                QDBusConnection bus =
                    QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name);
                // The object is registered before the service name, so whoever sees the name finds
                // the object behind it. The chain stops at the first failure and leaves m_running
                // false. The constructor waits for this block, so the flag can be read afterwards
                // without a lock.
                m_running = bus.isConnected() &&
                            bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"),
                                               m_object, QDBusConnection::ExportAllSlots) &&
                            bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
            },
            Qt::BlockingQueuedConnection);
    }
    // Takes the service down in reverse order on the thread that set it up: first the name, then
    // the object, then the connection. Later tests then find no file manager on the bus.
    ~FakeFileManager()
    {
        QMetaObject::invokeMethod(
            m_object,
            [this]() {
                QDBusConnection bus(m_name);
                bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
                bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
                // Deleted on the thread it belongs to, so none of its events can be in delivery at
                // that moment.
                delete m_object;
                QDBusConnection::disconnectFromBus(m_name);
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        // A QThread must not be destroyed while it is still running, so the destructor waits for
        // the loop to end.
        m_thread.wait();
    }

    bool isRunning() const { return m_running; }
    QList<QStringList> shown()
    {
        // Returns a copy made under the lock, so the caller can examine it while further calls
        // arrive.
        QMutexLocker locker(&m_object->mutex);
        return m_object->shown;
    }

private:
    QString m_name;
    QThread m_thread;
    FakeFileManagerObject *m_object;
    bool m_running = false;
};

// Runs the event loop until the task is done and returns its value. On a timeout it records a
// failure and returns a default value, so the test goes on instead of hanging.
template <typename T> T await(QCoro::Task<T> task)
{
    test::Outcome<T> outcome;
    test::start(std::move(task), outcome);
    EXPECT_TRUE(test::runUntil([&] { return outcome.done; }));
    return outcome.value.value_or(T{});
}

// Stands in for the program that opens URLs: it records each one and replies with answer.
struct Launches
{
    QList<QUrl> urls;
    bool answer = true;
    DesktopOpener::UrlLauncher launcher()
    {
        // Captures this, so the struct must outlive the opener and stay in place; the tests
        // declare it first. Since answer is read at each call, a test can change it after the
        // opener is built.
        return [this](QUrl url) -> QCoro::Task<bool> {
            urls.append(url);
            co_return answer;
        };
    }
};

TEST(DesktopOpenerTest, TheFileManagerShowsTheFileWhenThereIsOne)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    FakeFileManager manager;
    ASSERT_TRUE(manager.isRunning());
    QTemporaryDir dir;
    // The space and the # need encoding in the URI, giving a%20b%23c.desktop. Left as it is, the #
    // would start a fragment and cut the name short.
    const QString path = dir.filePath(QStringLiteral("a b#c.desktop"));
    Launches launches;
    DesktopOpener opener(QDBusConnection::sessionBus(), launches.launcher());

    EXPECT_TRUE(await(opener.reveal(path)));
    ASSERT_EQ(manager.shown().size(), 1);
    EXPECT_EQ(manager.shown().first(),
              QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(launches.urls.isEmpty());

    // Through openFile: a launcher is shown, never launched.
    EXPECT_EQ(await(opener.openFile(path)), OpenOutcome::revealed);
    EXPECT_EQ(manager.shown().size(), 2);
    EXPECT_TRUE(launches.urls.isEmpty());
}

// No fake manager is created here, so the reveal falls back to opening the containing folder
// through the launcher. If that is refused too, the outcome is failed.
TEST(DesktopOpenerTest, WithoutAFileManagerTheFolderOpens)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tool.sh"));
    Launches launches;
    DesktopOpener opener(QDBusConnection::sessionBus(), launches.launcher());

    EXPECT_EQ(await(opener.openFile(path)), OpenOutcome::revealed);
    EXPECT_EQ(launches.urls, QList<QUrl>{QUrl::fromLocalFile(dir.path())});

    launches.answer = false;
    EXPECT_EQ(await(opener.openFile(path)), OpenOutcome::failed);
}

TEST(DesktopOpenerTest, OtherFilesGoToTheDefaultApplication)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    Launches launches;
    DesktopOpener opener(QDBusConnection::sessionBus(), launches.launcher());
    EXPECT_EQ(await(opener.openFile(path)), OpenOutcome::opened);
    EXPECT_EQ(launches.urls, QList<QUrl>{QUrl::fromLocalFile(path)});
    launches.answer = false;
    EXPECT_EQ(await(opener.openFile(path)), OpenOutcome::failed);
}

// xdg-open tells whether anything opened the file when it hands it to the desktop's own opener
// (it ends at once); where it runs the application itself it stays while that runs.
TEST(DesktopOpenerTest, XdgOpenSaysWhetherTheFileWasOpened)
{
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("a b.jpg"));
    const QString argumentsFile = dir.filePath(QStringLiteral("arguments"));
    // Writes a small shell script that saves its first argument to a file and then runs the given
    // body, which decides how it ends. Both markers are replaced in one pass, so a percent sign in
    // the path does no harm.
    const auto script = [&](const QString &name, const QString &body) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\n%2\n")
                       .arg(argumentsFile, body)
                       .toUtf8());
        // Closed before it is run, because Linux refuses to execute a file that is still open for
        // writing.
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
        return path;
    };
    const struct
    {
        QString body;
        OpenOutcome outcome;
    } cases[] = {
        {QStringLiteral("exit 0"), OpenOutcome::opened},
        // "no method available for opening"
        {QStringLiteral("exit 3"), OpenOutcome::failed},
        {QStringLiteral("exit 4"), OpenOutcome::failed},
        // The application itself, still running when the launcher stops watching.
        {QStringLiteral("exec sleep 30"), OpenOutcome::opened},
    };
    int n = 0;
    for (const auto &c : cases) {
        const QString program = script(QStringLiteral("xdg-open-%1").arg(n++), c.body);
        // Removes the previous run's record. All cases pass the same path, so an old file would
        // hide a script that was not started.
        QFile::remove(argumentsFile);
        {
            // The limit of 300 ms is far below the 30 seconds of the sleep case, so that process
            // is still running when the watch ends and counts as opened.
            DesktopOpener opener(
                QDBusConnection::sessionBus(),
                DesktopOpener::xdgOpenLauncher(program, std::chrono::milliseconds(300)));
            EXPECT_EQ(await(opener.openFile(photo)), c.outcome) << c.body.toStdString();
        }
        QFile arguments(argumentsFile);
        ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
        // The program receives the plain path as one argument, with its space intact and not
        // encoded as a URL.
        EXPECT_EQ(QString::fromUtf8(arguments.readAll()), photo);
    }
    // No such program.
    DesktopOpener missing(QDBusConnection::sessionBus(),
                          DesktopOpener::xdgOpenLauncher(dir.filePath(QStringLiteral("none")),
                                                         std::chrono::milliseconds(300)));
    // A program that cannot start must count as failed and not be mistaken for one that is still
    // running.
    EXPECT_EQ(await(missing.openFile(photo)), OpenOutcome::failed);
}

} // namespace
} // namespace palomet

#include "DesktopOpenerDBusTest.moc"
