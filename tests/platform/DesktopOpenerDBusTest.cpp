// The desktop opener in a private D-Bus session: a file manager that shows the file, none at all
// (its folder opens instead), and files handed to the default application.
#include "DesktopOpener.h"

#include "../async/AsyncTestSupport.h"

#include <QDBusConnection>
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
    QMutex mutex;
    QList<QStringList> shown;
    QStringList startupIds;

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        QMutexLocker locker(&mutex);
        shown.append(uris);
        startupIds.append(startupId);
    }
};

namespace {

std::atomic<int> g_managers{0};

class FakeFileManager
{
public:
    FakeFileManager()
        : m_name(QStringLiteral("fake-file-manager-%1").arg(++g_managers)),
          m_object(new FakeFileManagerObject)
    {
        m_thread.start();
        m_object->moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            m_object,
            [this]() {
                QDBusConnection bus =
                    QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name);
                m_running = bus.isConnected() &&
                            bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"),
                                               m_object, QDBusConnection::ExportAllSlots) &&
                            bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
            },
            Qt::BlockingQueuedConnection);
    }
    ~FakeFileManager()
    {
        QMetaObject::invokeMethod(
            m_object,
            [this]() {
                QDBusConnection bus(m_name);
                bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
                bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
                delete m_object;
                QDBusConnection::disconnectFromBus(m_name);
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    bool isRunning() const { return m_running; }
    QList<QStringList> shown()
    {
        QMutexLocker locker(&m_object->mutex);
        return m_object->shown;
    }

private:
    QString m_name;
    QThread m_thread;
    FakeFileManagerObject *m_object;
    bool m_running = false;
};

template <typename T> T await(QCoro::Task<T> task)
{
    test::Outcome<T> outcome;
    test::start(std::move(task), outcome);
    EXPECT_TRUE(test::runUntil([&] { return outcome.done; }));
    return outcome.value.value_or(T{});
}

struct Launches
{
    QList<QUrl> urls;
    bool answer = true;
    DesktopOpener::UrlLauncher launcher()
    {
        return [this](const QUrl &url) {
            urls.append(url);
            return answer;
        };
    }
};

TEST(DesktopOpenerTest, TheFileManagerShowsTheFileWhenThereIsOne)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    FakeFileManager manager;
    ASSERT_TRUE(manager.isRunning());
    QTemporaryDir dir;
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

} // namespace
} // namespace palomet

#include "DesktopOpenerDBusTest.moc"
