// The offline send queue: texts that found no network wait in "pending_messages.json" and go out
// in a retry pass after the next successful reconnect.
#include "PMAppModel.h"

namespace palomet {

void PMAppModel::savePendingMessages()
{
    m_pendingMessagesFile->save(m_pendingMessageQueue);
}

void PMAppModel::clearPendingMessages()
{
    m_pendingMessageQueue.clear();
    savePendingMessages();
}

} // namespace palomet
