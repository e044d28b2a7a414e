#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace palomet {

// An outgoing text waiting for the network. `timestamp` is the send time in microseconds since
// 1970. `quickReply` marks a reply typed into a notification: if it fails for good, a notification
// says so, since the window may never have shown it. `posted` marks a text handed to the phone
// whose answer has not come yet: the phone may have sent it, so a run that ends before the answer
// leaves it to the user, never to the next run's queue. `answerLost` marks a text that was posted
// and that the phone said nothing of: it waits for the phone's word (its copy, or a page of its
// conversation without it) before it is posted again, and `postedAgain` one that went a second
// time after the phone showed that it lacked it, which never goes a third time.
struct QueuedMessage
{
    QString conversationID;
    QString text;
    QString tmpID;
    std::int64_t timestamp = 0;
    bool quickReply = false;
    bool posted = false;
    bool answerLost = false;
    bool postedAgain = false;
    // When it was last posted (microseconds since 1970; 0: not known): the phone stamps its copy
    // with the time it took it, which can be long after the text was written.
    std::int64_t postedAt = 0;

    bool operator==(const QueuedMessage &) const = default;
};

// The send queue file could not be decoded; the description says where.
class QueuedMessageError : public std::runtime_error
{
public:
    explicit QueuedMessageError(const std::string &description) : std::runtime_error(description) {}
};

// "pending_messages.json": one compact JSON array, oldest entry first, each entry an object
// with "conversationID", "text", "tmpID" (strings) and "timestamp" (an integer), "quickReply":
// true for a quick reply, "posted": true for a text on its way, "answerLost": true for one that
// waits for the phone's word, "postedAgain": true for one posted a second time and "postedAt" (an
// integer) for when it was last posted (each left out otherwise, so other readers see the four
// keys).
namespace QueuedMessages {

inline constexpr const char *fileName = "pending_messages.json";

QByteArray encode(const std::vector<QueuedMessage> &queue);
// The whole file must decode: every entry needs all four keys with their types (keys beyond
// them are ignored; a "quickReply", "posted", "answerLost" or "postedAgain" that is not true counts
// as absent, and so does a "postedAt" that is not an integer of the timestamp's range). Throws
// QueuedMessageError.
std::vector<QueuedMessage> decode(const QByteArray &bytes);

} // namespace QueuedMessages

} // namespace palomet
