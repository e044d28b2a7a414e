#pragma once

#include "QueuedMessage.h"
#include "SendOutcome.h"

#include "async/Cancellation.h"
#include "async/Clock.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <vector>

namespace palomet {

// What the user asked the phone to do and the phone has not settled yet, with what the user was
// told of it: one record per message of the user's, keyed by the temporary identifier of its
// send, and one per reaction or deletion still waiting for the phone's word.
//
// A message's record lives from its send to the end of the run. Its state says where it stands;
// SendOutcome's rule says where an end takes it; the model carries the moves out (posts, the
// window, the cache) and asks the record what it showed, so that the phone's word later takes
// back exactly that. The records that wait make the send queue, in the order the user sent them,
// and, with the texts an earlier run left, the queue's file ("pending_messages.json").
//
// A plain value on the event-loop thread: no I/O and no waits here. The model saves the file
// whenever a call says that what the file holds changed.
class Outbox
{
public:
    enum class Kind {
        text,       // typed into the window (or sent again)
        quickReply, // typed into a notification
        file,       // a photo, a voice message or any file
    };

    enum class State {
        // This run sends it now: its conversation is looked up, its file uploaded, or its post
        // waits for the phone's answer.
        underWay,
        // Nothing of it reached the service, or it waits its turn behind a text of its
        // conversation that waits: the next pass posts it.
        waitsForNetwork,
        // (From the queue) the phone refused it with the network there: the next reconnect's pass
        // posts it again.
        waitsForReconnect,
        // Posted, and the phone said nothing of it within the bound: its answer, its copy, or a
        // page of its conversation without it decides. Posted nowhere until then.
        waitsForPhone,
        // An earlier run ended while a post of it was on its way (a crash, a kill): shown as not
        // sent, never posted again by itself.
        postedByEarlierRun,
        // The phone took it, or shows its copy.
        gone,
        // It did not go, or may not have and does not go again by itself: told to the user.
        notSent,
    };

    struct Record
    {
        QString tmpID;
        QString conversationID;
        Kind kind = Kind::text;
        // The words of a text.
        QString text;
        // The send time, microseconds since 1970.
        std::int64_t timestamp = 0;
        State state = State::underWay;
        // Made by this run; false for a record read from the file.
        bool ofThisRun = true;
        // Marked in the file as on its way (a pass's post, written before the post leaves).
        bool posted = false;
        // This run's post of it has left and its answer is awaited.
        bool handedOver = false;
        // Posted a second time after the phone showed that it lacked it: never a third.
        bool postedAgain = false;
        // The phone's copy came: it went, whatever its send heard.
        bool copySeen = false;
        // An earlier run's quick reply whose "Reply not sent" notice is still to be given.
        bool noticeDue = false;
        // Its queue was emptied by a logout while it was on its way: it waits for nothing more.
        bool dropped = false;
        // Send Again of this failed copy, still on screen until the new send knows where it goes.
        QString replaces;
        // When it was last posted (microseconds since 1970; 0: not known).
        std::int64_t postedAt = 0;
        // Since when it waits (for the phone's word, the network, ...).
        Clock::TimePoint waitingSince{};
        // What the user was told: the window's error text, a "Reply not sent" notification, a
        // voice message kept as not sent.
        std::optional<QString> errorTold;
        bool noticeTold = false;
        QString keptVoicePath;
    };

    // Reactions and deletions, from the request to the phone's word.
    enum class ActionKind { reaction, deletion };
    struct Action
    {
        QString id;
        ActionKind kind = ActionKind::reaction;
        QString messageID;
        QString emoji;
        QString conversationID;
        // Cancelled once the phone's word came another way (its update showing the reaction):
        // the action waits for nothing more.
        CancellationToken settled;
        bool failureTold = false;
    };

    explicit Outbox(std::shared_ptr<Clock> clock);

    // --- records ------------------------------------------------------------------------------
    // A new send of this run, under way. An identifier already known keeps its record.
    Record &begin(Kind kind, const QString &tmpID, const QString &conversationID,
                  const QString &text, std::int64_t timestamp);
    const Record *find(const QString &tmpID) const;
    bool contains(const QString &tmpID) const { return find(tmpID) != nullptr; }
    static bool waits(State state);
    // In the send queue: waiting for the network, a reconnect or the phone's word.
    bool isWaiting(const QString &tmpID) const;
    // The texts that wait, oldest send first.
    QStringList waitingIDs() const;
    // The send queue: the texts that wait and those a pass has marked as on their way.
    static bool isQueued(const Record &record);
    std::vector<QueuedMessage> queue() const;
    bool hasQueue() const;
    // Whether a text of the same conversation sent before `tmpID` waits for the network or for
    // the phone's word: a text must not reach the phone ahead of one the user sent before it.
    bool hasWaitingBefore(const QString &tmpID) const;
    // The records of earlier runs' posts still to be shown as not sent.
    std::vector<Record> postsOfEarlierRuns() const;
    // The texts (and quick replies) this run sends now, not yet settled.
    QStringList textsUnderWay() const;
    bool hasTextsUnderWay() const { return !textsUnderWay().isEmpty(); }

