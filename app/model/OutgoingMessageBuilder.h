#pragma once

#include "client.pb.h"
#include "conversations.pb.h"
#include "settings.pb.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace palomet {

// What every send builds before it reaches the client: the temporary identifier that names the
// message until the phone gives it its own, the optimistic message the lists show meanwhile, and
// the send request itself. Pure functions of their arguments, usable from any thread.
namespace OutgoingMessageBuilder {

// Temporary identifiers are "tmp_" and twelve decimal digits: values below 10^12.
inline constexpr std::uint64_t temporaryIDBound = 1000000000000ULL;

// "tmp_" and `value` zero-padded to twelve digits; `value` must be below temporaryIDBound.
QString temporaryMessageID(std::uint64_t value);
// A uniformly distributed value below `bound` (> 0) from 64-bit random words, without modulo
// bias: the high half of word x bound, drawing again while the low half falls in the short
// range that would favour some values.
std::uint64_t uniformBelow(std::uint64_t bound, const std::function<std::uint64_t()> &randomWord);
// A fresh temporary identifier from OpenSSL's random generator.
QString makeTemporaryMessageID();

// The message that stands for an outgoing one until the phone's copy replaces it: status
// OUTGOING_SENDING, the user's own participant as sender, a text part when `text` is not blank
// (carried unchanged), then the media part when given.
conversations::Message makeOutgoingMessage(const conversations::Conversation &conversation,
                                           const QString &temporaryID, std::int64_t timestamp,
                                           const std::optional<QString> &text,
                                           const std::optional<conversations::MediaContent> &media);

// The send request of the application's own making for `items` in `conversation`.
client::SendMessageRequest
makeSendMessageRequest(const conversations::Conversation &conversation, const QString &temporaryID,
                       const std::vector<conversations::MessageInfo> &items);

// The SIM a message in `conversation` goes out through: the conversation's SIM card's payload,
// else that of the first participant that is the user; none when neither has one.
std::optional<settings::SIMPayload>
outgoingSIMPayload(const conversations::Conversation &conversation);

// A message part carrying `text` unchanged.
conversations::MessageInfo textItem(const QString &text);
conversations::MessageInfo mediaItem(const conversations::MediaContent &media);

// `text` without white space and line breaks at either end (Unicode's set).
QString trimmedText(const QString &text);

// Whether `message` is a text of this application's own making (still under its temporary
// identifier: the phone never confirmed it) whose send failed, so that its text can be sent
// again. Attachments are not: their files are offered again by their own senders.
bool canSendAgain(const conversations::Message &message);
// The text a message offered for sending again carries.
QString textToSendAgain(const conversations::Message &message);

} // namespace OutgoingMessageBuilder

} // namespace palomet
