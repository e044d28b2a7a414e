/*
 * Holds a copy of what the view shows of one conversation, found in the list by its identifier.
 * Setting another list or identifier runs update(), and so do the list's change signals. update()
 * reads the entry afresh and ends in changed(), the one notify signal that the properties share.
 */
#include "ConversationHeader.h"

#include "ConversationListModel.h"

namespace palomet::ui {

ConversationHeader::ConversationHeader(QObject *parent) : QObject(parent) {}

QObject *ConversationHeader::conversations() const
{
    return m_list.data();
}

void ConversationHeader::setConversations(QObject *conversations)
{
    // An object of another type casts to null and is treated as no list at all.
    auto *list = qobject_cast<ConversationListModel *>(conversations);
    if (list == m_list)
        return;
    // Without this the former list would go on triggering update().
    if (m_list)
        m_list->disconnect(this);
    m_list = list;
    if (list) {
        connect(list, &QAbstractItemModel::modelReset, this, &ConversationHeader::update);
        connect(list, &QAbstractItemModel::layoutChanged, this, &ConversationHeader::update);
        connect(list, &QAbstractItemModel::rowsInserted, this, &ConversationHeader::update);
        connect(list, &QAbstractItemModel::rowsRemoved, this, &ConversationHeader::update);
        connect(list, &QAbstractItemModel::rowsMoved, this, &ConversationHeader::update);
        connect(list, &QAbstractItemModel::dataChanged, this, &ConversationHeader::update);
    }
    update();
}

void ConversationHeader::setConversationID(const QString &id)
{
    if (id == m_conversationID)
        return;
    m_conversationID = id;
    update();
}

void ConversationHeader::update()
{
    // The row is looked up on each update and never stored, because inserts, removals and moves
    // shift it.
    const int row = m_list ? m_list->indexOf(m_conversationID) : -1;
    if (row >= 0) {
        const conversations::Conversation &c = m_list->at(row);
        m_found = true;
        m_title = m_list->data(m_list->index(row), ConversationListModel::TitleRole).toString();
        m_avatarHexColor = QString::fromStdString(c.avatarhexcolor());
        m_isGroupChat = c.isgroupchat();
        m_myParticipantIDs.clear();
        for (const auto &participant : c.participants()) {
            if (participant.isme() && !participant.id().participantid().empty())
                m_myParticipantIDs.append(QString::fromStdString(participant.id().participantid()));
        }
        // The outgoing identifier is added once at most: with own participants 1 and 2, an
        // outgoing 2 changes nothing, while an outgoing 3 gives 1, 2, 3.
        const QString outgoingID = QString::fromStdString(c.defaultoutgoingid());
        if (!outgoingID.isEmpty() && !m_myParticipantIDs.contains(outgoingID))
            m_myParticipantIDs.append(outgoingID);
    } else {
        m_found = false;
        m_title = m_conversationID;
        m_avatarHexColor.clear();
        m_isGroupChat = false;
        m_myParticipantIDs.clear();
    }
    Q_EMIT changed();
}

} // namespace palomet::ui
