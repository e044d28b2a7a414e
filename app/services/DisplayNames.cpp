/*
 * Chooses the text under which a participant, conversation, notification or typist is shown.
 * participantDisplayName holds the central order of preference, and the title methods use it after
 * or before looking at the conversation's own name. Numbers become contact names through the
 * callback given to the constructor, and a number it has no answer for yet is passed over in
 * favour of the next choice. The class keeps no results, so a later call can give a better name
 * once the callback knows one.
 */
#include "DisplayNames.h"

#include "PhoneNumberKey.h"

#include <QSet>

namespace palomet {

namespace {

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

} // namespace

std::optional<QString>
DisplayNames::participantDisplayName(const conversations::Participant &participant) const
{
    const QString first = text(participant.firstname());
    const QString full = text(participant.fullname());
    const QString formatted = text(participant.formattednumber());
    const QString number = text(participant.id().number());
    // Tested as written: a name of blanks is not a number and is shown as it is.
    if (!first.isEmpty() && !looksLikePhoneNumber(first))
        return first;
    if (!full.isEmpty() && !looksLikePhoneNumber(full))
        return full;
    // Only one of the two is asked for: the plain number counts when there is no formatted one,
    // not when the formatted one has no cached name.
    if (std::optional<QString> name = cached(formatted.isEmpty() ? number : formatted))
        return name;
    // By now both names are either empty or numbers, so a number stored in a name field gets its
    // chance at a contact name.
    for (const QString *written : {&first, &full}) {
        if (!written->isEmpty() && looksLikePhoneNumber(*written)) {
            if (std::optional<QString> name = cached(*written))
                return name;
        }
    }
    // With empty names and the formatted number "(555) 123-4567", that text is returned as it
    // stands.
    for (const QString *field : {&first, &full, &formatted, &number}) {
        if (!field->isEmpty())
            return *field;
    }
    return std::nullopt;
}

QString DisplayNames::conversationTitle(const conversations::Conversation &conversation) const
{
    const QString name = text(conversation.name()).trimmed();
    const bool phoneLike = !name.isEmpty() && looksLikePhoneNumber(name);
    // A number without a cached contact does not end the search. For a conversation named
    // "555-123-4567" whose one other participant has the first name "Ann", the title is "Ann"; the
    // number returns as the title only if the participant gives nothing.
    if (phoneLike) {
        if (std::optional<QString> contact = cached(name))
            return *contact;
    } else if (!name.isEmpty()) {
        return name;
    }
    const conversations::Participant *other = nullptr;
    int others = 0;
    for (const conversations::Participant &participant : conversation.participants()) {
        if (!participant.isme()) {
            other = &participant;
            ++others;
        }
    }
    // `other` holds the last participant found, so it stands for the conversation only when the
    // count is exactly one.
    if (others == 1) {
        if (std::optional<QString> display = participantDisplayName(*other))
            return *display;
    }
    if (!name.isEmpty())
        return name;
    return text(conversation.conversationid());
}

QString DisplayNames::notificationTitle(const conversations::Message &message,
                                        const conversations::Conversation *conversation) const
{
    // An unset sender would read as a default message with empty fields, so presence is tested
    // first.
    if (message.has_senderparticipant()) {
        const std::optional<QString> sender = participantDisplayName(message.senderparticipant());
        // A cached contact name may be an empty string, which must not become a title.
        if (sender && !sender->isEmpty())
            return *sender;
    }
    if (conversation) {
        for (const conversations::Participant &participant : conversation->participants()) {
            if (participant.isme())
                continue;
            // Only the first other participant is tried.
            const std::optional<QString> display = participantDisplayName(participant);
            if (display && !display->isEmpty())
                return *display;
            break;
        }
        const QString name = text(conversation->name()).trimmed();
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("Message");
}

std::optional<QString>
DisplayNames::notificationConversationTitle(const conversations::Conversation *conversation) const
{
    if (!conversation)
        return std::nullopt;
    // Unlike conversationTitle, this does not look a number up: a conversation named by a number
    // gives that number.
    const QString name = text(conversation->name()).trimmed();
    if (!name.isEmpty())
        return name;
    QStringList names;
    for (const conversations::Participant &participant : conversation->participants()) {
        if (participant.isme())
            continue;
        if (std::optional<QString> display = participantDisplayName(participant))
            names.append(*display);
    }
    // Duplicates go before the count, so "Ann" and "Ann " are one name and give no subtitle. Of
    // five distinct names, the first three are joined.
    names = uniqueTrimmedNonEmpty(names);
    if (names.size() < 2)
        return std::nullopt;
    return names.mid(0, 3).join(QStringLiteral(", "));
}

std::optional<QString>
DisplayNames::typingParticipantName(const QString &number,
                                    const conversations::Conversation *conversation) const
{
    // A report without a number names nobody, not whoever has no number stored.
    if (!conversation || number.isEmpty())
        return std::nullopt;
    const std::string written = number.toStdString();
    // The exact comparison covers all participants before any key is compared, so an exact match
    // late in the list beats a key match early in it.
    for (const conversations::Participant &participant : conversation->participants()) {
        if (!participant.isme() &&
            (participant.id().number() == written || participant.formattednumber() == written))
            return participantDisplayName(participant);
    }
    const QString key = normalizedPhoneNumber(number);
    // An empty key would equal the key of any participant whose number yields none, and so name
    // the wrong person.
    if (key.isEmpty())
        return std::nullopt;
    for (const conversations::Participant &participant : conversation->participants()) {
        if (!participant.isme() &&
            (normalizedPhoneNumber(text(participant.id().number())) == key ||
             normalizedPhoneNumber(text(participant.formattednumber())) == key))
            return participantDisplayName(participant);
    }
    return std::nullopt;
}

QStringList uniqueTrimmedNonEmpty(const QStringList &strings)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &string : strings) {
        // Equality is judged after trimming and is case-sensitive: "Ann" and "ann" both stay.
        const QString trimmed = string.trimmed();
        if (trimmed.isEmpty() || seen.contains(trimmed))
            continue;
        seen.insert(trimmed);
        out.append(trimmed);
    }
    return out;
}

} // namespace palomet
