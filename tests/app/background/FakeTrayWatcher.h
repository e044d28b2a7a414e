#pragma once

// The desktop's org.kde.StatusNotifierWatcher with a tray host registered, as KDE Plasma or
// GNOME's AppIndicator extension runs it. It lives on its own thread with its own bus connection
// (Qt's tray asks it with blocking calls from the application's thread), and records the items
// that register.

#include <QMutex>
#include <QStringList>
#include <QThread>

#include <atomic>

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
    // The services that called RegisterStatusNotifierItem, in order, since the watcher (last)
    // came.
    QStringList registeredItems() const;
    // Every RegisterStatusNotifierItem so far, whichever watcher took it.
    int registrations() const { return m_registrations; }

    // The desktop's panel goes away with its watcher (a crash, a restart of the shell), and
    // comes back: a new connection takes the name, with no item registered.
    void goAway();
    void comeBack();
    // The tray host alone goes away or comes back (the panel restarts; the watcher stays).
    void setHostRegistered(bool registered);
    bool isHostRegistered() const { return m_hostRegistered; }

private:
    friend class FakeTrayWatcherObject;
    void startOnThread();
    void stopOnThread();
    mutable QMutex m_mutex;
    QStringList m_items;
    QThread m_thread;
    FakeTrayWatcherObject *m_object = nullptr;
    QString m_connectionName;
    bool m_running = false;
    std::atomic<bool> m_hostRegistered{true};
    std::atomic<int> m_registrations{0};
};

} // namespace palomet::test
