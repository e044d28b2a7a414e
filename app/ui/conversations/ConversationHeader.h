#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace palomet {
class ConversationListModel;
}

namespace palomet::ui {

// What the conversation view shows of the open conversation's list entry: its title (the list's
// display title), avatar colour and whether it is a group chat. A conversation missing from the
// list shows its raw identifier, no avatar, and counts as a one-to-one chat.
class ConversationHeader : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *conversations READ conversations WRITE setConversations NOTIFY changed)
    Q_PROPERTY(QString conversationID READ conversationID WRITE setConversationID NOTIFY changed)
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString avatarHexColor READ avatarHexColor NOTIFY changed)
    Q_PROPERTY(bool isGroupChat READ isGroupChat NOTIFY changed)
    // The user's own participant identifiers in the conversation (the participants marked as the
    // user, and the identifier the user's messages go out with), for the user's own reactions.
    Q_PROPERTY(QStringList myParticipantIDs READ myParticipantIDs NOTIFY changed)

public:
    explicit ConversationHeader(QObject *parent = nullptr);

    QObject *conversations() const;
    void setConversations(QObject *conversations);
    QString conversationID() const { return m_conversationID; }
    void setConversationID(const QString &id);

    bool found() const { return m_found; }
    QString title() const { return m_title; }
    QString avatarHexColor() const { return m_avatarHexColor; }
    bool isGroupChat() const { return m_isGroupChat; }
    QStringList myParticipantIDs() const { return m_myParticipantIDs; }

Q_SIGNALS:
    void changed();

private:
    void update();

    QPointer<ConversationListModel> m_list;
    QString m_conversationID;
    bool m_found = false;
    QString m_title;
    QString m_avatarHexColor;
    bool m_isGroupChat = false;
    QStringList m_myParticipantIDs;
};

} // namespace palomet::ui
