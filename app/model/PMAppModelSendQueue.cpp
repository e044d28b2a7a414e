// The send queue: texts that found no network, or that the phone said nothing of, wait in
// "pending_messages.json" and go in a retry pass once the session is connected: after the
// start-up connect, after each successful reconnect, after a send that got through, and at an
// interval while they wait. A text that waits for the phone's word is looked for on the phone
// first and goes again only when the phone lists its conversation without it; no later text of
// its conversation goes ahead of it. A text the phone refused waits for the next reconnect's
// pass; nothing goes out once the process is ending. A text is marked in the file as posted
// before it goes out, and goes out only once the mark is on disk: a run that crashes before the
// phone's answer leaves it to the user, shown as not sent, since the phone may have sent it; a
// run that quits leaves it to the next run's question to the phone.
#include "PMAppModel.h"

#include "ErrorKinds.h"
#include "OutgoingMessageBuilder.h"
#include "PMAppError.h"

#include "async/Sleep.h"
#include "async/Spawn.h"
#include "services/AppLog.h"
#include "services/ListOrder.h"

#include <algorithm>

namespace palomet {

namespace {

bool isUnanswered(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const PMAppError &error) {
        return error.isUnanswered();
    } catch (...) {
        return false;
    }
}

} // namespace

void PMAppModel::savePendingMessages()
{
    m_pendingMessagesFile->save(m_outbox.fileEntries());
}

void PMAppModel::readPendingMessagesOnce()
{
    if (m_pendingMessagesLoaded)
        return;
    m_pendingMessagesLoaded = true;
    // (Before any record of this run: the earlier run's texts were sent first.)
    m_outbox.load(m_pendingMessagesFile->load());
}

QString PMAppModel::unconfirmedSendText()
{
    return QString::fromUtf8(PMAppError::sendUnanswered().what());
}

QCoro::Task<void> PMAppModel::settlePostsOfEarlierRuns()
{
    QPointer<PMAppModel> alive(this);
    QStringList settled;
    for (const Outbox::Record &entry : m_outbox.postsOfEarlierRuns()) {
        logInfo(LogCategory::app,
                QStringLiteral("A queued text was on its way when the last run ended conv=") +
                    logTail(entry.conversationID) + QStringLiteral(" tmpID=") +
                    logTail(entry.tmpID));
        const bool sent = co_await phonesCopyKnown(entry.conversationID, entry.tmpID);
        if (!alive)
            co_return;
        // The open conversation's list shows it as it is shown (showQueuedMessages); a cached
        // conversation shows it from now on. Otherwise it stays in the file until its
        // conversation is shown.
        if (!isOpenConversation(entry.conversationID) &&
            co_await m_cache->hasCachedMessages(entry.conversationID)) {
            if (!alive)
                co_return;
            if (!sent) {
                co_await m_cache->upsertMessage(
                    queuedMessageRecord(queuedOf(entry), conversations::OUTGOING_FAILED_GENERIC,
                                        unconfirmedSendText()));
            }
            settled.append(entry.tmpID);
        }
        if (!alive)
            co_return;
        // Typed into a notification, perhaps never shown in the window: a notification says so,
        // once, unless the phone's copy shows that it went. Only the conversation shows its words
        // and offers it again. The mark that it was told is saved at once: a quit before the
        // last of them is told must not tell this one again.
        if (m_outbox.noteNoticeGiven(entry.tmpID)) {
            savePendingMessages();
            if (!sent) {
                notifyQuickReplyNotSent(entry.conversationID, unconfirmedSendText());
                m_outbox.noteNoticeTold(entry.tmpID);
            }
        }
    }
    co_await forgetPostsOfEarlierRuns(settled);
}

void PMAppModel::showPostsOfEarlierRuns(const QString &conversationID)
{
    QStringList shown;
    for (const Outbox::Record &entry : m_outbox.postsOfEarlierRuns()) {
        if (entry.conversationID != conversationID)
            continue;
        const int row = m_messages->indexOfIdentifier(entry.tmpID.toStdString());
        if (row < 0) {
            upsertOpenConversationMessage(queuedMessageRecord(
                queuedOf(entry), conversations::OUTGOING_FAILED_GENERIC, unconfirmedSendText()));
        } else if (const conversations::Message &message = m_messages->at(row);
                   message.messageid() == message.tmpid() &&
                   message.messagestatus().status() != conversations::OUTGOING_FAILED_GENERIC) {
            updateOutgoingMessageStatus(entry.tmpID, conversations::OUTGOING_FAILED_GENERIC,
                                        unconfirmedSendText());
        }
        // (A row under another identifier is the phone's own copy: it did send it.)
        shown.append(entry.tmpID);
    }
    if (shown.isEmpty())
        return;
    cacheOpenConversation(conversationID);
    detach(forgetPostsOfEarlierRuns(shown), "forget queued texts an earlier run posted");
}

