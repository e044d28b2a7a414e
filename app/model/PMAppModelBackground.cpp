// Background work of the model that runs on schedules of its own.
#include "PMAppModel.h"

namespace palomet {

void PMAppModel::scheduleBackgroundSync()
{
    // Background sync is off until its setting switches it on; replacing the scheduler
    // therefore only ends the one that runs.
    m_tasks.backgroundSyncScheduler.cancel();
}

} // namespace palomet
