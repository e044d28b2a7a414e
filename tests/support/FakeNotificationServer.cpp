/*
 * Lets a test thread drive and observe a D-Bus object that lives on a worker thread. Bus calls
 * arrive in the object's slots, which record them in a State shared under its mutex, and the test
 * reads copies of those lists. In the other direction, the test's methods post a lambda to the
 * worker and block until it has run, so calling them on the worker itself would deadlock.
 * Construction connects, exports the object and claims the name in that order; destruction undoes
 * this on the worker before stopping the thread.
 */
#include "FakeNotificationServer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>

namespace palomet::test {

// The object the bus calls; lives on the server's thread.
class FakeNotificationServerObject : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    FakeNotificationServerObject(std::shared_ptr<FakeNotificationServer::State> state,
                                 QString connectionName)
        : m_state(std::move(state)), m_connectionName(std::move(connectionName))
    {}

    QDBusConnection bus() const { return QDBusConnection(m_connectionName); }

public Q_SLOTS:
    // On a fresh server the first call returns 1. A second with replacesId 1 returns 1 again while
    // that notification is shown, but 2 once it has been closed.
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int expireTimeout)
    {
        QMutexLocker locker(&m_state->mutex);
        NotifyCall call;
        // A replacement keeps its number while the replaced notification is still shown, as the
        // common servers do; otherwise it gets a new one.
        call.id =
            replacesId != 0 && m_state->shown.contains(replacesId) ? replacesId : m_state->nextId++;
        call.appName = appName;
        call.replacesId = replacesId;
        call.appIcon = appIcon;
        call.summary = summary;
        call.body = body;
        call.actions = actions;
        call.hints = hints;
        call.expireTimeout = expireTimeout;
        // Replacements are appended too, so the list counts calls, not distinct notifications.
        m_state->notifies.append(call);
        // A replacement is already listed; skipping it keeps each id in the list at most once.
        if (!m_state->shown.contains(call.id))
            m_state->shown.append(call.id);
        return call.id;
    }

    QStringList GetCapabilities()
    {
        QMutexLocker locker(&m_state->mutex);
        return m_state->capabilities;
    }

    // Qt sends the return value as the first reply argument and the reference parameters after it,
    // in their order.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("Palomet tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notifications");
    }

    // The id is recorded even when nothing with that number is shown, but the signal goes out only
    // for one that was.
    void CloseNotification(uint id)
    {
        bool wasShown = false;
        {
            // The lock ends with this block, so nothing reached by the emission below runs with
            // the state locked.
            QMutexLocker locker(&m_state->mutex);
            m_state->closes.append(id);
            wasShown = m_state->shown.removeAll(id) > 0;
        }
        if (wasShown)
            Q_EMIT NotificationClosed(id, 3);
    }

    // Does not touch the close record, which holds the application's requests only, and emits
    // reason 2 where CloseNotification() emits 3.
    void closeAsUser(uint id)
    {
        {
            QMutexLocker locker(&m_state->mutex);
            m_state->shown.removeAll(id);
        }
        Q_EMIT NotificationClosed(id, 2);
    }

Q_SIGNALS:
    // ExportAllSignals puts these on the bus as they are emitted, so their names and argument
    // order are the wire format.
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);
    void NotificationReplied(uint id, const QString &text);
    void ActivationToken(uint id, const QString &activationToken);

private:
    std::shared_ptr<FakeNotificationServer::State> m_state;
    QString m_connectionName;
};

namespace {
// Numbers the connection names: connectToBus() with a name already in use would hand back the
// existing connection instead of a new one.
std::atomic<int> g_serverCount{0};
}

FakeNotificationServer::FakeNotificationServer(QStringList capabilities)
    : m_state(std::make_shared<State>())
{
    m_state->capabilities = std::move(capabilities);
    m_connectionName = QStringLiteral("fake-notification-server-%1").arg(++g_serverCount);
    m_thread = new QThread;
    m_thread->start();
    // Created without a parent, because a QObject that has one cannot be moved to another thread.
    m_object = new FakeNotificationServerObject(m_state, m_connectionName);
    m_object->moveToThread(m_thread);
    // Connect and register from inside the server's thread, so that the bus delivers its calls
    // there.
    QMetaObject::invokeMethod(
        m_object,
        [this]() {
            QDBusConnection bus =
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
            // Each early return leaves m_uniqueName empty, which is how isRunning() reports the
            // failure.
            if (!bus.isConnected())
                return;
            // The object is exported before the name is claimed, so a client that sees the name
            // appear finds something to call.
            if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), m_object,
                                    QDBusConnection::ExportAllSlots |
                                        QDBusConnection::ExportAllSignals))
                return;
            if (!bus.registerService(QStringLiteral("org.freedesktop.Notifications")))
                return;
            // Written on the worker without a lock; the blocking call makes it visible to the
            // constructing thread before the constructor returns.
            m_uniqueName = bus.baseService();
        },
        Qt::BlockingQueuedConnection);
}

