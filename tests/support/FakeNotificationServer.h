// An org.freedesktop.Notifications server for tests. It runs on its own thread with its own bus
// connection (a blocking call into a server that shares the caller's thread would stall for the
// full D-Bus timeout), records every call, and lets the test play the user: clicks, inline
// replies and closes, all sent as the service's real signals.
#pragma once

#include "WaitLimits.h"

#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QThread;

namespace palomet::test {

struct NotifyCall
{
    uint id = 0; // what the server answered
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
};

class FakeNotificationServerObject;

class FakeNotificationServer
{
public:
    static QStringList fullCapabilities()
    {
        return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup"),
                QStringLiteral("inline-reply"), QStringLiteral("sound")};
    }

    // Registers the service name on the session bus; isRunning() tells whether that worked.
    explicit FakeNotificationServer(QStringList capabilities = fullCapabilities());
    ~FakeNotificationServer();
    FakeNotificationServer(const FakeNotificationServer &) = delete;
    FakeNotificationServer &operator=(const FakeNotificationServer &) = delete;

    bool isRunning() const { return !m_uniqueName.isEmpty(); }
    // The unique bus name that owns the service.
    QString uniqueName() const { return m_uniqueName; }

    QList<NotifyCall> notifyCalls() const;
    QList<uint> closeCalls() const;
    // Ids shown now: notified and neither closed by the application nor by closeAsUser().
    QList<uint> shownIds() const;

    void invokeAction(uint id, const QString &actionKey);
    // A click as servers that let the application come forward report it: the activation token,
    // then the default action.
    void clickWithActivationToken(uint id, const QString &token);
    void reply(uint id, const QString &text);
    void closeAsUser(uint id);
    // Returns once the bus has routed every signal the server sent so far: a call on the
    // server's own connection is answered after them.
    void waitUntilRouted();

    // Spins the caller's event loop until the predicate over the server holds or time is up.
    bool waitForNotifyCount(int count, int timeoutMs = eventWaitLimitMs) const;
    bool waitForCloseCount(int count, int timeoutMs = eventWaitLimitMs) const;

    // Sends a signal of the service's interface from another bus connection, as any process of
    // the session could.
    static void sendSpoofedSignal(const QString &member, const QVariantList &arguments);

private:
    friend class FakeNotificationServerObject;
    struct State
    {
        mutable QMutex mutex;
        QStringList capabilities;
        QList<NotifyCall> notifies;
        QList<uint> closes;
        QList<uint> shown;
        uint nextId = 1;
    };
    std::shared_ptr<State> m_state;
    QThread *m_thread = nullptr;
    FakeNotificationServerObject *m_object = nullptr;
    QString m_connectionName;
    QString m_uniqueName;
};

} // namespace palomet::test
