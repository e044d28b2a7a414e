/*
 * Lets the user pick a file through the desktop's chooser and falls back step by step: open() asks
 * the portal first, then the platform theme's dialog, and at last signals that the screen must
 * show its own. The desktop's results and those of the screen's own chooser end in the same
 * chosen() or cancelled() signals. The busy flag spans the whole desktop attempt, from the
 * portal's question to the theme dialog's answer. The folder of the last choice and the default
 * for using the desktop's chooser are shared by all choosers of the process. The rest prepares
 * what a chooser shows: parsed name filters and the list of usual places.
 */
#include "FileChooser.h"

#include "PortalFileChooser.h"
#include "ThemeFileDialog.h"
#include "async/Spawn.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QWindow>

namespace palomet::ui {

namespace {

// A function's static, so it is made on first use and all choosers share it; empty until a local
// file has been chosen.
QString &lastFolder()
{
    static QString folder;
    return folder;
}

// Read once, in the constructor: a later change leaves existing choosers as they are.
bool &desktopChooserByDefault()
{
    static bool use = true;
    return use;
}

} // namespace

// Splits a filter into label and patterns. "Raw (old) (*.raw;*.dng)" gives the label "Raw (old)"
// and the patterns "*.raw" and "*.dng".
NameFilter parseNameFilter(const QString &filter)
{
    // The first group is greedy and the second admits no parentheses, so only the last pair, at
    // the end of the text, counts as the pattern list.
    static const QRegularExpression labelled(QStringLiteral("^(.*)\\(([^()]*)\\)\\s*$"));
    const QRegularExpressionMatch match = labelled.match(filter);
    NameFilter parsed;
    QString patterns = filter;
    if (match.hasMatch()) {
        parsed.label = match.captured(1).trimmed();
        patterns = match.captured(2);
    }
    parsed.patterns =
        patterns.split(QRegularExpression(QStringLiteral("[\\s;]+")), Qt::SkipEmptyParts);
    // Covers both a bare list and a filter with nothing before its parentheses: "*.txt;*.md" is
    // labelled "*.txt *.md".
    if (parsed.label.isEmpty())
        parsed.label = parsed.patterns.join(QLatin1Char(' '));
    return parsed;
}

// Takes its sources and the folder test as arguments and reads nothing from the disk itself, so
// the order and the duplicates can be checked with made-up input.
std::vector<FileChooserPlace>
fileChooserPlaces(const FileChooserPlaceSources &sources,
                  const std::function<bool(const QString &)> &isFolder)
{
    std::vector<FileChooserPlace> places;
    QSet<QString> seen;
    // The first place with a path wins, so the order of the calls below decides which name and
    // icon a folder keeps: a bookmark of the home folder adds nothing after "Home". Paths are
    // compared as cleaned text, which makes "/home/u/Music/" and "/home/u/Music" one place.
    const auto add = [&](FileChooserPlace place) {
        place.path = QDir::cleanPath(place.path);
        if (place.path.isEmpty() || seen.contains(place.path) || !isFolder(place.path))
            return;
        seen.insert(place.path);
        places.push_back(std::move(place));
    };
    add({QStringLiteral("Home"), sources.home, QStringLiteral("user-home")});
    for (const FileChooserPlace &folder : sources.standardFolders)
        add(folder);
    for (const QString &line : sources.bookmarks.split(QLatin1Char('\n'))) {
        const QString entry = line.trimmed();
        if (entry.isEmpty())
            continue;
        const qsizetype space = entry.indexOf(QLatin1Char(' '));
        const QUrl address(space < 0 ? entry : entry.left(space));
        // Bookmarks of remote places (sftp and the like) have no local path to list.
        if (!address.isLocalFile())
            continue;
        const QString path = address.toLocalFile();
        QString label = space < 0 ? QString() : entry.mid(space + 1).trimmed();
        // Cleaned first because QFileInfo gives an empty file name for a path that ends in a
        // slash.
        if (label.isEmpty())
            label = QFileInfo(QDir::cleanPath(path)).fileName();
        add({label, path, QStringLiteral("folder")});
    }
    for (const FileChooserPlace &volume : sources.volumes)
        add(volume);
    add({QStringLiteral("Computer"), QStringLiteral("/"), QStringLiteral("drive-harddisk")});
    return places;
}

FileChooser::FileChooser(QObject *parent)
    : QObject(parent), m_useDesktopChooser(desktopChooserByDefault()),
      m_portal(std::make_shared<PortalFileChooser>())
{}

void FileChooser::setDesktopChooserByDefault(bool use)
{
    desktopChooserByDefault() = use;
}

// Defined here, where ThemeFileDialog is a complete type; the header only declares it, and the
// unique_ptr needs the whole type to delete it.
FileChooser::~FileChooser() = default;

void FileChooser::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT titleChanged();
}

