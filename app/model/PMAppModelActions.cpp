// Actions on messages and conversations: delete a message, react to one, archive or unarchive a
// conversation. A reaction and a deletion act on the phone, which answers on the long poll: they
// wait for its word (its answer, its update of the message, or what it lists) within the send's
// bound before anything is told, and a failure told is taken back should the phone's word come
// later.
#include "PMAppModel.h"

#include "ErrorKinds.h"
#include "PMAppError.h"

#include "async/SharedOutcome.h"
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

// An action's record lives as long as its operation waits for the phone's word; so does its call
// to the phone, which nothing would end once the phone's word came another way (the request's
// waiter would wait for the rest of the session, holding the client).
class PMAppModel::ActionRecord
{
public:
    ActionRecord(PMAppModel *model, QString id) : m_model(model), m_id(std::move(id)) {}
    ~ActionRecord()
    {
        m_call.cancel();
        if (m_model)
            m_model->m_outbox.endAction(m_id);
    }
    ActionRecord(const ActionRecord &) = delete;
    ActionRecord &operator=(const ActionRecord &) = delete;

    const CancellationToken &call() const { return m_call; }

private:
    QPointer<PMAppModel> m_model;
    QString m_id;
    CancellationToken m_call;
};

QCoro::Task<bool> PMAppModel::reportActionFailure(std::shared_ptr<PMClientProtocol> client,
                                                  std::exception_ptr failure, const char *expiry,
                                                  const char *errorPrefix, const char *logPrefix,
                                                  QString identifier, QString actionID)
{
    if (co_await failureEndsOperation(std::move(client), failure, QString::fromUtf8(expiry)))
        co_return false;
    const QString description = describeError(failure);
    tellFailure(actionID, QString::fromUtf8(errorPrefix) + description);
    logError(LogCategory::network, QString::fromUtf8(logPrefix) + logTail(identifier) +
                                       QStringLiteral(": ") + description);
    co_return true;
}

QStringList PMAppModel::ownParticipantIDs(const QString &conversationID) const
{
    QStringList ids;
    const conversations::Conversation *conversation = findConversation(conversationID);
    if (!conversation)
        return ids;
    for (const auto &participant : conversation->participants()) {
        if (participant.isme() && !participant.id().participantid().empty())
            ids.append(QString::fromStdString(participant.id().participantid()));
    }
    const QString outgoingID = QString::fromStdString(conversation->defaultoutgoingid());
    if (!outgoingID.isEmpty() && !ids.contains(outgoingID))
        ids.append(outgoingID);
    return ids;
}

void PMAppModel::settleReactionsShownBy(const conversations::Message &message)
{
    if (message.reactions_size() == 0)
        return;
    const QStringList own = ownParticipantIDs(QString::fromStdString(message.conversationid()));
    QStringList shown;
    for (const auto &entry : message.reactions()) {
        const bool byUser =
            std::any_of(entry.participantids().begin(), entry.participantids().end(),
                        [&](const std::string &id) {
                            return !id.empty() && own.contains(QString::fromStdString(id));
                        });
        if (byUser)
            shown.append(QString::fromStdString(entry.data().unicode()));
    }
    for (const QString &id :
         m_outbox.reactionsShownOn(QString::fromStdString(message.messageid()), shown)) {
        if (Outbox::Action *action = m_outbox.findAction(id))
            action->settled.cancel();
    }
}

