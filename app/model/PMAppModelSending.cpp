// Sending: the conversation a send goes into, the typed text with its optimistic message and the
// quick reply of a notification.
#include "PMAppModel.h"

#include "ErrorKinds.h"
#include "OutgoingMessageBuilder.h"
#include "PMAppError.h"

#include "async/Sleep.h"
#include "async/Spawn.h"
#include "services/AppLog.h"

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
    // The record of a session that ended meanwhile belongs in no list (and no cache) of now; the
    // send ends as every operation of an ended session does.
    if (m_client != client)
        throw PMAppError::notConnected();

    // The list may have changed while the phone answered: the record goes into the list of now.
    ConversationList list = conversations().toVector();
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

void PMAppModel::cacheOpenConversation(const QString &conversationID)
{
    // Another conversation opened while the send ran: the list on screen is not this one's, and
    // the phone's echo will reach this one's cache.
    if (m_selectedConversationID != conversationID)
        return;
    client::ListMessagesResponse response;
    response.mutable_messages()->Reserve(int(messages().size()));
    for (const auto &message : messages())
        *response.add_messages() = message;
    if (m_messagesCursor)
        *response.mutable_cursor() = *m_messagesCursor;
    m_cache->saveMessages(conversationID, std::move(response));
}

QCoro::Task<client::SendMessageResponse>
PMAppModel::sendWithinAnswerBound(std::shared_ptr<PMClientProtocol> client,
                                  client::SendMessageRequest request)
{
    CancellationToken call;
    CancellationToken answered;
    auto expired = std::make_shared<bool>(false);
    detach(
        [](std::shared_ptr<Clock> clock, CancellationToken call, CancellationToken answered,
           std::shared_ptr<bool> expired) -> QCoro::Task<> {
            const bool elapsed = co_await sleepFor(clock, sendAnswerBound, answered);
            if (!elapsed)
                co_return;
            *expired = true;
            call.cancel();
        }(m_environment.clock, call, answered, expired),
        "send answer bound");
    struct Answered
    {
        CancellationToken token;
        ~Answered() { token.cancel(); }
    } stopBound{answered};
    try {
        co_return co_await client->sendMessage(std::move(request), call);
    } catch (const CancelledError &) {
        if (!*expired)
            throw;
    }
    throw PMAppError::sendUnanswered();
}

QCoro::Task<void> PMAppModel::showSendFailure(const QueuedMessage &send, const QString &description)
{
    updateOutgoingMessageStatus(send.tmpID, conversations::OUTGOING_FAILED_GENERIC, description);
    // No echo of the phone will ever replace the copy that shows "Sending..." or "Waiting to
    // send...": where another conversation is open, the cache learns the failure instead.
    if (isOpenConversation(send.conversationID))
        cacheOpenConversation(send.conversationID);
    else
        co_await m_cache->upsertMessage(
            queuedMessageRecord(send, conversations::OUTGOING_FAILED_GENERIC, description));
}

