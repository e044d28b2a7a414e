// The push connector as installed: the build's own install step puts palomet-extension and its
// D-Bus service file under a prefix whose folder name holds a space, quotes, a backtick and a
// dollar sign, and a private session bus starts the installed program from that file for a call.
// (A backslash, which the quoting handles too, is one that CMake's own install cannot put in a
// prefix.)
#include "AppBusNames.h"
#include "FakeDistributor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace palomet {
namespace {

using test::FakeDistributor;

QDBusConnectionInterface *bus()
{
    return QDBusConnection::sessionBus().interface();
}

TEST(InstalledServiceTest, TheBusStartsTheInstalledConnectorFromAnyPrefix)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("My Apps $HOME `x` \"q\""));
    QProcess install;
    install.start(QStringLiteral(PALOMET_CMAKE_COMMAND),
                  {QStringLiteral("-DCMAKE_INSTALL_PREFIX=") + prefix, QStringLiteral("-P"),
                   QStringLiteral(PALOMET_EXTENSION_INSTALL_SCRIPT)});
    ASSERT_TRUE(install.waitForFinished(palomet::test::eventWaitLimitMs));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const AppBusNames names;
    const QString installed = prefix + QStringLiteral("/share/dbus-1/services/") +
                              names.pushConnector + QStringLiteral(".service");
    QFile service(installed);
    ASSERT_TRUE(service.open(QIODevice::ReadOnly)) << installed.toStdString();
    const QByteArray text = service.readAll();
    // Quoted, and escaped once more as a string value of the file.
    const QByteArray exec =
        "\nExec=\"" + QFile::encodeName(dir.path()) +
        R"(/My Apps \\$HOME \\`x\\` \\"q\\"/bin/palomet-extension" --push-connector)" + '\n';
    EXPECT_TRUE(text.contains(exec)) << text.toStdString();

    // Where this bus looks for services (the scratch data folder of the private session).
    const QString services = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                             QStringLiteral("/dbus-1/services");
    ASSERT_TRUE(QDir().mkpath(services));
    const QString copy = services + QLatin1Char('/') + QFileInfo(installed).fileName();
    QFile::remove(copy);
    ASSERT_TRUE(QFile::copy(installed, copy));
    QDBusMessage reload = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig"));
    ASSERT_EQ(QDBusConnection::sessionBus().call(reload).type(), QDBusMessage::ReplyMessage);

    QDBusMessage call = QDBusMessage::createMethodCall(
        names.pushConnector, QLatin1String(AppBusNames::connectorPath),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(call, QDBus::Block, palomet::test::eventWaitLimitMs);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(reply.arguments().value(0).toString().contains(
        QLatin1String("org.unifiedpush.Connector1")));
    const uint pid = bus()->servicePid(names.pushConnector).value();
    ASSERT_GT(pid, 0u);
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget(),
              prefix + QStringLiteral("/bin/palomet-extension"));

    ::kill(pid_t(pid), SIGTERM);
    EXPECT_TRUE(FakeDistributor::waitUntil(
        [&] { return !bus()->isServiceRegistered(names.pushConnector).value(); }));
    QFile::remove(copy);
}

} // namespace
} // namespace palomet
