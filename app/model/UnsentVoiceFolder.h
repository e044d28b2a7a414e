#pragma once

#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <vector>

namespace palomet {

// Voice messages whose send failed, kept in a folder of the storage directory so that they are
// offered again after Palomet restarts (the recorder's own folder goes with the desktop session).
// Each kept recording is a file "voice-<UUID>.<extension>" (0600) with a record beside it naming
// its conversation ("<recording>.json", see UnsentVoiceRecords); the folder is 0700. Nothing at
// a path in the folder is ever followed: links and anything else that is not a plain file are
// dropped.
//
// The disk work runs on a worker thread of its own, one job after the other in the order asked
// for, so a removal of everything asked for after a keep also removes what that keep wrote.
// Lives on the event-loop thread; destroying it waits for the jobs already asked for.
class UnsentVoiceFolder
{
public:
    explicit UnsentVoiceFolder(QString directory);
    ~UnsentVoiceFolder();
    UnsentVoiceFolder(const UnsentVoiceFolder &) = delete;
    UnsentVoiceFolder &operator=(const UnsentVoiceFolder &) = delete;

    const QString &directory() const { return m_directory; }

    struct Kept
    {
        QString conversationID;
        QString path;
        std::int64_t keptAt = 0;
    };

    // Every kept recording with a sound record, oldest first. A record that cannot be read or
    // decoded, a record whose recording is missing or no plain file, a recording without a
    // record and anything else left in the folder are removed, each with a log line; a folder
    // that is not Palomet's own (a link, another owner) is left alone and reported. Never throws.
    QCoro::Task<std::vector<Kept>> load();

    // Moves the recording at `source` into the folder with its record and returns its new path.
    // Throws PrivateFileError; nothing new is then left in the folder and `source` stays.
    QCoro::Task<QString> keep(QString source, QString conversationID, std::int64_t keptAt);

    // True for a path of a recording in this folder.
    bool holds(const QString &path) const;

    // Removes a kept recording and its record (the record first: a recording left alone by a
    // crash is dropped by the next load). Logs a failure; never throws. Runs on the calling
    // thread (two unlinks).
    void remove(const QString &path) const;

    // Removes everything in the folder (once every job asked for before has ended) and the
    // folder itself. Throws PrivateFileError naming what could not be removed.
    QCoro::Task<void> removeAll();

private:
    QString m_directory;
    QThreadPool m_worker;
};

} // namespace palomet
