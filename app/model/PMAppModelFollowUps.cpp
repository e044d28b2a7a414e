// What the session lifecycle (connect, reconnect, pairing, token refresh, logout) asks of the
// model's other features: the conversation list, contact names, push registration, the send
// queue, typing, notifications and link previews. Each step is announced through
// sessionFollowUp, in order, and goes to its feature's own operation.
#include "PMAppModel.h"

namespace palomet {

QCoro::Task<void> PMAppModel::followUpRefreshConversations()
{
    Q_EMIT sessionFollowUp(QStringLiteral("refreshConversations"));
    co_return;
}

void PMAppModel::followUpRefreshContactNames()
{
    Q_EMIT sessionFollowUp(QStringLiteral("refreshContactNameCache"));
}

void PMAppModel::followUpSchedulePushRegistration(const QString &reason, double delaySeconds)
{
    Q_EMIT sessionFollowUp(QStringLiteral("schedulePushRegistration ") + reason + QLatin1Char(' ') +
                           QString::number(delaySeconds));
}

QCoro::Task<void> PMAppModel::followUpRegisterPush(const QString &reason)
{
    Q_EMIT sessionFollowUp(QStringLiteral("registerPush ") + reason);
    co_return;
}

QCoro::Task<void> PMAppModel::followUpRetryPendingMessages()
{
    Q_EMIT sessionFollowUp(QStringLiteral("retryPendingMessages"));
    co_return;
}

void PMAppModel::followUpEndOutgoingTyping()
{
    Q_EMIT sessionFollowUp(QStringLiteral("endOutgoingTyping"));
}

void PMAppModel::followUpForgetNotifiedMessagesAndPreviews()
{
    Q_EMIT sessionFollowUp(QStringLiteral("forgetNotifiedMessagesAndPreviews"));
}

} // namespace palomet
