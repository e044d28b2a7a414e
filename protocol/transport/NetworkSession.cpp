#include "NetworkSession.h"

#include "ReplyWatchdog.h"
#include "async/EventLoop.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <set>

namespace palomet {

namespace {

// Everything runs on the one Qt thread, so plain statics serve; never destroyed, because
// holders may let go during static destruction.
std::set<QNetworkAccessManager *> &liveSessions()
{
    static auto *sessions = new std::set<QNetworkAccessManager *>();
    return *sessions;
}

bool g_reaperInstalled = false;

void reapSessions()
{
    g_reaperInstalled = false;
    // Exchanges still under way can no longer finish: abort them, so that nothing is left
    // running on the threads about to stop.
    for (QNetworkAccessManager *manager : std::set(liveSessions())) {
        if (!liveSessions().contains(manager))
            continue;
        const auto replies = manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
        for (QNetworkReply *reply : replies) {
            if (detail::mayAbort(*reply))
                reply->abort();
        }
    }
    // Their waiters are woken through the event loop, which will not run again: deliver those
    // wake-ups here, so that the exchanges end normally and let go of what they hold.
    for (int round = 0; round < 1000 && pendingEventLoopPosts() > 0; ++round)
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    const auto rest = std::exchange(liveSessions(), {});
    for (QNetworkAccessManager *manager : rest)
        delete manager;
}

void release(QNetworkAccessManager *manager)
{
    // Already freed with the application object: the holder is letting go of a dangling
    // pointer it never used again.
    if (liveSessions().erase(manager) == 0)
        return;
    // Joins the manager's network thread.
    delete manager;
}

} // namespace

std::shared_ptr<QNetworkAccessManager> NetworkSession::create()
{
    if (!g_reaperInstalled && QCoreApplication::instance()) {
        qAddPostRoutine(reapSessions);
        g_reaperInstalled = true;
    }
    auto *manager = new QNetworkAccessManager;
    liveSessions().insert(manager);
    return std::shared_ptr<QNetworkAccessManager>(manager, release);
}

int NetworkSession::liveCount()
{
    return int(liveSessions().size());
}

} // namespace palomet
