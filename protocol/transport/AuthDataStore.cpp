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

// Runs off the event-loop thread.
WriteOutcome writeFile(const QString &directory, const QString &path, const QByteArray &bytes)
{
    WriteOutcome outcome;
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
    if (!file.commit()) {
        outcome.ok = false;
        outcome.error = "Could not replace " + QFile::encodeName(path).toStdString() + ": " +
                        file.errorString().toStdString();
    }
    return outcome;
}

// The turn of the last write asked for, per file. Only the event-loop thread touches this map;
// each write waits for the previous one to end, so writes to one file land in the order of
// their snapshots and the newest snapshot is the one left on disk. (A turn that is dropped
// unfinished counts as ended.)
std::map<QString, QFuture<void>> &writeQueues()
{
    static std::map<QString, QFuture<void>> queues;
    return queues;
}

// True while a save of this process to the file is queued or under way.
bool isBeingWritten(const QString &path)
{
    const auto it = writeQueues().find(QDir::cleanPath(QDir(path).absolutePath()));
    return it != writeQueues().end() && it->second.isValid() && !it->second.isFinished();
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
    const QString path = QDir::cleanPath(QDir(filePath()).absolutePath());

    // Queue behind the previous write to this file, then write off the event-loop thread.
    const QFuture<void> previous = writeQueues()[path];
    QPromise<void> turn;
    writeQueues()[path] = turn.future();
    turn.start();
    if (previous.isValid()) {
        co_await previous;
    }
    QFuture<WriteOutcome> write = QtConcurrent::run(writeFile, directory, path, bytes);
    const WriteOutcome outcome = co_await write;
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

void AuthDataStore::remove() const
{
    const QString path = filePath();
    if (!isBeingWritten(path)) {
        removeLeftovers(m_directory);
    }
    if (!itemExists(path)) {
        return;
    }
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        throw AuthDataFileError::fileSystem(systemError("Could not remove", path));
    }
}

} // namespace palomet
