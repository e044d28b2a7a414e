#include "PMNotificationDelegate.h"

#include "AppLog.h"
#include "Preferences.h"
#include "RegisteredPreferences.h"

namespace palomet {

PMNotificationDelegate::PMNotificationDelegate(NotificationCenter *center, Preferences *defaults,
                                               QObject *parent)
    : QObject(parent), m_center(center), m_defaults(defaults)
{
    if (m_center) {
        connect(m_center, &NotificationCenter::responseReceived, this,
                [this](const NotificationResponse &response) {
                    // Each response is handled in a task of its own; nothing waits for it.
                    (void)handle(response);
                });
    }
}

void PMNotificationDelegate::setAppModel(PMNotificationActions *actions, QObject *lifetime)
{
    m_actions = actions;
    m_actionsLifetime = lifetime;
}

PMNotificationActions *PMNotificationDelegate::appModel() const
{
    return m_actionsLifetime ? m_actions : nullptr;
}

void PMNotificationDelegate::registerNotificationCategories()
{
    if (!m_center)
        return;
    NotificationCategory category;
    category.identifier = QLatin1String(categoryIdentifier);
    category.textInput =
        NotificationTextInputAction{QLatin1String(replyActionIdentifier), QStringLiteral("Reply"),
                                    QStringLiteral("Send"), QStringLiteral("Message\u2026")};
    m_center->setCategories({category});
}

PresentationOptions PMNotificationDelegate::willPresent(const NotificationContent &content) const
{
    if (!m_defaults ||
        !m_defaults->boolValue(QLatin1String(PreferenceKeys::notificationsWhenActive)))
        return {};
    return PresentationOptions{true, true, content.sound};
}

QCoro::Task<> PMNotificationDelegate::handle(NotificationResponse response)
{
    ++m_pendingResponses;
    QPointer<PMNotificationDelegate> self(this);
    QCoro::Task<> handling = didReceive(std::move(response));
    co_await std::move(handling);
    if (self)
        --m_pendingResponses;
}

QCoro::Task<> PMNotificationDelegate::didReceive(NotificationResponse response)
{
    const QString conversationID = response.content.conversationID
                                       ? *response.content.conversationID
                                       : response.content.threadIdentifier;
    if (response.actionIdentifier == QLatin1String(replyActionIdentifier)) {
        if (!response.userText)
            co_return;
        const QString text = response.userText->trimmed();
        if (text.isEmpty())
            co_return;
        PMNotificationActions *actions = appModel();
        if (conversationID.isEmpty() || !actions) {
            logError(LogCategory::app, QStringLiteral("PMNotificationDelegate: quick reply "
                                                      "ignored \u2014 missing conversationID or "
                                                      "model"));
            co_return;
        }
        QCoro::Task<> sending = actions->sendMessage(text, conversationID);
        co_await std::move(sending);
    } else if (response.actionIdentifier == NotificationResponse::DefaultActionIdentifier) {
        // A click asks for the application, also when it names no conversation.
        Q_EMIT activationRequested(response.activationToken);
        PMNotificationActions *actions = appModel();
        if (conversationID.isEmpty() || !actions)
            co_return;
        QCoro::Task<> selecting = actions->selectConversation(conversationID);
        co_await std::move(selecting);
    }
}

QCoro::Task<NotificationAuthorizationStatus> PMNotificationDelegate::authorizationStatus()
{
    if (!m_center)
        co_return NotificationAuthorizationStatus::Unavailable;
    QCoro::Task<NotificationAuthorizationStatus> asking = m_center->authorizationStatus();
    co_return co_await std::move(asking);
}

QCoro::Task<bool> PMNotificationDelegate::requestAuthorizationIfNeeded()
{
    QPointer<PMNotificationDelegate> self(this);
    QCoro::Task<NotificationAuthorizationStatus> asking = authorizationStatus();
    const NotificationAuthorizationStatus status = co_await std::move(asking);
    if (status == NotificationAuthorizationStatus::Authorized)
        co_return true;
    if (status != NotificationAuthorizationStatus::NotDetermined || !self || !m_center)
        co_return false;
    QCoro::Task<bool> requesting = m_center->requestAuthorization();
    co_return co_await std::move(requesting);
}

} // namespace palomet
