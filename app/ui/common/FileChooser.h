#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <vector>

namespace palomet {
class PortalFileChooser;
class ThemeFileDialog;
} // namespace palomet

namespace palomet::ui {

// A name filter as Qt's file dialogs write it: "Images (*.png *.jpg)"; a text without
// parentheses is a pattern list of its own ("*.txt").
struct NameFilter
{
    QString label;
    QStringList patterns;
    bool operator==(const NameFilter &) const = default;
};
NameFilter parseNameFilter(const QString &filter);

// One of the usual places at the side of the chooser.
struct FileChooserPlace
{
    QString name;
    QString path;
    QString iconName; // a freedesktop icon name
    bool operator==(const FileChooserPlace &) const = default;
};

// What the places are made from.
struct FileChooserPlaceSources
{
    QString home;
    // The user's folders (desktop, documents, downloads, music, pictures, videos) in this order,
    // with their icons; the folders that do not exist are left out.
    std::vector<FileChooserPlace> standardFolders;
    // The text of the desktop's bookmarks file (~/.config/gtk-3.0/bookmarks): one "file://"
    // address a line, optionally followed by a space and a label.
    QString bookmarks;
    // Mounted removable volumes and other disks: name and mount point.
    std::vector<FileChooserPlace> volumes;
};

// The places, in the order a desktop shows them: Home, the user's folders that exist, the
// bookmarks that are folders on this computer (each place once), the volumes, and the whole
// computer ("/").
std::vector<FileChooserPlace>
fileChooserPlaces(const FileChooserPlaceSources &sources,
                  const std::function<bool(const QString &)> &isFolder);

// The file chooser of the screens: the desktop's own where its portal or its Qt platform theme
// offers one, else the signal ownChooserNeeded() for the screen to show Palomet's
// (FileChooserDialog). Either starts
// in the folder of the last file chosen in this run, or in the home folder.
class FileChooser : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(
        QStringList nameFilters READ nameFilters WRITE setNameFilters NOTIFY nameFiltersChanged)
    Q_PROPERTY(QUrl startFolder READ startFolder NOTIFY startFolderChanged)
    // The desktop's chooser is open.
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)
    // Whether the desktop's chooser is used at all; tests turn it off.
    Q_PROPERTY(bool useDesktopChooser READ useDesktopChooser WRITE setUseDesktopChooser NOTIFY
                   useDesktopChooserChanged)

public:
    explicit FileChooser(QObject *parent = nullptr);
    ~FileChooser() override;

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QStringList nameFilters() const { return m_nameFilters; }
    void setNameFilters(const QStringList &filters);
    QUrl startFolder() const;
    bool isBusy() const { return m_busy; }
    bool useDesktopChooser() const { return m_useDesktopChooser; }
    void setUseDesktopChooser(bool use);

    // Opens the chooser over `window`.
    Q_INVOKABLE void open(QWindow *window);
    // The choice made in Palomet's own chooser: remembered and announced.
    Q_INVOKABLE void choose(const QUrl &file);
    Q_INVOKABLE void cancel();
    // The usual places: [{name, path, iconName}].
    Q_INVOKABLE QVariantList places() const;
    // The patterns of one of nameFilters, for a folder listing.
    Q_INVOKABLE QStringList patternsOf(const QString &filter) const;
    Q_INVOKABLE QString labelOf(const QString &filter) const;
    // Whether choosers made from now on use the desktop's chooser (tests of Palomet's own turn
    // it off).
    static void setDesktopChooserByDefault(bool use);
    // The folder a chosen file was in, kept for the next chooser of this run.
    static void rememberFolder(const QString &folder);
    static QString rememberedFolder();

Q_SIGNALS:
    void titleChanged();
    void nameFiltersChanged();
    void startFolderChanged();
    void busyChanged();
    void useDesktopChooserChanged();
    void chosen(const QUrl &file);
    void cancelled();
    void ownChooserNeeded();

private:
    void setBusy(bool busy);
    void openThemeDialogOrOwn(QWindow *window);

    QString m_title;
    QStringList m_nameFilters;
    bool m_busy = false;
    bool m_useDesktopChooser = true;
    std::shared_ptr<PortalFileChooser> m_portal;
    std::unique_ptr<ThemeFileDialog> m_themeDialog;
};

} // namespace palomet::ui
