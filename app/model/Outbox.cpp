#include "Outbox.h"

#include <algorithm>

namespace palomet {

Outbox::Outbox(std::shared_ptr<Clock> clock) : m_clock(std::move(clock)) {}

// --- records -------------------------------------------------------------------------------

Outbox::Record &Outbox::begin(Kind kind, const QString &tmpID, const QString &conversationID,
                              const QString &text, std::int64_t timestamp)
{
    if (Record *known = findMutable(tmpID))
        return *known;
    Record record;
    record.tmpID = tmpID;
    record.conversationID = conversationID;
    record.kind = kind;
    record.text = text;
    record.timestamp = timestamp;
    record.waitingSince = m_clock->now();
    m_records.push_back(std::move(record));
    auto added = std::prev(m_records.end());
    m_index.insert(tmpID, added);
    return *added;
}

const Outbox::Record *Outbox::find(const QString &tmpID) const
{
    const auto found = m_index.constFind(tmpID);
    return found == m_index.cend() ? nullptr : &**found;
}

Outbox::Record *Outbox::findMutable(const QString &tmpID)
{
    const auto found = m_index.find(tmpID);
    return found == m_index.end() ? nullptr : &**found;
}

bool Outbox::waits(State state)
{
    return state == State::waitsForNetwork || state == State::waitsForReconnect ||
           state == State::waitsForPhone;
}

bool Outbox::isWaiting(const QString &tmpID) const
{
    const Record *record = find(tmpID);
    return record && waits(record->state);
}

QStringList Outbox::waitingIDs() const
{
    QStringList ids;
    for (const Record &record : m_records) {
        if (waits(record.state))
            ids.append(record.tmpID);
    }
    return ids;
}

bool Outbox::isQueued(const Record &record)
{
    return waits(record.state) || (record.state == State::underWay && record.posted);
}

std::vector<QueuedMessage> Outbox::queue() const
{
    std::vector<QueuedMessage> out;
    for (const Record &record : m_records) {
        if (!isQueued(record))
            continue;
        QueuedMessage entry{record.conversationID, record.text, record.tmpID, record.timestamp,
                            record.kind == Kind::quickReply};
        entry.posted = record.posted;
        entry.answerLost = record.state == State::waitsForPhone;
        entry.postedAgain = record.postedAgain;
        entry.postedAt = record.postedAt;
        out.push_back(std::move(entry));
    }
    return out;
}

bool Outbox::hasQueue() const
{
    return std::any_of(m_records.begin(), m_records.end(),
                       [](const Record &record) { return isQueued(record); });
}

bool Outbox::hasWaitingBefore(const QString &tmpID) const
{
    const Record *self = find(tmpID);
    if (!self)
        return false;
    for (const Record &record : m_records) {
        if (&record == self)
            return false;
        // (A text the phone refused waits for a reconnect, which may be long in coming; the
        // phone has answered for it.)
        if (record.conversationID == self->conversationID &&
            (record.state == State::waitsForNetwork || record.state == State::waitsForPhone))
            return true;
    }
    return false;
}

std::vector<Outbox::Record> Outbox::postsOfEarlierRuns() const
{
    std::vector<Record> out;
    for (const Record &record : m_records) {
        if (record.state == State::postedByEarlierRun)
            out.push_back(record);
    }
    return out;
}

QStringList Outbox::textsUnderWay() const
{
    QStringList ids;
    for (const Record &record : m_records) {
        if (record.state == State::underWay && record.kind != Kind::file)
            ids.append(record.tmpID);
    }
    return ids;
}

// --- moves ---------------------------------------------------------------------------------

namespace {

// What the queue's file says of a record (nothing when it is not in the file).
struct FileView
{
    bool inFile = false;
    Outbox::State state = Outbox::State::underWay;
    bool posted = false;

