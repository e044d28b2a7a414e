// palomet-extension-testhost: the extension program pointed at a test's loopback fake service
// instead of the build's hosts (tests only).
//
//   palomet-extension-testhost WEB_CLIENT_BASE API_BASE ORIGIN API_KEY
//       one request on standard input, as palomet-extension; keys come from an empty in-memory
//       store (the tests that use it send wake-up pushes).
//   palomet-extension-testhost --push-connector WEB_CLIENT_BASE API_BASE ORIGIN API_KEY
//                              CONNECTOR_NAME APPLICATION_NAME KEYS_FILE IDLE_MS LINGER_MS
//       the D-Bus mode under the test's own bus names, with the Web Push keys of KEYS_FILE (the
//       private key's and the secret's hex, one per line) and the test's idle times. The
//       application's preferences are read from XDG_CONFIG_HOME, as the program reads them.
#include "ConnectorProgram.h"
#include "ExtensionEndpoints.h"
#include "ExtensionProgram.h"

#include "InMemoryKeyStore.h"
#include "Preferences.h"
#include "SharedGroupContainer.h"
#include "StorageLocations.h"
#include "WebPushKeyItems.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>

int main(int argc, char **argv)
{
    qSetMessagePattern(QStringLiteral("%{message}"));
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    palomet::InMemoryKeyStore keyStore;
    palomet::XdgSharedGroupContainer group;
    if (args.value(1) == QLatin1String("--push-connector")) {
        if (args.size() != 11)
            return 64;
        QFile keys(args[8]);
        if (!keys.open(QIODevice::ReadOnly))
            return 65;
        const QList<QByteArray> lines = keys.readAll().split('\n');
        keyStore.set(palomet::webpushkeys::service(), palomet::webpushkeys::privateKeyAccount(),
                     QByteArray::fromHex(lines.value(0)));
        keyStore.set(palomet::webpushkeys::service(), palomet::webpushkeys::authSecretAccount(),
                     QByteArray::fromHex(lines.value(1)));
        palomet::AppBusNames names;
        names.pushConnector = args[6];
        names.application = args[7];
        palomet::extension::PushConnectorTimes times;
        times.idleExit = std::chrono::milliseconds(args[9].toLongLong());
        times.linger = std::chrono::milliseconds(args[10].toLongLong());
        palomet::Preferences appPreferences(palomet::StorageLocations::preferencesFile());
        palomet::extension::ConnectorProgram connector(
            QDBusConnection::sessionBus(), keyStore, group, appPreferences,
            palomet::extension::ExtensionEndpoints{args[2], args[3], args[4].toUtf8(),
                                                   args[5].toUtf8()},
            names, times);
        return connector.exec();
    }
    if (args.size() != 5)
        return 64;
    palomet::extension::ExtensionProgram program(
        keyStore, group,
        palomet::extension::ExtensionEndpoints{args[1], args[2], args[3].toUtf8(),
                                               args[4].toUtf8()});
    return program.exec();
}
