#pragma once

#include "NotificationCenter.h"
#include "NotificationIdTable.h"

#include <QDBusConnection>
#include <QHash>
#include <QPointer>

#include <memory>

class QDBusMessage;
class QDBusServiceWatcher;

namespace palomet {

class NotificationIdTable;

// NotificationCenter over the freedesktop notification service (org.freedesktop.Notifications on
// the session bus). Inline reply is offered where the server lists "inline-reply"; elsewhere a
// click opens the conversation. Signals are taken only from the current owner of the service name
// and only for notifications that this application or its extension posted (the shared table).
class FreedesktopNotificationCenter final : public NotificationCenter
{
    Q_OBJECT
public:
    static constexpr const char *Service = "org.freedesktop.Notifications";
    static constexpr const char *Path = "/org/freedesktop/Notifications";
    static constexpr const char *Interface = "org.freedesktop.Notifications";
    static constexpr const char *DesktopEntry = "com.corvane.Palomet";
    // The freedesktop sound theme's name for an incoming chat message.
    static constexpr const char *MessageSoundName = "message-new-instant";

    // `tableDirectory` is the shared container directory that holds the identifier table.
    FreedesktopNotificationCenter(QDBusConnection bus, const QString &tableDirectory,
                                  QObject *parent = nullptr);
    ~FreedesktopNotificationCenter() override;

    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override;
    QCoro::Task<bool> requestAuthorization() override;
    void setCategories(const QList<NotificationCategory> &categories) override;
    QCoro::Task<> add(NotificationRequest request) override;
    QCoro::Task<QStringList> deliveredNotificationIdentifiers() override;
    QCoro::Task<> removeDeliveredNotifications(QStringList identifiers) override;

    // The server's capabilities as last read (empty before the first call that reached it).
    QStringList capabilities() const { return m_capabilities; }

    // Follows who owns the application's bus name, in the bus's own order of its messages, so
    // that each response carries who owned it as the response came (applicationOwner): that
    // owner answers it, the application itself while it runs and the push connector otherwise,
    // and no response is answered by both or by neither. Call it before the name is taken: the
    // bus then tells the change in its order. For the push connector, which owns `ownName` while
    // it answers: a response that came while it did not (it let the name go as it ends, or has
    // not taken it yet) is dropped, as the application takes it for its own then.
    void followApplicationName(const QString &name, const QString &ownName = {});
    // The same for the application itself, which passes on only what is its own to answer: the
    // responses that came while it owned `name`, and those that came while neither it nor the
    // push connector (`connectorName`) owned a name (it runs without its name only as it ends,
    // and keeps what it can no longer do; nobody else would answer them).
    void answerAsApplication(const QString &name, const QString &connectorName);
    bool isSettled() const override;

private Q_SLOTS:
    void onActionInvoked(uint serverId, const QString &actionKey, const QDBusMessage &message);
    void onNotificationReplied(uint serverId, const QString &text, const QDBusMessage &message);
    void onNotificationClosed(uint serverId, uint reason, const QDBusMessage &message);
    void onActivationToken(uint serverId, const QString &token, const QDBusMessage &message);
    void onOwnerChanged(const QString &service, const QString &oldOwner, const QString &newOwner);
    void onFollowedOwnerChanged(const QString &name, const QString &oldOwner,
                                const QString &newOwner);

private:
    struct Server
    {
        QString owner; // unique bus name
        QStringList capabilities;
    };
    // Reaches the server (starting it when the bus can activate it); none when there is none.
    QCoro::Task<std::optional<Server>> server();
    void takeResponse(quint32 serverId, const QString &sender, const QString &actionKey,
                      std::optional<QString> text);
    QCoro::Task<> deliverResponse(quint32 serverId, QString sender, QString actionKey,
                                  std::optional<QString> text,
                                  std::optional<QString> applicationOwner);
    QVariantMap hintsFor(const NotificationRequest &request, const Server &server) const;
    void follow(const QString &name);
    QStringList actionsFor(const NotificationRequest &request, const Server &server) const;

    QDBusConnection m_bus;
    std::shared_ptr<NotificationIdTable> m_table;
    QHash<QString, NotificationCategory> m_categories;
    QDBusServiceWatcher *m_watcher = nullptr;
    QString m_owner; // known owner of the service name; empty when unknown
    QStringList m_capabilities;
    // The token a server sent just before a click, by its notification number: the sender and
    // the token. Taken by the click; a server sends it for no other reason.
    QHash<uint, std::pair<QString, QString>> m_activationTokens;
    // What this process posted and is still shown, by the server's number: for
    // notificationClosed, and for a click that comes before the shared table holds the record
    // (its write runs off the event loop). Bounded like the shared table: the newest ones, by
    // the order of their posting (m_postedOrder).
    QHash<uint, NotificationRecord> m_posted;
    QHash<uint, quint64> m_postedOrder;
    quint64 m_postings = 0;
    // Makes room in m_posted for the posting of `posting` (an identifier).
    void letGoOfOldest(const QString &posting);
    // Whether a response that came while the followed names had these owners is this
    // application's own to answer (answerAsApplication).
    bool isOwnResponse(const QString &applicationOwner) const;
    // The names followed and their owners as the bus last told (empty: none).
    QHash<QString, QString> m_owners;
    QString m_applicationName;
    QString m_connectorName;
    // The push connector's own name, where it follows it (followApplicationName).
    QString m_ownName;
    bool m_asApplication = false;
    QDBusServiceWatcher *m_namesWatcher = nullptr;
    int m_responsesUnderWay = 0;
};

} // namespace palomet
