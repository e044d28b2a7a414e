#pragma once

#include "ApplicationService.h"

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace palomet {

// One Palomet per user session. The first launch owns the application's bus name (serving
// org.freedesktop.Application there) and holds a lock file in the user's private runtime folder;
// a later launch finds the name taken, hands its activation tokens to the running one and ends.
// Where no session bus answers, the lock alone keeps a second copy from working on the same
// files. The lock is an advisory lock on an open file: it goes with the process, also when the
// process dies, so no stale lock outlives a crash.
class SingleInstance
{
public:
    enum class Outcome {
        first,      // this process is the one Palomet: the name (where a bus answers) and the lock
        handedOver, // a running Palomet took the request; this one ends with success
        refused,    // another copy runs and could not be reached: refusalText() says why
    };

    // `lockDirectory`: the user's runtime folder (0700, goes with the session).
    SingleInstance(QDBusConnection bus, QString busName, QString lockDirectory);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // Decides which of the three this launch is; `platformData` goes to the running one.
    Outcome claim(const QVariantMap &platformData);

    // For the standard error of a refused launch.
    const QString &refusalText() const { return m_refusal; }
    // The application interface, when this is the first launch and a bus answered; the caller
    // adds its actions and keeps the service for as long as the process runs.
    std::unique_ptr<ApplicationService> takeService() { return std::move(m_service); }

    // The lock file for `busName` in `lockDirectory`.
    static QString lockFilePath(const QString &lockDirectory, const QString &busName);

private:
    // Takes the lock; false when another process holds it (or the file cannot be opened, which
    // refusalText() then says).
    bool lock();

    QDBusConnection m_bus;
    QString m_busName;
    QString m_lockDirectory;
    std::unique_ptr<ApplicationService> m_service;
    int m_lockFd = -1;
    QString m_refusal;
};

} // namespace palomet
