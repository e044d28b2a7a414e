// The end of a send, shared by every kind of send: what the model knows of the phone's copy of a
// message, the phone's copy arriving after the send has ended, the phone asked for the copy of a
// text that waits for its word, and the failures told to the user that the phone's word takes
// back, each for its own send or action. The rule itself is SendOutcome's; where each message
// stands is its record in the outbox.
#include "PMAppModel.h"

#include "ErrorKinds.h"

#include "async/Spawn.h"
#include "services/AppLog.h"
#include "services/ListOrder.h"

#include <algorithm>
#include <limits>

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

// How far back from a send the phone's list is read for its copy: the phone stamps the copy with
// its own clock, which may be off.
constexpr std::int64_t copyLookBackMicroseconds = 3600LL * 1000 * 1000;
// A page of the phone's list, and at most this many of them for one question.
constexpr std::int64_t phoneListingPageSize = 50;
constexpr int phoneListingPages = 10;

} // namespace

bool PMAppModel::phonesCopySeen(const QString &conversationID, const QString &tmpID) const
{
    if (tmpID.isEmpty())
        return false;
    if (const Outbox::Record *record = m_outbox.find(tmpID); record && record->copySeen)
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
    co_return cached &&holdsPhonesCopy(cached->messages, tmpID.toStdString());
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
    // pass looks in the cache too before it asks the phone.
    if (waits(verdict(kind, end, false)))
        co_return verdict(kind, end, false);
    QPointer<PMAppModel> alive(this);
    bool known = co_await phonesCopyKnown(conversationID, tmpID);
    // (A copy that arrived while the cache was read counts too: the caller acts on the verdict
    // before anything else can arrive.)
    known = known || (alive && phonesCopySeen(conversationID, tmpID));
    co_return verdict(kind, end, known);
}

void PMAppModel::settleSend(const QString &tmpID, SendOutcome::Verdict verdict)
{
    if (m_outbox.settle(tmpID, verdict))
        savePendingMessages();
    if (SendOutcome::waits(verdict))
        watchPendingMessages();
}

void PMAppModel::settleByPhonesCopy(const conversations::Message &message)
{
    const QString tmpID = QString::fromStdString(message.tmpid());
    if (tmpID.isEmpty() || !isPhonesCopy(message))
        return;
    // Only this client's sends: another client of the phone sends under identifiers of its own.
    const std::optional<Outbox::Record> before = m_outbox.settleByCopy(tmpID);
    if (!before)
        return;
    const QString conversationID = QString::fromStdString(message.conversationid());
    if (Outbox::waits(before->state) || before->posted ||
        before->state == Outbox::State::postedByEarlierRun) {
        // (A pass that posts it meanwhile finds it gone and leaves it.)
        savePendingMessages();
        logInfo(LogCategory::network, QStringLiteral("The phone shows a text that waited, sent "
                                                     "conv=") +
                                          logTail(conversationID) + QStringLiteral(" tmpID=") +
                                          logTail(tmpID));
    }

    // What told the user that it failed, or that it waits, was wrong.
    if (before->errorTold)
        takeBackFailure(tmpID);
    const std::shared_ptr<NotificationCenter> center = m_environment.notificationCenter;
    if (before->noticeTold && center && !m_outbox.hasNoticeFor(before->conversationID)) {
        const QString identifier = QStringLiteral("reply-not-sent:") + before->conversationID;
        detach(withdrawNotice(center, identifier), "withdraw reply not sent notice");
    }
    if (!before->keptVoicePath.isEmpty())
        withdrawKeptVoice(before->conversationID, before->keptVoicePath);
}

void PMAppModel::withdrawKeptVoice(const QString &conversationID, const QString &path)
{
    // Only while it is still offered (not sent again or deleted meanwhile).
    if (!m_unsentVoiceRecordings.value(conversationID).contains(path))
        return;
    withdrawUnsentVoiceRecording(conversationID, path);
    dropVoiceRecording(path);
}

