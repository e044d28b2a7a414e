// The application's end for the texts on their way: none is lost because the process ends. A
// reply typed into a notification that comes while it ends, or a text whose send has not gone
// out by then, waits in the send queue for the next start; without a session to send it with, a
// notification says that it was not sent. Texts already posted get a few seconds for the phone's
// answer; one still unanswered then waits for the phone's word in the next run, which asks the
// phone for it before it could post it again.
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
    if (m_outbox.unmarkPostsNotLeft())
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
        // A reply kept before the start read the file (the process ends early): the texts of
        // the earlier run come first, or this save would write over them.
        readPendingMessagesOnce();
        const QString tmpID =
            beginSend(Outbox::Kind::quickReply, conversationID, trimmed, sendTimestamp());
        if (m_outbox.waitTurn(tmpID))
            savePendingMessages();
        logInfo(LogCategory::network, QStringLiteral("Quick reply kept for the next start conv=") +
                                          logTail(conversationID) + QStringLiteral(" tmpID=") +
                                          logTail(tmpID));
        return;
    }
    notifyQuickReplyNotSent(conversationID, QStringLiteral("Not connected"));
}

bool PMAppModel::sendsSettled() const
{
    const NotificationCenter *center = m_environment.notificationCenter.get();
    return (!center || center->isSettled()) && m_notificationDelegate->pendingResponses() == 0 &&
           m_notificationDelegate->heldResponses() == 0 && !m_outbox.hasTextsUnderWay() &&
           m_replyNoticesUnderWay == 0;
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
    for (const QString &tmpID : m_outbox.textsUnderWay()) {
        const Outbox::Record *record = m_outbox.find(tmpID);
        logError(LogCategory::network,
                 (record->handedOver || record->posted
                      ? QStringLiteral("Text not confirmed before the end, kept to ask the phone "
                                       "conv=")
                      : QStringLiteral("Text kept for the next start conv=")) +
                     logTail(record->conversationID) + QStringLiteral(" tmpID=") + logTail(tmpID));
    }
    // A text whose send has not gone out now never will in this run: the next one sends it. One
    // that went out and is not confirmed waits for the phone's word in the next one.
    if (m_outbox.keepForNextRun())
        savePendingMessages();
}

} // namespace palomet