FakeNotificationServer::~FakeNotificationServer()
{
    QMetaObject::invokeMethod(
        m_object,
        [this]() {
            QDBusConnection bus(m_connectionName);
            bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            // Deleted here because a QObject has to be destroyed on the thread it lives in.
            delete m_object;
            QDBusConnection::disconnectFromBus(m_connectionName);
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    // Destroying a QThread that is still running aborts the program, so its end is awaited first.
    m_thread->wait();
    delete m_thread;
}

QList<NotifyCall> FakeNotificationServer::notifyCalls() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->notifies;
}

QList<uint> FakeNotificationServer::closeCalls() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->closes;
}

QList<uint> FakeNotificationServer::shownIds() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->shown;
}

// Returns once the signal has been emitted, not once a client has received it. The id is not
// checked against the shown ones.
void FakeNotificationServer::invokeAction(uint id, const QString &actionKey)
{
    QMetaObject::invokeMethod(
        m_object,
        [object = m_object, id, actionKey]() { Q_EMIT object->ActionInvoked(id, actionKey); },
        Qt::BlockingQueuedConnection);
}

void FakeNotificationServer::clickWithActivationToken(uint id, const QString &token)
{
    QMetaObject::invokeMethod(
        m_object,
        [object = m_object, id, token]() {
            // The token goes first so that a client already holds it when the action arrives.
            Q_EMIT object->ActivationToken(id, token);
            Q_EMIT object->ActionInvoked(id, QStringLiteral("default"));
        },
        Qt::BlockingQueuedConnection);
}

void FakeNotificationServer::reply(uint id, const QString &text)
{
    QMetaObject::invokeMethod(
        m_object, [object = m_object, id, text]() { Q_EMIT object->NotificationReplied(id, text); },
        Qt::BlockingQueuedConnection);
}

void FakeNotificationServer::waitUntilRouted()
{
    QMetaObject::invokeMethod(
        m_object,
        [this]() {
            // The bus daemon itself answers GetId. The answer's content is ignored; only its
            // arrival matters.
            QDBusConnection(m_connectionName)
                .call(QDBusMessage::createMethodCall(
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        },
        Qt::BlockingQueuedConnection);
}

void FakeNotificationServer::closeAsUser(uint id)
{
    QMetaObject::invokeMethod(
        m_object, [object = m_object, id]() { object->closeAsUser(id); },
        Qt::BlockingQueuedConnection);
}

namespace {
// The predicate is tested before the clock, so a condition that already holds succeeds even with a
// timeout of 0.
bool spinUntil(const std::function<bool()> &predicate, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Lets a client on the caller's thread send its calls and take in replies. It returns
        // early when nothing is pending, hence the short sleep after it.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}
} // namespace

// The count is a total since construction: with two calls recorded, waiting for one more takes a
// count of 3.
bool FakeNotificationServer::waitForNotifyCount(int count, int timeoutMs) const
{
    return spinUntil([&]() { return notifyCalls().size() >= count; }, timeoutMs);
}

bool FakeNotificationServer::waitForCloseCount(int count, int timeoutMs) const
{
    return spinUntil([&]() { return closeCalls().size() >= count; }, timeoutMs);
}

void FakeNotificationServer::sendSpoofedSignal(const QString &member, const QVariantList &arguments)
{
    const QString name = QStringLiteral("notification-spoofer");
    QDBusConnection spoofer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                   QStringLiteral("org.freedesktop.Notifications"), member);
    signal.setArguments(arguments);
    spoofer.send(signal);
    // This round trip makes sure the signal has been routed before the connection is closed.
    spoofer.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    QDBusConnection::disconnectFromBus(name);
}

} // namespace palomet::test

#include "FakeNotificationServer.moc"