QCoro::Task<void> PMAppModel::forgetPostsOfEarlierRuns(QStringList tmpIDs)
{
    if (tmpIDs.isEmpty())
        co_return;
    QPointer<PMAppModel> alive(this);
    // Once the cache holds what shows them on disk.
    co_await m_cache->flush();
    if (!alive)
        co_return;
    // (A logout meanwhile has emptied the queue and removed its file: nothing is written back.)
    if (m_outbox.forgetPostsOfEarlierRuns(tmpIDs))
        savePendingMessages();
}

QCoro::Task<void> PMAppModel::clearPendingMessages()
{
    m_pendingMessagesLoaded = true;
    m_outbox.clearQueue();
    m_tasks.pendingMessagesWatch.cancel();
    co_await m_pendingMessagesFile->remove();
}

bool PMAppModel::isQueued(const QString &tmpID) const
{
    const Outbox::Record *record = m_outbox.find(tmpID);
    return record && (Outbox::waits(record->state) ||
                      (record->state == Outbox::State::underWay && record->posted));
}

bool PMAppModel::isConnectedForPendingMessages() const
{
    return m_client && m_client->isLoggedIn() && m_connection == Connection::settled &&
           m_client->isConnected() && !m_tasks.reconnect.isRunning();
}

void PMAppModel::retryPendingMessagesSoon()
{
    if (m_ending || !m_outbox.hasQueue())
        return;
    // (A pass under way goes round once more when it ends.)
    detach(retryPendingMessages(RetryScope::waitingForNetwork), "retry pending messages");
}

void PMAppModel::watchPendingMessages()
{
    if (m_ending || !m_outbox.hasQueue())
        return;
    QPointer<PMAppModel> model(this);
    m_tasks.pendingMessagesWatch.startIfIdle(
        [model](CancellationToken token) {
            return runPendingMessagesWatch(model, std::move(token));
        },
        "send queue watch");
}

QCoro::Task<void> PMAppModel::runPendingMessagesWatch(QPointer<PMAppModel> model,
                                                      CancellationToken token)
{
    if (!model)
        co_return;
    const std::shared_ptr<Clock> clock = model->m_environment.clock;
    while (model && model->m_outbox.hasQueue()) {
        const bool elapsed = co_await sleepFor(clock, pendingMessagesWatchInterval, token);
        if (!elapsed || token.isCancelled() || !model || model->m_ending)
            co_return;
        // Without a connected session the texts wait for a later round; a reconnect under way
        // sends them itself once it succeeds. A pass under way has them already.
        if (!model->m_retryPassRunning && model->isConnectedForPendingMessages())
            co_await model->retryPendingMessages(RetryScope::waitingForNetwork);
    }
}

QCoro::Task<void> PMAppModel::retryPendingMessages(RetryScope scope)
{
    // A text that goes out now may be cut off as the process ends, and sent again by the next
    // start: it waits for that start instead.
    if (m_ending)
        co_return;
    if (m_retryPassRunning) {
        m_retryPassRequested = true;
        if (scope == RetryScope::everything)
            m_retryEverythingRequested = true;
        co_return;
    }
    QPointer<PMAppModel> alive(this);
    m_retryPassRunning = true;
    do {
        m_retryPassRequested = false;
        m_retryEverythingRequested = false;
        try {
            co_await runRetryPass(scope);
        } catch (const std::exception &error) {
            logError(LogCategory::network,
                     QStringLiteral("Retry pass ended early: ") + QString::fromUtf8(error.what()));
        }
        if (!alive)
            co_return;
        scope = m_retryEverythingRequested ? RetryScope::everything : RetryScope::waitingForNetwork;
    } while (m_retryPassRequested && !m_ending);
    m_retryPassRunning = false;
}

