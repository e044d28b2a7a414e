// Read state: after the open conversation's messages were loaded or one arrived, the newest
// message from the other side is marked read on the phone, 0.9 s later and once per message.
#include "PMAppModel.h"

#include "async/Sleep.h"
#include "services/RegisteredPreferences.h"

namespace palomet {

namespace {

constexpr double markReadDelaySeconds = 0.9;

// The newest message the other side sent; the newest of all when the user sent every one.
const conversations::Message *readTarget(MessageListModel::Rows messages)
{
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (!it->has_senderparticipant() || !it->senderparticipant().isme())
            return &*it;
    }
    return messages.empty() ? nullptr : &messages.back();
}

} // namespace

void PMAppModel::scheduleMarkRead()
{
    if (!m_environment.defaults->boolValue(QLatin1String(PreferenceKeys::sendReadReceipts)))
        return;
    if (!m_client || !m_selectedConversationID)
        return;
    // Only the trigger asks: a marker on its way is sent even when the window goes to the back.
    if (!m_environment.activeState->isActive())
        return;
    const conversations::Message *target = readTarget(m_messages->rows());
    if (!target || target->messageid().empty())
        return;
    const QString conversationID = *m_selectedConversationID;
    if (m_lastMarkedReadByConversation.value(conversationID) ==
        QString::fromStdString(target->messageid()))
        return;
    QPointer<PMAppModel> model(this);
    std::shared_ptr<PMClientProtocol> client = m_client;
    m_tasks.markRead.start(
        [model, conversationID, client](CancellationToken token) {
            return markConversationRead(model, conversationID, client, std::move(token));
        },
        "mark read");
}

QCoro::Task<void> PMAppModel::markConversationRead(QPointer<PMAppModel> model,
                                                   QString conversationID,
                                                   std::shared_ptr<PMClientProtocol> client,
                                                   CancellationToken token)
{
    if (!model)
        co_return;
    const std::shared_ptr<Clock> clock = model->m_environment.clock;
    co_await sleepFor(clock, seconds(markReadDelaySeconds), token);
    if (token.isCancelled() || !model || !model->isOpenConversation(conversationID))
        co_return;
    const conversations::Message *target = readTarget(model->m_messages->rows());
    if (!target || target->messageid().empty())
        co_return;
    const QString messageID = QString::fromStdString(target->messageid());
    if (model->m_lastMarkedReadByConversation.value(conversationID) == messageID)
        co_return;
    try {
        co_await client->markRead(conversationID, messageID);
    } catch (...) {
        // Nothing is recorded, so the next trigger sends the marker again.
        co_return;
    }
    if (!model)
        co_return;
    model->m_lastMarkedReadByConversation.insert(conversationID, messageID);
    const int row = model->m_conversations->indexOf(conversationID);
    if (row < 0)
        co_return;
    conversations::Conversation entry = model->m_conversations->at(row);
    entry.set_unread(false);
    model->m_conversations->setAt(row, std::move(entry));
    model->saveConversationList();
}

} // namespace palomet