QCoro::Task<void> PMAppModel::deleteMessage(QString messageID)
{
    const std::shared_ptr<PMClientProtocol> client = m_client;
    if (!client)
        co_return;
    // The conversations whose cached lists hold the message: those of its copies on screen.
    const std::string id = messageID.toStdString();
    QSet<QString> cachedUnder;
    QString conversationID;
    std::int64_t timestamp = 0;
    for (const auto &message : messages()) {
        if (message.messageid() != id)
            continue;
        if (conversationID.isEmpty()) {
            conversationID = QString::fromStdString(message.conversationid());
            timestamp = message.timestamp();
        }
        cachedUnder.insert(QString::fromStdString(message.conversationid()));
    }
    if (cachedUnder.isEmpty() && m_selectedConversationID)
        cachedUnder.insert(*m_selectedConversationID);
    if (conversationID.isEmpty() && m_selectedConversationID)
        conversationID = *m_selectedConversationID;

    QPointer<PMAppModel> alive(this);
    const QString actionID =
        m_outbox.beginAction(Outbox::ActionKind::deletion, messageID, {}, conversationID).id;
    const ActionRecord record(this, actionID);

    const auto call =
        SharedOutcome<bool>::start(client->deleteMessageByID(messageID, record.call()));
    const SendDeadline deadline(m_environment.clock, sendAnswerBound);
    bool deleted = false;
    std::exception_ptr failure;
    try {
        deleted = co_await call->wait(deadline.token());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    const bool unanswered = failure && isCancellation(failure) && deadline.hasPassed();
    if (failure && !unanswered) {
        // Nothing reached the phone, or the service refused it, or the session ended: the phone
        // has nothing to say of it.
        co_await reportActionFailure(client, failure, deleteTexts.expiry, deleteTexts.errorPrefix,
                                     deleteTexts.logPrefix, messageID, actionID);
        co_return;
    }
    if (!deleted) {
        // The phone said that it did not delete it (it answers so for a message it no longer
        // holds, deleted by an earlier request whose answer was lost), or said nothing: what it
        // lists decides.
        const PhoneListing listing = co_await listOnThePhone(
            client, conversationID, timestamp,
            [&id](const conversations::Message &message) { return message.messageid() == id; });
        if (!alive)
            co_return;
        if (listing.complete() && !listing.match) {
            logInfo(LogCategory::network,
                    QStringLiteral("The phone no longer holds a message it was asked to delete "
                                   "id=") +
                        logTail(messageID));
            deleted = true;
        } else {
            failure = unanswered ? std::make_exception_ptr(PMAppError::actionUnanswered())
                                 : std::make_exception_ptr(PMAppError::stillOnThePhone());
            const bool told = co_await reportActionFailure(
                client, failure, deleteTexts.expiry, deleteTexts.errorPrefix, deleteTexts.logPrefix,
                messageID, actionID);
            if (!alive || !told || !unanswered)
                co_return;
            // Told at the bound: the phone's answer may still come, and takes it back.
            const SendDeadline late(m_environment.clock, lateWordBound);
            try {
                deleted = co_await call->wait(late.token());
            } catch (...) {
                co_return;
            }
            if (!alive || !deleted)
                co_return;
            takeBackFailure(actionID);
        }
    }
    co_await forgetDeletedMessage(messageID, cachedUnder);
}

QCoro::Task<void> PMAppModel::forgetDeletedMessage(QString messageID, QSet<QString> cachedUnder)
{
    const std::string id = messageID.toStdString();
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
    QString conversationID;
    if (const int row = m_messages->indexOfIdentifier(messageID.toStdString()); row >= 0)
        conversationID = QString::fromStdString(m_messages->at(row).conversationid());
    QPointer<PMAppModel> alive(this);
    const Outbox::Action &action =
        m_outbox.beginAction(Outbox::ActionKind::reaction, messageID, emoji, conversationID);
    const QString actionID = action.id;
    // The phone's update of the message showing the reaction settles it as well as its answer.
    const CancellationToken settled = action.settled;
    const ActionRecord record(this, actionID);

    const auto call = SharedOutcome<void>::start(
        client->react(messageID, emoji, client::SendReactionRequest::ADD, record.call()));
    const SendDeadline deadline(m_environment.clock, sendAnswerBound);
    std::exception_ptr failure;
    try {
        const EitherCancelled until(deadline.token(), settled);
        co_await call->wait(until.token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive || !failure || settled.isCancelled())
        co_return;
    const bool unanswered = isCancellation(failure) && deadline.hasPassed();
    if (unanswered)
        failure = std::make_exception_ptr(PMAppError::actionUnanswered());
    const bool told =
        co_await reportActionFailure(client, failure, reactTexts.expiry, reactTexts.errorPrefix,
                                     reactTexts.logPrefix, messageID, actionID);
    if (!alive || !told || !unanswered)
        co_return;
    // Told at the bound: the phone's answer, or its update showing the reaction, may still come
    // and takes it back.
    const SendDeadline late(m_environment.clock, lateWordBound);
    try {
        const EitherCancelled until(late.token(), settled);
        co_await call->wait(until.token);
    } catch (...) {
        if (!settled.isCancelled())
            co_return;
    }
    if (alive)
        takeBackFailure(actionID);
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
