#pragma once

#include "PMClientProtocol.h"

#include "ActiveStateProvider.h"
#include "AppBusNames.h"
#include "AutostartEntry.h"
#include "ContactsProvider.h"
#include "NotificationCenter.h"
#include "Opener.h"
#include "Preferences.h"
#include "SharedGroupContainer.h"
#include "async/Clock.h"
#include "services/LinkMetadataFetcher.h"
#include "services/RemoteNotificationRegistration.h"
#include "transport/Endpoints.h"

#include <QString>

#include <memory>

namespace palomet {

// Everything the model takes from outside: where its files live, the clock, the preferences,
// the client factory and the desktop services. The program uses forCurrentUser(); tests fill
// in temporary directories, a virtual clock, a scripted client factory and recording services.
// Every service has a do-nothing default, so a test names only what it looks at.
struct PMAppEnvironment
{
    std::shared_ptr<Clock> clock = Clock::system();
    // Credentials ("auth_data.json"), the send queue and the cache tree ("Cache").
    QString storageDirectory;
    // The credentials' directory when it is not the storage directory; the cache follows it.
    QString credentialsDirectory;
    // Files of received attachments that the cache could not keep (per user, 0700); empty:
    // "Temporary" in the storage directory.
    QString temporaryDirectory;
    // The standard preferences.
    std::shared_ptr<Preferences> defaults;
    // Shared with the notification extension; may report no directory.
    std::shared_ptr<SharedGroupContainer> sharedGroup;
    std::shared_ptr<PMClientFactoryProtocol> clientFactory;

    std::shared_ptr<RemoteNotificationRegistration> remoteNotifications =
        std::make_shared<NoRemoteNotificationRegistration>();
    std::shared_ptr<ContactsProvider> contacts = std::make_shared<NoContactsProvider>();
    std::shared_ptr<ActiveStateProvider> activeState = std::make_shared<FixedActiveStateProvider>();
    // The desktop's notifications (posting, the user's clicks and replies).
    std::shared_ptr<NotificationCenter> notificationCenter =
        std::make_shared<NoNotificationCenter>();
    // Where link previews come from when the cache has none.
    std::shared_ptr<LinkMetadataSource> linkMetadataSource =
        std::make_shared<NoLinkMetadataSource>();
    // Opens downloaded attachments.
    std::shared_ptr<Opener> opener = std::make_shared<NoOpener>();
    // The session-bus names the application and its push connector own; the installed programs
    // use the defaults, the playground and tests names of their own.
    AppBusNames busNames;
    // The entry that starts the application at login; none: the setting is not offered.
    std::shared_ptr<AutostartEntry> autostart;

    // The user's own places (XDG directories) and the live client for `endpoints`. Creates
    // nothing on disk. `notificationCenter`: one made before (see notificationCenterFor); else
    // one is made here.
    static PMAppEnvironment
    forCurrentUser(Endpoints endpoints = Endpoints::deployment(),
                   std::shared_ptr<Clock> clock = Clock::system(),
                   std::shared_ptr<NotificationCenter> notificationCenter = nullptr);
    // The desktop's notification center of the program that owns `busNames.application`: it
    // passes on only the responses that come while this process owns that name (the push
    // connector answers the others). Made before the name is taken, so that it hears every
    // response from the moment the name is this process's. Creates nothing on disk.
    static std::shared_ptr<NotificationCenter>
    notificationCenterFor(const AppBusNames &busNames = AppBusNames());

    QString effectiveCredentialsDirectory() const
    {
        return credentialsDirectory.isEmpty() ? storageDirectory : credentialsDirectory;
    }
    QString effectiveTemporaryDirectory() const
    {
        return temporaryDirectory.isEmpty() ? storageDirectory + QStringLiteral("/Temporary")
                                            : temporaryDirectory;
    }
};

} // namespace palomet
