#include "StorageLocations.h"

#include <QDir>
#include <QStandardPaths>

#include <unistd.h>

namespace palomet::StorageLocations {

namespace {

// A private directory of this user under the temporary directory: only for a user without a
// home, and PrivateFiles refuses it when someone else made it first.
QString privateFallback()
{
    return QDir::tempPath() + QStringLiteral("/palomet-") + QString::number(::geteuid());
}

QString location(QStandardPaths::StandardLocation which)
{
    const QString path = QStandardPaths::writableLocation(which);
    if (path.isEmpty() || QDir::isRelativePath(path))
        return privateFallback();
    return QDir::cleanPath(path);
}

} // namespace

QString dataHome()
{
    return location(QStandardPaths::GenericDataLocation);
}

QString configHome()
{
    return location(QStandardPaths::GenericConfigLocation);
}

QString storageDirectory()
{
    return dataHome() + QStringLiteral("/Quorlin");
}

QString preferencesFile()
{
    return configHome() + QStringLiteral("/Palomet/Palomet.ini");
}

QString privateTemporaryDirectory()
{
    // Qt hands out the runtime directory only when it is the user's own and 0700.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty() || QDir::isRelativePath(runtime))
        return storageDirectory() + QStringLiteral("/Temporary");
    return QDir::cleanPath(runtime) + QStringLiteral("/Palomet");
}

QString runtimeDirectory()
{
    // Qt hands out the runtime directory only when it is the user's own and 0700.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty() || QDir::isRelativePath(runtime))
        return storageDirectory();
    return QDir::cleanPath(runtime);
}

} // namespace palomet::StorageLocations
