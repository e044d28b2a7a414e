// A UnifiedPush distributor for tests, written from the public D-Bus convention (versions 1 and
// 2). It runs on its own thread with its own bus connection, owns a name under
// "org.unifiedpush.Distributor.", and serves each registration a loopback HTTP endpoint: a POST
// there is handed to the registered connector as a Message, as a real distributor forwards what
// its push server received. The test plays the distributor's side: answers to Register, endpoint
// changes, a dropped registration, stray messages, vanishing in the middle of a call.
#pragma once

#include "WaitLimits.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QThread;

namespace palomet::test {

struct DistributorRegistration
{
    int version = 0;
    QString service; // the connector's bus name
    QString token;
    QString description;
    QString endpoint; // empty while refused
};

class FakeDistributorObject;

class FakeDistributor
{
public:
    // How the next Register calls are answered.
    enum class Answer {
        Succeed, // success, then NewEndpoint to the connector
        Refuse,  // "REGISTRATION_FAILED" with the reason set beside it
        Vanish,  // the distributor leaves the bus without answering
    };

    // `suffix` completes the bus name ("org.unifiedpush.Distributor." + suffix); `versions` are
    // the interfaces it serves (1, 2 or both).
    explicit FakeDistributor(const QString &suffix = QStringLiteral("fake"),
                             QList<int> versions = {1, 2});
    ~FakeDistributor();
    FakeDistributor(const FakeDistributor &) = delete;
    FakeDistributor &operator=(const FakeDistributor &) = delete;

    bool isRunning() const { return !m_uniqueName.isEmpty(); }
    QString busName() const { return m_busName; }
    QString uniqueName() const { return m_uniqueName; }

    void setAnswer(Answer answer, const QString &reason = QString());
    // Every Register call, in order (a repeated token updates its entry's endpoint only).
    QList<DistributorRegistration> registrations() const;
    QStringList unregistrations() const; // tokens, in order
    // The endpoint of a token's registration; empty when there is none.
    QString endpoint(const QString &token) const;
    // POSTs received at the endpoints, and Message calls made to connectors.
    int postCount() const;
    int messageCount() const;

    // The push server moved the token's registration: a new endpoint, told to the connector.
    void changeEndpoint(const QString &token);
    // The distributor drops the registration: Unregistered to the connector.
    void dropRegistration(const QString &token);
    // A Message call to `service` as this distributor would make it (any token); `asText` sends
    // version 2's message as a string.
    void sendMessage(const QString &service, int version, const QString &token,
                     const QByteArray &body, const QString &id, bool asText = false);
    // Another bus connection calls the connector as if it were a distributor.
    static void sendSpoofedMessage(const QString &service, const QString &token,
                                   const QByteArray &body);
    // Leaves the bus now.
    void vanish();

    // Spins the caller's event loop until the predicate holds or time is up.
    static bool waitUntil(const std::function<bool()> &predicate, int timeoutMs = eventWaitLimitMs);

private:
    friend class FakeDistributorObject;
    struct State
    {
        mutable QMutex mutex;
        QList<DistributorRegistration> registrations;
        QStringList unregistrations;
        Answer answer = Answer::Succeed;
        QString reason;
        int posts = 0;
        int messages = 0;
        int nextEndpoint = 1;
        quint16 port = 0;
    };
    void onThread(const std::function<void()> &work) const;

    std::shared_ptr<State> m_state;
    QThread *m_thread = nullptr;
    FakeDistributorObject *m_object = nullptr;
    QString m_connectionName;
    QString m_busName;
    QString m_uniqueName;
};

} // namespace palomet::test
