// Local updates of the two published lists by one message: the open conversation's messages,
// the conversation list's entry, and the status of an outgoing message.
#include "PMAppModel.h"

#include "services/ListMerge.h"
#include "services/MessageSummary.h"

namespace palomet {

namespace {

// A status of the phone's for a message of the user's that has not gone out yet.
bool isOnItsWay(conversations::MessageStatusType status)
{
    switch (status) {
    case conversations::STATUS_UNKNOWN:
    case conversations::OUTGOING_YET_TO_SEND:
    case conversations::OUTGOING_SENDING:
    case conversations::OUTGOING_RESENDING:
    case conversations::OUTGOING_SEND_AFTER_PROCESSING:
    case conversations::OUTGOING_VALIDATING:
        return true;
    default:
        return false;
    }
}

} // namespace

void PMAppModel::upsertOpenConversationMessage(const conversations::Message &message)
{
    if (!m_selectedConversationID ||
        m_selectedConversationID->toStdString() != message.conversationid())
        return;
    const MessageListModel::Rows rows = m_messages->rows();
    const int found = m_messages->indexOfMessage(message);
    // This client's copy of a message never replaces the phone's copy of it: the phone's says
    // what became of it.
    if (found >= 0 && isPhonesCopy(m_messages->at(found)) && !isPhonesCopy(message))
        return;
    const std::size_t from = found >= 0 ? std::size_t(found) : rows.size();
    // The list is in message order; the message goes where the stable sort would put it.
    const std::size_t to = messageSortedPosition(rows, from, message.timestamp());
    if (found >= 0)
        m_messages->moveRowTo(int(from), int(to), message);
    else
        m_messages->insertAt(int(to), message);
}

bool PMAppModel::applyMessageToConversationList(const conversations::Message &message,
                                                bool markUnread)
{
    if (message.conversationid().empty())
        return false;
    const bool fromMe = message.has_senderparticipant() && message.senderparticipant().isme();
    const QString preview = messagePreviewText(message);
    const QString senderName = messageSenderName(message);

    const int found = m_conversations->indexOf(QString::fromStdString(message.conversationid()));
    if (found < 0)
        return false;
    const std::size_t index = std::size_t(found);
    conversations::Conversation entry = m_conversations->at(found);

    const bool sameLatest =
        !entry.latestmessageid().empty() && entry.latestmessageid() == message.messageid();
    const std::int64_t oldTimestamp = entry.lastmessagetimestamp();
    entry.set_lastmessagetimestamp(std::max(oldTimestamp, std::int64_t(message.timestamp())));
    if (message.timestamp() >= oldTimestamp || sameLatest || entry.latestmessageid().empty()) {
        conversations::LatestMessage *latest = entry.mutable_latestmessage();
        latest->set_displaycontent(preview.toStdString());
        latest->set_fromme(fromMe ? 1 : 0);
        if (!senderName.isEmpty())
            latest->set_displayname(senderName.toStdString());
        // The phone's second status field stays; the status is the message's.
        latest->mutable_latestmessagestatus()->set_status(message.messagestatus().status());
        entry.set_latestmessageid(message.messageid());
    }
    if (markUnread)
        entry.set_unread(true);

    const std::size_t to =
        conversationSortedPosition(m_conversations->rows(), index, entry.lastmessagetimestamp());
    m_conversations->moveRowTo(int(index), int(to), std::move(entry));
    saveConversationList();
    return true;
}

void PMAppModel::updateOutgoingMessageStatus(const QString &identifier,
                                             conversations::MessageStatusType status,
                                             const std::optional<QString> &errorText)
{
    // An empty identifier would match every message that has none.
    if (identifier.isEmpty())
        return;
    const int row = m_messages->indexOfIdentifier(identifier.toStdString());
    if (row < 0)
        return;
    conversations::Message changed = m_messages->at(row);
    // The phone's own copy of the text (its echo, found by the temporary identifier) says what
    // became of it: that this client gave up waiting for the answer, or found no network,
    // changes nothing there. The phone's answer that it took the text only moves on a copy that
    // still says it is on its way, never one the phone has since marked delivered or failed.
    if (isPhonesCopy(changed) && !(status == conversations::OUTGOING_COMPLETE &&
                                   isOnItsWay(changed.messagestatus().status())))
        return;
    conversations::MessageStatus *messageStatus = changed.mutable_messagestatus();
    messageStatus->set_status(status);
    if (errorText && !errorText->isEmpty()) {
        messageStatus->set_errmsg(errorText->toStdString());
        messageStatus->set_statustext(errorText->toStdString());
    }
    m_messages->setAt(row, changed);
    applyMessageToConversationList(changed, false);
}

namespace {

const conversations::Message *findMessage(const MessageListModel::Rows &rows,
                                          const std::string &messageID)
{
    if (messageID.empty())
        return nullptr;
    // The latest message is nearly always the last one.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (it->messageid() == messageID)
            return &*it;
    }
    return nullptr;
}

} // namespace

