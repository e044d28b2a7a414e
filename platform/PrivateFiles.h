#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QMutex>
#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace palomet {

// A file or directory of the user's private data could not be created, read, written, copied or
// removed. The description names the path and the system's reason.
class PrivateFileError : public std::runtime_error
{
public:
    explicit PrivateFileError(const std::string &description, std::string reason = {})
        : std::runtime_error(description), m_reason(std::move(reason))
    {}
    // The system's reason alone ("No space left on device"), without the path the description
    // names; empty when the error has none of its own.
    const std::string &reason() const { return m_reason; }

private:
    std::string m_reason;
};

// Blocking file helpers for everything Palomet keeps on disk that holds messages, credentials or
// keys: directories are 0700 and owned by the user, files are 0600 and replaced atomically (a
// reader finds the whole old file or the whole new one, never a mix). They block: the event-loop
// thread calls them only through QtConcurrent.
namespace PrivateFiles {

// Creates `directory` and its missing parents (new ones 0700). The directory itself must belong
// to the user and is made 0700 when it is not. Throws PrivateFileError.
void makeDirectory(const QString &directory);

// Writes `bytes` to `path` through a temporary file beside it and a rename; the result is 0600
// whatever the umask or the old file's mode. Creates the parent directory as makeDirectory()
// does. Throws PrivateFileError; the old file is then untouched.
void writeAtomically(const QString &path, const QByteArray &bytes);

// Copies `source` to `destination` as writeAtomically() writes: there is no moment without a
// destination file once one existed. Throws PrivateFileError (also when `source` is missing).
void copyAtomically(const QString &source, const QString &destination);

// Creates a new, empty file at `path`, 0600, for a writer that opens it by name later (a
// recorder). Fails when anything is at `path` already (a link someone placed there included).
// Throws PrivateFileError.
void createNew(const QString &path);

// Copies `source` (any size, streamed) to a new 0600 file at `destination`; fails when anything
// is at `destination` already, and leaves nothing there on failure. Throws PrivateFileError.
void copyToNew(const QString &source, const QString &destination);

// The whole file, or nullopt when nothing is at `path`. Throws PrivateFileError when it cannot be
// read or is larger than `maxBytes`.
std::optional<QByteArray> read(const QString &path, qint64 maxBytes);

// As read(), for a file in one of Palomet's own folders: a link found at `path` is refused
// (PrivateFileError), never followed.
std::optional<QByteArray> readOwn(const QString &path, qint64 maxBytes);

// What is at `path` itself: a link is reported as a link, never followed.
enum class Entry { missing, file, directory, link, other };
Entry entryAt(const QString &path);

// Removes the file at `path`; a missing file is no error. Throws PrivateFileError.
void remove(const QString &path);

// Removes every leftover temporary file of an interrupted writeAtomically() in `directory` (not
// recursive) and returns how many there were. A missing directory has none.
int removeStaleTemporaryFiles(const QString &directory);

// True for a name that writeAtomically() uses for its temporary files.
bool isTemporaryFileName(const QString &fileName);

// Held while a shared file of `directory` is read or replaced: `mutex` orders the threads of
// this process, the lock file `lockName` in the folder the other processes. The folder is made
// first, then the lock file is waited for up to `wait`. Whether it was obtained is the holder's
// to judge (isLocked()): every write replaces its file whole, so one that goes on without it at
// worst loses a change, never damages a file; a holder for whom a lost change is a wrong answer
// must not go on. `what` names the files in the warnings.
//
// A lock file whose holder has ended (a crash) is taken over. One whose holder lives is taken
// over only after `staleAfter` (a holder stuck that long is taken for hung); zero never takes it
// from a live holder, for a holder for whom two writers at once are a wrong answer.
class FolderLock
{
public:
    static constexpr std::chrono::milliseconds defaultWait{2000};
    static constexpr std::chrono::milliseconds defaultStaleAfter{10000};
    static constexpr std::chrono::milliseconds onlyWhenHolderEnded{0};

    FolderLock(QMutex &mutex, const QString &directory, const QString &lockName, const char *what,
               std::chrono::milliseconds wait = defaultWait,
               std::chrono::milliseconds staleAfter = defaultStaleAfter);
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // True when this holder has the lock file, and so the folder's shared file to itself.
    bool isLocked() const { return m_locked; }

private:
    QMutexLocker<QMutex> m_locker;
    QLockFile m_lock;
    bool m_locked = false;
};

} // namespace PrivateFiles

} // namespace palomet
