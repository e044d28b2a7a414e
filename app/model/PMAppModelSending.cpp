// Sending: the conversation a send goes into, the typed text with its optimistic message and the
// quick reply of a notification.
#include "PMAppModel.h"

#include "ErrorKinds.h"
#include "OutgoingMessageBuilder.h"
#include "PMAppError.h"

#include "async/Spawn.h"
#include "services/AppLog.h"
#include "services/ListOrder.h"

#include <algorithm>

namespace palomet {

QCoro::Task<conversations::Conversation>
PMAppModel::resolveConversation(QString conversationID, std::shared_ptr<PMClientProtocol> client,
                                CancellationToken cancel)
{
    if (const auto *known = m_conversations->find(conversationID);
        known && !known->defaultoutgoingid().empty()) {
        co_return *known;
    }
    Q_ASSERT(client);
    QPointer<PMAppModel> alive(this);
    conversations::Conversation fetched =
        co_await client->getConversation(conversationID, std::move(cancel));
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

QCoro::Task<conversations::Conversation>
PMAppModel::resolveWithinDeadline(QString conversationID, std::shared_ptr<PMClientProtocol> client,
                                  SendDeadline deadline)
{
    try {
        co_return co_await resolveConversation(std::move(conversationID), std::move(client),
                                               deadline.token());
    } catch (const CancelledError &) {
        if (!deadline.hasPassed())
            throw;
    }
    throw PMAppError::unansweredBeforeSending();
}

QCoro::Task<void> PMAppModel::stopOutgoingTypingWithin(SendDeadline deadline)
{
    // The notice is withdrawn before the text leaves, but a connection that takes requests in
    // and never answers them would hold the text through one HTTP timeout after another. The
    // withdrawal goes on by itself once the send stops waiting for it.
    const auto stopping = SharedOutcome<void>::start(stopOutgoingTyping());
    try {
        co_await stopping->wait(deadline.token());
        co_return;
    } catch (const CancelledError &) {
        if (!deadline.hasPassed())
            throw;
    }
    throw PMAppError::unansweredBeforeSending();
}

QCoro::Task<bool> PMAppModel::postSend(std::shared_ptr<PMClientProtocol> client, QString tmpID,
                                       client::SendMessageRequest request, SendDeadline deadline,
                                       PMAppError (*refused)(int))
{
    QPointer<PMAppModel> alive(this);
    m_outbox.setHandedOver(tmpID, true);
    client::SendMessageResponse response;
    try {
        response = co_await client->sendMessage(std::move(request), deadline.token());
    } catch (const CancelledError &) {
        if (!deadline.hasPassed())
            throw;
        throw PMAppError::sendUnanswered();
    }
    if (!alive)
        co_return false;
    if (response.status() != client::SendMessageResponse::SUCCESS)
        throw refused(int(response.status()));
    settleSend(tmpID, SendOutcome::Verdict::sent);
    co_return true;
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
    const std::optional<QString> target = conversationChoice && !conversationChoice->isEmpty()
                                              ? conversationChoice
                                              : m_selectedConversationID;
    if (!target)
        co_return;
    co_await sendTextInto(std::move(text), *target, std::nullopt);
}

QCoro::Task<void> PMAppModel::sendTextInto(QString text, QString conversationID,
                                           std::optional<QString> replacedID)
{
    using namespace OutgoingMessageBuilder;
    const QString trimmed = trimmedText(text);
    if (trimmed.isEmpty())
        co_return;
    const std::shared_ptr<PMClientProtocol> client = m_client;
    if (!client)
        co_return;
    const std::int64_t timestamp = sendTimestamp();
    const QString tmpID = beginSend(Outbox::Kind::text, conversationID, trimmed, timestamp);
    const QueuedMessage send{conversationID, trimmed, tmpID, timestamp};
    if (replacedID)
        m_outbox.noteReplaces(tmpID, *replacedID);
    const SendDeadline deadline(m_environment.clock, sendAnswerBound);

    QPointer<PMAppModel> alive(this);
    const auto show = [this, &conversationID](const conversations::Message &message) {
        upsertOpenConversationMessage(message);
        applyMessageToConversationList(message, false);
        cacheOpenConversation(conversationID);
    };
    // The phone's copy of the failed one came meanwhile: it went, and a second would reach the
    // contact twice.
    const auto failedOneWent = [&] {
        if (!replacedID || !phonesCopySeen(conversationID, *replacedID))
            return false;
        logInfo(LogCategory::network,
                QStringLiteral("Send Again dropped: the phone shows the message conv=") +
                    logTail(conversationID) + QStringLiteral(" tmpID=") + logTail(*replacedID));
        m_outbox.settle(tmpID, SendOutcome::Verdict::notSent);
        return true;
    };
    // The composer was emptied by the send: its text shows at once, also while the phone is asked
    // for the conversation. Send Again keeps the failed copy on screen until then instead.
    bool shown = false;
    if (!replacedID) {
        show(queuedMessageRecord(send, conversations::OUTGOING_SENDING));
        shown = true;
    }
    // A text of the conversation sent before this one waits: the phone gets them in the order
    // they were sent, so this one waits its turn behind it.
    if (m_outbox.hasWaitingBefore(tmpID)) {
        if (failedOneWent())
            co_return;
        if (replacedID) {
            co_await replaceFailedCopy(tmpID, conversationID, *replacedID);
            if (!alive)
                co_return;
            show(queuedMessageRecord(send, conversations::OUTGOING_SENDING));
        }
        waitInQueue(tmpID);
        retryPendingMessagesSoon();
        co_return;
    }
    std::exception_ptr failure;
    bool posted = false;
    try {
        const conversations::Conversation conversation =
            co_await resolveWithinDeadline(conversationID, client, deadline);
        if (!alive)
            co_return;
        if (failedOneWent())
            co_return;
        if (replacedID)
            co_await replaceFailedCopy(tmpID, conversationID, *replacedID);
        if (!alive)
            co_return;
        show(makeOutgoingMessage(conversation, tmpID, timestamp, trimmed, std::nullopt));
        shown = true;
        co_await stopOutgoingTypingWithin(deadline);
        if (!alive)
            co_return;
        // It would not be answered before the process ends: the next start sends it. And a text
        // of its conversation may have begun to wait while this one was looked up: it goes
        // behind it.
        if (m_ending || m_outbox.hasWaitingBefore(tmpID)) {
            waitInQueue(tmpID);
            retryPendingMessagesSoon();
            co_return;
        }
        client::SendMessageRequest request =
            makeSendMessageRequest(conversation, tmpID, {textItem(trimmed)});
        posted = true;
        if (!co_await postSend(client, tmpID, std::move(request), deadline,
                               &PMAppError::sendRefused))
            co_return;
        updateOutgoingMessageStatus(tmpID, conversations::OUTGOING_COMPLETE);
        cacheOpenConversation(conversationID);
        // The network is there: texts that found none earlier need not wait for the next pass.
        retryPendingMessagesSoon();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    m_outbox.setHandedOver(tmpID, false);
    if (co_await failureEndsOperation(
            client, failure,
            QStringLiteral("Session expired while sending. Pair your phone again."))) {
        // Its session ended under it: nothing more becomes of it in this run.
        if (alive)
            m_outbox.settle(tmpID, SendOutcome::Verdict::notSent);
        co_return;
    }
    if (!shown) {
        // Send Again's look-up ended: the new send takes the failed copy's place and shows how
        // it ended.
        co_await replaceFailedCopy(tmpID, conversationID, *replacedID);
        if (!alive)
            co_return;
        show(queuedMessageRecord(send, conversations::OUTGOING_SENDING));
    }
    const SendOutcome::Verdict verdict =
        co_await judgeSendEnd(SendOutcome::Kind::typedText, conversationID, tmpID, failure, posted);
    if (!alive)
        co_return;
    settleSend(tmpID, verdict);
    switch (verdict) {
    case SendOutcome::Verdict::sent:
        logInfo(LogCategory::network, QStringLiteral("Send ended without an answer, but the "
                                                     "phone shows the message conv=") +
                                          logTail(conversationID) + QStringLiteral(" tmpID=") +
                                          logTail(tmpID));
        co_return;
    case SendOutcome::Verdict::waitsForNetwork:
    case SendOutcome::Verdict::waitsForPhone:
    case SendOutcome::Verdict::waitsForReconnect:
        // No error for the user: the text goes out (or is found on the phone) later.
        updateOutgoingMessageStatus(tmpID, conversations::OUTGOING_AWAITING_RETRY);
        cacheOpenConversation(conversationID);
        logError(LogCategory::network,
                 (verdict == SendOutcome::Verdict::waitsForPhone
                      ? QStringLiteral("Message waits for the phone's word conv=")
                      : QStringLiteral("Queued message for retry conv=")) +
                     logTail(conversationID) + QStringLiteral(" tmpID=") + logTail(tmpID));
        co_return;
    case SendOutcome::Verdict::notSent:
        break;
    }
    const QString description = describeError(failure);
    tellFailure(tmpID, QStringLiteral("Failed to send message: ") + description);
    logError(LogCategory::network, QStringLiteral("Failed to send message conv=") +
                                       logTail(conversationID) + QStringLiteral(" tmpID=") +
                                       logTail(tmpID) + QStringLiteral(": ") + description);
    co_await showSendFailure(send, description);
}

QString PMAppModel::beginSend(Outbox::Kind kind, const QString &conversationID, const QString &text,
                              std::int64_t timestamp)
{
    QString tmpID = OutgoingMessageBuilder::makeTemporaryMessageID();
    // (Twelve random digits: a clash with a send of this run is next to impossible, but would
    // merge two messages into one record.)
    while (m_outbox.contains(tmpID))
        tmpID = OutgoingMessageBuilder::makeTemporaryMessageID();
    m_outbox.begin(kind, tmpID, conversationID, text, timestamp);
    return tmpID;
}

void PMAppModel::waitInQueue(const QString &tmpID)
{
    if (m_outbox.waitTurn(tmpID))
        savePendingMessages();
    watchPendingMessages();
    const Outbox::Record *record = m_outbox.find(tmpID);
    if (!record)
        return;
    // Shown in its conversation like any text that waits.
    const conversations::Message waiting =
        queuedMessageRecord(queuedOf(*record), conversations::OUTGOING_AWAITING_RETRY);
    upsertOpenConversationMessage(waiting);
    applyMessageToConversationList(waiting, false);
    if (isOpenConversation(record->conversationID))
        cacheOpenConversation(record->conversationID);
    else
        detach(m_cache->upsertMessage(waiting), "cache a waiting text");
    logInfo(LogCategory::network, QStringLiteral("Text waits its turn conv=") +
                                      logTail(record->conversationID) + QStringLiteral(" tmpID=") +
                                      logTail(tmpID));
}

QueuedMessage PMAppModel::queuedOf(const Outbox::Record &record)
{
    QueuedMessage entry{record.conversationID, record.text, record.tmpID, record.timestamp,
                        record.kind == Outbox::Kind::quickReply};
    entry.postedAgain = record.postedAgain;
    return entry;
}

bool PMAppModel::settleSendsOfEarlierRuns(MessageList &messages,
                                          const QString &conversationID) const
{
    // The words of a send the phone left unanswered: this one may have gone out too.
    static const QString description = QString::fromUtf8(PMAppError::sendUnanswered().what());
    const auto settle = [](conversations::Message &message, conversations::MessageStatusType status,
                           const std::string &errorText = {}) {
        conversations::MessageStatus *messageStatus = message.mutable_messagestatus();
        messageStatus->set_status(status);
        messageStatus->set_errmsg(errorText);
        messageStatus->set_statustext(errorText);
    };
    int notSent = 0;
    bool changed = false;
    for (conversations::Message &message : messages) {
        const std::string &tmpID = message.tmpid();
        if (tmpID.empty() || message.messageid() != tmpID)
            continue;
        const QString id = QString::fromStdString(tmpID);
        const conversations::MessageStatusType status = message.messagestatus().status();
        const Outbox::Record *record = m_outbox.find(id);
        // The queue is written at once and the cache a moment later: a run that ended in
        // between left a queued text "Sending..." in the cache (which a later start may have
        // made "Not sent"). The queue sends it: it waits, and is never offered for sending
        // again.
        if (record && (Outbox::waits(record->state) ||
                       (record->state == Outbox::State::underWay && !record->ofThisRun))) {
            if (status == conversations::OUTGOING_SENDING ||
                status == conversations::OUTGOING_FAILED_GENERIC) {
                settle(message, conversations::OUTGOING_AWAITING_RETRY);
                changed = true;
            }
            continue;
        }
        // Sent by a pass of this run while its conversation was not open: its cached copy
        // never heard.
        if (record && record->state == Outbox::State::gone) {
            if (status == conversations::OUTGOING_SENDING ||
                status == conversations::OUTGOING_AWAITING_RETRY) {
                settle(message, conversations::OUTGOING_COMPLETE);
                changed = true;
            }
            continue;
        }
        if (status != conversations::OUTGOING_SENDING || (record && record->ofThisRun))
            continue;
        settle(message, conversations::OUTGOING_FAILED_GENERIC, description.toStdString());
        ++notSent;
        changed = true;
    }
    if (notSent > 0) {
        logInfo(LogCategory::app, QStringLiteral("%1 send(s) of an earlier run never confirmed, "
                                                 "shown as not sent conv=")
                                          .arg(notSent) +
                                      logTail(conversationID));
    }
    return changed;
}

QCoro::Task<void> PMAppModel::replaceFailedCopy(QString tmpID, QString conversationID,
                                                QString failedID)
{
    QPointer<PMAppModel> alive(this);
    co_await removeFailedCopy(conversationID, failedID);
    if (!alive)
        co_return;
    m_outbox.noteReplaces(tmpID, QString());
    // What its failure told is the new send's to tell now.
    takeBackFailure(failedID);
}

QCoro::Task<void> PMAppModel::removeFailedCopy(QString conversationID, QString messageID)
{
    if (isOpenConversation(conversationID)) {
        const int row = m_messages->indexOfKey(QStringLiteral("t:") + messageID);
        // (The phone's copy of it, come meanwhile, is no failed copy.)
        if (row >= 0 && !isPhonesCopy(m_messages->at(row))) {
            m_messages->removeAt(row);
            cacheOpenConversation(conversationID);
        }
        co_return;
    }
    co_await m_cache->removeMessage(std::move(conversationID), std::move(messageID));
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
    // A text still in the send queue goes out with it, under its own identifier; a second send
    // would reach the phone twice.
    if (!m_client || !conversationID || row < 0 || isQueued(messageID))
        co_return;
    const conversations::Message &failed = m_messages->at(row);
    if (!OutgoingMessageBuilder::canSendAgain(failed))
        co_return;
    const QString text = OutgoingMessageBuilder::textToSendAgain(failed);
    if (!m_outbox.beginSendingAgain(messageID))
        co_return;
    // The new send shows the text again, as the conversation's newest message, once it knows
    // where it goes; the failed copy would only say twice that it was written.
    QPointer<PMAppModel> alive(this);
    co_await sendTextInto(text, *conversationID, messageID);
    if (alive)
        m_outbox.endSendingAgain(messageID);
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
    if (m_ending) {
        keepQuickReply(trimmed, conversationID);
        co_return;
    }
    const std::shared_ptr<PMClientProtocol> client = m_client;
    if (!client) {
        logError(LogCategory::network,
                 QStringLiteral("sendMessage(inConversation:) \u2014 no client, cannot send quick "
                                "reply"));
        notifyQuickReplyNotSent(conversationID, QStringLiteral("Not connected"));
        co_return;
    }
    const std::int64_t timestamp = sendTimestamp();
    // Under way in its record until it ends, so that the end of the process keeps one that has
    // not gone out.
    const QString tmpID = beginSend(Outbox::Kind::quickReply, conversationID, trimmed, timestamp);
    const SendDeadline deadline(m_environment.clock, sendAnswerBound);
    QPointer<PMAppModel> alive(this);
    // Behind a text of its conversation that waits, it waits its turn.
    if (m_outbox.hasWaitingBefore(tmpID)) {
        waitInQueue(tmpID);
        retryPendingMessagesSoon();
        co_return;
    }
    std::exception_ptr failure;
    bool posted = false;
    try {
        const conversations::Conversation conversation =
            co_await resolveWithinDeadline(conversationID, client, deadline);
        if (!alive)
            co_return;
        // A text of its conversation began to wait while it was looked up: it goes behind it.
        if (!m_ending && m_outbox.hasWaitingBefore(tmpID)) {
            waitInQueue(tmpID);
            retryPendingMessagesSoon();
            co_return;
        }
        if (m_ending) {
            // It would not be answered before the process ends: the next start sends it (unless
            // the end has kept it already).
            if (m_outbox.find(tmpID) && m_outbox.find(tmpID)->state == Outbox::State::underWay) {
                waitInQueue(tmpID);
                logInfo(LogCategory::network,
                        QStringLiteral("Quick reply kept for the next start conv=") +
                            logTail(conversationID) + QStringLiteral(" tmpID=") + logTail(tmpID));
            }
            co_return;
        }
        posted = true;
        client::SendMessageRequest request =
            makeSendMessageRequest(conversation, tmpID, {textItem(trimmed)});
        if (!co_await postSend(client, tmpID, std::move(request), deadline,
                               &PMAppError::sendRefused))
            co_return;
        // Only the conversation list shows the reply; the phone's echo brings the message.
        if (m_selectedConversationID == conversationID) {
            applyMessageToConversationList(
                makeOutgoingMessage(conversation, tmpID, timestamp, trimmed, std::nullopt), false);
        }
        retryPendingMessagesSoon();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    m_outbox.setHandedOver(tmpID, false);
    // The reply was typed into a notification, with the window perhaps closed: a session that
    // ended under it (expired, logged out, paired anew) is told as a failure would be, since the
    // phone may not have sent it and nothing else shows that.
    const bool expired = isSessionExpiredError(failure);
    if (co_await failureEndsOperation(
            client, failure,
            QStringLiteral("Session expired while sending quick reply. Pair your phone again."))) {
        if (!alive)
            co_return;
        m_outbox.settle(tmpID, SendOutcome::Verdict::notSent);
        // (Unless the phone's copy shows that it went.)
        if (!phonesCopySeen(conversationID, tmpID)) {
            notifyQuickReplyNotSent(
                conversationID, expired ? QStringLiteral("Session expired. Pair your phone again.")
                                        : QStringLiteral("Not connected"));
            m_outbox.noteNoticeTold(tmpID);
        }
        co_return;
    }
    const SendOutcome::Verdict verdict = co_await judgeSendEnd(
        SendOutcome::Kind::quickReply, conversationID, tmpID, failure, posted);
    if (!alive)
        co_return;
    switch (verdict) {
    case SendOutcome::Verdict::sent:
        settleSend(tmpID, verdict);
        logInfo(LogCategory::network, QStringLiteral("Quick reply ended without an answer, but "
                                                     "the phone shows it conv=") +
                                          logTail(conversationID) + QStringLiteral(" tmpID=") +
                                          logTail(tmpID));
        co_return;
    case SendOutcome::Verdict::waitsForNetwork:
    case SendOutcome::Verdict::waitsForPhone:
    case SendOutcome::Verdict::waitsForReconnect: {
        settleSend(tmpID, verdict);
        logError(LogCategory::network, QStringLiteral("Queued quick reply for retry conv=") +
                                           logTail(conversationID) + QStringLiteral(" tmpID=") +
                                           logTail(tmpID));
        // Shown in its conversation like any text that waits for the network.
        const QueuedMessage entry{conversationID, trimmed, tmpID, timestamp, true};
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
    case SendOutcome::Verdict::notSent:
        settleSend(tmpID, verdict);
        break;
    }
    const QString description = describeError(failure);
    logError(LogCategory::network, QStringLiteral("Quick reply failed conv=") +
                                       logTail(conversationID) + QStringLiteral(": ") +
                                       description);
    notifyQuickReplyNotSent(conversationID, description);
    m_outbox.noteNoticeTold(tmpID);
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
    showPostsOfEarlierRuns(conversationID);
    for (const QueuedMessage &entry : m_outbox.queue()) {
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
    // Counted until posted: the end of the process waits a moment for it.
    ++m_replyNoticesUnderWay;
    detach(
        [](std::shared_ptr<NotificationCenter> center, NotificationRequest request,
           QPointer<PMAppModel> model) -> QCoro::Task<void> {
            try {
                QCoro::Task<> adding = center->add(std::move(request));
                co_await std::move(adding);
            } catch (const std::exception &error) {
                logError(LogCategory::app, QStringLiteral("Could not post the reply-not-sent "
                                                          "notice: ") +
                                               QString::fromUtf8(error.what()));
            }
            if (model)
                --model->m_replyNoticesUnderWay;
        }(center, std::move(request), QPointer<PMAppModel>(this)),
        "reply not sent notice");
}

} // namespace palomet
