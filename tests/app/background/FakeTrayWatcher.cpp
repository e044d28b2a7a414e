/*
 * Plays the session's tray watcher on a private thread, so that a client blocking its own thread
 * on a bus call still gets an answer. Public calls from the test's thread are posted to the bus
 * object and block until they have run there. Item registrations arrive on the watcher's thread,
 * so the list is shared under a mutex and the host flag and the count are atomic.
 */
#include "FakeTrayWatcher.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>

#include <atomic>

namespace palomet::test {

class FakeTrayWatcherObject : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit FakeTrayWatcherObject(FakeTrayWatcher *watcher) : m_watcher(watcher) {}

    QStringList registeredItems() const { return m_watcher->registeredItems(); }
    bool isHostRegistered() const { return m_watcher->isHostRegistered(); }
    void announceHost(bool registered)
    {
        if (registered)
            Q_EMIT StatusNotifierHostRegistered();
        else
            Q_EMIT StatusNotifierHostUnregistered();
    }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service)
    {
        // An item may name its object path instead; the sender is the service then.
        const QString item = service.startsWith(QLatin1Char('/')) ? message().service() : service;
        {
            QMutexLocker locker(&m_watcher->m_mutex);
            // An item calling from ":1.42" with "/StatusNotifierItem" is recorded as ":1.42"; one
            // passing a service name is recorded under that name.
            m_watcher->m_items.append(item);
        }
        // Counted after the item is listed, and not reset by comeBack().
        ++m_watcher->m_registrations;
        Q_EMIT StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString &) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    // Not owned; the watcher's destructor deletes this object before its own members go.
    FakeTrayWatcher *m_watcher;
};

namespace {
std::atomic<int> g_watchers{0};
}

FakeTrayWatcher::FakeTrayWatcher()
{
    m_thread.start();
    m_object = new FakeTrayWatcherObject(this);
    m_object->moveToThread(&m_thread);
    startOnThread();
}

FakeTrayWatcher::~FakeTrayWatcher()
{
    stopOnThread();
    // Deleted on its own thread while the event loop still runs; after quit() this blocking call
    // would never return.
    QMetaObject::invokeMethod(
        m_object, [this]() { delete m_object; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void FakeTrayWatcher::goAway()
{
    stopOnThread();
}

void FakeTrayWatcher::comeBack()
{
    {
        QMutexLocker locker(&m_mutex);
        // Cleared before the name is taken again, or an item quick to register with the new owner
        // could be lost.
        m_items.clear();
    }
    startOnThread();
}

void FakeTrayWatcher::setHostRegistered(bool registered)
{
    // Set before the signal goes out, so a client that reads the property in response sees the new
    // state.
    m_hostRegistered = registered;
    QMetaObject::invokeMethod(
        m_object, [this, registered]() { m_object->announceHost(registered); },
        Qt::BlockingQueuedConnection);
}

void FakeTrayWatcher::startOnThread()
{
    // Each coming is a connection of its own: a new owner of the name, as a restarted panel.
    m_connectionName = QStringLiteral("fake-tray-watcher-%1").arg(++g_watchers);
    QMetaObject::invokeMethod(
        m_object,
        [this]() {
            QDBusConnection bus =
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
            // The object is exported before the name is claimed, so whoever sees the name appear
            // can call it at once. Any failed step leaves this false.
            m_running = bus.isConnected() &&
                        bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), m_object,
                                           QDBusConnection::ExportAllSlots |
                                               QDBusConnection::ExportAllSignals |
                                               QDBusConnection::ExportAllProperties) &&
                        bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        },
        Qt::BlockingQueuedConnection);
}

void FakeTrayWatcher::stopOnThread()
{
    QMetaObject::invokeMethod(
        m_object,
        [this]() {
            // Closing the connection makes the bus release the name, which clients see as the
            // watcher vanishing.
            QDBusConnection::disconnectFromBus(m_connectionName);
            m_running = false;
        },
        Qt::BlockingQueuedConnection);
}

QStringList FakeTrayWatcher::registeredItems() const
{
    QMutexLocker locker(&m_mutex);
    return m_items;
}

} // namespace palomet::test

#include "FakeTrayWatcher.moc"
