// Whether a process holds the profile's lock, told from its descriptors: real locks of this
// process and of another one, and process trees of the test's own in which the system names the
// locked file by numbers other than stat()'s, as btrfs and overlayfs do, or shows no lock at all,
// as a FUSE file system that keeps flock to its daemon does.
#include "ApplicationOwner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace palomet {
namespace {

enum class LockKind { flock, wholeFileRecord };

bool lock(int fd, LockKind kind)
{
    if (kind == LockKind::flock)
        return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // What a network file system makes of flock.
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &whole) == 0;
}

TEST(ProfileLockHolderTest, AProcessHoldsTheLockOnlyWhileItHoldsIt)
{
    for (const LockKind kind : {LockKind::flock, LockKind::wholeFileRecord}) {
        SCOPED_TRACE(kind == LockKind::flock ? "flock" : "whole-file record lock");
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("palomet.lock"));
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Open and not locked: where the system shows no lock, whether the file system keeps
        // one elsewhere (a FUSE daemon) cannot be told.
        EXPECT_EQ(holdsLockOn(::getpid(), path), std::nullopt);
        ASSERT_TRUE(lock(fd, kind));
        EXPECT_EQ(holdsLockOn(::getpid(), path), true);
        ::close(fd);
        EXPECT_EQ(holdsLockOn(::getpid(), path), false);
    }
    EXPECT_EQ(holdsLockOn(::getpid(), QStringLiteral("/nonexistent/palomet.lock")), false);
}

// The holder is the process that took the lock, not any other, this one included.
TEST(ProfileLockHolderTest, AnotherProcessesLockIsItsOwn)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("palomet.lock"));
    QProcess holder;
    // One process that opens the file, locks it and goes on holding it.
    holder.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("exec 9>\"$0\"; flock --exclusive 9; echo locked; exec sleep 60"),
                  path});
    ASSERT_TRUE(holder.waitForReadyRead(10'000)) << "the holder did not start";
    const qint64 holderPid = holder.processId();
    EXPECT_EQ(holdsLockOn(holderPid, path), true);
    EXPECT_EQ(holdsLockOn(::getpid(), path), false);
    holder.kill();
    holder.waitForFinished();
    EXPECT_EQ(holdsLockOn(holderPid, path), false);
    // A number no process can have (a damaged record) is nobody's.
    EXPECT_EQ(holdsLockOn(qint64(1) << 32 | 1, path), false);
    EXPECT_FALSE(ProfileHolder::fromRecord("bus=b\npid=4294967297\n"));
}

// A tree laid out as the system lists a process: fd/N links to the open file, fdinfo/N holds its
// position, flags and the locks it holds.
class ProcessTree
{
public:
    ProcessTree() : m_process(m_root.filePath(QString::number(::getpid())))
    {
        QDir().mkpath(m_process + QStringLiteral("/fd"));
        QDir().mkpath(m_process + QStringLiteral("/fdinfo"));
    }
    QString root() const { return m_root.path(); }

    void open(int fd, const QString &target, const QByteArray &lockLines)
    {
        ASSERT_TRUE(QFile::link(target, QStringLiteral("%1/fd/%2").arg(m_process).arg(fd)));
        QFile info(QStringLiteral("%1/fdinfo/%2").arg(m_process).arg(fd));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write("pos:\t0\nflags:\t02100002\nmnt_id:\t46\nino:\t257\n" + lockLines);
    }
    // A descriptor whose file stat() cannot reach (its link loops, as a stale handle fails).
    void openUnreachable(int fd, const QByteArray &lockLines)
    {
        const QString link = QStringLiteral("%1/fd/%2").arg(m_process).arg(fd);
        open(fd, link, lockLines);
    }
    // An fdinfo entry that cannot be read.
    void hideInfo(int fd)
    {
        const QString info = QStringLiteral("%1/fdinfo/%2").arg(m_process).arg(fd);
        QFile::remove(info);
        ASSERT_TRUE(QDir().mkpath(info));
    }
    void removeDescriptors() { QDir(m_process + QStringLiteral("/fd")).removeRecursively(); }

private:
    QTemporaryDir m_root;
    QString m_process;
};

// The lock line as the system prints it for a file of this device and inode.
QByteArray lockLine(const char *kind, dev_t device, ino_t inode)
{
    return QStringLiteral("lock:\t1: %1  ADVISORY  WRITE %2 %3:%4:%5 0 EOF\n")
        .arg(QLatin1String(kind))
        .arg(::getpid())
        .arg(::major(device), 2, 16, QLatin1Char('0'))
        .arg(::minor(device), 2, 16, QLatin1Char('0'))
        .arg(quint64(inode))
        .toLatin1();
}

TEST(ProfileLockHolderTest, TheDescriptorsOwnFileDecidesWhateverNumbersTheLockLineCarries)
{
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("palomet.lock"));
    const QString other = files.filePath(QStringLiteral("other.lock"));
    ASSERT_TRUE(QDir(files.path()).mkdir(QStringLiteral("elsewhere")));
    const QString namesake = files.filePath(QStringLiteral("elsewhere/palomet.lock"));
    // A file of the lock file's name that stat() cannot reach: its link loops.
    ASSERT_TRUE(QDir(files.path()).mkdir(QStringLiteral("stale")));
    const QString unreachable = files.filePath(QStringLiteral("stale/palomet.lock"));
    ASSERT_TRUE(QFile::link(unreachable, unreachable));
    for (const QString &name : {path, other, namesake}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // Btrfs prints the device of the whole file system, never the subvolume's that stat() gives.
    const dev_t fileSystem = ::makedev(0, ::minor(info.st_dev) + 1);

    struct Case
    {
        const char *what;
        std::function<void(ProcessTree &)> open;
        std::optional<bool> holds;
    };
    const std::vector<Case> cases = {
        {"flock, the file system's device as btrfs prints it",
         [&](ProcessTree &tree) { tree.open(7, path, lockLine("FLOCK", fileSystem, info.st_ino)); },
         true},
        {"a whole-file record lock, as a network file system makes of flock",
         [&](ProcessTree &tree) { tree.open(7, path, lockLine("POSIX", info.st_dev, 0)); }, true},
        {"open with no lock shown (a FUSE daemon that keeps flock to itself)",
         [&](ProcessTree &tree) { tree.open(7, path, {}); }, std::nullopt},
        {"open twice, locked through one descriptor",
         [&](ProcessTree &tree) {
             tree.open(6, path, {});
             tree.open(7, path, lockLine("FLOCK", fileSystem, info.st_ino));
         },
         true},
        {"another file of the same name open, not locked",
         [&](ProcessTree &tree) { tree.open(7, namesake, {}); }, false},
        {"another file locked whose line names the same device and inode number (two "
         "subvolumes of one btrfs)",
         [&](ProcessTree &tree) {
             tree.open(5, other, lockLine("FLOCK", fileSystem, info.st_ino));
         },
         false},
        {"the file open with no lock shown, and it cannot be looked at",
         [&](ProcessTree &tree) { tree.open(7, unreachable, {}); }, std::nullopt},
        {"a locked descriptor whose file cannot be looked at (a stale network handle)",
         [&](ProcessTree &tree) { tree.openUnreachable(7, lockLine("FLOCK", fileSystem, 0)); },
         std::nullopt},
        {"a lease is no lock: the file is open with none shown",
         [&](ProcessTree &tree) { tree.open(7, path, lockLine("LEASE", info.st_dev, 0)); },
         std::nullopt},
        {"the descriptors cannot be listed", [&](ProcessTree &tree) { tree.removeDescriptors(); },
         std::nullopt},
        {"the file's descriptor cannot be read",
         [&](ProcessTree &tree) {
             tree.open(7, path, lockLine("FLOCK", fileSystem, info.st_ino));
             tree.hideInfo(7);
         },
         std::nullopt},
        {"a descriptor closed meanwhile, another that holds it",
         [&](ProcessTree &tree) {
             tree.open(4, files.filePath(QStringLiteral("gone")), {});
             tree.open(9, path, lockLine("FLOCK", fileSystem, info.st_ino));
         },
         true},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.what);
        ProcessTree tree;
        test.open(tree);
        EXPECT_EQ(holdsLockOn(::getpid(), path, tree.root()), test.holds);
    }
}

