#pragma once

#include "ContactIndex.h"
#include "ContactsProvider.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>

#include <atomic>
#include <memory>

class QFileSystemWatcher;

namespace palomet {

// The address book on Linux: the .vcf files of the desktop's local address-book folders
// ("kpeoplevcard", where the KDE address book keeps its cards, and "contacts", both under the XDG
// data directory), read recursively. Access counts as granted while one of the folders exists and
// is readable. Changes on disk (a card added, edited or removed, a folder created) are noticed by
// a file-system watcher and read at the next query; only changed files are parsed again.
class VCardContactsProvider final : public ContactsProvider
{
    Q_OBJECT
public:
    // Cards per folder deeper than this are not looked for (address books nest one or two
    // levels: one folder per account).
    static constexpr int MaxDepth = 4;
    static constexpr qint64 MaxFileSize = 32 * 1024 * 1024;
    // In-place edits are only seen on watched files; beyond this many cards only additions,
    // removals and replacements (how address books save) are seen.
    static constexpr int MaxWatchedFiles = 2048;

    static QStringList defaultFolders();

    explicit VCardContactsProvider(QStringList folders = defaultFolders(),
                                   QObject *parent = nullptr);
    ~VCardContactsProvider() override;

    AuthorizationStatus authorizationStatus() const override;
    QCoro::Task<bool> requestAccess() override;
    QList<Contact> contactsMatchingPhoneNumber(const QString &phoneNumber) const override;
    QList<Contact> allContacts() const override;

    // Reads the folders now when they changed since the last read (otherwise the next query
    // does). Blocking; any thread.
    std::shared_ptr<const ContactIndex> index() const;

private:
    struct ParsedFile
    {
        qint64 size = -1;
        QDateTime modified;
        QList<Contact> contacts;
    };
    void onChanged();
    void watch(const QStringList &directories, const QStringList &files);

    QStringList m_folders;
    QFileSystemWatcher *m_watcher = nullptr;
    bool m_announcePending = false;
    mutable QMutex m_mutex;
    mutable std::shared_ptr<const ContactIndex> m_index;
    mutable QHash<QString, ParsedFile> m_files;
    mutable std::atomic<bool> m_dirty{true};
};

} // namespace palomet