QCoro::Task<void> PMAppModel::sendText(QString text, std::optional<QString> conversationChoice)
{
    using namespace OutgoingMessageBuilder;
    const QString trimmed = trimmedText(text);
    if (trimmed.isEmpty())
        co_return;
    const std::shared_ptr<PMClientProtocol> client = m_client;
    const std::optional<QString> target = conversationChoice && !conversationChoice->isEmpty()
                                              ? conversationChoice
                                              : m_selectedConversationID;
    if (!client || !target)
        co_return;
    const QString conversationID = *target;
    const QString tmpID = makeTemporaryMessageID();
    const std::int64_t timestamp = sendTimestamp();

    QPointer<PMAppModel> alive(this);
    std::exception_ptr failure;
    bool shown = false;
    try {
        const conversations::Conversation conversation =
            co_await resolveConversation(conversationID, client);
        if (!alive)
            co_return;
        const conversations::Message message =
            makeOutgoingMessage(conversation, tmpID, timestamp, trimmed, std::nullopt);
        upsertOpenConversationMessage(message);
        applyMessageToConversationList(message, false);
        cacheOpenConversation(conversationID);
        shown = true;
        co_await stopOutgoingTyping();
        if (!alive)
            co_return;
        client::SendMessageRequest request =
            makeSendMessageRequest(conversation, tmpID, {textItem(trimmed)});
        const client::SendMessageResponse response =
            co_await sendWithinAnswerBound(client, std::move(request));
        if (!alive)
            co_return;
        if (response.status() != client::SendMessageResponse::SUCCESS)
            throw PMAppError::sendRefused(int(response.status()));
        updateOutgoingMessageStatus(tmpID, conversations::OUTGOING_COMPLETE);
        cacheOpenConversation(conversationID);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (co_await failureEndsOperation(
            client, failure,
            QStringLiteral("Session expired while sending. Pair your phone again.")))
        co_return;
    if (isOfflineError(failure)) {
        // No error for the user: the text goes out after the next reconnect.
        queueForRetry(QueuedMessage{conversationID, trimmed, tmpID, timestamp});
        updateOutgoingMessageStatus(tmpID, conversations::OUTGOING_AWAITING_RETRY);
        cacheOpenConversation(conversationID);
        logError(LogCategory::network, QStringLiteral("Queued message for retry conv=") +
                                           logTail(conversationID) + QStringLiteral(" tmpID=") +
                                           logTail(tmpID));
        co_return;
    }
    const QString description = describeError(failure);
    setErrorMessage(QStringLiteral("Failed to send message: ") + description);
    logError(LogCategory::network, QStringLiteral("Failed to send message conv=") +
                                       logTail(conversationID) + QStringLiteral(" tmpID=") +
                                       logTail(tmpID) + QStringLiteral(": ") + description);
    if (!shown)
        co_return;
    // Named, not a temporary of the co_await's expression: g++ 12 destroys those twice.
    const QueuedMessage send{conversationID, trimmed, tmpID, timestamp};
    co_await showSendFailure(send, description);
}

void PMAppModel::requestSendAgain(const QString &messageID)
{
    detach(sendAgain(messageID), "send again");
}

QCoro::Task<void> PMAppModel::sendAgain(QString messageID)
{
    const std::optional<QString> conversationID = m_selectedConversationID;
    // A message offered for sending again is still under its temporary identifier.
    const int row = m_messages->indexOfKey(QStringLiteral("t:") + messageID);
    if (!m_client || !conversationID || row < 0)
        co_return;
    const conversations::Message &failed = m_messages->at(row);
    if (!OutgoingMessageBuilder::canSendAgain(failed))
        co_return;
    const QString text = OutgoingMessageBuilder::textToSendAgain(failed);
    // The new send shows the text again, as the conversation's newest message; the failed copy
    // would only say twice that it was written.
    m_messages->removeAt(row);
    cacheOpenConversation(*conversationID);
    co_await sendText(text, conversationID);
}

void PMAppModel::requestSendText(const QString &text, const QString &conversationID)
{
    detach(sendText(text, conversationID), "send text");
}

std::int64_t PMAppModel::sendTimestamp() const
{
    return std::int64_t(m_environment.clock->wallNow().toMSecsSinceEpoch()) * 1000;
}

QCoro::Task<void> PMAppModel::sendMessage(QString text, QString conversationID)
{
    using namespace OutgoingMessageBuilder;
    const QString trimmed = trimmedText(text);
    if (trimmed.isEmpty())
        co_return;
    const std::shared_ptr<PMClientProtocol> client = m_client;
    if (!client) {
        logError(LogCategory::network,
                 QStringLiteral("sendMessage(inConversation:) \u2014 no client, cannot send quick "
                                "reply"));
        notifyQuickReplyNotSent(conversationID, QStringLiteral("Not connected"));
        co_return;
    }
    const QString tmpID = makeTemporaryMessageID();
    const std::int64_t timestamp = sendTimestamp();

    QPointer<PMAppModel> alive(this);
    std::exception_ptr failure;
    try {
        const conversations::Conversation conversation =
            co_await resolveConversation(conversationID, client);
        if (!alive)
            co_return;
        client::SendMessageRequest request =
            makeSendMessageRequest(conversation, tmpID, {textItem(trimmed)});
        const client::SendMessageResponse response =
            co_await sendWithinAnswerBound(client, std::move(request));
        if (!alive)
            co_return;
        if (response.status() != client::SendMessageResponse::SUCCESS)
            throw PMAppError::sendRefused(int(response.status()));
        // Only the conversation list shows the reply; the phone's echo brings the message.
        if (m_selectedConversationID == conversationID) {
            applyMessageToConversationList(
                makeOutgoingMessage(conversation, tmpID, timestamp, trimmed, std::nullopt), false);
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    // The reply was typed into a notification, with the window perhaps closed: a session that
    // ended under it (expired, logged out, paired anew) is told as a failure would be, since the
    // phone may not have sent it and nothing else shows that.
    const bool expired = isSessionExpiredError(failure);
    if (co_await failureEndsOperation(
            client, failure,
            QStringLiteral("Session expired while sending quick reply. Pair your phone again."))) {
        if (alive) {
            notifyQuickReplyNotSent(
                conversationID, expired ? QStringLiteral("Session expired. Pair your phone again.")
                                        : QStringLiteral("Not connected"));
        }
        co_return;
    }
    if (isOfflineError(failure)) {
        const QueuedMessage entry{conversationID, trimmed, tmpID, timestamp, true};
        queueForRetry(entry);
        logError(LogCategory::network, QStringLiteral("Queued quick reply for retry conv=") +
                                           logTail(conversationID) + QStringLiteral(" tmpID=") +
                                           logTail(tmpID));
        // Shown in its conversation like any text that waits for the network.
        const conversations::Message waiting =
            queuedMessageRecord(entry, conversations::OUTGOING_AWAITING_RETRY);
        upsertOpenConversationMessage(waiting);
        applyMessageToConversationList(waiting, false);
        if (isOpenConversation(conversationID))
            cacheOpenConversation(conversationID);
        else
            co_await m_cache->upsertMessage(waiting);
        co_return;
    }
    const QString description = describeError(failure);
    logError(LogCategory::network, QStringLiteral("Quick reply failed conv=") +
                                       logTail(conversationID) + QStringLiteral(": ") +
                                       description);
    notifyQuickReplyNotSent(conversationID, description);
}

conversations::Message PMAppModel::queuedMessageRecord(const QueuedMessage &entry,
                                                       conversations::MessageStatusType status,
                                                       const QString &errorText) const
{
    conversations::Conversation conversation;
    if (const conversations::Conversation *known = findConversation(entry.conversationID))
        conversation = *known;
    else
        conversation.set_conversationid(entry.conversationID.toStdString());
    conversations::Message message = OutgoingMessageBuilder::makeOutgoingMessage(
        conversation, entry.tmpID, entry.timestamp, entry.text, std::nullopt);
    conversations::MessageStatus *messageStatus = message.mutable_messagestatus();
    messageStatus->set_status(status);
    if (!errorText.isEmpty()) {
        messageStatus->set_errmsg(errorText.toStdString());
        messageStatus->set_statustext(errorText.toStdString());
    }
    return message;
}

void PMAppModel::showQueuedMessages(const QString &conversationID)
{
    for (const QueuedMessage &entry : m_pendingMessageQueue) {
        if (entry.conversationID != conversationID)
            continue;
        const bool shown = m_messages->indexOfIdentifier(entry.tmpID.toStdString()) >= 0;
        if (!shown)
            upsertOpenConversationMessage(
                queuedMessageRecord(entry, conversations::OUTGOING_AWAITING_RETRY));
    }
}

void PMAppModel::notifyQuickReplyNotSent(const QString &conversationID, const QString &reason)
{
    logInfo(LogCategory::app, QStringLiteral("Quick reply not sent notice conv=") +
                                  logTail(conversationID) + QStringLiteral(": ") + reason);
    // The reply was typed into a notification, so a notification says that it did not go out;
    // it belongs to the conversation, so a click opens it and its reply field tries again.
    const std::shared_ptr<NotificationCenter> center = m_environment.notificationCenter;
    if (!center)
        return;
    NotificationRequest request;
    request.identifier = QStringLiteral("reply-not-sent:") + conversationID;
    NotificationContent &content = request.content;
    content.title = QStringLiteral("Reply not sent");
    const conversations::Conversation *conversation = findConversation(conversationID);
    const QString name = conversation ? conversationTitle(*conversation) : QString();
    content.body =
        (name.isEmpty() ? QStringLiteral("Your reply could not be sent: ")
                        : QStringLiteral("Your reply to %1 could not be sent: ").arg(name)) +
        reason;
    content.categoryIdentifier = QLatin1String(PMNotificationDelegate::categoryIdentifier);
    content.threadIdentifier = conversationID;
    content.conversationID = conversationID;
    detach(
        [](std::shared_ptr<NotificationCenter> center,
           NotificationRequest request) -> QCoro::Task<void> {
            try {
                QCoro::Task<> adding = center->add(std::move(request));
                co_await std::move(adding);
            } catch (const std::exception &error) {
                logError(LogCategory::app, QStringLiteral("Could not post the reply-not-sent "
                                                          "notice: ") +
                                               QString::fromUtf8(error.what()));
            }
        }(center, std::move(request)),
        "reply not sent notice");
}

} // namespace palomet
