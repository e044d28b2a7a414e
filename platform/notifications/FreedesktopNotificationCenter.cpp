#include "FreedesktopNotificationCenter.h"

#include "NotificationIdTable.h"
#include "PlatformLog.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDateTime>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorofuture.h>

namespace palomet {

namespace {

const QString ServiceName = QString::fromLatin1(FreedesktopNotificationCenter::Service);
const QString ObjectPath = QString::fromLatin1(FreedesktopNotificationCenter::Path);
const QString InterfaceName = QString::fromLatin1(FreedesktopNotificationCenter::Interface);
const QString DefaultActionKey = QStringLiteral("default");
const QString InlineReplyActionKey = QStringLiteral("inline-reply");

QDBusMessage notificationsCall(const QString &method)
{
    return QDBusMessage::createMethodCall(ServiceName, ObjectPath, InterfaceName, method);
}

// The notification body may be read as markup by servers that say so; message text must stay
// text there.
QString escapeMarkup(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'&')
            out += QLatin1String("&amp;");
        else if (c == u'<')
            out += QLatin1String("&lt;");
        else if (c == u'>')
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

} // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(QDBusConnection bus,
                                                             const QString &tableDirectory,
                                                             QObject *parent)
    : NotificationCenter(parent), m_bus(std::move(bus)),
      m_table(std::make_shared<NotificationIdTable>(tableDirectory))
{
    // Naming the service (not a wildcard) makes QtDBus drop signals from anyone but the name's
    // current owner; the slots check the sender once more against the owner they know.
    m_bus.connect(ServiceName, ObjectPath, InterfaceName, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    m_bus.connect(ServiceName, ObjectPath, InterfaceName, QStringLiteral("NotificationReplied"),
                  this, SLOT(onNotificationReplied(uint, QString, QDBusMessage)));
    m_bus.connect(ServiceName, ObjectPath, InterfaceName, QStringLiteral("NotificationClosed"),
                  this, SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
    // Servers that let a clicked application bring itself forward send a token just before the
    // click (freedesktop Desktop Notifications 1.2).
    m_bus.connect(ServiceName, ObjectPath, InterfaceName, QStringLiteral("ActivationToken"), this,
                  SLOT(onActivationToken(uint, QString, QDBusMessage)));
    m_watcher =
        new QDBusServiceWatcher(ServiceName, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &FreedesktopNotificationCenter::onOwnerChanged);
}

FreedesktopNotificationCenter::~FreedesktopNotificationCenter() = default;

void FreedesktopNotificationCenter::followApplicationName(const QString &name,
                                                          const QString &ownName)
{
    m_applicationName = name;
    m_ownName = ownName;
    m_asApplication = false;
    follow(name);
    if (!ownName.isEmpty())
        follow(ownName);
}

void FreedesktopNotificationCenter::answerAsApplication(const QString &name,
                                                        const QString &connectorName)
{
    m_applicationName = name;
    m_connectorName = connectorName;
    m_asApplication = true;
    follow(name);
    follow(connectorName);
    // Responses come only from a running server: without one, none is on its way.
    follow(ServiceName);
}

void FreedesktopNotificationCenter::follow(const QString &name)
{
    if (!m_namesWatcher) {
        m_namesWatcher = new QDBusServiceWatcher(this);
        m_namesWatcher->setConnection(m_bus);
        m_namesWatcher->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
        connect(m_namesWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                &FreedesktopNotificationCenter::onFollowedOwnerChanged);
    }
    // The watch is in place before the owner is asked: a change after the answer comes as a
    // signal behind it.
    m_namesWatcher->addWatchedService(name);
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    ask << name;
    const QDBusMessage reply = m_bus.call(ask, QDBus::Block, 5'000);
    m_owners.insert(name, reply.type() == QDBusMessage::ReplyMessage
                              ? reply.arguments().value(0).toString()
                              : QString());
}

void FreedesktopNotificationCenter::onFollowedOwnerChanged(const QString &name, const QString &,
                                                           const QString &newOwner)
{
    if (m_owners.contains(name))
        m_owners.insert(name, newOwner);
}

bool FreedesktopNotificationCenter::isOwnResponse(const QString &applicationOwner) const
{
    if (!applicationOwner.isEmpty())
        return applicationOwner == m_bus.baseService();
    return m_owners.value(m_connectorName).isEmpty();
}

bool FreedesktopNotificationCenter::isSettled() const
{
    // Until the bus says that this connection lost the name, a response that is the
    // application's may still be on its way here; but only over a bus it is connected to, and
    // only from a notification server that runs (what an earlier one sent came before the bus
    // told of its end).
    const QString self = m_bus.isConnected() ? m_bus.baseService() : QString();
    const bool mayStillCome = m_asApplication && !self.isEmpty() &&
                              m_owners.value(m_applicationName) == self &&
                              !m_owners.value(ServiceName).isEmpty();
    return m_responsesUnderWay == 0 && !mayStillCome;
}

void FreedesktopNotificationCenter::onOwnerChanged(const QString &, const QString &,
                                                   const QString &newOwner)
{
    // A new server process numbers its notifications afresh and may offer other capabilities.
    m_owner = newOwner;
    m_capabilities.clear();
    // The old server's notifications went with it.
    const QHash<uint, NotificationRecord> posted = std::exchange(m_posted, {});
    m_postedOrder.clear();
    for (const NotificationRecord &record : posted)
        Q_EMIT notificationClosed(record.identifier);
}

QCoro::Task<std::optional<FreedesktopNotificationCenter::Server>>
FreedesktopNotificationCenter::server()
{
    // Asked every time rather than cached: the answer also says who owns the service right now,
    // and a record of a replaced server must never be acted on.
    QPointer<FreedesktopNotificationCenter> self(this);
    QDBusPendingCall pending =
        m_bus.asyncCall(notificationsCall(QStringLiteral("GetCapabilities")));
    const QDBusMessage reply = co_await pending;
    if (!self)
        co_return std::nullopt;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCDebug(lcPlatform) << "Notification server unavailable error=" << reply.errorName();
        co_return std::nullopt;
    }
    // The reply's sender is the unique name of whoever answers for the service right now.
    m_owner = reply.service();
    m_capabilities = reply.arguments().value(0).toStringList();
    if (m_capabilities.isEmpty())
        m_capabilities = QStringList{QStringLiteral("body")};
    co_return Server{m_owner, m_capabilities};
}

QCoro::Task<NotificationAuthorizationStatus> FreedesktopNotificationCenter::authorizationStatus()
{
    const auto found = co_await server();
    co_return found ? NotificationAuthorizationStatus::Authorized
                    : NotificationAuthorizationStatus::Unavailable;
}

QCoro::Task<bool> FreedesktopNotificationCenter::requestAuthorization()
{
    // There is nothing to ask on this desktop: a running server is the permission.
    const auto found = co_await server();
    co_return found.has_value();
}

void FreedesktopNotificationCenter::setCategories(const QList<NotificationCategory> &categories)
{
    m_categories.clear();
    for (const NotificationCategory &category : categories)
        m_categories.insert(category.identifier, category);
}

QStringList FreedesktopNotificationCenter::actionsFor(const NotificationRequest &request,
                                                      const Server &server) const
{
    QStringList actions;
    if (!server.capabilities.contains(QLatin1String("actions")))
        return actions;
    actions << DefaultActionKey << tr("Open");
    const auto category = m_categories.constFind(request.content.categoryIdentifier);
    if (category != m_categories.cend() && category->textInput &&
        server.capabilities.contains(InlineReplyActionKey)) {
        actions << InlineReplyActionKey << category->textInput->title;
    }
    return actions;
}

QVariantMap FreedesktopNotificationCenter::hintsFor(const NotificationRequest &request,
                                                    const Server &server) const
{
    QVariantMap hints;
    // The application's desktop file: servers take the icon and name from it and group by it.
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(DesktopEntry));
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    if (request.content.sound)
        hints.insert(QStringLiteral("sound-name"), QString::fromLatin1(MessageSoundName));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);
    const auto category = m_categories.constFind(request.content.categoryIdentifier);
    if (category != m_categories.cend() && category->textInput &&
        server.capabilities.contains(InlineReplyActionKey)) {
        hints.insert(QStringLiteral("x-kde-reply-placeholder-text"),
                     category->textInput->placeholder);
        hints.insert(QStringLiteral("x-kde-reply-submit-button-text"),
                     category->textInput->buttonTitle);
    }
    return hints;
}

