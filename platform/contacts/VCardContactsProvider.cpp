#include "VCardContactsProvider.h"

#include "PlatformLog.h"
#include "VCardParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

#include <algorithm>

namespace palomet {

namespace {

bool isReadableFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && info.isReadable() && info.isExecutable();
}

struct Scan
{
    QStringList directories;
    QStringList files;
};

void scanFolder(const QString &folder, int depth, Scan &scan)
{
    if (!isReadableFolder(folder))
        return;
    scan.directories.append(folder);
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Readable | QDir::Hidden,
        QDir::Name);
    for (const QFileInfo &entry : entries) {
        // Links are not followed: a link cycle or a link out of the folder is never read.
        if (entry.isSymLink())
            continue;
        if (entry.isDir()) {
            if (depth + 1 < VCardContactsProvider::MaxDepth)
                scanFolder(entry.absoluteFilePath(), depth + 1, scan);
        } else if (entry.suffix().compare(QLatin1String("vcf"), Qt::CaseInsensitive) == 0) {
            scan.files.append(entry.absoluteFilePath());
        }
    }
}

} // namespace

QStringList VCardContactsProvider::defaultFolders()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return {QDir(data).filePath(QStringLiteral("kpeoplevcard")),
            QDir(data).filePath(QStringLiteral("contacts"))};
}

VCardContactsProvider::VCardContactsProvider(QStringList folders, QObject *parent)
    : ContactsProvider(parent), m_folders(std::move(folders)),
      m_watcher(new QFileSystemWatcher(this))
{
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this,
            &VCardContactsProvider::onChanged);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &VCardContactsProvider::onChanged);
    // Until the first read, watch the folders and the folders that would hold them, so that an
    // address book created later is noticed.
    QStringList directories;
    for (const QString &folder : std::as_const(m_folders)) {
        directories << folder << QFileInfo(folder).absolutePath();
    }
    watch(directories, {});
}

VCardContactsProvider::~VCardContactsProvider() = default;

void VCardContactsProvider::onChanged()
{
    m_dirty.store(true);
    // A save touches a file and its folder, a sync many files: announce a burst once.
    if (m_announcePending)
        return;
    m_announcePending = true;
    QTimer::singleShot(0, this, [this]() {
        m_announcePending = false;
        Q_EMIT contactsChanged();
    });
}

void VCardContactsProvider::watch(const QStringList &directories, const QStringList &files)
{
    QStringList wanted;
    QSet<QString> wantedSet;
    const auto want = [&](const QString &path) {
        if (!wantedSet.contains(path)) {
            wantedSet.insert(path);
            wanted << path;
        }
    };
    for (const QString &directory : directories) {
        if (QFileInfo(directory).isDir())
            want(directory);
    }
    for (const QString &folder : std::as_const(m_folders)) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (QFileInfo(parent).isDir())
            want(parent);
    }
    for (const QString &file : files.mid(0, MaxWatchedFiles))
        want(file);

    const QStringList current = m_watcher->directories() + m_watcher->files();
    const QSet<QString> currentSet(current.cbegin(), current.cend());
    QStringList stale;
    for (const QString &path : current) {
        if (!wantedSet.contains(path))
            stale << path;
    }
    if (!stale.isEmpty())
        m_watcher->removePaths(stale);
    QStringList added;
    for (const QString &path : std::as_const(wanted)) {
        if (!currentSet.contains(path))
            added << path;
    }
    if (!added.isEmpty())
        m_watcher->addPaths(added);
}

ContactsProvider::AuthorizationStatus VCardContactsProvider::authorizationStatus() const
{
    for (const QString &folder : m_folders) {
        if (isReadableFolder(folder))
            return AuthorizationStatus::authorized;
    }
    return AuthorizationStatus::denied;
}

QCoro::Task<bool> VCardContactsProvider::requestAccess()
{
    // Nothing to ask on this desktop: a readable address-book folder is the permission.
    co_return authorizationStatus() == AuthorizationStatus::authorized;
}

std::shared_ptr<const ContactIndex> VCardContactsProvider::index() const
{
    QMutexLocker locker(&m_mutex);
    if (m_index && !m_dirty.load())
        return m_index;
    // Cleared before reading, so that a change during the read causes another one.
    m_dirty.store(false);

    Scan scan;
    for (const QString &folder : m_folders)
        scanFolder(folder, 0, scan);

    QHash<QString, ParsedFile> files;
    QList<Contact> contacts;
    for (const QString &path : std::as_const(scan.files)) {
        const QFileInfo info(path);
        ParsedFile parsed;
        parsed.size = info.size();
        parsed.modified = info.lastModified();
        const auto previous = m_files.constFind(path);
        if (previous != m_files.cend() && previous->size == parsed.size &&
            previous->modified == parsed.modified) {
            parsed.contacts = previous->contacts;
        } else if (parsed.size <= MaxFileSize) {
            QFile file(path);
            // read(n) sets n bytes aside before it reads: the file's own size, not the bound,
            // or every card of a thousand would cost an allocation of the whole bound. A card
            // that grows meanwhile is read again at the change it announces.
            if (file.open(QIODevice::ReadOnly))
                parsed.contacts = VCardParser::parse(file.read(std::min(file.size(), MaxFileSize)));
        }
        contacts.append(parsed.contacts);
        files.insert(path, std::move(parsed));
    }
    m_files = std::move(files);
    m_index = std::make_shared<const ContactIndex>(std::move(contacts));
    qCDebug(lcPlatform) << "Address book read files=" << scan.files.size()
                        << "contacts=" << m_index->contacts().size();

    // Watches belong to the watcher's thread.
    auto *self = const_cast<VCardContactsProvider *>(this);
    QMetaObject::invokeMethod(
        self,
        [self, directories = scan.directories, files = scan.files]() {
            self->watch(directories, files);
        },
        Qt::QueuedConnection);
    return m_index;
}

QList<Contact> VCardContactsProvider::contactsMatchingPhoneNumber(const QString &phoneNumber) const
{
    if (authorizationStatus() != AuthorizationStatus::authorized)
        return {};
    return index()->matching(phoneNumber);
}

QList<Contact> VCardContactsProvider::allContacts() const
{
    if (authorizationStatus() != AuthorizationStatus::authorized)
        return {};
    return index()->contacts();
}

} // namespace palomet
