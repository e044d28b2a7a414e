// palomet-extension: turns one remote notification into the content to show (see
// ExtensionProgram for the standard input and output contract); with --push-connector, the
// UnifiedPush connector that the session bus starts for a push (see ConnectorProgram).
#include "ConnectorProgram.h"
#include "ExtensionEndpoints.h"
#include "ExtensionProgram.h"

#include "Preferences.h"
#include "SecretServiceKeyStore.h"
#include "SharedGroupContainer.h"
#include "StorageLocations.h"

#include <QDBusConnection>

#include <QCoreApplication>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A host may start the program with standard input, output or error closed. The next
// descriptor opened would then take that number: the signal socket as "standard input" would
// leave the program waiting for a request that never comes, a file as "standard output" would
// receive the content. /dev/null in each gap makes a closed input an empty one.
void fillStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            // Lower descriptors are all open by now, so open() took this one: unreachable.
            ::close(opened);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    fillStandardDescriptors(); // before anything else opens a descriptor
    // Standard output carries the content; log lines go to standard error as written.
    qSetMessagePattern(QStringLiteral("%{message}"));
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("palomet-extension"));

    palomet::SecretServiceKeyStore keyStore;
    palomet::XdgSharedGroupContainer group;
    if (QCoreApplication::arguments().contains(QLatin1String("--push-connector"))) {
        // The application's preferences, read for its notification switches; never written.
        palomet::Preferences appPreferences(palomet::StorageLocations::preferencesFile());
        palomet::extension::ConnectorProgram connector(
            QDBusConnection::sessionBus(), keyStore, group, appPreferences,
            palomet::extension::ExtensionEndpoints::deployment());
        return connector.exec();
    }
    palomet::extension::ExtensionProgram program(
        keyStore, group, palomet::extension::ExtensionEndpoints::deployment());
    return program.exec();
}
