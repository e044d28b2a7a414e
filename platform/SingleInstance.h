#pragma once

#include "ApplicationOwner.h"
#include "ApplicationService.h"

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace palomet {

// One Palomet per profile. The first launch owns the application's bus name (serving
// org.freedesktop.Application there) and locks its profile (the storage folder) for the life of
// the process. A later launch on the same bus finds the name taken and hands its request to the
// running one, waiting a while for it to answer while it starts; one on another bus (a second
// login, an ssh session) or without one finds the profile locked and ends without writing
// anything. The lock is an advisory lock on an open file: it goes with the process, also when the
// process dies, so no stale lock outlives a crash.
//
// Any program of the session may own the name: the request goes only to the Palomet that holds
// the profile (see ApplicationOwner), never to another owner.
//
// Meant to run before anything else is set up (no application object yet): a second launch then
// hands over in a fraction of a second.
class SingleInstance
{
public:
    enum class Outcome {
        first,      // this process is the one Palomet: the name (where a bus answers) and the lock
        handedOver, // a running Palomet took the request; this one ends with success
        refused,    // another copy runs and could not be reached: refusalText() says why
    };

    // What a launch asks of a Palomet that runs already.
    enum class Request {
        activate, // come forward (a launch from the menu or a terminal)
        nothing,  // nothing at all (a start at login, "--background"): it only has to run
    };

    struct Waits
    {
        // For the running Palomet's answer: it answers once its event loop runs.
        std::chrono::milliseconds answer{25'000};
        ApplicationOwner::Waits owner;
    };

    // `profileDirectory`: the folder whose files this Palomet works on; locked while it runs.
    SingleInstance(QDBusConnection bus, QString busName, QString profileDirectory, Waits waits);
    SingleInstance(QDBusConnection bus, QString busName, QString profileDirectory)
        : SingleInstance(std::move(bus), std::move(busName), std::move(profileDirectory), Waits{})
    {}
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // Decides which of the three this launch is; `platformData` goes to the running one.
    Outcome claim(const QVariantMap &platformData, Request request = Request::activate);

    // For the standard error of a refused launch.
    const QString &refusalText() const { return m_refusal; }
    // The application interface, when this is the first launch and a bus answered; the caller
    // adds its actions and keeps the service for as long as the process runs.
    std::unique_ptr<ApplicationService> takeService() { return std::move(m_service); }

    // The lock file of a profile.
    static QString lockFilePath(const QString &profileDirectory);

private:
    enum class HandOver { taken, ownerGone, failed };
    enum class Lock { held, heldElsewhere, heldByOneEnding, failed };

    HandOver handOver(const QVariantMap &platformData, Request request);
    // Takes the lock once, and says who holds it when this process cannot.
    Lock tryLock();
    // Waits (bounded) for a Palomet that has given up its name to let go of the lock.
    bool waitForLock();
    QString busId() const;

    QDBusConnection m_bus;
    QString m_busName;
    QString m_profileDirectory;
    Waits m_waits;
    std::unique_ptr<ApplicationService> m_service;
    int m_lockFd = -1;
    QString m_refusal;
};

} // namespace palomet
