// The end of a send, shared by every kind of send: what the model knows of the phone's copy of a
// message, the phone's copy arriving after the send has ended, the wait for that copy before a
// text whose answer was lost is posted again, and the failures told to the user that the copy
// withdraws. The rule itself is SendOutcome's.
#include "PMAppModel.h"

#include "async/Spawn.h"
#include "services/AppLog.h"
#include "services/ListOrder.h"

#include <algorithm>

namespace palomet {

namespace {

// Whether `messages` hold the phone's own copy of the message sent under `tmpID`.
bool holdsPhonesCopy(const MessageList &messages, const std::string &tmpID)
{
    return std::any_of(messages.begin(), messages.end(), [&](const conversations::Message &m) {
        return m.tmpid() == tmpID && isPhonesCopy(m);
    });
}

QCoro::Task<void> withdrawNotice(std::shared_ptr<NotificationCenter> center, QString identifier)
{
    // (Not a braced list: g++ 12 cannot keep one across a suspension.)
    QStringList identifiers;
    identifiers.append(identifier);
    try {
        co_await center->removeDeliveredNotifications(identifiers);
    } catch (const std::exception &error) {
        logError(LogCategory::app, QStringLiteral("Could not withdraw a reply-not-sent notice: ") +
                                       QString::fromUtf8(error.what()));
    }
}

} // namespace

bool PMAppModel::phonesCopySeen(const QString &conversationID, const QString &tmpID) const
{
    if (tmpID.isEmpty())
        return false;
    if (m_phonesCopies.contains(tmpID))
        return true;
    // The open conversation's list holds what its cache held when it opened, and every message
    // since.
    return isOpenConversation(conversationID) &&
           m_messages->indexOfPhonesCopy(tmpID.toStdString()) >= 0;
}

QCoro::Task<bool> PMAppModel::phonesCopyKnown(QString conversationID, QString tmpID)
{
    if (tmpID.isEmpty())
        co_return false;
    if (phonesCopySeen(conversationID, tmpID))
        co_return true;
    if (isOpenConversation(conversationID))
        co_return false;
    const std::shared_ptr<PMCacheStore> cache = m_cache;
    if (!co_await cache->hasCachedMessages(conversationID))
        co_return false;
    const std::optional<PMCacheStore::CachedMessages> cached =
        co_await cache->loadMessages(conversationID);
    co_return cached && holdsPhonesCopy(cached->messages, tmpID.toStdString());
}

QCoro::Task<SendOutcome::Verdict> PMAppModel::judgeSendEnd(SendOutcome::Kind kind,
                                                           QString conversationID, QString tmpID,
                                                           std::exception_ptr failure, bool posted)
{
    using namespace SendOutcome;
    const End end = failure ? endOf(failure, posted) : End::accepted;
    // Only a post that may have reached the phone can have left a copy there.
    if (end == End::accepted || end == End::noNetwork || !posted)
        co_return verdict(kind, end, false);
    if (phonesCopySeen(conversationID, tmpID))
        co_return verdict(kind, end, true);
    // A message that waits goes into the send queue at once, whatever a slow disk does: the
    // pass looks in the cache too before it posts it again.
    if (waits(verdict(kind, end, false)))
        co_return verdict(kind, end, false);
    QPointer<PMAppModel> alive(this);
    bool known = co_await phonesCopyKnown(conversationID, tmpID);
    // (A copy that arrived while the cache was read counts too: the caller acts on the verdict
    // before anything else can arrive.)
    known = known || (alive && phonesCopySeen(conversationID, tmpID));
    co_return verdict(kind, end, known);
}

void PMAppModel::settleByPhonesCopy(const conversations::Message &message)
{
    const QString tmpID = QString::fromStdString(message.tmpid());
    if (tmpID.isEmpty() || !isPhonesCopy(message))
        return;
    // Only this client's sends: another client of the phone sends under identifiers of its own.
    if (!m_sendsOfThisRun.contains(tmpID) && !isQueued(tmpID) &&
        !QueuedMessages::contains(m_postedByEarlierRuns, tmpID))
        return;
    m_phonesCopies.insert(tmpID);
    const QString conversationID = QString::fromStdString(message.conversationid());

    // (A pass that posts it meanwhile finds it gone and leaves it.)
    const bool leftQueue = QueuedMessages::removeAll(m_pendingMessageQueue, tmpID);
    const bool leftEarlierPosts = QueuedMessages::removeAll(m_postedByEarlierRuns, tmpID);
    const bool changed = leftQueue || leftEarlierPosts;
    m_refusedInQueue.remove(tmpID);
    m_answerLostAt.remove(tmpID);
    if (changed) {
        savePendingMessages();
        logInfo(LogCategory::network, QStringLiteral("The phone shows a text that waited, sent "
                                                     "conv=") +
                                          logTail(conversationID) + QStringLiteral(" tmpID=") +
                                          logTail(tmpID));
    }

    // What told the user that it failed, or that it waits, was wrong.
    if (const auto shown = m_failuresShown.constFind(tmpID); shown != m_failuresShown.cend()) {
        const FailureShown failure = *shown;
        m_failuresShown.erase(shown);
        if (failure.errorText && m_errorMessage == failure.errorText)
            setErrorMessage(std::nullopt);
        const bool noticeLeft =
            std::any_of(m_failuresShown.cbegin(), m_failuresShown.cend(), [&](const auto &other) {
                return !other.errorText && other.conversationID == failure.conversationID;
            });
        const std::shared_ptr<NotificationCenter> center = m_environment.notificationCenter;
        if (!failure.errorText && !noticeLeft && center) {
            const QString identifier = QStringLiteral("reply-not-sent:") + failure.conversationID;
            detach(withdrawNotice(center, identifier), "withdraw reply not sent notice");
        }
    }
    withdrawUnsentVoiceSend(tmpID);
}

void PMAppModel::withdrawUnsentVoiceSend(const QString &tmpID)
{
    const auto voice = m_unsentVoiceSends.constFind(tmpID);
    if (voice == m_unsentVoiceSends.cend())
        return;
    const UnsentVoiceSend kept = *voice;
    m_unsentVoiceSends.erase(voice);
    // Only while it is still offered (not sent again or deleted meanwhile).
    if (!m_unsentVoiceRecordings.value(kept.conversationID).contains(kept.path))
        return;
    withdrawUnsentVoiceRecording(kept.conversationID, kept.path);
    dropVoiceRecording(kept.path);
}

bool PMAppModel::waitsForEcho(const QueuedMessage &entry) const
{
    if (!entry.answerLost)
        return false;
    const Clock::TimePoint now = m_environment.clock->now();
    const Clock::TimePoint lost = m_answerLostAt.value(entry.tmpID, Clock::distantPast());
    // The echo comes on the long poll: from the later of the loss and the session's last coming
    // up, it has had the time to.
    const Clock::TimePoint since = std::max(lost, m_connectionUpSince);
    return since != Clock::distantPast() && now - since < echoWait;
}

void PMAppModel::queueAfterSend(QueuedMessage entry, SendOutcome::Verdict verdict)
{
    entry.posted = false;
    entry.answerLost = verdict == SendOutcome::Verdict::waitsForEcho;
    if (entry.answerLost)
        m_answerLostAt.insert(entry.tmpID, m_environment.clock->now());
    queueForRetry(std::move(entry));
}

void PMAppModel::noteFailureShown(const QString &tmpID, const QString &conversationID,
                                  const std::optional<QString> &errorText)
{
    if (!tmpID.isEmpty())
        m_failuresShown.insert(tmpID, {conversationID, errorText});
}

void PMAppModel::noteConnectionUp()
{
    m_connectionUpSince = m_environment.clock->now();
}

} // namespace palomet
