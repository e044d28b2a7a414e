// palomet-extension: turns one remote notification into the content to show (see
// ExtensionProgram for the standard input and output contract).
#include "ExtensionEndpoints.h"
#include "ExtensionProgram.h"

#include "SecretServiceKeyStore.h"
#include "SharedGroupContainer.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    // Standard output carries the content; log lines go to standard error as written.
    qSetMessagePattern(QStringLiteral("%{message}"));
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("palomet-extension"));

    palomet::SecretServiceKeyStore keyStore;
    palomet::XdgSharedGroupContainer group;
    palomet::extension::ExtensionProgram program(
        keyStore, group, palomet::extension::ExtensionEndpoints::deployment());
    return program.exec();
}
