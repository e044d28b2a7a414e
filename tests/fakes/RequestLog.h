// Every request the fake service saw, in arrival order, with its decoded body and the verdict.
#pragma once

#include "Fault.h"

#include "LoopbackHttpServer.h"

#include <QObject>
#include <QString>

#include <google/protobuf/message.h>
#include <rpc.pb.h>

#include <memory>
#include <optional>

namespace palomet::fakes {

struct LoggedRequest
{
    int sequence = 0; // 1, 2, ... over the service's life
    Host host = Host::Service;
    Endpoint endpoint = Endpoint::Unknown;
    QByteArray method;
    QByteArray path;
    QByteArray query;
    test::HttpHeaders headers; // in the order they travelled, names as sent
    QByteArray body;           // as received

    // The decoded body (or, for a download, the decoded metadata header); null when it did not
    // decode.
    std::shared_ptr<const google::protobuf::Message> message;
    // "/SendMessage" only: the RPC inside the envelope and its payload, decrypted.
    std::optional<rpc::ActionType> action;
    QByteArray rpcPayload;

    // What the phone made of an accepted "/SendMessage" when it did not act on it.
    QString phoneNote;

    int status = 0;    // what the service answered (0: not answered, e.g. a hang)
    QString rejection; // why it answered 4xx; empty when the request was accepted

    bool accepted() const { return rejection.isEmpty() && status >= 200 && status < 300; }
    QByteArray header(QByteArrayView name) const;
    // The decoded body as type T, or null.
    template <class T> const T *as() const { return dynamic_cast<const T *>(message.get()); }
    // The decrypted RPC payload parsed as T (empty T when absent or not parsable).
    template <class T> T payloadAs() const
    {
        T out;
        out.ParseFromArray(rpcPayload.constData(), int(rpcPayload.size()));
        return out;
    }
    // A one-line description for test failure messages.
    QString summary() const;
};

class RequestLog : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void append(LoggedRequest entry);
    const QList<LoggedRequest> &all() const { return m_entries; }
    QList<LoggedRequest> to(Endpoint endpoint) const;
    QList<LoggedRequest> rejected() const;
    // Count of entries for `endpoint` (Any: all).
    int count(Endpoint endpoint = Endpoint::Any) const;
    void clear() { m_entries.clear(); }
    int nextSequence() { return ++m_sequence; }

Q_SIGNALS:
    void logged(const palomet::fakes::LoggedRequest &entry);

private:
    QList<LoggedRequest> m_entries;
    int m_sequence = 0;
};

} // namespace palomet::fakes
