#include "EventLoop.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace palomet {

namespace {
int g_pending = 0;
} // namespace

void postToEventLoop(std::function<void()> fn)
{
    ++g_pending;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [f = std::move(fn)]() {
            --g_pending;
            f();
        },
        Qt::QueuedConnection);
}

int pendingEventLoopPosts()
{
    return g_pending;
}

void drainEventLoopPosts()
{
    // Bounded: a post that keeps re-posting itself would otherwise spin forever.
    for (int round = 0; g_pending > 0 && round < 100000; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

} // namespace palomet
