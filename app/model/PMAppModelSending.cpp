// Sending: the conversation a send goes into, the typed text with its optimistic message and the
// quick reply of a notification.
#include "PMAppModel.h"

#include "PMAppError.h"

namespace palomet {

QCoro::Task<conversations::Conversation>
PMAppModel::resolveConversation(QString conversationID, std::shared_ptr<PMClientProtocol> client)
{
    if (const auto *known = m_conversations->find(conversationID);
        known && !known->defaultoutgoingid().empty()) {
        co_return *known;
    }
    Q_ASSERT(client);
    QPointer<PMAppModel> alive(this);
    conversations::Conversation fetched = co_await client->getConversation(conversationID);
    if (!alive)
        co_return fetched;

    // The list may have changed while the phone answered: the record goes into the list of now.
    ConversationList list = conversations();
    const std::string id = conversationID.toStdString();
    const auto same = std::find_if(list.begin(), list.end(), [&](const auto &conversation) {
        return conversation.conversationid() == id;
    });
    if (same != list.end())
        *same = fetched;
    else
        list.push_back(fetched);
    sortConversations(list);
    setConversations(list);
    m_cache->saveConversations(std::move(list));

    if (fetched.defaultoutgoingid().empty())
        throw PMAppError::missingOutgoingParticipant();
    co_return fetched;
}

} // namespace palomet
