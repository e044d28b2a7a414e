// Desktop notifications of the model: the services it owns for them, the notification of an
// incoming message and the refresh that follows a push.
#include "PMAppModel.h"

namespace palomet {

void PMAppModel::setUpNotificationsAndPreviews()
{
    m_notificationDelegate = std::make_unique<PMNotificationDelegate>(
        m_environment.notificationCenter.get(), m_environment.defaults.get());
    // The application's one category (with its reply field) exists before anything is posted.
    m_notificationDelegate->registerNotificationCategories();
    m_localNotifications = PMLocalNotifications::create(
        m_notificationDelegate.get(), m_environment.defaults.get(), m_environment.sharedGroup.get(),
        m_environment.activeState.get(), m_environment.clock);
    m_linkPreviews = PMLinkPreviews::create(m_cache, m_environment.linkMetadataSource,
                                            m_environment.defaults.get(), m_environment.clock);
}

bool PMAppModel::isWebPushDeliveryActive() const
{
    // Not the switch: on a desktop that cannot deliver a push, the switch alone would silence
    // every message.
    return webPushDeliversNotifications();
}

const conversations::Conversation *PMAppModel::findConversation(const QString &id) const
{
    const std::string key = id.toStdString();
    for (const conversations::Conversation &conversation : conversations()) {
        if (conversation.conversationid() == key)
            return &conversation;
    }
    return nullptr;
}

QCoro::Task<void> PMAppModel::notifyIncomingMessage(conversations::Message message)
{
    // The service outlives a model that goes away meanwhile; it checks the model itself.
    std::shared_ptr<PMLocalNotifications> notifications = m_localNotifications;
    QCoro::Task<> notifying = notifications->notifyIncomingMessage(std::move(message), this, this);
    co_await std::move(notifying);
}

QCoro::Task<void> PMAppModel::refreshConversationsAndNotify()
{
    std::shared_ptr<PMLocalNotifications> notifications = m_localNotifications;
    QPointer<PMAppModel> alive(this);
    QCoro::Task<> refreshing = notifications->refreshConversationsAndNotify(
        m_client != nullptr, [alive]() -> QCoro::Task<> {
            if (alive)
                co_await alive->refreshConversations();
        });
    co_await std::move(refreshing);
}

} // namespace palomet
