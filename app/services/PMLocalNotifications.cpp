/*
 * Turns an incoming message into at most one desktop notification and takes down the placeholder a
 * push left behind. notifyIncomingMessage runs the synchronous gates first, records the
 * identifier, asks for permission, and only then queries the model for names and posts through the
 * delegate's center. refreshConversationsAndNotify awaits a refresh, takes the wake-up identifier
 * and hands it to a detached task that removes that notification after a pause. Both paths take
 * the same stored identifier, so whichever comes first decides whether the placeholder is replaced
 * or removed. Code that resumes after a suspension checks its weak or guarded pointers before
 * using them again.
 */
#include "PMLocalNotifications.h"

#include "ActiveStateProvider.h"
#include "AppLog.h"
#include "NotificationCenter.h"
#include "PMNotificationDelegate.h"
#include "Preferences.h"
#include "RegisteredPreferences.h"
#include "SharedGroupContainer.h"

#include "async/Sleep.h"
#include "async/Spawn.h"

namespace palomet {

namespace {

// Without a preference store every switch reads as off, so notifyIncomingMessage stops at its
// first gate.
bool preference(Preferences *defaults, const char *key)
{
    return defaults && defaults->boolValue(QLatin1String(key));
}

// Takes its parameters by value because the coroutine outlives the call that starts it; the
// QPointer turns null if the center is destroyed during the pause.
QCoro::Task<> removeWhenStillShown(QPointer<NotificationCenter> center,
                                   std::shared_ptr<Clock> clock, QString identifier)
{
    // Not cancellable: once the wake-up identifier was taken, only this removes its placeholder.
    QCoro::Task<bool> pause = sleepFor(clock, PMLocalNotifications::placeholderRemovalDelay);
    co_await std::move(pause);
    if (!center)
        co_return;
    QCoro::Task<QStringList> listing = center->deliveredNotificationIdentifiers();
    const QStringList delivered = co_await std::move(listing);
    // The center can also go away while the listing is awaited, hence the second check. A
    // placeholder that is no longer listed, for instance because it was dismissed, needs no
    // removal.
    if (!center || !delivered.contains(identifier))
        co_return;
    QCoro::Task<> removal = center->removeDeliveredNotifications({identifier});
    co_await std::move(removal);
}

} // namespace

std::shared_ptr<PMLocalNotifications> PMLocalNotifications::create(PMNotificationDelegate *delegate,
                                                                   Preferences *defaults,
                                                                   SharedGroupContainer *container,
                                                                   ActiveStateProvider *activeState,
                                                                   std::shared_ptr<Clock> clock)
{
    return std::make_shared<PMLocalNotifications>(Passkey{}, delegate, defaults, container,
                                                  activeState, std::move(clock));
}

PMLocalNotifications::PMLocalNotifications(Passkey, PMNotificationDelegate *delegate,
                                           Preferences *defaults, SharedGroupContainer *container,
                                           ActiveStateProvider *activeState,
                                           std::shared_ptr<Clock> clock)
    : m_delegate(delegate), m_defaults(defaults), m_container(container),
      m_activeState(activeState), m_clock(std::move(clock))
{}

std::optional<QString> PMLocalNotifications::takeLastTickleNotificationID()
{
    // The qualified name picks the free function; unqualified, it would find this member and not
    // accept the argument.
    return palomet::takeLastTickleNotificationID(m_container ? m_container->suite() : nullptr);
}

void PMLocalNotifications::removeDeliveredNotificationLater(const QString &identifier)
{
    if (!m_delegate)
        return;
    // The task gets the center, the clock and the identifier but no pointer to this object, so it
    // runs on when this object is destroyed.
    detach(removeWhenStillShown(m_delegate->center(), m_clock, identifier),
           "notification placeholder removal");
}

QCoro::Task<> PMLocalNotifications::notifyIncomingMessage(conversations::Message message,
                                                          PMNotificationModelView *model,
                                                          QObject *lifetime)
{
    // `model` is a raw pointer that cannot tell when its object is gone, so its owner is watched
    // instead. Both guards are set up before the first suspension, while `this` is certain to
    // exist.
    QPointer<QObject> modelAlive(lifetime);
    std::weak_ptr<PMLocalNotifications> weak = weak_from_this();
    if (!preference(m_defaults, PreferenceKeys::notificationsEnabled))
        co_return;
    if (!model || model->isWebPushDeliveryActive())
        co_return;
    if (message.has_senderparticipant() && message.senderparticipant().isme())
        co_return;
    const bool active = m_activeState && m_activeState->isActive();
    if (active && !preference(m_defaults, PreferenceKeys::notificationsWhenActive))
        co_return;
    const QString id = QString::fromStdString(message.messageid());
    if (id.isEmpty())
        co_return;
    // Check and record with no suspension in between: the same message twice is notified once.
    if (!m_notified.insert(id))
        co_return;
    // The identifier is recorded by now, so a message that arrives without a delegate is not tried
    // again either until the record is cleared.
    if (!m_delegate)
        co_return;

    QCoro::Task<bool> asking = m_delegate->requestAuthorizationIfNeeded();
    const bool allowed = co_await std::move(asking);
    // The lock keeps this object alive for the rest of the coroutine, including the suspension
    // while the notification is added.
    auto self = weak.lock();
    if (!allowed || !self || !modelAlive || !m_delegate)
        co_return; // the identifier stays recorded: it is not tried again in this run

    // These switches are read after the permission question, so a change made while it was open
    // counts.
    const bool preview = preference(m_defaults, PreferenceKeys::notificationsPreview);
    const bool sound = preference(m_defaults, PreferenceKeys::notificationsSound);
    const QString conversationID = QString::fromStdString(message.conversationid());
    const conversations::Conversation *conversation = model->findConversation(conversationID);
    const QString title = model->notificationTitle(message, conversation);
    const std::optional<QString> conversationTitle =
        model->notificationConversationTitle(conversation);

    NotificationRequest request;
    NotificationContent &content = request.content;
    content.title = title;
    // A group titled "Trip" with the notification title "Ann" gets the subtitle "Trip"; when the
    // group has no title, or the same one as the notification, the subtitle is "Group message".
    if (isGroupConversation(conversation)) {
        content.subtitle = conversationTitle && *conversationTitle != title
                               ? *conversationTitle
                               : QLatin1String(groupSubtitle);
    }
    content.body = notificationBodyText(message, preview, title, conversationTitle);
    content.categoryIdentifier = QLatin1String(PMNotificationDelegate::categoryIdentifier);
    content.threadIdentifier = conversationID;
    content.sound = sound;
    content.conversationID = conversationID;
    // With a wake-up identifier at hand the notification takes the placeholder's place; otherwise
    // the message's own identifier serves.
    request.identifier = takeLastTickleNotificationID().value_or(id);

    // While the application is in front the delegate decides how (and whether) it shows.
    if (m_activeState && m_activeState->isActive()) {
        // The active state is read afresh because the application may have come to the front while
        // the permission question was open.
        const PresentationOptions options = m_delegate->willPresent(content);
        if (options.isNone())
            co_return;
        content.sound = content.sound && options.sound;
    }
    NotificationCenter *center = m_delegate->center();
    if (!center)
        co_return;
    try {
        QCoro::Task<> adding = center->add(request);
        co_await std::move(adding);
    } catch (const std::exception &) {
        // A refused notification is not retried and not reported.
    }
}

QCoro::Task<> PMLocalNotifications::refreshConversationsAndNotify(
    bool hasClient, std::function<QCoro::Task<>()> refreshConversations)
{
    if (!hasClient) {
        logError(LogCategory::app, QStringLiteral("refreshConversationsAndNotify: no client, "
                                                  "aborting"));
        co_return;
    }
    std::weak_ptr<PMLocalNotifications> weak = weak_from_this();
    // Read before the refresh, so the switch as it stood when the push came decides, even if it
    // changes meanwhile.
    const bool notificationsOn = preference(m_defaults, PreferenceKeys::notificationsEnabled);
    // The callable is a by-value parameter, so it and its captures stay in this coroutine's frame
    // until the refresh has finished.
    QCoro::Task<> refreshing = refreshConversations();
    co_await std::move(refreshing);
    auto self = weak.lock();
    if (!notificationsOn || !self)
        co_return; // the wake-up identifier stays for a later taker
    // Taken only after the refresh: if a message notified meanwhile has used the identifier,
    // nothing is left to remove here.
    if (const auto identifier = takeLastTickleNotificationID())
        removeDeliveredNotificationLater(*identifier);
}

} // namespace palomet
