// palomet-extension-testhost WEB_CLIENT_BASE API_BASE ORIGIN API_KEY: the extension program
// pointed at a test's loopback fake service instead of the build's hosts (tests only). Keys come
// from an empty in-memory store: the tests that use it send wake-up pushes.
#include "ExtensionEndpoints.h"
#include "ExtensionProgram.h"

#include "InMemoryKeyStore.h"
#include "SharedGroupContainer.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    qSetMessagePattern(QStringLiteral("%{message}"));
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5)
        return 64;
    palomet::InMemoryKeyStore keyStore;
    palomet::XdgSharedGroupContainer group;
    palomet::extension::ExtensionProgram program(
        keyStore, group,
        palomet::extension::ExtensionEndpoints{args[1], args[2], args[3].toUtf8(),
                                               args[4].toUtf8()});
    return program.exec();
}
