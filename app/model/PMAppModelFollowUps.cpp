// What the session lifecycle (connect, reconnect, pairing, token refresh, logout) asks of the
// model's other features: the conversation list, contact names, push registration, the send
// queue, typing, notifications and link previews. Each step is announced through
// sessionFollowUp, in order, and goes to its feature's own operation.
#include "PMAppModel.h"

namespace palomet {

QCoro::Task<void> PMAppModel::followUpRefreshConversations()
{
    Q_EMIT sessionFollowUp(QStringLiteral("refreshConversations"));
    co_await refreshConversations();
}

void PMAppModel::followUpRefreshContactNames()
{
    Q_EMIT sessionFollowUp(QStringLiteral("refreshContactNameCache"));
    refreshContactNameCache();
}

void PMAppModel::followUpSchedulePushRegistration(const PushRegistrationTrigger &trigger)
{
    Q_EMIT sessionFollowUp(QStringLiteral("schedulePushRegistration ") + trigger.reason +
                           QLatin1Char(' ') + QString::number(trigger.delaySeconds));
    schedulePushRegistration(trigger);
}

QCoro::Task<void> PMAppModel::followUpRegisterPush()
{
    const QString reason = PushRegistrationTrigger::reconnectReason();
    Q_EMIT sessionFollowUp(QStringLiteral("registerPush ") + reason);
    co_await registerPush(reason);
}

QCoro::Task<void> PMAppModel::followUpRetryPendingMessages(RetryScope scope)
{
    Q_EMIT sessionFollowUp(QStringLiteral("retryPendingMessages"));
    co_await retryPendingMessages(scope);
}

void PMAppModel::followUpEndOutgoingTyping()
{
    Q_EMIT sessionFollowUp(QStringLiteral("endOutgoingTyping"));
    resetOutgoingTyping();
}

void PMAppModel::followUpForgetNotifiedMessagesAndPreviews()
{
    Q_EMIT sessionFollowUp(QStringLiteral("forgetNotifiedMessagesAndPreviews"));
    m_localNotifications->forgetNotifiedMessages();
    m_linkPreviews->reset();
}

} // namespace palomet
