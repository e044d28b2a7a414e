#include "UnsentVoiceFolder.h"

#include "UnsentVoiceRecord.h"

#include "PrivateFiles.h"
#include "services/AppLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace palomet {

namespace {

using PrivateFiles::Entry;

// A record holds an identifier and a number; the cap only keeps a foreign file out of memory.
constexpr qint64 maxRecordBytes = 64 * 1024;

// What a load found, and the lines to log for what it dropped (logged on the event loop).
struct Loaded
{
    std::vector<UnsentVoiceFolder::Kept> kept;
    QStringList dropped;
};

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// Removes what is at `path` itself (a link, not what it points to); a folder is left alone.
void removeEntry(const QString &path, QStringList &dropped)
{
    try {
        PrivateFiles::remove(path);
    } catch (const PrivateFileError &error) {
        dropped.append(describe(error));
    }
}

// The folder exists, is a directory (not a link to one) and is the user's own, 0700.
bool isOwnFolder(const QString &directory, QStringList &problems)
{
    switch (PrivateFiles::entryAt(directory)) {
    case Entry::missing:
        return false;
    case Entry::directory:
        break;
    default:
        problems.append(QStringLiteral("Unsent voice messages are not read from ") + directory +
                        QStringLiteral(": it is not a folder"));
        return false;
    }
    try {
        PrivateFiles::makeDirectory(directory);
    } catch (const PrivateFileError &error) {
        problems.append(QStringLiteral("Unsent voice messages are not read: ") + describe(error));
        return false;
    }
    return true;
}

Loaded loadFolder(const QString &directory)
{
    Loaded out;
    if (!isOwnFolder(directory, out.dropped))
        return out;
    const QDir folder(directory);
    const int interrupted = PrivateFiles::removeStaleTemporaryFiles(directory);
    if (interrupted > 0) {
        out.dropped.append(QStringLiteral("Removed %1 unfinished unsent voice message record(s)")
                               .arg(interrupted));
    }

    const QStringList names =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QSet<QString> offered;
    for (const QString &name : names) {
        const std::optional<QString> recording = UnsentVoiceRecords::recordingFileName(name);
        if (!recording)
            continue;
        const QString recordPath = folder.filePath(name);
        const auto drop = [&](const QString &why) {
            out.dropped.append(QStringLiteral("Dropped unsent voice message ") + *recording +
                               QStringLiteral(": ") + why);
            removeEntry(recordPath, out.dropped);
        };
        if (PrivateFiles::entryAt(recordPath) != Entry::file) {
            drop(QStringLiteral("its record is not a file"));
            continue;
        }
        UnsentVoiceRecord record;
        try {
            const std::optional<QByteArray> bytes =
                PrivateFiles::readOwn(recordPath, maxRecordBytes);
            if (!bytes) {
                // Gone since the folder was listed: nothing to offer, nothing to drop.
                continue;
            }
            record = UnsentVoiceRecords::decode(*bytes);
        } catch (const std::exception &error) {
            drop(QStringLiteral("its record is damaged (") + describe(error) + QLatin1Char(')'));
            continue;
        }
        const QString recordingPath = folder.filePath(*recording);
        switch (PrivateFiles::entryAt(recordingPath)) {
        case Entry::file:
            break;
        case Entry::missing:
            drop(QStringLiteral("its recording is missing"));
            continue;
        default:
            drop(QStringLiteral("its recording is not a file"));
            continue;
        }
        offered.insert(*recording);
        offered.insert(name);
        out.kept.push_back({record.conversationID, recordingPath, record.keptAt});
    }

    // Recordings whose record was dropped or never written (a crash between the two), and
    // anything else: nothing could ever offer them. (Dropped records are gone already.)
    for (const QString &name : names) {
        if (offered.contains(name))
            continue;
        const QString path = folder.filePath(name);
        const Entry entry = PrivateFiles::entryAt(path);
        if (entry == Entry::missing)
            continue;
        if (entry == Entry::directory) {
            out.dropped.append(QStringLiteral("Left a folder among unsent voice messages: ") +
                               path);
            continue;
        }
        out.dropped.append(QStringLiteral("Removed ") + name +
                           (UnsentVoiceRecords::isRecordingFileName(name)
                                ? QStringLiteral(", an unsent voice message without a record")
                                : QStringLiteral(", which is no unsent voice message")));
        removeEntry(path, out.dropped);
    }

    std::sort(out.kept.begin(), out.kept.end(),
              [](const UnsentVoiceFolder::Kept &a, const UnsentVoiceFolder::Kept &b) {
                  return a.keptAt != b.keptAt ? a.keptAt < b.keptAt : a.path < b.path;
              });
    return out;
}

// The extension a kept copy gets: the source's when it is one of the plain kind, else ".m4a"
// (the recorder's format).
QString keptExtension(const QString &source)
{
    const QString suffix = QFileInfo(source).suffix().toLower();
    const QString candidate = QStringLiteral("voice-x.") + suffix;
    return UnsentVoiceRecords::isRecordingFileName(candidate) ? suffix : QStringLiteral("m4a");
}

// What a keep did: the kept path, or the reason it failed.
struct KeepResult
{
    QString path;
    QString failure;
    // The source could not be removed after its copy was kept.
    QString leftSource;
};

KeepResult keepInFolder(const QString &directory, const QString &source,
                        const UnsentVoiceRecord &record)
{
    KeepResult result;
    QString recordingPath;
    try {
        PrivateFiles::makeDirectory(directory);
        // makeDirectory() follows a link to a folder: this one must be a folder itself.
        if (PrivateFiles::entryAt(directory) != Entry::directory)
            throw PrivateFileError("Could not use the directory " + directory.toStdString() +
                                   ": it is a link");
        const QString name = QStringLiteral("voice-") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                             QLatin1Char('.') + keptExtension(source);
        const QDir folder(directory);
        recordingPath = folder.filePath(name);
        PrivateFiles::copyToNew(source, recordingPath);
        PrivateFiles::writeAtomically(folder.filePath(UnsentVoiceRecords::recordFileName(name)),
                                      UnsentVoiceRecords::encode(record));
    } catch (const std::exception &error) {
        result.failure = describe(error);
        if (!recordingPath.isEmpty()) {
            try {
                PrivateFiles::remove(recordingPath);
            } catch (const std::exception &) {
                // The next load drops a recording without a record.
            }
        }
        return result;
    }
    result.path = recordingPath;
    try {
        PrivateFiles::remove(source);
    } catch (const std::exception &error) {
        result.leftSource = describe(error);
    }
    return result;
}

// The text of every failure; nothing left on success.
QStringList removeFolder(const QString &directory)
{
    QStringList failures;
    switch (PrivateFiles::entryAt(directory)) {
    case Entry::missing:
        return failures;
    case Entry::directory:
        break;
    default:
        // A link in place of the folder: the link goes, never what it points to.
        removeEntry(directory, failures);
        return failures;
    }
    const QDir folder(directory);
    const QStringList names =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString path = folder.filePath(name);
        if (PrivateFiles::entryAt(path) == Entry::directory) {
            failures.append(QStringLiteral("Could not remove the folder ") + path);
            continue;
        }
        // Records first: a recording without one is dropped at the next load.
        if (UnsentVoiceRecords::recordingFileName(name))
            removeEntry(path, failures);
    }
    for (const QString &name : names) {
        if (!UnsentVoiceRecords::recordingFileName(name) &&
            PrivateFiles::entryAt(folder.filePath(name)) != Entry::directory)
            removeEntry(folder.filePath(name), failures);
    }
    if (failures.isEmpty() && ::rmdir(QFile::encodeName(directory).constData()) != 0 &&
        errno != ENOENT) {
        failures.append(QStringLiteral("Could not remove the folder ") + directory);
    }
    return failures;
}

} // namespace

