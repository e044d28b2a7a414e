// Actions on messages and conversations: delete a message, react to one, archive or unarchive a
// conversation.
#include "PMAppModel.h"

#include "ErrorKinds.h"

#include "async/Spawn.h"
#include "services/AppLog.h"

#include <QSet>

namespace palomet {

namespace {

// How an action names itself when it fails.
struct ActionTexts
{
    const char *expiry;
    const char *errorPrefix;
    const char *logPrefix;
};

const ActionTexts deleteTexts{"Session expired while deleting message. Pair your phone again.",
                              "Failed to delete message: ", "Failed to delete message id="};
const ActionTexts reactTexts{"Session expired while sending reaction. Pair your phone again.",
                             "Failed to send reaction: ", "Failed to react message id="};
const ActionTexts archiveTexts{
    "Session expired while updating conversation. Pair your phone again.",
    "Failed to update conversation: ", "Failed to archive conv="};

} // namespace

QCoro::Task<void> PMAppModel::reportActionFailure(std::shared_ptr<PMClientProtocol> client,
                                                  std::exception_ptr failure, const char *expiry,
                                                  const char *errorPrefix, const char *logPrefix,
                                                  QString identifier)
{
    if (co_await failureEndsOperation(std::move(client), failure, QString::fromUtf8(expiry)))
        co_return;
    const QString description = describeError(failure);
    setErrorMessage(QString::fromUtf8(errorPrefix) + description);
    logError(LogCategory::network, QString::fromUtf8(logPrefix) + logTail(identifier) +
                                       QStringLiteral(": ") + description);
}

QCoro::Task<void> PMAppModel::deleteMessage(QString messageID)
{
    const std::shared_ptr<PMClientProtocol> client = m_client;
    if (!client)
        co_return;
    // The conversations whose cached lists hold the message: those of its copies on screen.
    const std::string id = messageID.toStdString();
    QSet<QString> cachedUnder;
    for (const auto &message : messages()) {
        if (message.messageid() == id)
            cachedUnder.insert(QString::fromStdString(message.conversationid()));
    }
    if (cachedUnder.isEmpty() && m_selectedConversationID)
        cachedUnder.insert(*m_selectedConversationID);

    QPointer<PMAppModel> alive(this);
    bool deleted = false;
    std::exception_ptr failure;
    try {
        deleted = co_await client->deleteMessageByID(messageID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failure) {
        co_await reportActionFailure(client, failure, deleteTexts.expiry, deleteTexts.errorPrefix,
                                     deleteTexts.logPrefix, messageID);
        co_return;
    }
    if (!deleted)
        co_return;
    MessageList kept;
    kept.reserve(messages().size());
    for (const auto &message : messages()) {
        if (message.messageid() != id)
            kept.push_back(message);
    }
    if (kept.size() != messages().size())
        setMessages(std::move(kept));
    // The list shows the new latest message at once; the refresh brings the phone's word on it.
    forgetDeletedLatest(id);
    scheduleConversationsRefresh();
    // Else the cached copy brings the message back at the next start.
    const std::shared_ptr<PMCacheStore> cache = m_cache;
    for (const QString &conversationID : cachedUnder)
        co_await cache->removeMessage(conversationID, messageID);
}

QCoro::Task<void> PMAppModel::sendReaction(QString messageID, QString emoji)
{
    const std::shared_ptr<PMClientProtocol> client = m_client;
    if (!client)
        co_return;
    QPointer<PMAppModel> alive(this);
    std::exception_ptr failure;
    try {
        co_await client->react(messageID, emoji, client::SendReactionRequest::ADD);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive || !failure)
        co_return;
    co_await reportActionFailure(client, failure, reactTexts.expiry, reactTexts.errorPrefix,
                                 reactTexts.logPrefix, messageID);
}

QCoro::Task<void> PMAppModel::setConversationArchived(QString conversationID, bool archived)
{
    const std::shared_ptr<PMClientProtocol> client = m_client;
    if (!client)
        co_return;
    QPointer<PMAppModel> alive(this);
    std::exception_ptr failure;
    try {
        co_await client->setConversationStatus(conversationID, archived ? conversations::ARCHIVED
                                                                        : conversations::ACTIVE);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failure) {
        co_await reportActionFailure(client, failure, archiveTexts.expiry, archiveTexts.errorPrefix,
                                     archiveTexts.logPrefix, conversationID);
        co_return;
    }
    co_await refreshConversations();
}

void PMAppModel::requestDeleteMessage(const QString &messageID)
{
    detach(deleteMessage(messageID), "delete message");
}

void PMAppModel::requestSendReaction(const QString &messageID, const QString &emoji)
{
    detach(sendReaction(messageID, emoji), "send reaction");
}

void PMAppModel::requestSetConversationArchived(const QString &conversationID, bool archived)
{
    detach(setConversationArchived(conversationID, archived), "archive conversation");
}

} // namespace palomet
