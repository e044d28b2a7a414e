/*
 * Plays the server end of a streamed long poll for tests, where an answer is one growing JSON
 * array of the form "[[a,b,c]]". A payload goes to the browser's newest open stream, or waits in
 * its mailbox until openStream drains it; data events then stay listed there until acknowledge is
 * called. Writes to a registered stream pass through its outbox, which pump empties in order.
 * Mailboxes outlive streams, so closing a stream leaves what the browser is owed in place. On the
 * way a FaultPlan decides whether the output gets spoiled.
 */
#include "LongPollHub.h"

#include "PbliteJson.h"

#include <QTimer>

namespace palomet::fakes {

namespace {
constexpr int kSplitPauseMs = 40;
constexpr qsizetype kOversizedBytes = 11 * 1024 * 1024;
// Strings that close arrays if a reader cuts elements at every "]".
constexpr char kBracketyText[] = "x]y],[\"z\"]]";
} // namespace

// The plan is borrowed and used without a null check, so it must be valid for as long as the hub
// is in use.
LongPollHub::LongPollHub(FaultPlan *faults, QObject *parent) : QObject(parent), m_faults(faults) {}

void LongPollHub::openStream(test::HttpExchange *exchange, int browserId)
{
    const test::HttpHeaders head = {{"Content-Type", "application/json+protobuf; charset=UTF-8"}};
    exchange->beginStream(200, head);
    // These three cases answer and end the exchange before a Stream exists, so the mailbox stays
    // untouched, streamOpened is not emitted and queued payloads wait for the next poll.
    if (m_faults->consume(Fault::InstantEmptyStream, Endpoint::ReceiveMessages)) {
        exchange->sendChunk("[[]]");
        exchange->endStream();
        return;
    }
    if (m_faults->consume(Fault::BadStreamPrefix, Endpoint::ReceiveMessages)) {
        exchange->sendChunk("[{\"error\":\"not a stream\"}]");
        exchange->endStream();
        return;
    }
    if (m_faults->consume(Fault::GarbageStream, Endpoint::ReceiveMessages)) {
        exchange->sendChunk("<html><body>502 Bad Gateway</body></html>");
        exchange->endStream();
        return;
    }

    auto stream = std::make_shared<Stream>();
    stream->exchange = exchange;
    stream->browserId = browserId;
    m_streams.append(stream);
    // Weak, so the connection does not keep the Stream alive after the hub has forgotten it.
    std::weak_ptr<Stream> weak = stream;
    connect(exchange, &test::HttpExchange::clientGone, this, [this, weak] {
        if (auto s = weak.lock())
            forget(s);
    });
    enqueue(stream, {Action::Write, "[[", 0});

    Mailbox &box = m_mailboxes[browserId];
    // The backlog goes out before the pending queue: pending data events join unacked as they are
    // written, so the other order would send them twice. With three unacknowledged entries the
    // browser gets an ack with count 3 and then those three.
    if (m_redeliver && !box.unacked.isEmpty()) {
        rpc::LongPollingPayload ack;
        ack.mutable_ack()->set_count(int(box.unacked.size()));
        writeEntry(stream, {QString(), ack, QByteArray()}, false);
        for (const Entry &e : QList<Entry>(box.unacked))
            writeEntry(stream, e, false);
    }
    if (m_faults->consume(Fault::ReplayPayloads, Endpoint::ReceiveMessages)) {
        for (const Entry &e : QList<Entry>(box.ackedRecent))
            writeEntry(stream, e, false);
    }
    while (!box.pending.empty()) {
        // The entry leaves the queue before it is written, since the write emits a signal whose
        // slots may call back into the hub.
        Entry e = box.pending.front();
        box.pending.pop_front();
        writeEntry(stream, e, true);
    }
    Q_EMIT streamOpened(browserId);
}

void LongPollHub::deliver(int browserId, const rpc::LongPollingPayload &payload)
{
    Entry entry;
    entry.payload = payload;
    if (payload.has_data())
        entry.responseId = QString::fromStdString(payload.data().responseid());
    if (auto stream = newestStream(browserId)) {
        writeEntry(stream, entry, true);
        return;
    }
    m_mailboxes[browserId].pending.push_back(entry);
}

// The text must not be empty: writeEntry takes the raw path only when rawText holds bytes and
// would otherwise write the blank payload.
void LongPollHub::deliverRawData(int browserId, const QString &responseId, const QByteArray &text)
{
    Entry entry;
    entry.responseId = responseId;
    entry.rawText = text;
    if (auto stream = newestStream(browserId)) {
        writeEntry(stream, entry, true);
        return;
    }
    m_mailboxes[browserId].pending.push_back(entry);
}

bool LongPollHub::wasDelivered(int browserId, const QString &responseId) const
{
    const auto it = m_mailboxes.find(browserId);
    return it != m_mailboxes.end() && it->second.delivered.contains(responseId);
}

void LongPollHub::acknowledge(int browserId, const QSet<QString> &responseIds)
{
    Mailbox &box = m_mailboxes[browserId];
    // One pass over the waiting elements: a single request may acknowledge thousands.
    QList<Entry> waiting;
    waiting.reserve(box.unacked.size());
    for (Entry &e : box.unacked) {
        if (responseIds.contains(e.responseId))
            box.ackedRecent.append(std::move(e));
        else
            waiting.append(std::move(e));
    }
    box.unacked = std::move(waiting);
    // Keeps the eight latest for the ReplayPayloads case: with 11 entries the first 3 go.
    if (box.ackedRecent.size() > 8)
        box.ackedRecent.remove(0, box.ackedRecent.size() - 8);
}

void LongPollHub::endStreams()
{
    // Works on a copy because pump may call forget, which removes the stream from m_streams. If
    // the second half of a split element is still waiting, both actions queue behind it, so the
    // array is not closed in the middle of an element.
    for (const auto &stream : QList<std::shared_ptr<Stream>>(m_streams)) {
        enqueue(stream, {Action::Write, "]]", 0});
        enqueue(stream, {Action::End, {}, 0});
    }
}

void LongPollHub::dropStreams()
{
    for (const auto &stream : QList<std::shared_ptr<Stream>>(m_streams)) {
        stream->outbox.clear();
        if (stream->exchange)
            stream->exchange->drop();
        forget(stream);
    }
}

void LongPollHub::sendHeartbeat()
{
    rpc::LongPollingPayload payload;
    payload.mutable_heartbeat();
    broadcast(payload);
}

void LongPollHub::sendStartRead()
{
    rpc::LongPollingPayload payload;
    payload.mutable_startread();
    broadcast(payload);
}

void LongPollHub::sendAckCount(int count)
{
    rpc::LongPollingPayload payload;
    payload.mutable_ack()->set_count(count);
    broadcast(payload);
}

void LongPollHub::sendRawElement(const QByteArray &text)
{
    for (const auto &stream : QList<std::shared_ptr<Stream>>(m_streams))
        writeElement(stream, text, false);
}

void LongPollHub::sendRawBytes(const QByteArray &bytes)
{
    for (const auto &stream : QList<std::shared_ptr<Stream>>(m_streams))
        enqueue(stream, {Action::Write, bytes, 0});
}

int LongPollHub::openStreamCount(int browserId) const
{
    int n = 0;
    for (const auto &s : m_streams) {
        if (!s->closed && (browserId < 0 || s->browserId == browserId))
            ++n;
    }
    return n;
}

int LongPollHub::pendingCount(int browserId) const
{
    const auto it = m_mailboxes.find(browserId);
    return it == m_mailboxes.end() ? 0 : int(it->second.pending.size());
}

int LongPollHub::unacknowledgedCount(int browserId) const
{
    const auto it = m_mailboxes.find(browserId);
    return it == m_mailboxes.end() ? 0 : int(it->second.unacked.size());
}

std::shared_ptr<LongPollHub::Stream> LongPollHub::newestStream(int browserId) const
{
    // Streams are appended as they open, so searching from the back finds the latest. An exchange
    // that was destroyed leaves a null QPointer and is passed over.
    for (auto it = m_streams.crbegin(); it != m_streams.crend(); ++it) {
        if (!(*it)->closed && (*it)->browserId == browserId && (*it)->exchange)
            return *it;
    }
    return nullptr;
}

// Reaches only the streams open now: nothing is queued, tracked or sent again later.
void LongPollHub::broadcast(const rpc::LongPollingPayload &payload)
{
    for (const auto &stream : QList<std::shared_ptr<Stream>>(m_streams))
        writeEntry(stream, {QString(), payload, QByteArray()}, false);
}

// The track flag is true for an entry's first write and false for replays and broadcasts, so that
// a replay does not add a second copy to unacked.
void LongPollHub::writeEntry(const std::shared_ptr<Stream> &stream, const Entry &entry, bool track)
{
    if (!entry.rawText.isEmpty()) {
        writeElement(stream, entry.rawText, true);
        Mailbox &box = m_mailboxes[stream->browserId];
        box.delivered.insert(entry.responseId);
        if (track)
            box.unacked.append(entry);
        return;
    }
    const bool isData = entry.payload.has_data();
    // A copy, so the stored entry keeps its own fields and a later replay starts from the original
    // values.
    rpc::LongPollingPayload payload = entry.payload;
    if (isData && m_faults->isActive(Fault::BracketInString, Endpoint::ReceiveMessages)) {
        m_faults->consume(Fault::BracketInString, Endpoint::ReceiveMessages);
        payload.mutable_data()->set_signatureid(kBracketyText);
        payload.mutable_data()->set_timestamp(std::string(kBracketyText) + "]");
    }
    const QByteArray text = pblite::encodeText(payload);
    if (m_faults->consume(Fault::OversizedElement, Endpoint::ReceiveMessages)) {
        QByteArray huge = "[null,null,[],null,null,\"";
        huge.append(kOversizedBytes, 'a');
        huge.append("\"]");
        writeElement(stream, huge, false);
    }
    writeElement(stream, text, isData);
    if (isData && m_faults->consume(Fault::DuplicatePayloads, Endpoint::ReceiveMessages))
        writeElement(stream, text, isData);
    if (isData) {
        Mailbox &box = m_mailboxes[stream->browserId];
        box.delivered.insert(entry.responseId);
        // Pair notices go to a pairing poll once; only data events wait for acknowledgement.
        if (track && entry.payload.data().bugleroute() == rpc::DataEvent)
            box.unacked.append(entry);
    }
    if (m_faults->consume(Fault::DropMidStream, Endpoint::ReceiveMessages)) {
        // Let the element reach the socket first, then reset the connection.
        std::weak_ptr<Stream> weak = stream;
        QTimer::singleShot(20, this, [this, weak] {
            auto s = weak.lock();
            if (!s)
                return;
            s->outbox.clear();
            if (s->exchange)
                s->exchange->drop();
            forget(s);
        });
    }
}

void LongPollHub::writeElement(const std::shared_ptr<Stream> &stream, const QByteArray &text,
                               bool isData)
{
    // The comma depends on how many elements were queued, not sent. As the outbox keeps their
    // order, the first element gets none and each later one gets its own.
    QByteArray bytes = (stream->elements > 0 ? QByteArray(",") : QByteArray()) + text;
    ++stream->elements;
    if (m_faults->consume(Fault::SplitElement, Endpoint::ReceiveMessages) && bytes.size() > 2) {
        // Seven bytes, for example, split into 3 and 4, and the second part is held back for 40
        // ms.
        const qsizetype half = bytes.size() / 2;
        enqueue(stream, {Action::Write, bytes.left(half), 0});
        enqueue(stream, {Action::Write, bytes.mid(half), kSplitPauseMs});
    } else {
        enqueue(stream, {Action::Write, bytes, 0});
    }
    Q_UNUSED(isData);
    Q_EMIT elementWritten(stream->browserId);
}

void LongPollHub::enqueue(const std::shared_ptr<Stream> &stream, Action action)
{
    if (stream->closed)
        return;
    stream->outbox.push_back(std::move(action));
    pump(stream);
}

// Sends from the front until the outbox is empty or the next action has a delay. While waiting is
// set nothing overtakes the delayed action; the timer clears the flag and resumes here.
void LongPollHub::pump(const std::shared_ptr<Stream> &stream)
{
    while (!stream->waiting && !stream->outbox.empty()) {
        Action &front = stream->outbox.front();
        if (front.delayMs > 0) {
            stream->waiting = true;
            const int delay = front.delayMs;
            // Cleared so that the action is sent when the timer fires instead of being delayed
            // again.
            front.delayMs = 0;
            std::weak_ptr<Stream> weak = stream;
            QTimer::singleShot(delay, this, [this, weak] {
                if (auto s = weak.lock()) {
                    s->waiting = false;
                    pump(s);
                }
            });
            return;
        }
        Action action = std::move(front);
        stream->outbox.pop_front();
        if (!stream->exchange || !stream->exchange->isOpen()) {
            forget(stream);
            return;
        }
        if (action.kind == Action::Write) {
            stream->exchange->sendChunk(action.bytes);
        } else {
            stream->exchange->endStream();
            forget(stream);
            return;
        }
    }
}

// Closes a stream once, however many paths lead here: closed is set before the signal, so repeated
// calls return early. Callers must hold their own shared_ptr, because a reference into m_streams
// would dangle after removeAll.
void LongPollHub::forget(const std::shared_ptr<Stream> &stream)
{
    if (stream->closed)
        return;
    stream->closed = true;
    stream->outbox.clear();
    m_streams.removeAll(stream);
    Q_EMIT streamClosed(stream->browserId);
}

} // namespace palomet::fakes
