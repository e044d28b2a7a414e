#include "AuthDataStore.h"

#include "AuthDataFileError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <sys/types.h>

namespace palomet {

namespace {

struct WriteOutcome
{
    bool ok = true;
    std::string error;
};

std::string systemError(const char *what, const QString &path)
{
    return std::string(what) + " " + QFile::encodeName(path).toStdString() + ": " +
           std::strerror(errno);
}

// Creates the directory and its missing parents with mode 0700 and makes sure the directory
// itself is 0700: the file inside holds keys and cookies.
bool makePrivateDirectory(const QString &directory, std::string &error)
{
    const QString clean = QDir::cleanPath(QDir(directory).absolutePath());
    const QByteArray native = QFile::encodeName(clean);
    for (qsizetype i = 1; i <= native.size(); ++i) {
        if (i < native.size() && native[i] != '/') {
            continue;
        }
        const QByteArray prefix = native.left(i);
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST) {
            error = systemError("Could not create the directory", QFile::decodeName(prefix));
            return false;
        }
    }
    struct stat info
    {
    };
    if (::stat(native.constData(), &info) != 0) {
        error = systemError("Could not examine the directory", clean);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        error = systemError("Could not create the directory", clean);
        return false;
    }
    if ((info.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        error = systemError("Could not restrict the directory", clean);
        return false;
    }
    return true;
}

// QSaveFile links its complete temporary file as "auth_data.json.XXXXXX" before it renames it
// over the old file: a crash in between leaves a full copy of the credentials under that name,
// which nothing else would ever remove. Removes such leftovers; only ever called while no write
// of this process is under way to the same file.
void removeLeftovers(const QString &directory)
{
    static const QRegularExpression leftover(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(QString::fromLatin1(AuthDataStore::fileName)) +
        QStringLiteral("\\.[A-Za-z0-9]{6}")));
    const QDir dir(directory);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!leftover.match(name).hasMatch()) {
            continue;
        }
        const QByteArray native = QFile::encodeName(dir.filePath(name));
        struct stat info
        {
        };
        if (::lstat(native.constData(), &info) == 0 && S_ISREG(info.st_mode)) {
            ::unlink(native.constData());
        }
    }
}

// Set once a removal of the file is asked for: the saves asked for before it write nothing. The
// writing thread reads it too.
using Overtaken = std::shared_ptr<std::atomic_bool>;

// Runs off the event-loop thread.
WriteOutcome writeFile(const QString &directory, const QString &path, const QByteArray &bytes,
                       const Overtaken &overtaken)
{
    WriteOutcome outcome;
    if (overtaken->load()) {
        return outcome;
    }
    if (!makePrivateDirectory(directory, outcome.error)) {
        outcome.ok = false;
        return outcome;
    }
    removeLeftovers(directory);
    QSaveFile file(path);
    // Never write in place: a reader must find the whole old file or the whole new one.
    file.setDirectWriteFallback(false);
    const auto fail = [&](const char *what) {
        outcome.ok = false;
        outcome.error = std::string(what) + " " + QFile::encodeName(path).toStdString() + ": " +
                        file.errorString().toStdString();
        file.cancelWriting();
        return outcome;
    };
    if (!file.open(QIODevice::WriteOnly)) {
        return fail("Could not open");
    }
    // Applies to the temporary file, before any secret is in it, and so to the file that
    // replaces the old one, whatever the umask or the old file's mode.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return fail("Could not restrict");
    }
    if (file.write(bytes) != bytes.size()) {
        return fail("Could not write");
    }
    // The last look before the file takes its place: a removal asked for meanwhile wins. (One
    // that comes later still waits for this write to end, and removes what it wrote.)
    if (overtaken->load()) {
        file.cancelWriting();
        return outcome;
    }
    if (!file.commit()) {
        outcome.ok = false;
        outcome.error = "Could not replace " + QFile::encodeName(path).toStdString() + ": " +
                        file.errorString().toStdString();
    }
    return outcome;
}

// The saves and removals of one file, in the order they were asked for. Only the event-loop
// thread touches this; each waits for the one asked for before it to end, so the newest
// snapshot is the one left on disk, and a removal ends with no file. (A turn that is dropped
// unfinished counts as ended.)
struct FileTurns
{
    // The turn of the last save or removal asked for.
    QFuture<void> last;
    // Shared by the saves asked for since the last removal; set by the next one.
    Overtaken overtaken = std::make_shared<std::atomic_bool>(false);
};