QCoro::Task<void> PMAppModel::runRetryPass(RetryScope scope)
{
    using SendOutcome::NextStep;
    QPointer<PMAppModel> alive(this);
    // A conversation whose text waits for the phone's word sends nothing after it in this pass:
    // the phone gets its texts in the order they were sent.
    QSet<QString> heldBack;
    for (const QString &tmpID : m_outbox.waitingIDs()) {
        const std::shared_ptr<PMClientProtocol> client = m_client;
        if (!client || m_ending)
            co_return;
        // Gone from the queue meanwhile (the session was logged out, its copy came): its text
        // must not go out any more.
        const Outbox::Record *record = m_outbox.find(tmpID);
        if (!record || !Outbox::waits(record->state))
            continue;
        const Outbox::Record entry = *record;
        if (heldBack.contains(entry.conversationID))
            continue;
        // The phone refused it with the network there: sending it again at every interval
        // would only be refused again.
        if (scope == RetryScope::waitingForNetwork &&
            entry.state == Outbox::State::waitsForReconnect)
            continue;
        if (entry.state == Outbox::State::waitsForPhone) {
            const SendOutcome::PhoneCheck check = co_await askPhoneForCopy(client, entry);
            if (!alive)
                co_return;
            const Outbox::Record *now = m_outbox.find(tmpID);
            // (Its copy came meanwhile, or a logout emptied the queue.)
            if (!now || now->state != Outbox::State::waitsForPhone)
                continue;
            bool again = false;
            switch (SendOutcome::afterPhoneCheck(check, now->postedAgain)) {
            case NextStep::settle:
                // (Taken in as the phone's message: its record is gone already.)
                settleSend(tmpID, SendOutcome::Verdict::sent);
                continue;
            case NextStep::keepWaiting:
                logInfo(LogCategory::network,
                        QStringLiteral("Text still waits for the phone's word conv=") +
                            logTail(entry.conversationID) + QStringLiteral(" tmpID=") +
                            logTail(tmpID));
                // A phone that answers nothing answers no other text either: the rest waits
                // for a later pass. An answer that shows nothing holds back this text's
                // conversation alone.
                if (check == SendOutcome::PhoneCheck::noAnswer)
                    co_return;
                heldBack.insert(entry.conversationID);
                continue;
            case NextStep::tellNotSent: {
                settleSend(tmpID, SendOutcome::Verdict::notSent);
                const QString description = unconfirmedSendText();
                logError(LogCategory::network,
                         QStringLiteral("The phone lacks a text posted twice, not sent conv=") +
                             logTail(entry.conversationID) + QStringLiteral(" tmpID=") +
                             logTail(tmpID));
                co_await showSendFailure(queuedOf(entry), description);
                if (!alive)
                    co_return;
                // (Unless its copy came while the failure was being shown.)
                if (entry.kind == Outbox::Kind::quickReply &&
                    !phonesCopySeen(entry.conversationID, tmpID)) {
                    notifyQuickReplyNotSent(entry.conversationID, description);
                    m_outbox.noteNoticeTold(tmpID);
                }
                continue;
            }
            case NextStep::postAgain:
                logInfo(LogCategory::network,
                        QStringLiteral("The phone lacks a text that waited, posting it again "
                                       "conv=") +
                            logTail(entry.conversationID) + QStringLiteral(" tmpID=") +
                            logTail(tmpID));
                again = true;
                break;
            }
            if (!again)
                continue;
            const bool goOn = co_await postQueuedText(entry, client, true);
            if (!alive || !goOn)
                co_return;
            continue;
        }
        const bool goOn = co_await postQueuedText(entry, client);
        if (!alive || !goOn)
            co_return;
        if (const Outbox::Record *after = m_outbox.find(tmpID);
            after && after->state == Outbox::State::waitsForPhone)
            heldBack.insert(entry.conversationID);
    }
}

