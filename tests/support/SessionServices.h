// Programs the private session bus of a test may start: service files where this bus looks for
// them (the scratch XDG data directory of tests/support/with-private-bus), read at once.
#pragma once

#include "WaitLimits.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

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

// A service's command line that runs `exec` with its standard error appended to `log`, and notes
// each start and, when it ends, its exit status for endedWell(). The bus, not the test, is its
// parent: this is how the test reads its status, where a sanitizer's report (a leak at the end
// too) shows. (The bus reads Exec as a desktop entry's: quoted, and escaped once more.)
inline QStringList loggedService(const QStringList &exec, const QString &log)
{
    return QStringList{
               QStringLiteral("/bin/sh"), QStringLiteral("-c"),
               QStringLiteral(
                   R"("echo started >>\\"\\$0.status\\"; \\"\\$@\\" 2>>\\"\\$0\\"; echo \\$? >>\\"\\$0.status\\"")"),
               log} +
           exec;
}

// Waits until every start of the service of loggedService() has ended, and whether each ended
// with status 0; its log is the failure's message. A service the bus never started passes.
inline ::testing::AssertionResult endedWell(const QString &log, int limitMs = eventWaitLimitMs)
{
    const auto statuses = [&] {
        QFile file(log + QStringLiteral(".status"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QList<QByteArray>();
    };
    const auto stillRunning = [&] {
        qsizetype starts = 0;
        qsizetype ends = 0;
        for (const QByteArray &line : statuses())
            (line == "started" ? starts : ends) += !line.isEmpty();
        return starts > ends;
    };
    QDeadlineTimer deadline(limitMs);
    while (stillRunning() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    QFile output(log);
    const QByteArray written = output.open(QIODevice::ReadOnly) ? output.readAll() : QByteArray();
    if (stillRunning())
        return ::testing::AssertionFailure() << "still running; its log:\n" << written.constData();
    for (const QByteArray &line : statuses()) {
        if (!line.isEmpty() && line != "started" && line != "0")
            return ::testing::AssertionFailure()
                   << "ended with status " << line.constData() << "; its log:\n"
                   << written.constData();
    }
    return ::testing::AssertionSuccess();
}

// Whether a process owns the bus name now.
inline bool hasBusOwner(const QString &name)
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

} // namespace palomet::test