QCoro::Task<PMAppModel::PhoneListing>
PMAppModel::listOnThePhone(std::shared_ptr<PMClientProtocol> client, QString conversationID,
                           std::int64_t notBefore,
                           std::function<bool(const conversations::Message &)> matches)
{
    const SendDeadline deadline(m_environment.clock, sendAnswerBound);
    std::optional<client::Cursor> cursor;
    for (int page = 0; page < phoneListingPages; ++page) {
        std::pair<QList<conversations::Message>, std::optional<client::Cursor>> listed;
        std::exception_ptr failure;
        try {
            listed = co_await client->listMessagesPage(conversationID, phoneListingPageSize, cursor,
                                                       deadline.token());
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            logError(LogCategory::network,
                     QStringLiteral("The phone did not list the conversation conv=") +
                         logTail(conversationID) + QStringLiteral(": ") + describeError(failure));
            // Silence (the bound, the session's end, no network) says nothing of this text alone;
            // an error does.
            const bool silent = isCancellation(failure) || isOfflineError(failure);
            co_return PhoneListing{silent ? PhoneListing::Outcome::noAnswer
                                          : PhoneListing::Outcome::inconclusive,
                                   std::nullopt};
        }
        std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
        for (const conversations::Message &message : listed.first) {
            if (matches(message))
                co_return PhoneListing{PhoneListing::Outcome::complete, message};
            oldest = std::min(oldest, message.timestamp());
        }
        if (!listed.second || listed.first.isEmpty() || oldest < notBefore)
            co_return PhoneListing{PhoneListing::Outcome::complete, std::nullopt};
        cursor = std::move(listed.second);
    }
    // So many newer messages that the phone's answer says nothing of this one.
    co_return PhoneListing{PhoneListing::Outcome::inconclusive, std::nullopt};
}

QCoro::Task<SendOutcome::PhoneCheck>
PMAppModel::askPhoneForCopy(std::shared_ptr<PMClientProtocol> client, Outbox::Record entry)
{
    using SendOutcome::PhoneCheck;
    QPointer<PMAppModel> alive(this);
    if (co_await phonesCopyKnown(entry.conversationID, entry.tmpID))
        co_return PhoneCheck::holdsCopy;
    if (!alive)
        co_return PhoneCheck::noAnswer;
    const std::string tmpID = entry.tmpID.toStdString();
    // The phone stamps its copy with the time it took it: the last post, not the writing.
    const std::int64_t since = std::max(entry.timestamp, entry.postedAt);
    const PhoneListing listing =
        co_await listOnThePhone(client, entry.conversationID, since - copyLookBackMicroseconds,
                                [&tmpID](const conversations::Message &message) {
                                    return message.tmpid() == tmpID && isPhonesCopy(message);
                                });
    if (!alive || listing.outcome == PhoneListing::Outcome::noAnswer)
        co_return PhoneCheck::noAnswer;
    if (listing.outcome == PhoneListing::Outcome::inconclusive)
        co_return PhoneCheck::inconclusive;
    if (!listing.match)
        co_return PhoneCheck::lacksCopy;
    // The phone's copy, as if it had come as an update (an old one: no notice, no unread mark).
    co_await handleMessageEvent(*listing.match, true);
    co_return PhoneCheck::holdsCopy;
}

void PMAppModel::publishErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void PMAppModel::tellFailure(const QString &id, const QString &errorText)
{
    publishErrorMessage(errorText);
    if (id.isEmpty()) {
        m_outbox.bannerReplaced();
        return;
    }
    m_outbox.tellInBanner(id, errorText);
    m_outbox.noteErrorTold(id, errorText);
}

void PMAppModel::takeBackFailure(const QString &id)
{
    const std::optional<std::optional<QString>> now = m_outbox.takeBackBanner(id);
    if (now)
        publishErrorMessage(*now);
}

} // namespace palomet
