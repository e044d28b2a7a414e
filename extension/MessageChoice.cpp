/*
 * Reduces a conversation list to the one message worth showing. The first suitable conversation
 * wins, and its sender is named by the message itself, else by resolveSenderName, else by a fixed
 * word. Names from the list are trimmed before they are looked up or tested, so blank ones count
 * as empty.
 */
#include "MessageChoice.h"

namespace palomet::extension {

namespace {
QString trimmed(const std::string &text)
{
    return QString::fromStdString(text).trimmed();
}
} // namespace

std::optional<QString> resolveSenderName(const conversations::Conversation &conversation,
                                         const ContactNameCache &cache)
{
    for (const conversations::Participant &p : conversation.participants()) {
        if (p.isme())
            continue;
        const QString formattedNumber = trimmed(p.formattednumber());
        const QString fullName = trimmed(p.fullname());
        const QString firstName = trimmed(p.firstname());
        const QString number = trimmed(p.id().number());
        // All four values are tried in the cache before the fallback below, so a cached name for
        // the number wins over the participant's own full name.
        for (const QString *candidate : {&formattedNumber, &fullName, &firstName, &number}) {
            if (candidate->isEmpty())
                continue;
            if (auto name = lookupContactName(*candidate, cache))
                return name;
        }
        // The plain number is not a fallback: a participant with nothing else, and no cache entry
        // for it, is passed over for the next one.
        for (const QString *candidate : {&fullName, &firstName, &formattedNumber}) {
            if (!candidate->isEmpty())
                return *candidate;
        }
    }
    const QString name = trimmed(conversation.name());
    if (name.isEmpty())
        return std::nullopt;
    // The conversation's name may itself be a key in the cache; if it is not, it is used
    // unchanged.
    return lookupContactName(name, cache).value_or(name);
}

std::optional<FetchedMessage> chooseMessage(const client::ListConversationsResponse &list,
                                            const ContactNameCache &cache)
{
    for (const conversations::Conversation &c : list.conversations()) {
        // An absent latest message reads as protobuf defaults, so its fromme is not 1 and the
        // conversation stays eligible.
        if (!c.unread() || c.latestmessage().fromme() == 1)
            continue;
        const conversations::LatestMessage &latest = c.latestmessage();
        FetchedMessage out;
        out.messageText = latest.displaycontent().empty()
                              ? QStringLiteral("Sent a photo")
                              : QString::fromStdString(latest.displaycontent());
        if (!latest.displayname().empty())
            out.senderName = QString::fromStdString(latest.displayname());
        else
            out.senderName = resolveSenderName(c, cache).value_or(QStringLiteral("Message"));
        const QString name = trimmed(c.name());
        if (!name.isEmpty())
            out.conversationName = name;
        out.conversationID = QString::fromStdString(c.conversationid());
        out.isGroup = c.isgroupchat();
        return out;
    }
    return std::nullopt;
}

} // namespace palomet::extension
