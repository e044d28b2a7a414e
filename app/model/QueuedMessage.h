#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace palomet {

// An outgoing text waiting for the network. `timestamp` is the send time in microseconds since
// 1970.
struct QueuedMessage
{
    QString conversationID;
    QString text;
    QString tmpID;
    std::int64_t timestamp = 0;

    bool operator==(const QueuedMessage &) const = default;
};

// The send queue file could not be decoded; the description says where.
class QueuedMessageError : public std::runtime_error
{
public:
    explicit QueuedMessageError(const std::string &description) : std::runtime_error(description) {}
};

// "pending_messages.json": one compact JSON array, oldest entry first, each entry an object
// with exactly "conversationID", "text", "tmpID" (strings) and "timestamp" (an integer).
namespace QueuedMessages {

inline constexpr const char *fileName = "pending_messages.json";

QByteArray encode(const std::vector<QueuedMessage> &queue);
// The whole file must decode: every entry needs all four keys with their types (keys beyond
// them are ignored). Throws QueuedMessageError.
std::vector<QueuedMessage> decode(const QByteArray &bytes);

} // namespace QueuedMessages

} // namespace palomet
