// The simulated phone's messages database: conversations, messages, participants, contacts and
// thumbnails, and the answers to the RPCs that read or change them.
#pragma once

#include "Fault.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <client.pb.h>
#include <conversations.pb.h>
#include <settings.pb.h>

#include <optional>

namespace palomet::fakes {

class PhoneDatabase
{
public:
    explicit PhoneDatabase(Clock clock) : m_clock(std::move(clock)) {}

    // The phone owner's participant identifier and number.
    static constexpr char selfParticipantId[] = "1";
    static constexpr char selfNumber[] = "+15550000001";

    // Adds (or replaces) a one-to-one or group conversation with a participant per number.
    conversations::Conversation &
    addConversation(const QString &conversationId, const QString &name, const QStringList &numbers,
                    conversations::ConversationStatus status = conversations::ACTIVE);
    conversations::Conversation *conversation(const QString &conversationId);
    QList<conversations::Conversation> conversations() const;

    // Stores a message sent to the owner by the participant with `fromNumber` (the
    // conversation's first other participant when empty), its text followed by `media`, and
    // returns it.
    conversations::Message addIncomingText(const QString &conversationId, const QString &text,
                                           const QString &fromNumber = {},
                                           const QList<conversations::MediaContent> &media = {});
    // Stores a message as given (its identifier and timestamp are filled when empty).
    conversations::Message addMessage(conversations::Message message);
    conversations::Message *message(const QString &messageId);
    QList<conversations::Message> messages(const QString &conversationId) const;

    conversations::Contact &addContact(const QString &contactId, const QString &name,
                                       const QString &number);
    QList<conversations::Contact> contacts() const { return m_contacts; }
    void setThumbnail(const QString &identifier, const QByteArray &image, int width = 64,
                      int height = 64);

    // A small sample: three conversations (two one-to-one, one group), a few messages each,
    // three contacts with thumbnails.
    void seedSample();

    // What the phone remembers of the client's other requests.
    bool isMuted(const QString &conversationId) const { return m_muted.contains(conversationId); }
    QString lastTyping() const { return m_lastTyping; }
    bool pushEnabled() const { return m_pushEnabled; }

    // Answers. Unknown identifiers give the negative answer the phone would give.
    client::ListConversationsResponse
    listConversations(const client::ListConversationsRequest &r) const;
    client::ListMessagesResponse listMessages(const client::ListMessagesRequest &r) const;
    client::GetConversationResponse getConversation(const client::GetConversationRequest &r) const;
    client::GetConversationTypeResponse
    getConversationType(const client::GetConversationTypeRequest &r) const;
    client::UpdateConversationResponse
    updateConversation(const client::UpdateConversationRequest &r);
    client::GetOrCreateConversationResponse
    getOrCreateConversation(const client::GetOrCreateConversationRequest &r);
    client::DeleteMessageResponse deleteMessage(const client::DeleteMessageRequest &r);
    client::SendReactionResponse sendReaction(const client::SendReactionRequest &r);
    void markRead(const client::MessageReadRequest &r);
    void typing(const client::TypingUpdateRequest &r);
    void updateSettings(const client::SettingsUpdateRequest &r);
    client::ListContactsResponse listContacts() const;
    client::ListTopContactsResponse listTopContacts(const client::ListTopContactsRequest &r) const;
    client::GetThumbnailResponse thumbnails(const client::GetThumbnailRequest &r) const;
    // Stores the outgoing message of a send; null when the conversation is unknown.
    std::optional<conversations::Message> storeSent(const client::SendMessageRequest &r);

private:
    qint64 nowMicros() const { return m_clock() * 1000; }
    QString nextMessageId();
    void touch(conversations::Conversation &c, const conversations::Message &m);

    Clock m_clock;
    QList<conversations::Conversation> m_conversations;
    QMap<QString, QList<conversations::Message>> m_messages;
    QList<conversations::Contact> m_contacts;
    QMap<QString, client::ThumbnailData> m_thumbnails;
    QSet<QString> m_muted;
    QString m_lastTyping;
    bool m_pushEnabled = false;
    int m_nextMessage = 1000;
    int m_nextConversation = 500;
    int m_nextParticipant = 10;
};

} // namespace palomet::fakes