UnsentVoiceFolder::UnsentVoiceFolder(QString directory) : m_directory(std::move(directory))
{
    m_worker.setMaxThreadCount(1);
}

UnsentVoiceFolder::~UnsentVoiceFolder()
{
    m_worker.waitForDone();
}

QCoro::Task<std::vector<UnsentVoiceFolder::Kept>> UnsentVoiceFolder::load()
{
    const QString directory = m_directory;
    QFuture<Loaded> loading =
        QtConcurrent::run(&m_worker, [directory]() { return loadFolder(directory); });
    Loaded loaded = co_await loading;
    for (const QString &line : std::as_const(loaded.dropped))
        logError(LogCategory::media, line);
    co_return std::move(loaded.kept);
}

QCoro::Task<QString> UnsentVoiceFolder::keep(QString source, QString conversationID,
                                             std::int64_t keptAt)
{
    const QString directory = m_directory;
    const UnsentVoiceRecord record{std::move(conversationID), keptAt};
    QFuture<KeepResult> keeping = QtConcurrent::run(&m_worker, [directory, source, record]() {
        return keepInFolder(directory, source, record);
    });
    const KeepResult result = co_await keeping;
    if (!result.failure.isEmpty())
        throw PrivateFileError(result.failure.toStdString());
    if (!result.leftSource.isEmpty())
        logError(LogCategory::media, QStringLiteral("Kept an unsent voice message, but could not "
                                                    "delete the recorder's file: ") +
                                         result.leftSource);
    co_return result.path;
}

bool UnsentVoiceFolder::holds(const QString &path) const
{
    const QFileInfo file(path);
    return QDir::cleanPath(file.absolutePath()) ==
               QDir::cleanPath(QDir(m_directory).absolutePath()) &&
           UnsentVoiceRecords::isRecordingFileName(file.fileName());
}

void UnsentVoiceFolder::remove(const QString &path) const
{
    const QString name = QFileInfo(path).fileName();
    QStringList failures;
    removeEntry(QDir(m_directory).filePath(UnsentVoiceRecords::recordFileName(name)), failures);
    removeEntry(path, failures);
    for (const QString &failure : std::as_const(failures))
        logError(LogCategory::media,
                 QStringLiteral("Could not delete an unsent voice message: ") + failure);
}

QCoro::Task<void> UnsentVoiceFolder::removeAll()
{
    const QString directory = m_directory;
    QFuture<QStringList> removing =
        QtConcurrent::run(&m_worker, [directory]() { return removeFolder(directory); });
    const QStringList failures = co_await removing;
    if (!failures.isEmpty())
        throw PrivateFileError(failures.join(QStringLiteral("; ")).toStdString());
}

} // namespace palomet