QCoro::Task<> FreedesktopNotificationCenter::add(NotificationRequest request)
{
    QPointer<FreedesktopNotificationCenter> self(this);
    const auto found = co_await server();
    if (!self)
        co_return;
    if (!found)
        throw NotificationError("No notification server is running");
    const Server srv = *found;

    std::shared_ptr<NotificationIdTable> table = m_table;
    // (Futures are named before they are awaited: g++ 12 destroys a lambda temporary inside a
    // co_await expression twice.)
    QFuture<std::optional<NotificationRecord>> lookup = QtConcurrent::run(
        [table, id = request.identifier, owner = srv.owner]() { return table->find(id, owner); });
    const std::optional<NotificationRecord> previous = co_await lookup;
    if (!self)
        co_return;

    // The server has no subtitle line; the summary carries it.
    QString summary = request.content.title;
    if (!request.content.subtitle.isEmpty())
        summary += QStringLiteral(" \u2014 ") + request.content.subtitle;
    const QString body = srv.capabilities.contains(QLatin1String("body-markup"))
                             ? escapeMarkup(request.content.body)
                             : request.content.body;

    QDBusMessage call = notificationsCall(QStringLiteral("Notify"));
    call << QStringLiteral("Palomet") << uint(previous ? previous->serverId : 0) << QString()
         << summary << body << actionsFor(request, srv) << hintsFor(request, srv) << int(-1);
    QDBusPendingCall pending = m_bus.asyncCall(call);
    const QDBusMessage reply = co_await pending;
    if (!self)
        co_return;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        throw NotificationError(
            QStringLiteral("The notification server refused the notification: %1")
                .arg(reply.errorMessage())
                .toStdString());
    }
    const quint32 serverId = reply.arguments().constFirst().toUInt();
    NotificationRecord record;
    record.identifier = request.identifier;
    record.serverId = serverId;
    record.server = srv.owner;
    record.categoryIdentifier = request.content.categoryIdentifier;
    record.threadIdentifier = request.content.threadIdentifier;
    record.conversationID = request.content.conversationID;
    record.postedAtMs = QDateTime::currentMSecsSinceEpoch();
    if (!m_posted.contains(serverId) && m_posted.size() >= NotificationIdTable::DefaultCapacity)
        letGoOfOldest(record.identifier);
    m_posted.insert(serverId, record);
    m_postedOrder.insert(serverId, ++m_postings);
    QFuture<void> stored = QtConcurrent::run([table, record]() { table->put(record); });
    co_await stored;
}

