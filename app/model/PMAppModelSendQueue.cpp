// The offline send queue: texts that found no network wait in "pending_messages.json" and go out
// in a retry pass once the session is connected: after the start-up connect, after each
// successful reconnect, after a send that got through, and at an interval while they wait. A
// text the phone refused waits for the next reconnect's pass; nothing goes out once the process
// is ending. A text is marked in the file as posted before it goes out, and goes out only once
// the mark is on disk: a run that ends before the phone's answer (a quit, a crash) leaves it to
// the user, shown as not sent, since the phone may have sent it.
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

bool isCancelled(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
        return false;
    }
}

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

using QueuedMessages::contains;
using QueuedMessages::removeAll;

void PMAppModel::savePendingMessages()
{
    if (m_postedByEarlierRuns.empty()) {
        m_pendingMessagesFile->save(m_pendingMessageQueue);
        return;
    }
    std::vector<QueuedMessage> all = m_postedByEarlierRuns;
    all.insert(all.end(), m_pendingMessageQueue.begin(), m_pendingMessageQueue.end());
    m_pendingMessagesFile->save(all);
}

void PMAppModel::readPendingMessagesOnce()
{
    if (m_pendingMessagesLoaded)
        return;
    m_pendingMessagesLoaded = true;
    for (QueuedMessage &entry : m_pendingMessagesFile->load()) {
        if (entry.posted) {
            m_postedByEarlierRuns.push_back(std::move(entry));
            continue;
        }
        // Its echo may come once this run's session is up.
        if (entry.answerLost)
            m_answerLostAt.insert(entry.tmpID, m_environment.clock->now());
        m_pendingMessageQueue.push_back(std::move(entry));
    }
}

bool PMAppModel::markPosted(const QString &tmpID, bool posted)
{
    bool found = false;
    bool changed = false;
    for (QueuedMessage &entry : m_pendingMessageQueue) {
        if (entry.tmpID != tmpID)
            continue;
        found = true;
        changed = changed || entry.posted != posted;
        entry.posted = posted;
        // Posted again, its earlier post's echo had its time and did not come: that loss is
        // over, and only this post's answer counts.
        if (posted && entry.answerLost) {
            entry.answerLost = false;
            changed = true;
        }
    }
    if (posted)
        m_answerLostAt.remove(tmpID);
    if (changed)
        savePendingMessages();
    return found;
}

QString PMAppModel::unconfirmedSendText()
{
    return QString::fromUtf8(PMAppError::sendUnanswered().what());
}

QCoro::Task<void> PMAppModel::settlePostsOfEarlierRuns()
{
    QPointer<PMAppModel> alive(this);
    QStringList settled;
    const std::vector<QueuedMessage> posted = m_postedByEarlierRuns;
    for (const QueuedMessage &entry : posted) {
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
                co_await m_cache->upsertMessage(queuedMessageRecord(
                    entry, conversations::OUTGOING_FAILED_GENERIC, unconfirmedSendText()));
            }
            settled.append(entry.tmpID);
        }
        if (!alive)
            co_return;
        // Typed into a notification, perhaps never shown in the window: a notification says so,
        // once, unless the phone's copy shows that it went. Only the conversation shows its words
        // and offers it again. The mark that it was told is saved at once: a quit before the
        // last of them is told must not tell this one again.
        if (entry.quickReply) {
            bool told = false;
            for (QueuedMessage &kept : m_postedByEarlierRuns) {
                if (kept.tmpID == entry.tmpID && kept.quickReply) {
                    kept.quickReply = false;
                    told = true;
                }
            }
            if (told)
                savePendingMessages();
            if (!sent) {
                notifyQuickReplyNotSent(entry.conversationID, unconfirmedSendText());
                noteFailureShown(entry.tmpID, entry.conversationID, std::nullopt);
            }
        }
    }
    co_await forgetPostsOfEarlierRuns(settled);
}

