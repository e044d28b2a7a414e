#include "PMAppEnvironment.h"

#include "PMLiveClient.h"

#include "CombinedContactsProvider.h"
#include "DesktopOpener.h"
#include "EdsContactsProvider.h"
#include "FreedesktopNotificationCenter.h"
#include "SecretServiceKeyStore.h"
#include "StorageLocations.h"
#include "UnifiedPushRegistrar.h"
#include "VCardContactsProvider.h"
#include "services/ClockTimers.h"
#include "services/PMAPNSRegistration.h"
#include "services/PMWebPushKeys.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QStandardPaths>

namespace palomet {

namespace {

std::shared_ptr<FreedesktopNotificationCenter>
makeNotificationCenter(const SharedGroupContainer &group)
{
    // The notification extension records its notifications in the shared container too, so
    // that the application can replace and withdraw them.
    return std::make_shared<FreedesktopNotificationCenter>(
        QDBusConnection::sessionBus(),
        group.directory().value_or(StorageLocations::storageDirectory()));
}

} // namespace

std::shared_ptr<NotificationCenter>
PMAppEnvironment::notificationCenterFor(const AppBusNames &names)
{
    auto center = makeNotificationCenter(XdgSharedGroupContainer());
    center->answerAsApplication(names.application, names.pushConnector);
    return center;
}

PMAppEnvironment PMAppEnvironment::forCurrentUser(Endpoints endpoints, std::shared_ptr<Clock> clock,
                                                  std::shared_ptr<NotificationCenter> center)
{
    PMAppEnvironment environment;
    environment.clock = clock;
    environment.storageDirectory = StorageLocations::storageDirectory();
    environment.defaults = std::make_shared<Preferences>(StorageLocations::preferencesFile());
    environment.sharedGroup = std::make_shared<XdgSharedGroupContainer>();
    environment.notificationCenter =
        center ? std::move(center) : makeNotificationCenter(*environment.sharedGroup);
    // GNOME's address book where Evolution Data Server runs, then the vCard folders (KDE's and
    // the plain one); a name in the former wins.
    environment.contacts =
        std::make_shared<CombinedContactsProvider>(std::vector<std::shared_ptr<ContactsProvider>>{
            std::make_shared<EdsContactsProvider>(), std::make_shared<VCardContactsProvider>()});
    environment.linkMetadataSource = LinkMetadataFetcher::create(clock);
    // The runtime directory is the user's alone and goes with the session, and the files
    // there with it.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        environment.temporaryDirectory = runtime + QStringLiteral("/Palomet/Attachments");
    environment.opener = std::make_shared<DesktopOpener>();
    // The program that runs now, by its full path: the session starts it whatever its PATH.
    const QString program = QCoreApplication::applicationFilePath();
    environment.autostart = std::make_shared<AutostartEntry>(
        AutostartEntry::userDirectory(),
        environment.busNames.application + QStringLiteral(".desktop"),
        AutostartEntry::commandFor(program.isEmpty() ? QStringLiteral("palomet") : program,
                                   {QStringLiteral("--background")}));
    environment.clientFactory =
        std::make_shared<PMLiveClientFactory>(std::move(endpoints), std::move(clock));
    // The desktop's push service (UnifiedPush: a distributor on the session bus, which hands
    // pushes to the notification extension), the user's keyring for the Web Push keys and the
    // build's relay (not asked on this path).
    environment.remoteNotifications = std::make_shared<PMAPNSRegistration>(
        environment.defaults,
        std::make_shared<PMWebPushKeys>(std::make_shared<SecretServiceKeyStore>()),
        std::make_shared<UnifiedPushRegistrar>(QDBusConnection::sessionBus(),
                                               environment.sharedGroup, AppBusNames{},
                                               clockTimers(environment.clock)),
        PushRelayClient(PushRelaySettings::deployment()));
    return environment;
}

} // namespace palomet
