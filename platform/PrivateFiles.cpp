/*
 * Wraps POSIX file calls so that private files end up 0600 inside 0700 directories. Replacing a
 * file goes through a temporary neighbour and a rename, while creating a new one relies on O_EXCL
 * to refuse a name already taken. Both readers share one bounded loop that differs only in its
 * open flags. fail() turns an errno into the exception, so cleanup that runs before it must save
 * errno first. FolderLock sits beside these helpers and orders threads and processes around a
 * shared file.
 */
#include "PrivateFiles.h"

#include "PlatformLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace palomet::PrivateFiles {

namespace {

// mkostemp() fills the six X with letters and digits.
constexpr const char *temporarySuffix = ".part-XXXXXX";

// The default argument reads errno at the call, not in here. Callers that close or unlink first,
// or that fail without a system error, pass the code themselves.
[[noreturn]] void fail(const char *what, const QString &path, int error = errno)
{
    const std::string reason = std::strerror(error);
    throw PrivateFileError(
        std::string(what) + " " + QFile::encodeName(path).toStdString() + ": " + reason, reason);
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Works on the text alone: a relative path is taken from the current directory and ".." is folded,
// but links are not resolved.
QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

// write() until everything is out, across interruptions and short writes.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // After a short write the rest is offered again: of 100 bytes with 60 taken, data moves on
        // by 60 and left becomes 40. On failure errno is left for the caller to report.
        data += n;
        left -= n;
    }
    return true;
}

} // namespace

void makeDirectory(const QString &directory)
{
    const QString clean = cleanAbsolute(directory);
    const QByteArray path = native(clean);
    // Each prefix that ends before a slash or at the end is created in turn: "/a/b" gives "/a" at
    // i = 2 and "/a/b" at i = 4. Starting at 1 keeps the leading slash from yielding an empty
    // prefix.
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const QByteArray prefix = path.left(i);
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST)
            fail("Could not create the directory", QFile::decodeName(prefix));
    }
    struct stat info
    {
    };
    // EEXIST above also covers a plain file of that name, so the type is checked here. Parents
    // that already existed are neither checked nor changed.
    if (::stat(path.constData(), &info) != 0)
        fail("Could not examine the directory", clean);
    if (!S_ISDIR(info.st_mode))
        fail("Could not create the directory", clean, ENOTDIR);
    // A directory that someone else made (for example in a shared location) is never used.
    if (info.st_uid != ::geteuid())
        fail("Could not use the directory", clean, EPERM);
    // The mask includes the setuid, setgid and sticky bits, so 02700 is reset to 0700 too.
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        fail("Could not restrict the directory", clean);
}

void writeAtomically(const QString &path, const QByteArray &bytes)
{
    const QString clean = cleanAbsolute(path);
    makeDirectory(QFileInfo(clean).absolutePath());

    // The temporary file lies in the target's own directory because rename() cannot cross file
    // systems.
    QByteArray temporary = native(clean) + temporarySuffix;
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        fail("Could not create a temporary file for", clean);
    const auto abandon = [&](const char *what) {
        // Saved first, since close() and unlink() may overwrite errno.
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        fail(what, clean, error);
    };
    // mkostemp() makes the file 0600 already; say so explicitly, whatever the platform does.
    if (::fchmod(fd, 0600) != 0)
        abandon("Could not restrict");
    if (!writeAll(fd, bytes))
        abandon("Could not write");
    // The data is flushed before the rename, so that the final name does not come to stand for
    // content still unwritten after a power loss.
    if (::fsync(fd) != 0)
        abandon("Could not flush");
    // close() can report a delayed write error. This branch does not use abandon(), which would
    // close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        fail("Could not write", clean, error);
    }
    if (::rename(temporary.constData(), native(clean).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        fail("Could not replace", clean, error);
    }
}

void copyAtomically(const QString &source, const QString &destination)
{
    // Files copied this way are small (credentials); the cap only guards against a wrong path.
    constexpr qint64 maxCopyBytes = qint64(64) << 20;
    // The source is read completely before the destination is touched, so an unreadable or
    // oversized source leaves the old copy in place. The cap is 64 * 2^20 = 67108864 bytes.
    const std::optional<QByteArray> bytes = read(source, maxCopyBytes);
    if (!bytes)
        fail("Could not read", cleanAbsolute(source), ENOENT);
    writeAtomically(destination, *bytes);
}

