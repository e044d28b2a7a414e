#pragma once

#include <exception>

namespace palomet {

// What becomes of a message of the user's once its send has ended: one rule for every kind of
// send. The phone's echo of a message (its own copy, carrying the send's temporary identifier and
// the phone's message identifier) proves that the phone took it, whatever the send itself heard:
// a lost connection, a refusal or a missing answer then changes nothing. Without the echo the
// send's own end decides, and a message that may have gone out is never posted again by itself
// before its echo had time to come.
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
    // The same, but no pass posts it again before its echo has had time to come.
    waitsForEcho,
    // (The send queue's) the phone refused it with the network there: it waits for the next
    // reconnect's pass instead of every pass.
    waitsForReconnect,
    // It did not go, or may have gone unconfirmed: shown as not sent, with its words, never
    // posted again by itself; the user is told.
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
    return verdict == Verdict::waitsForNetwork || verdict == Verdict::waitsForEcho ||
           verdict == Verdict::waitsForReconnect;
}

} // namespace SendOutcome

} // namespace palomet
