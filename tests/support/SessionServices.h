// Programs the private session bus of a test may start: service files where this bus looks for
// them (the scratch XDG data directory of tests/support/with-private-bus), read at once.
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

namespace palomet::test {

// Writes "<name>.service" with `exec` as its command line and has the bus read it; false when
// the file could not be written.
inline bool installSessionService(const QString &name, const QStringList &exec)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                        QStringLiteral("/dbus-1/services");
    QDir().mkpath(dir);
    QFile file(dir + QLatin1Char('/') + name + QStringLiteral(".service"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n")
                   .arg(name, exec.join(QLatin1Char(' ')))
                   .toUtf8());
    file.close();
    QDBusMessage reload = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig"));
    return QDBusConnection::sessionBus().call(reload).type() == QDBusMessage::ReplyMessage;
}

// Whether a process owns the bus name now.
inline bool hasBusOwner(const QString &name)
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

} // namespace palomet::test
