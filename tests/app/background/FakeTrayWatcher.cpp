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
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service)
    {
        // An item may name its object path instead; the sender is the service then.
        const QString item = service.startsWith(QLatin1Char('/')) ? message().service() : service;
        {
            QMutexLocker locker(&m_watcher->m_mutex);
            m_watcher->m_items.append(item);
        }
        Q_EMIT StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString &) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    FakeTrayWatcher *m_watcher;
};

namespace {
std::atomic<int> g_watchers{0};
}

FakeTrayWatcher::FakeTrayWatcher()
    : m_connectionName(QStringLiteral("fake-tray-watcher-%1").arg(++g_watchers))
{
    m_thread.start();
    m_object = new FakeTrayWatcherObject(this);
    m_object->moveToThread(&m_thread);
    QMetaObject::invokeMethod(
        m_object,
        [this]() {
            QDBusConnection bus =
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
            m_running = bus.isConnected() &&
                        bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), m_object,
                                           QDBusConnection::ExportAllSlots |
                                               QDBusConnection::ExportAllSignals |
                                               QDBusConnection::ExportAllProperties) &&
                        bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        },
        Qt::BlockingQueuedConnection);
}

FakeTrayWatcher::~FakeTrayWatcher()
{
    QMetaObject::invokeMethod(
        m_object,
        [this]() {
            QDBusConnection::disconnectFromBus(m_connectionName);
            delete m_object;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QStringList FakeTrayWatcher::registeredItems() const
{
    QMutexLocker locker(&m_mutex);
    return m_items;
}

} // namespace palomet::test

#include "FakeTrayWatcher.moc"