void PMAppModel::showPostsOfEarlierRuns(const QString &conversationID)
{
    QStringList shown;
    for (const QueuedMessage &entry : m_postedByEarlierRuns) {
        if (entry.conversationID != conversationID)
            continue;
        const int row = m_messages->indexOfIdentifier(entry.tmpID.toStdString());
        if (row < 0) {
            upsertOpenConversationMessage(queuedMessageRecord(
                entry, conversations::OUTGOING_FAILED_GENERIC, unconfirmedSendText()));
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
    const auto forgotten =
        std::remove_if(m_postedByEarlierRuns.begin(), m_postedByEarlierRuns.end(),
                       [&](const QueuedMessage &entry) { return tmpIDs.contains(entry.tmpID); });
    if (forgotten == m_postedByEarlierRuns.end())
        co_return;
    m_postedByEarlierRuns.erase(forgotten, m_postedByEarlierRuns.end());
    savePendingMessages();
}

void PMAppModel::queueForRetry(QueuedMessage message)
{
    // A reply kept before the start read the file (the process ends early): the texts of the
    // earlier run come first, or this save would write over them.
    readPendingMessagesOnce();
    m_pendingMessageQueue.push_back(std::move(message));
    savePendingMessages();
    watchPendingMessages();
}

QCoro::Task<void> PMAppModel::clearPendingMessages()
{
    m_pendingMessagesLoaded = true;
    m_pendingMessageQueue.clear();
    m_postedByEarlierRuns.clear();
    m_refusedInQueue.clear();
    m_answerLostAt.clear();
    m_tasks.pendingMessagesWatch.cancel();
    co_await m_pendingMessagesFile->remove();
}

bool PMAppModel::isQueued(const QString &tmpID) const
{
    return contains(m_pendingMessageQueue, tmpID);
}

bool PMAppModel::isConnectedForPendingMessages() const
{
    return m_client && m_client->isLoggedIn() && m_connection == Connection::settled &&
           m_client->isConnected() && !m_tasks.reconnect.isRunning();
}

void PMAppModel::retryPendingMessagesSoon()
{
    if (m_ending || m_pendingMessageQueue.empty() || m_retryPassRunning)
        return;
    detach(retryPendingMessages(RetryScope::waitingForNetwork), "retry pending messages");
}

void PMAppModel::watchPendingMessages()
{
    if (m_ending || m_pendingMessageQueue.empty())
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
    while (model && !model->m_pendingMessageQueue.empty()) {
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
    using namespace OutgoingMessageBuilder;
    QPointer<PMAppModel> alive(this);
    const std::vector<QueuedMessage> pass = m_pendingMessageQueue;
    for (const QueuedMessage &entry : pass) {
        const std::shared_ptr<PMClientProtocol> client = m_client;
        if (!client || m_ending)
            co_return;
        // Gone from the queue meanwhile (the session was logged out, a removal by tmpID): its
        // text must not go out any more.
        if (!contains(m_pendingMessageQueue, entry.tmpID))
            continue;
        // The phone refused it with the network there: sending it again at every interval
        // would only be refused again.
        if (scope == RetryScope::waitingForNetwork && m_refusedInQueue.contains(entry.tmpID))
            continue;
        // Its last post lost its answer: the phone may have sent it. It goes again only once its
        // echo has had the time to come and has not.
        if (const QueuedMessage *queued = findQueued(entry.tmpID); queued && queued->answerLost) {
            if (waitsForEcho(*queued))
                continue;
            const bool known = co_await phonesCopyKnown(entry.conversationID, entry.tmpID);
            if (!alive)
                co_return;
            if (known) {
                settleQueuedAsSent(entry);
                continue;
            }
        }

        std::exception_ptr failure;
        bool posted = false;
        // The phone may leave the look-up or the send unanswered across reconnects: the pass
        // must end, or no later pass would ever run.
        const SendDeadline deadline(m_environment.clock, sendAnswerBound);
        try {
            const conversations::Conversation conversation =
                co_await resolveWithinDeadline(entry.conversationID, client, deadline);
            if (!alive || m_ending)
                co_return;
            // Gone meanwhile (a logout): it must not go out any more.
            if (!markPosted(entry.tmpID, true))
                continue;
            // The mark is on disk before the text can reach the phone: no end of this run, a
            // crash included, leaves it to be sent a second time.
            const bool marked = co_await m_pendingMessagesFile->waitForWrites();
            if (!alive)
                co_return;
            if (!marked) {
                // (A full disk, a read-only home: the write's failure is logged.) Posted now, a
                // crash or an early end would leave it unmarked for the next start to send
                // again; it waits for a pass whose mark gets written, as do the texts behind it.
                logError(LogCategory::network,
                         QStringLiteral("Queued text kept back: its mark as on its way could not "
                                        "be saved conv=") +
                             logTail(entry.conversationID) + QStringLiteral(" tmpID=") +
                             logTail(entry.tmpID));
                markPosted(entry.tmpID, false);
                co_return;
            }
            if (m_ending || m_client != client || !contains(m_pendingMessageQueue, entry.tmpID)) {
                markPosted(entry.tmpID, false);
                co_return;
            }
            client::SendMessageRequest request =
                makeSendMessageRequest(conversation, entry.tmpID, {textItem(entry.text)});
            posted = true;
            m_queuePostsAwaitingAnswer.insert(entry.tmpID);
            struct AwaitingAnswer
            {
                QPointer<PMAppModel> model;
                QString tmpID;
                ~AwaitingAnswer()
                {
                    if (model)
                        model->m_queuePostsAwaitingAnswer.remove(tmpID);
                }
            } awaiting{alive, entry.tmpID};
            const client::SendMessageResponse response =
                co_await sendWithinDeadline(client, std::move(request), deadline);
            if (!alive)
                co_return;
            if (response.status() != client::SendMessageResponse::SUCCESS)
                throw PMAppError::sendRefused(int(response.status()));
            settleQueuedAsSent(entry);
            updateOutgoingMessageStatus(entry.tmpID, conversations::OUTGOING_COMPLETE);
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!alive)
            co_return;
        // No answer about the text came: as the process ends, the phone may still send it, and
        // the mark stays for the next start. Otherwise the rest of this pass tells what becomes
        // of it.
        // (A refusal is an answer: the text did not go.)
        if (!m_ending || SendOutcome::endOf(failure, posted) == SendOutcome::End::refused)
            markPosted(entry.tmpID, false);
        // The session ended while the text was on its way (a logout, an invalidation, a new
        // pairing, its expiry): that says nothing about the text, which waits for the next
        // session's first pass. Only an answer about the text itself drops it.
        if (m_client != client || isCancelled(failure)) {
            // Posted, it may have gone all the same: the next pass looks for its copy first.
            if (posted && !m_ending)
                markAnswerLost(entry.tmpID);
            co_return;
        }
        if (isSessionExpiredError(failure)) {
            co_await invalidateSession(
                QStringLiteral("Session expired while sending. Pair your phone again."));
            co_return;
        }
        const SendOutcome::Verdict verdict = co_await judgeSendEnd(
            SendOutcome::Kind::queuedText, entry.conversationID, entry.tmpID, failure, posted);
        if (!alive)
            co_return;
        switch (verdict) {
        case SendOutcome::Verdict::sent:
            settleQueuedAsSent(entry);
            continue;
        case SendOutcome::Verdict::waitsForReconnect:
            // The phone refused it: it waits for the next reconnect's pass.
            if (isQueued(entry.tmpID))
                m_refusedInQueue.insert(entry.tmpID);
            continue;
        case SendOutcome::Verdict::waitsForNetwork:
        case SendOutcome::Verdict::waitsForEcho:
            logError(LogCategory::network, QStringLiteral("Retry still offline, keeping in queue"));
            // It waits for the network now, as a text queued offline does.
            m_refusedInQueue.remove(entry.tmpID);
            if (verdict == SendOutcome::Verdict::waitsForEcho)
                markAnswerLost(entry.tmpID);
            co_return;
        case SendOutcome::Verdict::notSent:
            break;
        }
        const QString description = describeError(failure);
        if (removeAll(m_pendingMessageQueue, entry.tmpID))
            savePendingMessages();
        m_refusedInQueue.remove(entry.tmpID);
        m_answerLostAt.remove(entry.tmpID);
        logError(LogCategory::network, QStringLiteral("Retry failed permanently conv=") +
                                           logTail(entry.conversationID) + QStringLiteral(": ") +
                                           description);
        co_await showSendFailure(entry, description);
        if (!alive)
            co_return;
        if (entry.quickReply) {
            notifyQuickReplyNotSent(entry.conversationID, description);
            noteFailureShown(entry.tmpID, entry.conversationID, std::nullopt);
        }
        // A phone that left this text unanswered will not answer the next one either: the
        // rest waits for the next pass instead of a bound each.
        if (isUnanswered(failure))
            co_return;
    }
}

const QueuedMessage *PMAppModel::findQueued(const QString &tmpID) const
{
    return QueuedMessages::find(m_pendingMessageQueue, tmpID);
}

void PMAppModel::settleQueuedAsSent(const QueuedMessage &entry)
{
    // (A queue cleared meanwhile is not written again.)
    if (removeAll(m_pendingMessageQueue, entry.tmpID))
        savePendingMessages();
    m_refusedInQueue.remove(entry.tmpID);
    m_answerLostAt.remove(entry.tmpID);
    m_sentFromQueue.insert(entry.tmpID);
}

void PMAppModel::markAnswerLost(const QString &tmpID)
{
    if (!isQueued(tmpID))
        return;
    bool changed = false;
    for (QueuedMessage &entry : m_pendingMessageQueue) {
        if (entry.tmpID != tmpID || entry.answerLost)
            continue;
        entry.answerLost = true;
        changed = true;
    }
    m_answerLostAt.insert(tmpID, m_environment.clock->now());
    if (changed)
        savePendingMessages();
}

} // namespace palomet
