#pragma once

#include "ListOrder.h"

#include "client.pb.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace palomet {

// Decoders of the cache's two list files, "conversations.pb" and "messages/<stem>.pb": bytes
// that are not such a file give nothing, never an exception.
namespace CacheFiles {

std::optional<ConversationList> decodeConversations(const QByteArray &bytes);
std::shared_ptr<client::ListMessagesResponse> decodeMessages(const QByteArray &bytes);

} // namespace CacheFiles

} // namespace palomet