void FreedesktopNotificationCenter::letGoOfOldest(const QString &posting)
{
    const auto oldest = std::min_element(m_postedOrder.cbegin(), m_postedOrder.cend());
    if (oldest == m_postedOrder.cend())
        return;
    const QString identifier = m_posted.take(oldest.key()).identifier;
    m_postedOrder.erase(oldest);
    // The shared table, which keeps as many, has let it go as well: a click on it is answered
    // by nobody now, and whoever waits for one (the push connector) is told so. Not while the
    // identifier still stands for a notification on screen under another number.
    if (identifier == posting)
        return;
    for (const NotificationRecord &record : std::as_const(m_posted)) {
        if (record.identifier == identifier)
            return;
    }
    Q_EMIT notificationClosed(identifier);
}

QCoro::Task<QStringList> FreedesktopNotificationCenter::deliveredNotificationIdentifiers()
{
    QPointer<FreedesktopNotificationCenter> self(this);
    const auto found = co_await server();
    if (!self || !found)
        co_return QStringList();
    std::shared_ptr<NotificationIdTable> table = m_table;
    QFuture<QList<NotificationRecord>> read =
        QtConcurrent::run([table, owner = found->owner]() { return table->records(owner); });
    const QList<NotificationRecord> records = co_await read;
    QStringList identifiers;
    for (const NotificationRecord &record : records)
        identifiers << record.identifier;
    co_return identifiers;
}

QCoro::Task<> FreedesktopNotificationCenter::removeDeliveredNotifications(QStringList identifiers)
{
    QPointer<FreedesktopNotificationCenter> self(this);
    const auto found = co_await server();
    if (!self || !found)
        co_return;
    std::shared_ptr<NotificationIdTable> table = m_table;
    QFuture<QList<NotificationRecord>> read =
        QtConcurrent::run([table, owner = found->owner]() { return table->records(owner); });
    const QList<NotificationRecord> records = co_await read;
    if (!self)
        co_return;
    for (const NotificationRecord &record : records) {
        if (!identifiers.contains(record.identifier))
            continue;
        QDBusMessage call = notificationsCall(QStringLiteral("CloseNotification"));
        call << uint(record.serverId);
        // A notification the user already closed answers with an error; nothing to do then.
        m_bus.asyncCall(call);
    }
    QFuture<void> removed =
        QtConcurrent::run([table, identifiers]() { table->removeIdentifiers(identifiers); });
    co_await removed;
}

void FreedesktopNotificationCenter::onActionInvoked(uint serverId, const QString &actionKey,
                                                    const QDBusMessage &message)
{
    takeResponse(serverId, message.service(), actionKey, std::nullopt);
}

void FreedesktopNotificationCenter::onNotificationReplied(uint serverId, const QString &text,
                                                          const QDBusMessage &message)
{
    takeResponse(serverId, message.service(), InlineReplyActionKey, text);
}