std::map<QString, FileTurns> &fileTurns()
{
    static std::map<QString, FileTurns> turns;
    return turns;
}

QString cleanPath(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

// True while a save or removal of this process is queued or under way for the file.
bool isBeingWritten(const QString &path)
{
    const auto it = fileTurns().find(cleanPath(path));
    return it != fileTurns().end() && it->second.last.isValid() && !it->second.last.isFinished();
}

bool itemExists(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

AuthDataStore::AuthDataStore(QString directoryPath) : m_directory(std::move(directoryPath)) {}

std::optional<AuthDataStore> AuthDataStore::defaultStore()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        return std::nullopt;
    }
    return AuthDataStore(base + QStringLiteral("/VOZivovide"));
}

QString AuthDataStore::filePath() const
{
    return QDir(m_directory).filePath(QString::fromLatin1(fileName));
}

bool AuthDataStore::exists() const
{
    return itemExists(filePath());
}

QCoro::Task<void> AuthDataStore::save(const AuthData &authData) const
{
    // Everything up to the first co_await runs before save() returns its task.
    const QByteArray bytes = authData.serialized().toFileBytes();
    const QString directory = m_directory;
    const QString path = cleanPath(filePath());

    // Queue behind the previous save or removal of this file, then write off the event-loop
    // thread, unless a removal has been asked for meanwhile.
    FileTurns &turns = fileTurns()[path];
    const QFuture<void> previous = turns.last;
    const Overtaken overtaken = turns.overtaken;
    QPromise<void> turn;
    turns.last = turn.future();
    turn.start();
    if (previous.isValid()) {
        co_await previous;
    }
    WriteOutcome outcome;
    if (!overtaken->load()) {
        QFuture<WriteOutcome> write =
            QtConcurrent::run(writeFile, directory, path, bytes, overtaken);
        outcome = co_await write;
    }
    turn.finish();
    if (!outcome.ok) {
        throw AuthDataFileError::fileSystem(outcome.error);
    }
}

std::shared_ptr<AuthData> AuthDataStore::load() const
{
    const QString path = filePath();
    if (!isBeingWritten(path)) {
        removeLeftovers(m_directory);
    }
    if (!itemExists(path)) {
        return nullptr;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AuthDataFileError::fileSystem("Could not read " +
                                            QFile::encodeName(path).toStdString() + ": " +
                                            file.errorString().toStdString());
    }
    const QByteArray bytes = file.read(maxFileSize + 1);
    if (bytes.size() > maxFileSize) {
        throw AuthDataFileError(AuthDataFileError::Kind::dataCorrupted, {},
                                "The file is too large to hold credentials.");
    }
    if (file.error() != QFileDevice::NoError) {
        throw AuthDataFileError::fileSystem("Could not read " +
                                            QFile::encodeName(path).toStdString() + ": " +
                                            file.errorString().toStdString());
    }
    return std::make_shared<AuthData>(
        AuthData::fromSerialized(AuthDataSerialized::fromFileBytes(bytes)));
}

QCoro::Task<void> AuthDataStore::remove() const
{
    const QString directory = m_directory;
    const QString path = cleanPath(filePath());
    const auto removeFile = [&path](std::string &error) {
        if (itemExists(path) && ::unlink(QFile::encodeName(path).constData()) != 0 &&
            errno != ENOENT) {
            error = systemError("Could not remove", path);
            return false;
        }
        return true;
    };

    // Every save asked for until now saves what is being removed: those still waiting write
    // nothing, and later ones wait for this removal.
    FileTurns &turns = fileTurns()[path];
    turns.overtaken->store(true);
    turns.overtaken = std::make_shared<std::atomic_bool>(false);
    const QFuture<void> previous = turns.last;
    QPromise<void> turn;
    turns.last = turn.future();
    turn.start();

    // At once: whoever looks from now on (a copy for the extension, the next launch) finds no
    // credentials, whatever a stalled disk does to the write under way.
    std::string error;
    bool removed = removeFile(error);
    if (previous.isValid() && !previous.isFinished()) {
        co_await previous;
        // That write may have been past its last look when the removal came, and replaced the
        // file meanwhile. What counts is whether the file is gone now.
        error.clear();
        removed = removeFile(error);
    }
    // No write of this process is under way now: later ones wait for this turn.
    removeLeftovers(directory);
    turn.finish();
    if (!removed) {
        throw AuthDataFileError::fileSystem(error);
    }
}

} // namespace palomet