void FileChooser::setNameFilters(const QStringList &filters)
{
    if (filters == m_nameFilters)
        return;
    m_nameFilters = filters;
    Q_EMIT nameFiltersChanged();
}

void FileChooser::setUseDesktopChooser(bool use)
{
    if (use == m_useDesktopChooser)
        return;
    m_useDesktopChooser = use;
    Q_EMIT useDesktopChooserChanged();
}

void FileChooser::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

// Static, so it has no object to signal for; choose() emits startFolderChanged() itself.
void FileChooser::rememberFolder(const QString &folder)
{
    lastFolder() = folder;
}

QString FileChooser::rememberedFolder()
{
    return lastFolder();
}

// The remembered folder is tested at each call, since it may have been deleted or unmounted after
// the choice.
QUrl FileChooser::startFolder() const
{
    const QString remembered = lastFolder();
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        return QUrl::fromLocalFile(remembered);
    return QUrl::fromLocalFile(QDir::homePath());
}

// The folder is stored before chosen() goes out, so a handler that opens the chooser again starts
// in the new folder. An address that is not local is announced but not remembered.
void FileChooser::choose(const QUrl &file)
{
    if (file.isLocalFile()) {
        rememberFolder(QFileInfo(file.toLocalFile()).absolutePath());
        Q_EMIT startFolderChanged();
    }
    Q_EMIT chosen(file);
}

void FileChooser::cancel()
{
    Q_EMIT cancelled();
}

QStringList FileChooser::patternsOf(const QString &filter) const
{
    return parseNameFilter(filter).patterns;
}

QString FileChooser::labelOf(const QString &filter) const
{
    return parseNameFilter(filter).label;
}

// Collects the sources from the system at each call, so newly mounted volumes and edited bookmarks
// show the next time it is asked.
QVariantList FileChooser::places() const
{
    FileChooserPlaceSources sources;
    sources.home = QDir::homePath();
    const struct
    {
        QStandardPaths::StandardLocation location;
        const char *name;
        const char *icon;
    } standard[] = {
        {QStandardPaths::DesktopLocation, "Desktop", "user-desktop"},
        {QStandardPaths::DocumentsLocation, "Documents", "folder-documents"},
        {QStandardPaths::DownloadLocation, "Downloads", "folder-download"},
        {QStandardPaths::MusicLocation, "Music", "folder-music"},
        {QStandardPaths::PicturesLocation, "Pictures", "folder-pictures"},
        {QStandardPaths::MoviesLocation, "Videos", "folder-videos"},
    };
    // Folders that do not exist are passed on too; fileChooserPlaces() drops them, as it drops one
    // that is set to the home folder itself.
    for (const auto &folder : standard) {
        const QString path = QStandardPaths::writableLocation(folder.location);
        // The user's own name for the folder (a translated desktop names it so).
        const QString name = QFileInfo(path).fileName();
        sources.standardFolders.push_back({name.isEmpty() ? QString::fromLatin1(folder.name) : name,
                                           path, QString::fromLatin1(folder.icon)});
    }
    QFile bookmarks(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                    QStringLiteral("/gtk-3.0/bookmarks"));
    // A missing file just means no bookmarks. The read stops at 64 KiB, however large the file is.
    if (bookmarks.open(QIODevice::ReadOnly))
        sources.bookmarks = QString::fromUtf8(bookmarks.read(64 * 1024));
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        if (!volume.isValid() || !volume.isReady())
            continue;
        // Keeps the system's own mounts out of the list. The closing slashes matter: "/mnt" itself
        // does not pass, "/mnt/data" does.
        if (!root.startsWith(QLatin1String("/media/")) &&
            !root.startsWith(QLatin1String("/run/media/")) &&
            !root.startsWith(QLatin1String("/mnt/")))
            continue;
        // A volume without a label goes by its mount point: "/media/u/DISK" is shown as "DISK".
        const QString name = volume.name().isEmpty() ? QFileInfo(root).fileName() : volume.name();
        sources.volumes.push_back({name, root, QStringLiteral("drive-removable-media")});
    }
    QVariantList list;
    for (const FileChooserPlace &place :
         fileChooserPlaces(sources, [](const QString &path) { return QFileInfo(path).isDir(); })) {
        list.append(QVariantMap{{QStringLiteral("name"), place.name},
                                {QStringLiteral("path"), place.path},
                                {QStringLiteral("iconName"), place.iconName}});
    }
    return list;
}

