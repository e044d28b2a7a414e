#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <string>

namespace palomet {

// What the desktop lets the application do with notifications. On Linux the answer follows from
// whether a notification server is there to talk to: none running is `Unavailable`, which is no
// refusal by the user (a server may start later), unlike `Denied`.
enum class NotificationAuthorizationStatus { NotDetermined, Denied, Authorized, Unavailable };

// The visible and routing content of one notification.
struct NotificationContent
{
    QString title;
    QString subtitle; // empty: none
    QString body;
    QString categoryIdentifier;
    QString threadIdentifier; // empty: none
    bool sound = false;       // play the desktop's new-message sound
    // The conversation a response to this notification acts on; absent when the poster did not
    // know it (the thread identifier is the fallback then).
    std::optional<QString> conversationID;

    bool operator==(const NotificationContent &) const = default;
};

// A notification to show at once. Posting a request whose identifier is already shown replaces
// that notification instead of adding a second one.
struct NotificationRequest
{
    QString identifier;
    NotificationContent content;
};

// A text field offered on a notification of a category (inline reply).
struct NotificationTextInputAction
{
    QString identifier;
    QString title;
    QString buttonTitle;
    QString placeholder;
};

struct NotificationCategory
{
    QString identifier;
    std::optional<NotificationTextInputAction> textInput;
};

// The user's answer to a notification: a click (default action), a typed reply (the text-input
// action's identifier with the text), or a dismissal.
struct NotificationResponse
{
    static inline const QString DefaultActionIdentifier = QStringLiteral("default");
    static inline const QString DismissActionIdentifier = QStringLiteral("dismiss");

    QString requestIdentifier;
    QString actionIdentifier;
    std::optional<QString> userText; // set only for a text-input response
    NotificationContent content;     // what the notification carried when it was posted
    // What the desktop handed over with a click so that the application may bring itself
    // forward (an xdg-activation token, or an X11 startup id); empty when it sent none.
    QString activationToken;
    // Who owned the application's bus name when the response came (its unique name; empty:
    // nobody), where the center follows that name; that owner answers the response.
    std::optional<QString> applicationOwner;
};

// Failure to hand a notification to the desktop.
class NotificationError : public std::runtime_error
{
public:
    explicit NotificationError(const std::string &description) : std::runtime_error(description) {}
};

// The desktop's notification service as the application sees it: permission, categories,
// posting, the list of shown notifications and the user's responses. Lives on the main thread.
class NotificationCenter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~NotificationCenter() override = default;

    virtual QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() = 0;
    // Asks for permission when it was never decided; true when notifications may be shown.
    virtual QCoro::Task<bool> requestAuthorization() = 0;
    // Replaces the set of categories that requests may name.
    virtual void setCategories(const QList<NotificationCategory> &categories) = 0;
    // Shows the request; throws NotificationError when the desktop refused it.
    virtual QCoro::Task<> add(NotificationRequest request) = 0;
    // Identifiers of the notifications posted by this application (or its extension) that are
    // still shown.
    virtual QCoro::Task<QStringList> deliveredNotificationIdentifiers() = 0;
    // Withdraws shown notifications; unknown identifiers are ignored.
    virtual QCoro::Task<> removeDeliveredNotifications(QStringList identifiers) = 0;

    // Every response this center is to pass on has been passed on: none is being looked up, and
    // none may still come that is this application's because it owns its bus name (see
    // FreedesktopNotificationCenter::answerAsApplication).
    virtual bool isSettled() const { return true; }

Q_SIGNALS:
    void responseReceived(const palomet::NotificationResponse &response);
    // A notification that this center posted is gone: the user closed it, it expired, or it was
    // withdrawn; or no response to it will come any more (the center let go of its record, as
    // it keeps only the newest few hundred). Only for notifications posted in this process.
    void notificationClosed(const QString &identifier);
};

// No notification service at all: nothing may be shown and nothing is asked.
class NoNotificationCenter final : public NotificationCenter
{
public:
    using NotificationCenter::NotificationCenter;
    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override
    {
        co_return NotificationAuthorizationStatus::Unavailable;
    }
    QCoro::Task<bool> requestAuthorization() override { co_return false; }
    void setCategories(const QList<NotificationCategory> &) override {}
    QCoro::Task<> add(NotificationRequest) override
    {
        throw NotificationError("There is no notification service");
        co_return;
    }
    QCoro::Task<QStringList> deliveredNotificationIdentifiers() override { co_return {}; }
    QCoro::Task<> removeDeliveredNotifications(QStringList) override { co_return; }
};

} // namespace palomet

Q_DECLARE_METATYPE(palomet::NotificationResponse)
