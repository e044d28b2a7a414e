#include "PMAppEnvironment.h"

#include "PMLiveClient.h"

#include "StorageLocations.h"

namespace palomet {

PMAppEnvironment PMAppEnvironment::forCurrentUser(Endpoints endpoints, std::shared_ptr<Clock> clock)
{
    PMAppEnvironment environment;
    environment.clock = clock;
    environment.storageDirectory = StorageLocations::storageDirectory();
    environment.defaults = std::make_shared<Preferences>(StorageLocations::preferencesFile());
    environment.sharedGroup = std::make_shared<XdgSharedGroupContainer>();
    environment.clientFactory =
        std::make_shared<PMLiveClientFactory>(std::move(endpoints), std::move(clock));
    return environment;
}

} // namespace palomet
