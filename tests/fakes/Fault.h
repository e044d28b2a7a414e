// What the fake service can be told to do wrong, where, and how often.
#pragma once

#include <QList>

#include <functional>

namespace palomet::fakes {

// Milliseconds since 1970; the fake reads every time through this (share it with the client).
using Clock = std::function<qint64()>;

// Which listener a request arrived at.
enum class Host { Service, Google, MessagesWeb };

// The methods and paths the fake serves; `Any` matches all of them in fault rules and filters.
enum class Endpoint {
    Any,
    RegisterPhoneRelay,
    RefreshPhoneRelay,
    GetWebEncryptionKey,
    RevokeRelayPairing,
    SignInGaia,
    RegisterRefresh,
    ReceiveMessages,
    SendMessage,
    AckMessages,
    UploadStart,
    UploadFinalize,
    Download,
    WebConfig,
    Page,
    Unknown,
};

const char *endpointName(Endpoint endpoint);

enum class Fault {
    Http401,               // answer 401 instead of serving
    Http403,               // answer 403 instead of serving
    Http500,               // answer 500 instead of serving
    Hang,                  // never answer (until releaseHungRequests or the client gives up)
    Unreachable,           // cut the connection after the request, before any answer: the
                           // answer of a request the service took is lost
    Offline,               // no network: every host refuses new connections and cuts kept ones
                           // (an answer streaming on one goes on); anywhere but Any too
    DropMidStream,         // reset the long-poll connection right after its next element
    GarbageStream,         // long poll answers 200 with bytes that are not the stream format
    BadStreamPrefix,       // long poll starts with "[{" instead of "[["
    SplitElement,          // each element reaches the client in two pieces, a pause between
    BracketInString,       // data elements carry "]" and "],[" inside string values
    OversizedElement,      // one element over 10 MiB before the next real one
    InstantEmptyStream,    // long poll answers "[[]]" at once and ends
    SilentPhone,           // the phone answers no RPC (pings included)
    AnswerBeforeSendReply, // the phone's answer is streamed before "/SendMessage" is answered
    DuplicatePayloads,     // every data element is written twice in a row
    ReplayPayloads,        // a new stream starts by replaying recent, already acknowledged data
    RefreshWithoutToken,   // "/RegisterRefresh" answers without tokenData
    UploadStartWithoutUrl, // upload start answers 200 without "x-goog-upload-url"
    EmptyFinalizeBody,     // upload finalize answers 200 with an empty body
    Base64FinalizeBody,    // upload finalize answers with the base64 text of its message
    Base64DownloadBody,    // download answers with the base64 text of the ciphertext
};

// Active fault rules. A rule applies to one endpoint (or all) a number of times (or forever).
class FaultPlan
{
public:
    void set(Fault fault, Endpoint where = Endpoint::Any, int times = -1);
    void clear(Fault fault);
    void clearAll() { m_rules.clear(); }
    // True when a rule matches; uses up one of its times.
    bool consume(Fault fault, Endpoint at);
    // True when a rule matches, without using it.
    bool isActive(Fault fault, Endpoint at) const;

private:
    struct Rule
    {
        Fault fault;
        Endpoint where;
        int remaining; // -1: forever
    };
    QList<Rule> m_rules;
};

} // namespace palomet::fakes