void PMAppModel::keepKnownPreview(conversations::Conversation &reported) const
{
    if (!reported.latestmessage().displaycontent().empty())
        return;
    const QString conversationID = QString::fromStdString(reported.conversationid());
    const conversations::Message *latest = nullptr;
    const MessageListModel::Rows rows = m_messages->rows();
    if (m_selectedConversationID == conversationID)
        latest = findMessage(rows, reported.latestmessageid());
    fillReportedPreview(reported, m_conversations->find(conversationID), latest);
}

void PMAppModel::fillOpenConversationPreview()
{
    if (!m_selectedConversationID)
        return;
    const int row = m_conversations->indexOf(*m_selectedConversationID);
    if (row < 0 || !m_conversations->at(row).latestmessage().displaycontent().empty())
        return;
    conversations::Conversation entry = m_conversations->at(row);
    const MessageListModel::Rows rows = m_messages->rows();
    if (!fillReportedPreview(entry, nullptr, findMessage(rows, entry.latestmessageid())))
        return;
    m_conversations->setAt(row, std::move(entry));
    saveConversationList();
}

void PMAppModel::forgetDeletedLatest(const std::string &deletedID)
{
    if (deletedID.empty())
        return;
    const MessageListModel::Rows rows = m_messages->rows();
    for (int row = 0; row < m_conversations->count(); ++row) {
        const conversations::Conversation &shown = m_conversations->at(row);
        if (shown.latestmessageid() != deletedID)
            continue;
        conversations::Conversation entry = shown;
        entry.clear_latestmessage();
        entry.clear_latestmessageid();
        const conversations::Message *newest = nullptr;
        if (m_selectedConversationID &&
            m_selectedConversationID->toStdString() == entry.conversationid()) {
            for (auto it = rows.rbegin(); it != rows.rend() && !newest; ++it) {
                if (it->conversationid() == entry.conversationid())
                    newest = &*it;
            }
        }
        if (newest) {
            const bool fromMe =
                newest->has_senderparticipant() && newest->senderparticipant().isme();
            conversations::LatestMessage *latest = entry.mutable_latestmessage();
            latest->set_displaycontent(messagePreviewText(*newest).toStdString());
            latest->set_fromme(fromMe ? 1 : 0);
            const QString senderName = messageSenderName(*newest);
            if (!senderName.isEmpty())
                latest->set_displayname(senderName.toStdString());
            latest->mutable_latestmessagestatus()->set_status(newest->messagestatus().status());
            entry.set_latestmessageid(newest->messageid());
            entry.set_lastmessagetimestamp(newest->timestamp());
        }
        const std::size_t to = conversationSortedPosition(m_conversations->rows(), std::size_t(row),
                                                          entry.lastmessagetimestamp());
        m_conversations->moveRowTo(row, int(to), std::move(entry));
        saveConversationList();
        return;
    }
}

} // namespace palomet