void FreedesktopNotificationCenter::takeResponse(quint32 serverId, const QString &sender,
                                                 const QString &actionKey,
                                                 std::optional<QString> text)
{
    // Who owns the application's name is read as the signal arrives: the bus told every change
    // before it in order.
    const std::optional<QString> owner =
        m_applicationName.isEmpty() ? std::nullopt
                                    : std::optional<QString>(m_owners.value(m_applicationName));
    if (!m_asApplication && !m_ownName.isEmpty() &&
        m_owners.value(m_ownName) != m_bus.baseService()) {
        // The application answers what came while neither it nor a push connector owned a
        // name; one that came before this connector let its name go was told here before that.
        qCDebug(lcPlatform) << "A response that came while this process did not own" << m_ownName
                            << "is left to the application";
        m_activationTokens.remove(serverId);
        return;
    }
    if (m_asApplication && !isOwnResponse(*owner)) {
        // The push connector answers it (it starts the application for it where it must).
        qCDebug(lcPlatform) << "A response that came while another owned" << m_applicationName
                            << "is left to it";
        m_activationTokens.remove(serverId);
        return;
    }
    // The task runs on by itself (it never throws); nothing waits for it.
    (void)deliverResponse(serverId, sender, actionKey, std::move(text), owner);
}

void FreedesktopNotificationCenter::onActivationToken(uint serverId, const QString &token,
                                                      const QDBusMessage &message)
{
    if (message.service().isEmpty() || token.isEmpty())
        return;
    // A token whose click never came is of no use later; a few suffice for clicks in flight.
    if (m_activationTokens.size() >= 16)
        m_activationTokens.clear();
    m_activationTokens.insert(serverId, {message.service(), token});
}

void FreedesktopNotificationCenter::onNotificationClosed(uint serverId, uint,
                                                         const QDBusMessage &message)
{
    if (message.service().isEmpty() || message.service() != m_owner)
        return;
    m_activationTokens.remove(serverId);
    if (const auto posted = m_posted.constFind(serverId); posted != m_posted.cend()) {
        const QString identifier = posted->identifier;
        m_posted.erase(posted);
        m_postedOrder.remove(serverId);
        Q_EMIT notificationClosed(identifier);
    }
    std::shared_ptr<NotificationIdTable> table = m_table;
    (void)QtConcurrent::run(
        [table, serverId, owner = m_owner]() { table->removeServerId(serverId, owner); });
}

QCoro::Task<>
FreedesktopNotificationCenter::deliverResponse(quint32 serverId, QString sender, QString actionKey,
                                               std::optional<QString> text,
                                               std::optional<QString> applicationOwner)
{
    QPointer<FreedesktopNotificationCenter> self(this);
    // Taken before any wait: the token belongs to this click or to none.
    const std::pair<QString, QString> token = m_activationTokens.take(serverId);
    ++m_responsesUnderWay;
    struct UnderWay
    {
        QPointer<FreedesktopNotificationCenter> center;
        ~UnderWay()
        {
            if (center)
                --center->m_responsesUnderWay;
        }
    } underWay{self};
    if (m_owner.isEmpty())
        co_await server();
    if (!self)
        co_return;
    if (sender.isEmpty() || sender != m_owner) {
        qCWarning(lcPlatform) << "Ignored a notification signal from a bus name that does not own"
                                 " the notification service";
        co_return;
    }
    // This process's own notifications are known here at once; the shared table also holds
    // those of earlier runs and of the extension.
    std::optional<NotificationRecord> record;
    if (const auto posted = m_posted.constFind(serverId);
        posted != m_posted.cend() && posted->server == sender) {
        record = *posted;
    } else {
        std::shared_ptr<NotificationIdTable> table = m_table;
        QFuture<std::optional<NotificationRecord>> lookup = QtConcurrent::run(
            [table, serverId, owner = sender]() { return table->findByServerId(serverId, owner); });
        record = co_await lookup;
        if (!self)
            co_return;
    }
    if (!record)
        co_return; // another application's notification: not ours to answer

    NotificationResponse response;
    response.applicationOwner = std::move(applicationOwner);
    response.requestIdentifier = record->identifier;
    response.content.categoryIdentifier = record->categoryIdentifier;
    response.content.threadIdentifier = record->threadIdentifier;
    response.content.conversationID = record->conversationID;
    if (text) {
        const auto category = m_categories.constFind(record->categoryIdentifier);
        if (category == m_categories.cend() || !category->textInput)
            co_return;
        response.actionIdentifier = category->textInput->identifier;
        response.userText = *text;
    } else if (actionKey == DefaultActionKey) {
        response.actionIdentifier = NotificationResponse::DefaultActionIdentifier;
        // Only the server that reports the click may hand over a token for it.
        if (token.first == sender)
            response.activationToken = token.second;
    } else {
        response.actionIdentifier = actionKey;
    }
    Q_EMIT responseReceived(response);
}

} // namespace palomet