void createNew(const QString &path)
{
    const QString clean = cleanAbsolute(path);
    // O_EXCL makes success mean that this call created the file, which is why the failure path
    // below may unlink it.
    const int fd = ::open(native(clean).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("Could not create", clean);
    // The mode is asked for explicitly: the umask may have taken bits away, never added any.
    if (::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(native(clean).constData());
        fail("Could not restrict", clean, error);
    }
    ::close(fd);
}

void copyToNew(const QString &source, const QString &destination)
{
    const QString from = cleanAbsolute(source);
    const QString to = cleanAbsolute(destination);
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fail("Could not read", from);
    struct stat info
    {
    };
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISREG(info.st_mode) ? errno : EISDIR;
        ::close(in);
        fail("Could not read", from, error);
    }
    const int out =
        ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Nothing is unlinked here: whatever is at the destination was not made by this call.
    if (out < 0) {
        const int error = errno;
        ::close(in);
        fail("Could not create", to, error);
    }
    // The error is a parameter, so it is captured before the cleanup calls can change errno.
    const auto abandon = [&](const char *what, const QString &path, int error) {
        ::close(in);
        ::close(out);
        ::unlink(native(to).constData());
        fail(what, path, error);
    };
    if (::fchmod(out, 0600) != 0)
        abandon("Could not restrict", to, errno);
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            abandon("Could not read", from, errno);
        }
        // fromRawData() wraps the n bytes without copying; that holds because writeAll() is done
        // with them before the next read reuses the buffer.
        if (!writeAll(out, QByteArray::fromRawData(buffer.constData(), qsizetype(n))))
            abandon("Could not write", to, errno);
    }
    ::close(in);
    if (::close(out) != 0) {
        const int error = errno;
        ::unlink(native(to).constData());
        fail("Could not write", to, error);
    }
}

namespace {

// Only a missing file gives nullopt; other failures throw. With O_NOFOLLOW a link as the last path
// component makes open() fail with ELOOP, so even a dangling link throws, where plain read() would
// report it as missing.
std::optional<QByteArray> readFile(const QString &path, qint64 maxBytes, int flags)
{
    const QString clean = cleanAbsolute(path);
    const int fd = ::open(native(clean).constData(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        fail("Could not read", clean);
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        fail("Could not examine", clean, error);
    }
    // The size is checked before reserve(), so an oversized file costs no memory.
    if (!S_ISREG(info.st_mode) || info.st_size > maxBytes) {
        ::close(fd);
        fail("Could not read", clean, S_ISREG(info.st_mode) ? EFBIG : EISDIR);
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            fail("Could not read", clean, error);
        }
        // Checked again while reading, because the file may grow after fstat(). With a limit of
        // 100, 60 bytes held and 50 more read, 110 is refused; exactly 100 passes.
        if (bytes.size() + n > maxBytes) {
            ::close(fd);
            fail("Could not read", clean, EFBIG);
        }
        bytes.append(buffer, qsizetype(n));
    }
    ::close(fd);
    return bytes;
}

} // namespace

std::optional<QByteArray> read(const QString &path, qint64 maxBytes)
{
    return readFile(path, maxBytes, 0);
}

std::optional<QByteArray> readOwn(const QString &path, qint64 maxBytes)
{
    return readFile(path, maxBytes, O_NOFOLLOW);
}

Entry entryAt(const QString &path)
{
    struct stat info
    {
    };
    // ENOTDIR means a parent is not a directory, so nothing can be at the path. Other errors, such
    // as a denied search, give Entry::other rather than claiming the place is free.
    if (::lstat(native(cleanAbsolute(path)).constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Entry::missing : Entry::other;
    if (S_ISLNK(info.st_mode))
        return Entry::link;
    if (S_ISREG(info.st_mode))
        return Entry::file;
    if (S_ISDIR(info.st_mode))
        return Entry::directory;
    return Entry::other;
}

void remove(const QString &path)
{
    const QString clean = cleanAbsolute(path);
    // unlink() removes a link itself, not its target.
    if (::unlink(native(clean).constData()) != 0 && errno != ENOENT)
        fail("Could not remove", clean);
}

bool isTemporaryFileName(const QString &fileName)
{
    // Must stay in step with temporarySuffix: "a.json.part-x7Kq2Z" matches, "a.json.part-x7Kq2"
    // has one character too few.
    static const QRegularExpression pattern(QStringLiteral("\\.part-[A-Za-z0-9]{6}$"));
    return pattern.match(fileName).hasMatch();
}

int removeStaleTemporaryFiles(const QString &directory)
{
    const QDir dir(directory);
    if (!dir.exists())
        return 0;
    int removed = 0;
    // Hidden is needed because the temporary file of a dotfile starts with a dot as well.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        // The name alone decides, not the age, so no write should be under way in the directory. A
        // file that cannot be removed is skipped and not counted.
        if (isTemporaryFileName(name) && ::unlink(native(dir.filePath(name)).constData()) == 0) {
            ++removed;
        }
    }
    return removed;
}

// The mutex is taken first, without a time limit; `wait` bounds only the lock file. Members are
// destroyed in reverse order, so the lock file is released before the next thread gets the mutex.
// When the folder is unavailable, the mutex stays held and isLocked() is false.
FolderLock::FolderLock(QMutex &mutex, const QString &directory, const QString &lockName,
                       const char *what, std::chrono::milliseconds wait,
                       std::chrono::milliseconds staleAfter)
    : m_locker(&mutex), m_lock(QDir(directory).filePath(lockName))
{
    try {
        makeDirectory(directory);
    } catch (const PrivateFileError &error) {
        qCWarning(lcPlatform) << what << "folder unavailable:" << error.what();
        return;
    }
    // QLockFile takes a lock over from a holder that ended in any case (by its pid and host).
    m_lock.setStaleLockTime(int(staleAfter.count()));
    m_locked = m_lock.tryLock(int(wait.count()));
    if (!m_locked)
        qCWarning(lcPlatform) << what << "lock not obtained:" << int(m_lock.error());
}

} // namespace palomet::PrivateFiles