#ifdef PALOMET_FLOCK_KEEPING_FS
// The real thing: a FUSE file system whose daemon keeps flock to itself. The lock holds (another
// is refused) while the system shows none, so whether it is held cannot be told; once the file
// is closed, it is not.
TEST(ProfileLockHolderTest, ALockAFuseDaemonKeepsToItselfIsUnknown)
{
    QTemporaryDir folder;
    const QString backing = folder.filePath(QStringLiteral("backing"));
    const QString mount = folder.filePath(QStringLiteral("mount"));
    ASSERT_TRUE(QDir().mkpath(backing));
    ASSERT_TRUE(QDir().mkpath(mount));
    QProcess daemon;
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    daemon.start(QStringLiteral(PALOMET_FLOCK_KEEPING_FS), {backing, mount});
    const auto mounted = [&] {
        struct statfs info = {};
        constexpr long fuseMagic = 0x65735546;
        return ::statfs(QFile::encodeName(mount).constData(), &info) == 0 &&
               info.f_type == fuseMagic;
    };
    QElapsedTimer waited;
    waited.start();
    while (!mounted() && daemon.state() != QProcess::NotRunning && waited.elapsed() < 30'000)
        QThread::msleep(20);
    struct Unmount
    {
        QString mount;
        QProcess &daemon;
        ~Unmount()
        {
            if (::umount2(QFile::encodeName(mount).constData(), MNT_DETACH) != 0)
                QProcess::execute(QStringLiteral("fusermount3"),
                                  {QStringLiteral("-u"), QStringLiteral("-z"), mount});
            if (!daemon.waitForFinished(10'000))
                daemon.kill();
        }
    } unmount{mount, daemon};
    if (!mounted()) {
        daemon.kill();
        daemon.waitForFinished();
        GTEST_SKIP() << "FUSE cannot be mounted here: " << daemon.readAll().toStdString();
    }

    const QString path = mount + QStringLiteral("/palomet.lock");
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const int another = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(another, 0);
    EXPECT_NE(::flock(another, LOCK_EX | LOCK_NB), 0) << "the daemon keeps the lock";
    ::close(another);
    QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    EXPECT_FALSE(info.readAll().contains("lock:")) << "the system shows no lock";
    EXPECT_EQ(holdsLockOn(::getpid(), path), std::nullopt);
    ::close(fd);
    EXPECT_EQ(holdsLockOn(::getpid(), path), false);
}
#endif

} // namespace
} // namespace palomet
