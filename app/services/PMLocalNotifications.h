#pragma once

#include "LocalNotificationRules.h"

#include "async/Clock.h"

#include "conversations.pb.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace palomet {

class ActiveStateProvider;
class PMNotificationDelegate;
class Preferences;
class SharedGroupContainer;

// What local notifications read of the model: whether pushes reach this installation (and so
// bring the notifications instead), the conversation of a message, and the display names. The
// names are asked for only once a message passed every gate (a name look-up may start an
// address-book query).
class PMNotificationModelView
{
public:
    virtual ~PMNotificationModelView() = default;
    virtual bool isWebPushDeliveryActive() const = 0;
    // The first conversation of the list with this identifier; null when there is none.
    virtual const conversations::Conversation *findConversation(const QString &id) const = 0;
    virtual QString notificationTitle(const conversations::Message &message,
                                      const conversations::Conversation *conversation) = 0;
    virtual std::optional<QString>
    notificationConversationTitle(const conversations::Conversation *conversation) = 0;
};

// Desktop notifications for messages that arrive while the application runs: the gates (the
// switches, pushes that reach this installation, the user's own messages, the application in
// front, messages without an identifier, messages already notified, permission), the content,
// the reuse of the extension's wake-up identifier so that its placeholder is replaced, and the
// removal of that placeholder after a refresh on push. Owned by the model; lives on the
// event-loop thread.
class PMLocalNotifications : public std::enable_shared_from_this<PMLocalNotifications>
{
    struct Passkey
    {
    };

public:
    static constexpr Clock::Duration placeholderRemovalDelay = std::chrono::seconds(5);
    static constexpr const char *groupSubtitle = "Group message";

    static std::shared_ptr<PMLocalNotifications>
    create(PMNotificationDelegate *delegate, Preferences *defaults, SharedGroupContainer *container,
           ActiveStateProvider *activeState, std::shared_ptr<Clock> clock);
    PMLocalNotifications(Passkey, PMNotificationDelegate *delegate, Preferences *defaults,
                         SharedGroupContainer *container, ActiveStateProvider *activeState,
                         std::shared_ptr<Clock> clock);

    // Posts a notification for the message when every gate lets it through. Never throws.
    // `lifetime` is the object that owns `model` (the model itself): when it goes away during
    // the permission question, nothing more happens.
    QCoro::Task<> notifyIncomingMessage(conversations::Message message,
                                        PMNotificationModelView *model, QObject *lifetime);

    // The refresh that follows a push: with no client only the log line; otherwise the refresh,
    // and when the notifications switch is on, the take of the extension's wake-up identifier and
    // the removal of its notification 5 s later (that task runs on even without the model).
    QCoro::Task<>
    refreshConversationsAndNotify(bool hasClient,
                                  std::function<QCoro::Task<>()> refreshConversations);

    std::optional<QString> takeLastTickleNotificationID();
    void removeDeliveredNotificationLater(const QString &identifier);

    const NotifiedMessageIDs &notifiedMessageIDs() const { return m_notified; }
    // Logout forgets what was notified.
    void forgetNotifiedMessages() { m_notified.clear(); }

private:
    QPointer<PMNotificationDelegate> m_delegate;
    Preferences *m_defaults;
    SharedGroupContainer *m_container;
    QPointer<ActiveStateProvider> m_activeState;
    std::shared_ptr<Clock> m_clock;
    NotifiedMessageIDs m_notified;
};

} // namespace palomet
