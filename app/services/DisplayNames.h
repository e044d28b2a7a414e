#pragma once

#include "conversations.pb.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace palomet {

// The names under which people and conversations are shown: a name the phone supplied, a phone
// number replaced by its contact name from the contact-name cache, else the number. The cache is
// reached through `cachedName` (number text to name), which answers at once and may start a
// look-up; nothing here waits for the address book.
class DisplayNames
{
public:
    using CachedName = std::function<std::optional<QString>(const QString &number)>;

    explicit DisplayNames(CachedName cachedName) : m_cachedName(std::move(cachedName)) {}

    // A participant: a first or full name that is not a number, else the contact name of its
    // number (formatted, else plain), of a first name or of a full name that is a number, else
    // the first non-empty of first name, full name, formatted number and number.
    std::optional<QString>
    participantDisplayName(const conversations::Participant &participant) const;
    // A conversation on the conversation screens: its name (a number replaced by its contact
    // name), else the one other participant's name, else its identifier. A group without a name
    // is titled by its identifier.
    QString conversationTitle(const conversations::Conversation &conversation) const;
    // The title of a message's notification: the sender, else the conversation's first other
    // participant, else its name, else "Message".
    QString notificationTitle(const conversations::Message &message,
                              const conversations::Conversation *conversation) const;
    // The subtitle of a notification: the conversation's name, else up to three distinct names
    // of its other participants joined by ", " (nullopt for fewer than two).
    std::optional<QString>
    notificationConversationTitle(const conversations::Conversation *conversation) const;
    // The typist of a typing report in a conversation: the other participant whose number is
    // written exactly so, else whose number has the same key.
    std::optional<QString>
    typingParticipantName(const QString &number,
                          const conversations::Conversation *conversation) const;

private:
    std::optional<QString> cached(const QString &text) const
    {
        return text.isEmpty() ? std::nullopt : m_cachedName(text);
    }
    CachedName m_cachedName;
};

// Each string trimmed, empty ones dropped, of equal ones the first kept, in order.
QStringList uniqueTrimmedNonEmpty(const QStringList &strings);

} // namespace palomet