namespace {

// What the desktop's choosers are asked for.
PortalFileChooser::Request desktopRequest(const FileChooser &chooser)
{
    PortalFileChooser::Request request;
    request.title = chooser.title();
    for (const QString &filter : chooser.nameFilters()) {
        const NameFilter parsed = parseNameFilter(filter);
        request.filters.append({parsed.label, parsed.patterns});
    }
    request.folder = chooser.startFolder().toLocalFile();
    return request;
}

} // namespace

// Returns at once; the answer comes later as a signal. A call while a desktop chooser is open is
// ignored. With the desktop's chooser turned off, the busy flag is not touched.
void FileChooser::open(QWindow *window)
{
    if (m_busy)
        return;
    if (!m_useDesktopChooser) {
        Q_EMIT ownChooserNeeded();
        return;
    }
    PortalFileChooser::Request request = desktopRequest(*this);
    // The handle made here is an X11 one, so on other platforms the request goes out without a
    // parent.
    if (window && QGuiApplication::platformName() == QLatin1String("xcb"))
        request.parentWindow = PortalFileChooser::x11ParentWindow(window->winId());
    // Set before the coroutine starts: were it set afterwards, an answer that came at once would
    // clear it too early and the chooser would stay busy.
    setBusy(true);
    // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
    // while captures would die with the lambda at the end of this statement. The shared pointer
    // keeps the portal alive through the wait, even when the chooser goes first.
    detach(
        [](QPointer<FileChooser> self, std::shared_ptr<PortalFileChooser> portal,
           PortalFileChooser::Request request, QPointer<QWindow> window) -> QCoro::Task<void> {
            const PortalFileChooser::Result result = co_await portal->openFile(request);
            // The chooser may have been deleted during the wait; then nobody is left to tell.
            if (!self)
                co_return;
            switch (result.outcome) {
            case PortalFileChooser::Outcome::chosen:
                // Cleared before the result is announced, so that a handler can call open() again
                // straight away.
                self->setBusy(false);
                self->choose(result.file);
                break;
            case PortalFileChooser::Outcome::cancelled:
                self->setBusy(false);
                Q_EMIT self->cancelled();
                break;
            case PortalFileChooser::Outcome::unavailable:
                // Still busy here: the theme's dialog is the next part of the same attempt and
                // clears the flag itself.
                self->openThemeDialogOrOwn(window);
                break;
            }
        }(QPointer<FileChooser>(this), m_portal, std::move(request), QPointer<QWindow>(window)),
        "file chooser");
}

// The second and third steps of open(), reached with the busy flag set, so each way out has to
// clear it. The request is built anew from the current title and filters.
void FileChooser::openThemeDialogOrOwn(QWindow *window)
{
    if (!ThemeFileDialog::isAvailable()) {
        setBusy(false);
        Q_EMIT ownChooserNeeded();
        return;
    }
    // Made when first needed and kept for later calls.
    if (!m_themeDialog)
        m_themeDialog = std::make_unique<ThemeFileDialog>();
    m_themeDialog->openFile(desktopRequest(*this), window,
                            [this](PortalFileChooser::Result result) {
                                // Whatever the outcome, the desktop's part is over, so the flag
                                // falls before the switch.
                                setBusy(false);
                                switch (result.outcome) {
                                case PortalFileChooser::Outcome::chosen:
                                    choose(result.file);
                                    break;
                                case PortalFileChooser::Outcome::cancelled:
                                    Q_EMIT cancelled();
                                    break;
                                case PortalFileChooser::Outcome::unavailable:
                                    Q_EMIT ownChooserNeeded();
                                    break;
                                }
                            });
}

} // namespace palomet::ui