    // --- moves --------------------------------------------------------------------------------
    // Each returns whether the queue's file must be written again.
    //
    // The rule's verdict on the end of a send: gone, waiting (network, reconnect, the phone's
    // word) or not sent. A record gone already stays gone.
    bool settle(const QString &tmpID, SendOutcome::Verdict verdict);
    // A text sent while another of its conversation waits: it waits its turn, for the network.
    bool waitTurn(const QString &tmpID);
    // The file's mark that a pass's post is on its way (set before the post leaves).
    bool markPosted(const QString &tmpID, bool posted);
    // Its post leaves (or came back): handed over, it is stamped as posted now.
    void setHandedOver(const QString &tmpID, bool handedOver);
    // Send Again: the failed copy it replaces, until that copy is gone (nothing: it is gone).
    void noteReplaces(const QString &tmpID, const QString &failedID);
    // The phone showed that it lacks the text: it goes once more, never again after that.
    bool notePostedAgain(const QString &tmpID);
    // The phone's copy of a send came: the record as it stood (for what it told the user, which
    // is forgotten here), or nothing when no send of this client has that identifier.
    std::optional<Record> settleByCopy(const QString &tmpID);
    // The process ends: a text on its way waits for the phone's word in the next run, one whose
    // post never left waits for the network. Files are not kept, nor a Send Again whose failed
    // copy is still on screen (offering itself), nor a text a logout dropped.
    bool keepForNextRun();
    // The process begins to end: a pass's post marked in the file that has not left never will.
    bool unmarkPostsNotLeft();
    // An earlier run's quick reply was told as not sent.
    bool noteNoticeGiven(const QString &tmpID);
    // Earlier runs' posts that their conversation now shows as not sent (or as sent).
    bool forgetPostsOfEarlierRuns(const QStringList &tmpIDs);
    // What was told for the record (the window's error text, a notice, a kept voice message).
    void noteErrorTold(const QString &tmpID, const QString &errorText);
    void noteNoticeTold(const QString &tmpID);
    void noteKeptVoice(const QString &tmpID, const QString &path);
    // Whether a "Reply not sent" notice of another record of the conversation still stands.
    bool hasNoticeFor(const QString &conversationID) const;
    // Send Again of a failed copy runs: a second press meanwhile does nothing.
    bool beginSendingAgain(const QString &messageID);
    void endSendingAgain(const QString &messageID);

    // --- the queue's file ---------------------------------------------------------------------
    std::vector<QueuedMessage> fileEntries() const;
    // The file as an earlier run left it (read once, before this run's records).
    void load(const std::vector<QueuedMessage> &entries);
    // Logout: the queue and the earlier runs' posts go; nothing of them is posted any more.
    void clearQueue();

    // --- the window's error text --------------------------------------------------------------
    // The failures told in the window's one error text, newest last: taking one back shows the
    // one told before it again, if that still stands.
    void tellInBanner(const QString &id, const QString &text);
    // Takes back what `id` told: nullopt when the error text is not its (nothing changes);
    // otherwise the text to show now (nullopt inside: none).
    std::optional<std::optional<QString>> takeBackBanner(const QString &id);
    // Something else took the error text (or the user dismissed it): nothing told before is
    // shown again.
    void bannerReplaced();

    // --- actions ------------------------------------------------------------------------------
    Action &beginAction(ActionKind kind, const QString &messageID, const QString &emoji,
                        const QString &conversationID);
    Action *findAction(const QString &id);
    void endAction(const QString &id);
    // The reactions waiting for the phone that `messageID` now shows as the user's.
    QStringList reactionsShownOn(const QString &messageID, const QStringList &shownEmoji) const;

private:
    Record *findMutable(const QString &tmpID);
    bool moveTo(Record &record, State state);

    std::shared_ptr<Clock> m_clock;
    std::list<Record> m_records;
    QHash<QString, std::list<Record>::iterator> m_index;
    QStringList m_sendingAgain;
    struct BannerEntry
    {
        QString id;
        QString text;
    };
    std::vector<BannerEntry> m_banner;
    std::list<Action> m_actions;
    std::uint64_t m_lastAction = 0;
};

} // namespace palomet
