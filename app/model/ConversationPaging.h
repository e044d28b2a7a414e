#pragma once

#include "PMClientProtocol.h"
#include "RowsView.h"

#include "services/ListOrder.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace palomet {

class Preferences;

// The conversation list's paging: the inbox page by page (`pageSize` each, at most `pageCap`
// pages), merged by identifier and returned in conversation order. A failed page fails the
// whole fetch with the client's error; reaching the cap with more pages announced is logged.
QCoro::Task<ConversationList> fetchAllConversations(std::shared_ptr<PMClientProtocol> client,
                                                    int pageSize, int pageCap);

// The conversation to open after the list changed: the current one while the list still holds
// it, else the remembered one ("gm_last_selected_conversation_id" in `defaults`) while it does,
// else the newest; none for an empty list.
std::optional<QString>
restoredConversationSelection(const std::optional<QString> &current,
                              const RowsView<conversations::Conversation> &conversations,
                              const Preferences &defaults);

} // namespace palomet