    bool operator==(const FileView &) const = default;
};

FileView fileView(const Outbox::Record &record)
{
    const bool inFile =
        Outbox::isQueued(record) || record.state == Outbox::State::postedByEarlierRun;
    if (!inFile)
        return {};
    return {true, record.state, record.posted};
}

} // namespace

bool Outbox::moveTo(Record &record, State state)
{
    // A message the phone shows went: nothing the send heard afterwards changes that.
    if (record.state == State::gone && state != State::gone)
        return false;
    // A logout emptied the queue under it: whatever its send hears, it waits for nothing.
    if (record.dropped && waits(state))
        state = State::notSent;
    const FileView before = fileView(record);
    if (record.state != state)
        record.waitingSince = m_clock->now();
    record.state = state;
    if (state != State::underWay) {
        record.handedOver = false;
        record.posted = false;
    }
    // When it was posted matters only while the phone's word about that post is awaited.
    if (state == State::waitsForNetwork || state == State::waitsForReconnect)
        record.postedAt = 0;
    // The record of a message that went lives on for the run (its identifier answers whether the
    // phone's copy came); its words are not needed any more.
    if (state == State::gone)
        record.text = QString();
    return fileView(record) != before;
}

bool Outbox::settle(const QString &tmpID, SendOutcome::Verdict verdict)
{
    Record *record = findMutable(tmpID);
    if (!record)
        return false;
    using SendOutcome::Verdict;
    switch (verdict) {
    case Verdict::sent:
        return moveTo(*record, State::gone);
    case Verdict::waitsForNetwork:
        return moveTo(*record, State::waitsForNetwork);
    case Verdict::waitsForReconnect:
        return moveTo(*record, State::waitsForReconnect);
    case Verdict::waitsForPhone:
        return moveTo(*record, State::waitsForPhone);
    case Verdict::notSent:
        return moveTo(*record, State::notSent);
    }
    return false;
}

bool Outbox::waitTurn(const QString &tmpID)
{
    Record *record = findMutable(tmpID);
    return record && moveTo(*record, State::waitsForNetwork);
}

bool Outbox::markPosted(const QString &tmpID, bool posted)
{
    Record *record = findMutable(tmpID);
    if (!record || record->state == State::gone)
        return false;
    if (!posted) {
        // The mark could not be written, or the post never left: it waits for a later pass.
        if (record->state != State::underWay || !record->posted)
            return false;
        return moveTo(*record, State::waitsForNetwork);
    }
    if (waits(record->state)) {
        // On its way again: out of the queue, into the file as posted.
        record->state = State::underWay;
        record->waitingSince = m_clock->now();
    }
    record->posted = true;
    return true;
}

void Outbox::setHandedOver(const QString &tmpID, bool handedOver)
{
    Record *record = findMutable(tmpID);
    if (!record)
        return;
    record->handedOver = handedOver && record->state == State::underWay;
    if (record->handedOver)
        record->postedAt = std::int64_t(m_clock->wallNow().toMSecsSinceEpoch()) * 1000;
}

void Outbox::noteReplaces(const QString &tmpID, const QString &failedID)
{
    if (Record *record = findMutable(tmpID))
        record->replaces = failedID;
}

bool Outbox::notePostedAgain(const QString &tmpID)
{
    Record *record = findMutable(tmpID);
    if (!record || record->postedAgain)
        return false;
    record->postedAgain = true;
    return waits(record->state) || record->posted;
}

std::optional<Outbox::Record> Outbox::settleByCopy(const QString &tmpID)
{
    Record *record = findMutable(tmpID);
    if (!record)
        return std::nullopt;
    Record before = *record;
    moveTo(*record, State::gone);
    record->copySeen = true;
    record->noticeDue = false;
    // What it told is taken back now; the record no longer stands for it.
    record->errorTold.reset();
    record->noticeTold = false;
    record->keptVoicePath.clear();
    return before;
}

bool Outbox::keepForNextRun()
{
    bool changed = false;
    for (Record &record : m_records) {
        if (record.state != State::underWay || record.kind == Kind::file)
            continue;
        // Its failed copy still offers Send Again: kept too, the words could go twice.
        if (!record.replaces.isEmpty() || record.dropped) {
            changed = moveTo(record, State::notSent) || changed;
            continue;
        }
        // A post that left may have reached the phone: the next run asks the phone first.
        const bool mayHaveGone = record.handedOver || record.posted;
        changed =
            moveTo(record, mayHaveGone ? State::waitsForPhone : State::waitsForNetwork) || changed;
    }
    return changed;
}

bool Outbox::unmarkPostsNotLeft()
{
    bool changed = false;
    for (Record &record : m_records) {
        if (record.state == State::underWay && record.posted && !record.handedOver &&
            !record.dropped) {
            // It never left: it waits for the next run's network as it did before the pass.
            moveTo(record, State::waitsForNetwork);
            changed = true;
        }
    }
    return changed;
}

bool Outbox::noteNoticeGiven(const QString &tmpID)
{
    Record *record = findMutable(tmpID);
    if (!record || !record->noticeDue)
        return false;
    record->noticeDue = false;
    return true;
}

bool Outbox::forgetPostsOfEarlierRuns(const QStringList &tmpIDs)
{
    bool changed = false;
    for (const QString &tmpID : tmpIDs) {
        Record *record = findMutable(tmpID);
        if (!record || record->state != State::postedByEarlierRun)
            continue;
        record->state = State::notSent;
        changed = true;
    }
    return changed;
}

// (A message gone meanwhile, its copy come while its failure was being told, keeps nothing told:
// its copy took back what there was.)
void Outbox::noteErrorTold(const QString &tmpID, const QString &errorText)
{
    if (Record *record = findMutable(tmpID); record && record->state != State::gone)
        record->errorTold = errorText;
}

void Outbox::noteNoticeTold(const QString &tmpID)
{
    if (Record *record = findMutable(tmpID); record && record->state != State::gone)
        record->noticeTold = true;
}

void Outbox::noteKeptVoice(const QString &tmpID, const QString &path)
{
    if (Record *record = findMutable(tmpID))
        record->keptVoicePath = path;
}

bool Outbox::hasNoticeFor(const QString &conversationID) const
{
    return std::any_of(m_records.begin(), m_records.end(), [&](const Record &record) {
        return record.noticeTold && record.conversationID == conversationID;
    });
}

bool Outbox::beginSendingAgain(const QString &messageID)
{
    if (m_sendingAgain.contains(messageID))
        return false;
    m_sendingAgain.append(messageID);
    return true;
}

void Outbox::endSendingAgain(const QString &messageID)
{
    m_sendingAgain.removeAll(messageID);
}

// --- the queue's file ----------------------------------------------------------------------

std::vector<QueuedMessage> Outbox::fileEntries() const
{
    std::vector<QueuedMessage> out;
    for (const Record &record : m_records) {
        const bool earlierPost = record.state == State::postedByEarlierRun;
        const bool onItsWay = record.state == State::underWay && record.posted;
        if (!waits(record.state) && !earlierPost && !onItsWay)
            continue;
        // An earlier run's quick reply whose notice was given reads as a plain text.
        const bool quickReply =
            record.kind == Kind::quickReply && (!earlierPost || record.noticeDue);
        QueuedMessage entry{record.conversationID, record.text, record.tmpID, record.timestamp,
                            quickReply};
        entry.posted = earlierPost || onItsWay;
        entry.answerLost = record.state == State::waitsForPhone;
        entry.postedAgain = record.postedAgain;
        entry.postedAt = record.postedAt;
        out.push_back(std::move(entry));
    }
    return out;
}

void Outbox::load(const std::vector<QueuedMessage> &entries)
{
    for (const QueuedMessage &entry : entries) {
        if (contains(entry.tmpID))
            continue;
        Record &record = begin(entry.quickReply ? Kind::quickReply : Kind::text, entry.tmpID,
                               entry.conversationID, entry.text, entry.timestamp);
        record.ofThisRun = false;
        record.postedAgain = entry.postedAgain;
        record.postedAt = entry.postedAt;
        if (entry.posted) {
            // Posted when its run ended without a word of the phone (a crash): left to the user.
            record.state = State::postedByEarlierRun;
            record.noticeDue = entry.quickReply;
        } else {
            record.state = entry.answerLost ? State::waitsForPhone : State::waitsForNetwork;
        }
    }
}

void Outbox::clearQueue()
{
    for (Record &record : m_records) {
        if (waits(record.state) || record.state == State::postedByEarlierRun) {
            record.state = State::notSent;
            record.posted = false;
            record.noticeDue = false;
        } else if (record.state == State::underWay) {
            // (Its send ends with the session, the file forgets its mark, and nothing keeps it.)
            record.posted = false;
            record.dropped = true;
        }
    }
}

// --- the window's error text ---------------------------------------------------------------

void Outbox::tellInBanner(const QString &id, const QString &text)
{
    std::erase_if(m_banner, [&](const BannerEntry &entry) { return entry.id == id; });
    m_banner.push_back({id, text});
}

std::optional<std::optional<QString>> Outbox::takeBackBanner(const QString &id)
{
    const auto found = std::find_if(m_banner.begin(), m_banner.end(),
                                    [&](const BannerEntry &entry) { return entry.id == id; });
    if (found == m_banner.end())
        return std::nullopt;
    const bool shown = std::next(found) == m_banner.end();
    m_banner.erase(found);
    if (!shown)
        return std::nullopt;
    if (m_banner.empty())
        return std::optional<QString>();
    return std::optional<QString>(m_banner.back().text);
}

void Outbox::bannerReplaced()
{
    m_banner.clear();
}

// --- actions -------------------------------------------------------------------------------

Outbox::Action &Outbox::beginAction(ActionKind kind, const QString &messageID, const QString &emoji,
                                    const QString &conversationID)
{
    Action action;
    action.id =
        (kind == ActionKind::reaction ? QStringLiteral("reaction:") : QStringLiteral("deletion:")) +
        QString::number(++m_lastAction);
    action.kind = kind;
    action.messageID = messageID;
    action.emoji = emoji;
    action.conversationID = conversationID;
    m_actions.push_back(std::move(action));
    return m_actions.back();
}

Outbox::Action *Outbox::findAction(const QString &id)
{
    const auto found = std::find_if(m_actions.begin(), m_actions.end(),
                                    [&](const Action &action) { return action.id == id; });
    return found == m_actions.end() ? nullptr : &*found;
}

void Outbox::endAction(const QString &id)
{
    m_actions.remove_if([&](const Action &action) { return action.id == id; });
}

QStringList Outbox::reactionsShownOn(const QString &messageID, const QStringList &shownEmoji) const
{
    // A variation selector makes no other emoji.
    const auto bare = [](QString emoji) { return emoji.remove(QChar(0xFE0F)); };
    QStringList shown;
    for (const QString &emoji : shownEmoji)
        shown.append(bare(emoji));
    QStringList ids;
    for (const Action &action : m_actions) {
        if (action.kind == ActionKind::reaction && action.messageID == messageID &&
            shown.contains(bare(action.emoji)))
            ids.append(action.id);
    }
    return ids;
}

} // namespace palomet
