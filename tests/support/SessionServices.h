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

// Lets the bus start a service the system provides, with the system's own command line: a test's
// bus starts nothing the test did not ask for. False when the system has no such service.
inline bool installSystemSessionService(const QString &name)
{
    QFile system(QStringLiteral("/usr/share/dbus-1/services/") + name + QStringLiteral(".service"));
    if (!system.open(QIODevice::ReadOnly))
        return false;
    while (!system.atEnd()) {
        const QString line = QString::fromUtf8(system.readLine()).trimmed();
        if (line.startsWith(QLatin1String("Exec=")))
            return installSessionService(name, {line.mid(5)});
    }
    return false;
}

// Whether a process owns the bus name now.
inline bool hasBusOwner(const QString &name)
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

} // namespace palomet::test
