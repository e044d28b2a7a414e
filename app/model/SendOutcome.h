#pragma once

#include <exception>

namespace palomet {

// What becomes of a message of the user's once its send has ended: one rule for every kind of
// send. The phone alone knows whether it acted: its answer, or its own copy of the message
// (carrying the send's temporary identifier and the phone's message identifier), settles the
// message whatever the send itself heard. Without the phone's word a message that may have
// reached the service is never posted again until the phone shows that it lacks it, and never
// told as failed before its bound has passed.
namespace SendOutcome {

// The ways a message goes out.
enum class Kind {
    typedText,  // from the composer, or Send Again
    quickReply, // typed into a notification
    queuedText, // a text of the send queue, posted by a retry pass
    file,       // a photo, a voice message or any file
};

// How a send ended, as far as this client can tell.
enum class End {
    accepted,   // the phone answered that it took the message
    refused,    // the phone answered with another status
    noNetwork,  // no network before the service could take the post: nothing went
    answerLost, // the connection was lost after the post was handed over: it may have gone
    unanswered, // posted, and the phone's answer never came within the send's bound
    failed,     // any other error
};

enum class Verdict {
    // It went: it leaves the send queue and is never posted again; no status of this client's
    // is written over the phone's copy, and no failure is shown for it.
    sent,
    // It waits in the send queue (shown as waiting to send) for the next pass.
    waitsForNetwork,
    // It waits in the send queue, shown as waiting to send and posted nowhere, for the phone's
    // word: its copy settles it; a page of its conversation without it lets it go once more.
    waitsForPhone,
    // (The send queue's) the phone refused it with the network there: it waits for the next
    // reconnect's pass instead of every pass.
    waitsForReconnect,
    // It did not go, or may not have and cannot go again by itself: shown as not sent, with its
    // words; the user is told.
    notSent,
};

// The end of a send that failed with `failure` (which is neither the session's expiry nor its
// end: those end the send before any rule); `posted` tells whether the post was handed to the
// client when it failed.
End endOf(std::exception_ptr failure, bool posted);

// The rule.
Verdict verdict(Kind kind, End end, bool phonesCopyKnown);

// Whether a verdict keeps the message in the send queue.
inline bool waits(Verdict verdict)
{
    return verdict == Verdict::waitsForNetwork || verdict == Verdict::waitsForPhone ||
           verdict == Verdict::waitsForReconnect;
}

// What the phone showed of a text that waits for its word, asked for its conversation's newest
// messages.
enum class PhoneCheck {
    holdsCopy,    // its copy is there: it went
    lacksCopy,    // the phone answered without it
    noAnswer,     // the phone (or the network) said nothing
    inconclusive, // the phone answered, but what it said shows neither (an error, a list too long)
};

// The next step for a text that waits for the phone's word.
enum class NextStep {
    settle,      // it went
    postAgain,   // the phone lacks it: it goes once more
    tellNotSent, // the phone lacks it after a second post: it did not go
    keepWaiting, // nothing is known yet: it waits, posted nowhere
};
NextStep afterPhoneCheck(PhoneCheck check, bool postedAgain);

} // namespace SendOutcome

} // namespace palomet
