#pragma once

#include "AuthData.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace palomet {

// Saves, loads, tests for and deletes "auth_data.json" in one directory. A plain value: several
// stores may name the same directory and share nothing but the file.
//
// The file holds keys, the token and cookies: it is written atomically with mode 0600 inside a
// directory of mode 0700, and saves and removals of one file take effect in the order they were
// asked for, so the newest snapshot is the one left on disk, and nothing once the newest request
// is a removal. A temporary copy that a crash left in the directory ("auth_data.json." and six
// letters or digits) is removed by load, save and remove.
class AuthDataStore
{
public:
    static constexpr const char *fileName = "auth_data.json";
    // A file larger than this is not a credentials file.
    static constexpr qint64 maxFileSize = 1024 * 1024;

    // Nothing is created or tested here.
    explicit AuthDataStore(QString directoryPath);

    // "VOZivovide" in the user's data directory, or none when the user has none: credentials
    // are never put into a shared temporary directory.
    static std::optional<AuthDataStore> defaultStore();
    static AuthDataStore store(const QString &path) { return AuthDataStore(path); }

    const QString &directory() const { return m_directory; }
    QUrl directoryURL() const { return QUrl::fromLocalFile(m_directory); }
    QString filePath() const;
    // True when any file system item is at filePath().
    bool exists() const;

    // Takes one snapshot of `authData` before the first suspension (so the caller may change it
    // right after calling), then writes it off the event-loop thread. Creates the directory and
    // its missing parents (mode 0700). A save that a removal overtakes (asked for before the
    // removal, not yet written when it was asked) writes nothing and ends without error: the
    // session it saved has ended. Throws AuthDataFileError; the previous file is then untouched.
    QCoro::Task<void> save(const AuthData &authData) const;

    // The credentials of the file, or null when there is none. Throws AuthDataFileError (and a
    // request key's CryptoError); the file is then neither changed nor removed.
    std::shared_ptr<AuthData> load() const;

    // Removes the file at once (before the first suspension), and ends once no save of this
    // process asked for before it can bring the file back: saves still waiting write nothing,
    // and one that is replacing the file at that very moment is waited for and its file
    // removed. A missing file is no error. Throws AuthDataFileError (fileSystem).
    QCoro::Task<void> remove() const;

private:
    QString m_directory;
};

} // namespace palomet
