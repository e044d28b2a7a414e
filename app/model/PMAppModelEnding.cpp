// The application's end for the replies typed into notifications: none is lost because the
// process ends. A reply that comes while it ends, or whose send has not gone out by then, waits in
// the send queue for the next start; without a session to send it with, a notification says that
// it was not sent. Texts of the send queue already posted get the same few seconds for the
// phone's answer; one still unanswered then stays marked as posted, and the next start shows it
// as not sent instead of sending it again.
#include "PMAppModel.h"

#include "OutgoingMessageBuilder.h"

#include "services/AppLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace palomet {

namespace {
// How long the end waits for the replies and queued texts already under way, and for the
// responses that reached the process before it gave up its bus name; the user is waiting for it
// to go.
constexpr qint64 kSettleBeforeExitMs = 3'000;
} // namespace

void PMAppModel::beginEnding()
{
    if (m_ending)
        return;
    m_ending = true;
    // Nothing of the send queue goes out from now on: a text posted as the process ends may be
    // cut off and sent again by the next start.
    m_tasks.pendingMessagesWatch.cancel();
    // A text marked as on its way whose post has not left (a pass waiting for the mark's write)
    // never leaves in this run: unmarked, it goes out by itself at the next start.
    bool unmarked = false;
    for (QueuedMessage &entry : m_pendingMessageQueue) {
        if (entry.posted && !m_queuePostsAwaitingAnswer.contains(entry.tmpID)) {
            entry.posted = false;
            unmarked = true;
        }
    }
    if (unmarked)
        savePendingMessages();
    m_notificationDelegate->endResponses(this, this);
    keepVoiceSendsUnderWay();
}

void PMAppModel::keepQuickReply(QString text, QString conversationID)
{
    const QString trimmed = OutgoingMessageBuilder::trimmedText(text);
    if (trimmed.isEmpty() || conversationID.isEmpty())
        return;
    // A session, or the stored one that a start is restoring: the next start sends it.
    if (m_client || m_store.exists()) {
        const QueuedMessage entry{conversationID, trimmed, makeSendID(), sendTimestamp(), true};
        queueForRetry(entry);
        logInfo(LogCategory::network, QStringLiteral("Quick reply kept for the next start conv=") +
                                          logTail(conversationID) + QStringLiteral(" tmpID=") +
                                          logTail(entry.tmpID));
        return;
    }
    notifyQuickReplyNotSent(conversationID, QStringLiteral("Not connected"));
}

bool PMAppModel::sendsSettled() const
{
    const NotificationCenter *center = m_environment.notificationCenter.get();
    return (!center || center->isSettled()) && m_notificationDelegate->pendingResponses() == 0 &&
           m_notificationDelegate->heldResponses() == 0 && m_quickRepliesUnderWay.isEmpty() &&
           m_replyNoticesUnderWay == 0 && m_queuePostsAwaitingAnswer.isEmpty();
}

void PMAppModel::settleSendsBeforeExit()
{
    if (sendsSettled())
        return;
    // The event loop has stopped: it turns here a little longer, for what is already on its way.
    QElapsedTimer waited;
    waited.start();
    QTimer tick;
    tick.start(10);
    while (!sendsSettled() && waited.elapsed() < kSettleBeforeExitMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents |
                                        QEventLoop::ExcludeUserInputEvents);
    }
    for (const QueuedMessage &entry : m_pendingMessageQueue) {
        if (m_queuePostsAwaitingAnswer.contains(entry.tmpID)) {
            logError(LogCategory::network,
                     QStringLiteral("Queued text not confirmed before the end conv=") +
                         logTail(entry.conversationID) + QStringLiteral(" tmpID=") +
                         logTail(entry.tmpID));
        }
    }
    // A reply whose send has not gone out now never will in this run: the next one sends it. One
    // that went out and is not confirmed stays with the phone.
    for (const QuickReplyUnderWay &reply : std::exchange(m_quickRepliesUnderWay, {})) {
        if (reply.posted) {
            logError(LogCategory::network,
                     QStringLiteral("Quick reply not confirmed before the end conv=") +
                         logTail(reply.entry.conversationID));
            continue;
        }
        queueForRetry(reply.entry);
        logInfo(LogCategory::network, QStringLiteral("Quick reply kept for the next start conv=") +
                                          logTail(reply.entry.conversationID) +
                                          QStringLiteral(" tmpID=") + logTail(reply.entry.tmpID));
    }
}

} // namespace palomet
