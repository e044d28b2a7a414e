/*
 * Converts the send queue to JSON bytes and back for PendingMessagesFile, keeping the order of the
 * entries. Encoding leaves out flags that are false and a postedAt of zero, and decoding accepts
 * their absence, so the two must change together. Decoding is all or nothing: one bad required
 * field throws QueuedMessageError and no partial queue is returned, on which
 * PendingMessagesFile::load sets the whole file aside. Neither direction keeps state between
 * calls.
 */
#include "QueuedMessage.h"

#include <nlohmann/json.hpp>

namespace palomet::QueuedMessages {

namespace {

using nlohmann::json;

// The reference points into the entry, so it is valid only while decode's parsed document lives.
// The index serves the error text alone and counts from zero: the second message is reported as
// entry 1.
const json &member(const json &entry, const char *key, std::size_t index)
{
    const auto found = entry.find(key);
    if (found == entry.end()) {
        throw QueuedMessageError("The send queue's entry " + std::to_string(index) + " has no \"" +
                                 key + "\".");
    }
    return *found;
}

QString text(const json &entry, const char *key, std::size_t index)
{
    const json &value = member(entry, key, index);
    // Checked before get_ref, which on a type mismatch would throw the JSON library's own
    // exception, without the entry's index and key.
    if (!value.is_string()) {
        throw QueuedMessageError("The send queue's entry " + std::to_string(index) + " has a \"" +
                                 key + "\" that is not text.");
    }
    // The length is passed along, so a text with an embedded NUL character is not cut short there.
    const auto &utf8 = value.get_ref<const std::string &>();
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

} // namespace

QByteArray encode(const std::vector<QueuedMessage> &queue)
{
    json array = json::array();
    for (const QueuedMessage &message : queue) {
        json entry = {
            {"conversationID", message.conversationID.toStdString()},
            {"text", message.text.toStdString()},
            {"tmpID", message.tmpID.toStdString()},
            {"timestamp", message.timestamp},
        };
        if (message.quickReply)
            entry["quickReply"] = true;
        if (message.posted)
            entry["posted"] = true;
        if (message.answerLost)
            entry["answerLost"] = true;
        if (message.postedAgain)
            entry["postedAgain"] = true;
        if (message.postedAt != 0)
            entry["postedAt"] = message.postedAt;
        array.push_back(std::move(entry));
    }
    // Invalid UTF-16 in a text (a lone surrogate) is written as U+FFFD, never refused.
    const std::string out = array.dump(-1, ' ', false, json::error_handler_t::replace);
    return QByteArray(out.data(), qsizetype(out.size()));
}

std::vector<QueuedMessage> decode(const QByteArray &bytes)
{
    json document;
    try {
        // Empty input fails to parse too, so a file of zero bytes counts as damaged, while "[]" is
        // a valid empty queue.
        document = json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const json::exception &) {
        throw QueuedMessageError("The send queue is not valid JSON.");
    }
    if (!document.is_array())
        throw QueuedMessageError("The send queue is not a JSON array.");
    std::vector<QueuedMessage> queue;
    queue.reserve(document.size());
    for (std::size_t i = 0; i < document.size(); ++i) {
        const json &entry = document[i];
        if (!entry.is_object())
            throw QueuedMessageError("The send queue's entry " + std::to_string(i) +
                                     " is not an object.");
        QueuedMessage message;
        message.conversationID = text(entry, "conversationID", i);
        message.text = text(entry, "text", i);
        message.tmpID = text(entry, "tmpID", i);
        const json &timestamp = member(entry, "timestamp", i);
        // The library's is_number_integer is also true for unsigned values, so this test has to
        // come first. A parsed 5 is unsigned and -5 signed; 9223372036854775808, one above
        // INT64_MAX, is refused here instead of wrapping to a negative number, and 1.5 falls
        // through to the last branch.
        if (timestamp.is_number_unsigned()) {
            const auto value = timestamp.get<std::uint64_t>();
            if (value > std::uint64_t(INT64_MAX))
                throw QueuedMessageError("The send queue's entry " + std::to_string(i) +
                                         " has a \"timestamp\" out of range.");
            message.timestamp = std::int64_t(value);
        } else if (timestamp.is_number_integer()) {
            message.timestamp = timestamp.get<std::int64_t>();
        } else {
            throw QueuedMessageError("The send queue's entry " + std::to_string(i) +
                                     " has a \"timestamp\" that is not an integer.");
        }
        // Lenient, unlike the required fields: a missing key or a value that is not a boolean,
        // such as 1, reads as false.
        const auto isTrue = [&](const char *key) {
            const auto found = entry.find(key);
            return found != entry.end() && found->is_boolean() && found->get<bool>();
        };
        message.quickReply = isTrue("quickReply");
        message.posted = isTrue("posted");
        message.answerLost = isTrue("answerLost");
        message.postedAgain = isTrue("postedAgain");
        // Only a hint for how far back to look on the phone: a value that cannot be read counts
        // as unknown, and the queue still loads.
        if (const auto postedAt = entry.find("postedAt"); postedAt != entry.end()) {
            // Only negative numbers take this branch.
            if (postedAt->is_number_integer() && !postedAt->is_number_unsigned())
                message.postedAt = postedAt->get<std::int64_t>();
            else if (postedAt->is_number_unsigned() &&
                     postedAt->get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
                message.postedAt = std::int64_t(postedAt->get<std::uint64_t>());
        }
        queue.push_back(std::move(message));
    }
    return queue;
}

} // namespace palomet::QueuedMessages
