#include "Opener.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace palomet {

namespace {

// Kinds of file that a desktop runs, installs or follows when asked to open them. A type counts
// when it is one of these or inherits one (every script language inherits
// application/x-executable).
const char *const launchableTypes[] = {
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/x-msi",
    "application/x-java-archive",
    "application/x-java-jnlp-file",
    "application/x-java",
    "application/x-python-bytecode",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/vnd.snap",
    "application/x-shellscript",
    "application/x-mswinurl",
    "text/vbscript",
    "text/x-ms-regedit",
};

bool isLaunchable(const QMimeType &type)
{
    if (!type.isValid())
        return false;
    for (const char *name : launchableTypes) {
        if (type.inherits(QLatin1String(name)))
            return true;
    }
    return false;
}

} // namespace

bool Opener::isLaunchableMimeType(const QString &mimeType)
{
    return isLaunchable(QMimeDatabase().mimeTypeForName(mimeType));
}

bool Opener::isLaunchableFile(const QString &path)
{
    const QMimeDatabase database;
    if (isLaunchable(database.mimeTypeForFile(path, QMimeDatabase::MatchExtension)))
        return true;
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    // The desktop may go by content where the name says nothing or lies.
    return info.isExecutable() ||
           isLaunchable(database.mimeTypeForFile(path, QMimeDatabase::MatchContent));
}

QCoro::Task<OpenOutcome> Opener::openFile(QString path)
{
    // The content check reads the file: off the event-loop thread.
    QFuture<bool> check = QtConcurrent::run(&Opener::isLaunchableFile, path);
    const bool launchable = co_await check;
    if (launchable) {
        const bool shown = co_await reveal(path);
        co_return shown ? OpenOutcome::revealed : OpenOutcome::failed;
    }
    const bool opened = co_await launch(path);
    co_return opened ? OpenOutcome::opened : OpenOutcome::failed;
}

QCoro::Task<bool> NoOpener::reveal(QString)
{
    co_return false;
}

QCoro::Task<bool> NoOpener::launch(QString)
{
    co_return false;
}

} // namespace palomet
