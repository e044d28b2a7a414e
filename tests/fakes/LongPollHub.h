// The service side of the "/ReceiveMessages" long poll: one open stream per poll, the payloads
// each browser is owed (queued while it has no stream, kept until acknowledged), and the ways a
// stream can go wrong on purpose.
#pragma once

#include "Fault.h"

#include "LoopbackHttpServer.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <rpc.pb.h>

#include <deque>
#include <map>
#include <memory>

namespace palomet::fakes {

class LongPollHub : public QObject
{
    Q_OBJECT
public:
    LongPollHub(FaultPlan *faults, QObject *parent = nullptr);

    // Payloads written but not acknowledged are sent again, after an ack element that counts
    // them, when the browser opens its next stream (on by default, as the service does).
    void setRedeliverUnacked(bool on) { m_redeliver = on; }

    // Starts the streamed answer of an accepted poll for `browserId`.
    void openStream(test::HttpExchange *exchange, int browserId);
    // Writes `payload` to the browser's newest open stream, or queues it until one opens.
    void deliver(int browserId, const rpc::LongPollingPayload &payload);
    // Writes `text` as it stands as the data element named `responseId` (a damaged one, say): it
    // waits for its acknowledgement and comes again on a new stream like any data element.
    void deliverRawData(int browserId, const QString &responseId, const QByteArray &text);
    // Marks delivered data elements acknowledged (the caller checked that they were delivered).
    void acknowledge(int browserId, const QSet<QString> &responseIds);
    bool wasDelivered(int browserId, const QString &responseId) const;

    void endStreams();  // writes "]]" and ends every open stream
    void dropStreams(); // resets every open stream's connection at once
    void sendHeartbeat();
    void sendStartRead();
    // An ack element that tells how many of the following data elements replay old updates.
    void sendAckCount(int count);
    // Writes `text` as one more element (after a comma when one is due) to every open stream.
    void sendRawElement(const QByteArray &text);
    // Writes `bytes` to every open stream exactly as given, outside the element bookkeeping.
    void sendRawBytes(const QByteArray &bytes);

    int openStreamCount(int browserId = -1) const;
    int pendingCount(int browserId) const;
    int unacknowledgedCount(int browserId) const;

Q_SIGNALS:
    void streamOpened(int browserId);
    void elementWritten(int browserId);
    void streamClosed(int browserId);

private:
    struct Action
    {
        enum Kind { Write, End } kind = Write;
        QByteArray bytes;
        int delayMs = 0;
    };
    struct Stream
    {
        QPointer<test::HttpExchange> exchange;
        int browserId = 0;
        int elements = 0;
        std::deque<Action> outbox;
        bool waiting = false;
        bool closed = false;
    };
    struct Entry
    {
        QString responseId; // empty for elements that carry no data
        rpc::LongPollingPayload payload;
        QByteArray rawText; // written instead of the payload when set
    };
    struct Mailbox
    {
        std::deque<Entry> pending;
        QList<Entry> unacked;
        QList<Entry> ackedRecent;
        QSet<QString> delivered;
    };

    std::shared_ptr<Stream> newestStream(int browserId) const;
    void writeEntry(const std::shared_ptr<Stream> &stream, const Entry &entry, bool track);
    void writeElement(const std::shared_ptr<Stream> &stream, const QByteArray &text, bool isData);
    void enqueue(const std::shared_ptr<Stream> &stream, Action action);
    void pump(const std::shared_ptr<Stream> &stream);
    void forget(const std::shared_ptr<Stream> &stream);
    void broadcast(const rpc::LongPollingPayload &payload);

    FaultPlan *m_faults;
    bool m_redeliver = true;
    QList<std::shared_ptr<Stream>> m_streams;
    std::map<int, Mailbox> m_mailboxes;
};

} // namespace palomet::fakes
