#pragma once

#include "NotificationCenter.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <deque>

namespace palomet {

class Preferences;

// What a response to a notification does in the model: open the conversation, send a reply.
class PMNotificationActions
{
public:
    virtual ~PMNotificationActions() = default;
    virtual QCoro::Task<> selectConversation(QString conversationID) = 0;
    virtual QCoro::Task<> sendMessage(QString text, QString conversationID) = 0;
    // The application ends: the reply is kept for its next start (or said not to be sent)
    // instead of sent now.
    virtual void keepQuickReply(QString text, QString conversationID) = 0;
};

// How a notification is shown while the application is in front.
struct PresentationOptions
{
    bool banner = false;
    bool list = false;
    bool sound = false;
    bool isNone() const { return !banner && !list && !sound; }
    bool operator==(const PresentationOptions &) const = default;
};

// The application's side of the notification center: registers the one message category with
// its reply field, says how a notification is presented while the application is in front,
// turns a click into bringing the application forward and opening the conversation and a typed
// reply into a quick reply, and wraps the permission questions. Lives on the event-loop thread
// for the whole process; the model is linked weakly once it is ready for responses (its start
// has run). What comes before waits for it; what comes while the application ends is kept for
// its next start.
class PMNotificationDelegate : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *categoryIdentifier = "gm.message.incoming";
    static constexpr const char *replyActionIdentifier = "gm.message.reply";

    // `defaults` are the standard preferences. Responses of `center` are handled from now on.
    PMNotificationDelegate(NotificationCenter *center, Preferences *defaults,
                           QObject *parent = nullptr);

    NotificationCenter *center() const { return m_center; }

    // Links the model that responses act on; `lifetime` is the object whose destruction unlinks
    // it (the model itself). The responses that came before are handled now, in their order.
    void setAppModel(PMNotificationActions *actions, QObject *lifetime);
    // The application ends: from now on, replies (and those still waiting for the model) go to
    // `keeper` to be kept, and clicks do nothing.
    void endResponses(PMNotificationActions *keeper, QObject *lifetime);

    // Replaces the center's categories by the message category.
    void registerNotificationCategories();

    PresentationOptions willPresent(const NotificationContent &content) const;
    QCoro::Task<> didReceive(NotificationResponse response);

    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus();
    // True when notifications may be shown; asks only when that was never decided.
    QCoro::Task<bool> requestAuthorizationIfNeeded();

    // How many responses are being handled (tests wait for none).
    int pendingResponses() const { return m_pendingResponses; }
    // How many wait for the model to be linked.
    int heldResponses() const { return int(m_held.size()); }

Q_SIGNALS:
    // The user clicked a notification: the application comes forward (with the desktop's
    // activation token, empty when it sent none) while the conversation opens.
    void activationRequested(const QString &activationToken);

private:
    PMNotificationActions *appModel() const;
    QCoro::Task<> handle(NotificationResponse response, bool activate);
    // didReceive's work; a held click brought the application forward when it came.
    QCoro::Task<> respond(NotificationResponse response, bool activate);
    void hold(NotificationResponse response);

    QPointer<NotificationCenter> m_center;
    Preferences *m_defaults;
    PMNotificationActions *m_actions = nullptr;
    QPointer<QObject> m_actionsLifetime;
    bool m_linked = false;
    // Responses that came before the model was linked, oldest first.
    std::deque<NotificationResponse> m_held;
    PMNotificationActions *m_keeper = nullptr;
    QPointer<QObject> m_keeperLifetime;
    bool m_ending = false;
    int m_pendingResponses = 0;
};

} // namespace palomet
