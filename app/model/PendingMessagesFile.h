#pragma once

#include "QueuedMessage.h"

#include <QDateTime>
#include <QString>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace palomet {

// "pending_messages.json", the send queue on disk: read once at start, written whole (atomically,
// 0600) after every change of the queue. Writes run on a worker thread of their own, one after
// the other in the order they were asked for, so the file always ends as the last queue saved.
// Lives on the event-loop thread; destroying it waits for the writes already asked for.
class PendingMessagesFile
{
public:
    // `now` names a set-aside file ("...unreadable-<UTC time>").
    PendingMessagesFile(QString path, std::function<QDateTime()> now);
    ~PendingMessagesFile();
    PendingMessagesFile(const PendingMessagesFile &) = delete;
    PendingMessagesFile &operator=(const PendingMessagesFile &) = delete;

    const QString &path() const { return m_path; }

    // The queue the file holds; empty when there is none. A file that is not valid as a whole
    // is never emptied in passing: it is renamed aside (the user's texts stay readable by hand)
    // and reported once in the log, and the queue starts empty. When it cannot be renamed, it
    // stays where it is and later saves leave it alone.
    std::vector<QueuedMessage> load();
    // Asks for the queue to be written; a failure is logged ("Failed to save pending messages:
    // " and the reason) and changes nothing else.
    void save(const std::vector<QueuedMessage> &queue);
    // Removes the file once every write asked for so far has ended; a file kept because it
    // could not be set aside goes too. Throws PrivateFileError.
    QCoro::Task<void> remove();
    // Waits until every write asked for so far has ended. False when the last of them failed:
    // the file does not hold the queue as it was last saved. (Saves skipped because an
    // unreadable file is kept are no writes: nothing of this run is on disk to be read back.)
    QCoro::Task<bool> waitForWrites();
    // The same, blocking the thread; for the end of the process.
    void waitForWritesBlocking() { m_writer.waitForDone(); }
    // The name of the set-aside file of the last load that found an unreadable one.
    const QString &setAsidePath() const { return m_setAsidePath; }
    // True after a load found an unreadable file that could not be renamed: saves skip it.
    bool isSavingBlocked() const { return m_keepUnreadableFile; }

private:
    QString m_path;
    std::function<QDateTime()> m_now;
    QThreadPool m_writer;
    QString m_setAsidePath;
    // An unreadable file that could not be moved aside: never overwritten.
    bool m_keepUnreadableFile = false;
    // Whether the last write or removal went through. Touched only by the writer's jobs, which
    // run one at a time.
    bool m_lastWriteSucceeded = true;
};

} // namespace palomet
