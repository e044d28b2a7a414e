/*
 * Implements two registrars, one that refuses each request and one whose answers a test controls.
 * Requests are answered through queued calls, except that held ones wait for answerPending().
 */
#include "PushRegistrar.h"

#include <QMetaObject>
#include <QPointer>

namespace palomet {

QString UnsupportedPushRegistrar::unsupportedDescription()
{
    return QStringLiteral("Remote notifications are not supported on this system.");
}

void UnsupportedPushRegistrar::registerForRemoteNotifications()
{
    // The answer comes from the event loop, as a real service's would: callers connect after
    // they ask, and must not be re-entered from inside their own request.
    QMetaObject::invokeMethod(
        this,
        [this] {
            Q_EMIT registrationFailed(
                unsupportedDescription(),
                QStringLiteral("PushRegistrarError.unsupported: no remote-notification service "
                               "on this desktop"));
        },
        Qt::QueuedConnection);
}

FakePushRegistrar::FakePushRegistrar(QByteArray deviceToken, QObject *parent)
    : PushRegistrar(parent), m_token(std::move(deviceToken))
{}

void FakePushRegistrar::registerForRemoteNotifications()
{
    ++m_requests;
    // A held request posts nothing, and releasing the hold does not answer it: only
    // answerPending() does.
    if (m_held) {
        ++m_pending;
        return;
    }
    // The outcome is chosen when the queued call runs, so a failure or token set after the request
    // still counts.
    QMetaObject::invokeMethod(
        this, [this] { answer(); }, Qt::QueuedConnection);
}

// Emits directly, inside the caller's call, once per held request.
void FakePushRegistrar::answerPending()
{
    for (; m_pending > 0; --m_pending)
        answer();
}

// A failure wins over an endpoint, and an endpoint over the token.
void FakePushRegistrar::answer()
{
    if (!m_failure.isEmpty()) {
        Q_EMIT registrationFailed(m_failure,
                                  QStringLiteral("FakePushRegistrar.failure: ") + m_failure);
        return;
    }
    if (!m_endpoint.isEmpty()) {
        Q_EMIT endpointChanged(m_endpoint);
        return;
    }
    Q_EMIT registered(m_token);
}

} // namespace palomet
