/*
 * Builds the protobuf values that a send needs, from a conversation, an identifier and message
 * parts, and keeps no state between calls. The identifier is drawn once by
 * makeTemporaryMessageID() and passed in to makeOutgoingMessage() and makeSendMessageRequest(), so
 * one value can name both the message on screen and its request. After a failure, canSendAgain()
 * decides whether textToSendAgain() may be used on the message.
 */
#include "OutgoingMessageBuilder.h"

#include "SecureRandom.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

namespace palomet::OutgoingMessageBuilder {

QString temporaryMessageID(std::uint64_t value)
{
    Q_ASSERT(value < temporaryIDBound);
    // The width is a minimum: 42 gives "tmp_000000000042", while a value at or above the bound
    // would print thirteen digits or more where assertions are compiled out.
    return QStringLiteral("tmp_%1").arg(qulonglong(value), 12, 10, QLatin1Char('0'));
}

std::uint64_t uniformBelow(std::uint64_t bound, const std::function<std::uint64_t()> &randomWord)
{
    Q_ASSERT(bound > 0);
    // Lemire's method: of the 2^64 words, (2^64 mod bound) would make some results more likely;
    // they are exactly those whose low half lies below that remainder.
    unsigned __int128 product = static_cast<unsigned __int128>(randomWord()) * bound;
    auto low = static_cast<std::uint64_t>(product);
    // The rejection threshold is a remainder of `bound` and so below it; a low half of at least
    // `bound` is accepted without the costly division.
    if (low < bound) {
        // Unsigned wrap-around makes 0 - bound equal 2^64 - bound, which has the remainder of 2^64
        // yet fits in 64 bits. For temporaryIDBound the threshold is 73709551616, so a second draw
        // is very rare.
        const std::uint64_t threshold = (0 - bound) % bound;
        while (low < threshold) {
            product = static_cast<unsigned __int128>(randomWord()) * bound;
            low = static_cast<std::uint64_t>(product);
        }
    }
    // The product is below bound * 2^64, which keeps the high half below `bound`. With bound 10,
    // the word 3 * 2^62 gives 7.5 * 2^64 and the result 7.
    return static_cast<std::uint64_t>(product >> 64);
}

QString makeTemporaryMessageID()
{
    const auto word = []() {
        const QByteArray bytes = generateKey(sizeof(std::uint64_t));
        std::uint64_t value = 0;
        // Byte order does not matter for random bytes, but the copy reads eight of them, so
        // generateKey must return at least the size asked for.
        std::memcpy(&value, bytes.constData(), sizeof value);
        return value;
    };
    return temporaryMessageID(uniformBelow(temporaryIDBound, word));
}

QString trimmedText(const QString &text)
{
    return text.trimmed();
}

conversations::MessageInfo textItem(const QString &text)
{
    conversations::MessageInfo item;
    item.mutable_messagecontent()->set_content(text.toStdString());
    return item;
}

conversations::MessageInfo mediaItem(const conversations::MediaContent &media)
{
    conversations::MessageInfo item;
    *item.mutable_mediacontent() = media;
    return item;
}

conversations::Message makeOutgoingMessage(const conversations::Conversation &conversation,
                                           const QString &temporaryID, std::int64_t timestamp,
                                           const std::optional<QString> &text,
                                           const std::optional<conversations::MediaContent> &media)
{
    conversations::Message message;
    const std::string id = temporaryID.toStdString();
    // The same identifier goes into messageid here and tmpid below; canSendAgain() relies on their
    // being equal to recognise a message that still has its temporary name.
    message.set_messageid(id);
    message.mutable_messagestatus()->set_status(conversations::OUTGOING_SENDING);
    message.set_timestamp(timestamp);
    message.set_conversationid(conversation.conversationid());
    message.set_participantid(conversation.defaultoutgoingid());
    // Trimming serves only the blank test. When the text is blank and there is no media, the
    // message ends up with no parts.
    if (text && !trimmedText(*text).isEmpty())
        *message.add_messageinfo() = textItem(*text);
    if (media)
        *message.add_messageinfo() = mediaItem(*media);
    message.set_tmpid(id);

    // The user's own participant marks the message as outgoing wherever it is drawn.
    const conversations::Participant *me = nullptr;
    for (const auto &participant : conversation.participants()) {
        if (participant.isme()) {
            me = &participant;
            break;
        }
    }
    if (me)
        *message.mutable_senderparticipant() = *me;
    else
        message.mutable_senderparticipant()->set_isme(true);
    return message;
}

std::optional<settings::SIMPayload>
outgoingSIMPayload(const conversations::Conversation &conversation)
{
    // Protobuf getters return a default instance for an unset field, so presence is asked at each
    // level to tell a missing payload from an empty one.
    if (conversation.has_simcard() && conversation.simcard().has_simdata() &&
        conversation.simcard().simdata().has_simpayload()) {
        return conversation.simcard().simdata().simpayload();
    }
    for (const auto &participant : conversation.participants()) {
        if (!participant.isme())
            continue;
        // Only the first own participant counts.
        if (participant.has_simpayload())
            return participant.simpayload();
        return std::nullopt;
    }
    return std::nullopt;
}

client::SendMessageRequest
makeSendMessageRequest(const conversations::Conversation &conversation, const QString &temporaryID,
                       const std::vector<conversations::MessageInfo> &items)
{
    const std::string id = temporaryID.toStdString();
    client::SendMessageRequest request;
    request.set_conversationid(conversation.conversationid());
    client::MessagePayload &payload = *request.mutable_messagepayload();
    payload.set_tmpid(id);
    payload.set_conversationid(conversation.conversationid());
    payload.set_participantid(conversation.defaultoutgoingid());
    for (const auto &item : items)
        *payload.add_messageinfo() = item;
    // Message, payload and request must all carry the same identifier, hence the single `id` for
    // the three fields.
    payload.set_tmpid2(id);
    // Without a known SIM the field stays unset instead of holding an empty payload.
    if (auto sim = outgoingSIMPayload(conversation))
        *request.mutable_simpayload() = std::move(*sim);
    request.set_tmpid(id);
    request.set_forcercs(false);
    return request;
}

bool canSendAgain(const conversations::Message &message)
{
    if (message.messagestatus().status() != conversations::OUTGOING_FAILED_GENERIC ||
        message.tmpid().empty() || message.messageid() != message.tmpid() ||
        message.messageinfo_size() == 0)
        return false;
    // all_of is true for an empty range, which is why a message without parts is refused above.
    // One media part is enough to refuse the whole message.
    return std::all_of(
        message.messageinfo().begin(), message.messageinfo().end(),
        [](const conversations::MessageInfo &item) { return item.has_messagecontent(); });
}

QString textToSendAgain(const conversations::Message &message)
{
    QStringList parts;
    // A part without text would add an empty line, so canSendAgain() should have accepted the
    // message first. Parts "a" and "b" become "a\nb".
    for (const auto &item : message.messageinfo())
        parts.append(QString::fromStdString(item.messagecontent().content()));
    return parts.join(QLatin1Char('\n'));
}

} // namespace palomet::OutgoingMessageBuilder
