#pragma once

// The desktop's org.kde.StatusNotifierWatcher with a tray host registered, as KDE Plasma or
// GNOME's AppIndicator extension runs it. It lives on its own thread with its own bus connection
// (Qt's tray asks it with blocking calls from the application's thread), and records the items
// that register.

#include <QMutex>
#include <QStringList>
#include <QThread>

namespace palomet::test {

class FakeTrayWatcherObject;

class FakeTrayWatcher
{
public:
    FakeTrayWatcher();
    ~FakeTrayWatcher();
    FakeTrayWatcher(const FakeTrayWatcher &) = delete;
    FakeTrayWatcher &operator=(const FakeTrayWatcher &) = delete;

    bool isRunning() const { return m_running; }
    // The services that called RegisterStatusNotifierItem, in order.
    QStringList registeredItems() const;

private:
    friend class FakeTrayWatcherObject;
    mutable QMutex m_mutex;
    QStringList m_items;
    QThread m_thread;
    FakeTrayWatcherObject *m_object = nullptr;
    QString m_connectionName;
    bool m_running = false;
};

} // namespace palomet::test