QCoro::Task<bool> PMAppModel::postQueuedText(Outbox::Record entry,
                                             std::shared_ptr<PMClientProtocol> client, bool again)
{
    using namespace OutgoingMessageBuilder;
    QPointer<PMAppModel> alive(this);
    const QString tmpID = entry.tmpID;
    std::exception_ptr failure;
    bool posted = false;
    // The phone may leave the look-up or the send unanswered across reconnects: the pass must
    // end, or no later pass would ever run.
    const SendDeadline deadline(m_environment.clock, sendAnswerBound);
    try {
        const conversations::Conversation conversation =
            co_await resolveWithinDeadline(entry.conversationID, client, deadline);
        if (!alive || m_ending)
            co_return false;
        // Gone meanwhile (a logout, its copy): it must not go out any more.
        if (!m_outbox.isWaiting(tmpID) || !m_outbox.markPosted(tmpID, true))
            co_return true;
        // Its second and last time, in the same write as its mark: a quit before the post
        // leaves it as it was.
        if (again)
            m_outbox.notePostedAgain(tmpID);
        savePendingMessages();
        // The mark is on disk before the text can reach the phone: no end of this run, a
        // crash included, leaves it to be sent a second time.
        const bool marked = co_await m_pendingMessagesFile->waitForWrites();
        if (!alive)
            co_return false;
        if (!marked) {
            // (A full disk, a read-only home: the write's failure is logged.) Posted now, a
            // crash or an early end would leave it unmarked for the next start to send again;
            // it waits for a pass whose mark gets written, as do the texts behind it.
            logError(LogCategory::network,
                     QStringLiteral("Queued text kept back: its mark as on its way could not "
                                    "be saved conv=") +
                         logTail(entry.conversationID) + QStringLiteral(" tmpID=") +
                         logTail(tmpID));
            if (m_outbox.markPosted(tmpID, false))
                savePendingMessages();
            co_return false;
        }
        const Outbox::Record *record = m_outbox.find(tmpID);
        if (m_ending || m_client != client || !record || record->state != Outbox::State::underWay ||
            !record->posted) {
            if (m_outbox.markPosted(tmpID, false))
                savePendingMessages();
            co_return false;
        }
        client::SendMessageRequest request =
            makeSendMessageRequest(conversation, tmpID, {textItem(entry.text)});
        posted = true;
        if (!co_await postSend(client, tmpID, std::move(request), deadline,
                               &PMAppError::sendRefused))
            co_return false;
        updateOutgoingMessageStatus(tmpID, conversations::OUTGOING_COMPLETE);
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return false;
    m_outbox.setHandedOver(tmpID, false);
    const bool refused = SendOutcome::endOf(failure, posted) == SendOutcome::End::refused;
    // As the process ends no answer about it can come any more: posted, the next start asks the
    // phone for it first. (A refusal is an answer: the text did not go.)
    if (m_ending && !refused) {
        settleSend(tmpID, posted ? SendOutcome::Verdict::waitsForPhone
                                 : SendOutcome::Verdict::waitsForNetwork);
        co_return false;
    }
    // The session ended while the text was on its way (a logout, an invalidation, a new
    // pairing): that says nothing about the text, which waits for the next session's first
    // pass. Posted, it may have gone all the same: the phone is asked for it first.
    if (m_client != client || isCancellation(failure)) {
        if (m_outbox.find(tmpID) && m_outbox.find(tmpID)->state == Outbox::State::underWay)
            settleSend(tmpID, posted ? SendOutcome::Verdict::waitsForPhone
                                     : SendOutcome::Verdict::waitsForNetwork);
        co_return false;
    }
    if (isSessionExpiredError(failure)) {
        // Refused by the service: nothing went. It waits for the next session.
        settleSend(tmpID, SendOutcome::Verdict::waitsForNetwork);
        co_await invalidateSession(
            QStringLiteral("Session expired while sending. Pair your phone again."));
        co_return false;
    }
    const SendOutcome::Verdict verdict = co_await judgeSendEnd(
        SendOutcome::Kind::queuedText, entry.conversationID, tmpID, failure, posted);
    if (!alive)
        co_return false;
    settleSend(tmpID, verdict);
    switch (verdict) {
    case SendOutcome::Verdict::sent:
    case SendOutcome::Verdict::waitsForReconnect:
        // (Refused: it waits for the next reconnect's pass.)
        co_return true;
    case SendOutcome::Verdict::waitsForNetwork:
        logError(LogCategory::network, QStringLiteral("Retry still offline, keeping in queue"));
        co_return false;
    case SendOutcome::Verdict::waitsForPhone:
        // A phone that left this text unanswered will not answer the next one either: the rest
        // waits for a later pass.
        logError(LogCategory::network, QStringLiteral("Queued text waits for the phone's word "
                                                      "conv=") +
                                           logTail(entry.conversationID) +
                                           QStringLiteral(" tmpID=") + logTail(tmpID));
        updateOutgoingMessageStatus(tmpID, conversations::OUTGOING_AWAITING_RETRY);
        co_return false;
    case SendOutcome::Verdict::notSent:
        break;
    }
    const QString description = describeError(failure);
    logError(LogCategory::network, QStringLiteral("Retry failed permanently conv=") +
                                       logTail(entry.conversationID) + QStringLiteral(": ") +
                                       description);
    co_await showSendFailure(queuedOf(entry), description);
    if (!alive)
        co_return false;
    // (Unless its copy came while the failure was being shown.)
    if (entry.kind == Outbox::Kind::quickReply && !phonesCopySeen(entry.conversationID, tmpID)) {
        notifyQuickReplyNotSent(entry.conversationID, description);
        m_outbox.noteNoticeTold(tmpID);
    }
    // A phone that left this text unanswered will not answer the next one either: the rest
    // waits for the next pass instead of a bound each.
    co_return !isUnanswered(failure);
}

} // namespace palomet
