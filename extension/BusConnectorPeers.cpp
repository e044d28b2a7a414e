#include "BusConnectorPeers.h"

#include "ExtensionLog.h"

#include "ActionTickets.h"
#include "UnifiedPush.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorofuture.h>

namespace palomet::extension {

namespace {

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kApplicationInterface = QStringLiteral("org.freedesktop.Application");
// As long as the session bus gives a program it starts: the application may be started for the
// call, and the connector keeps its name until the call is answered.
constexpr int kApplicationCallTimeoutMs = 120'000;

// Which kind of token the desktop handed over with a click: an xdg-activation token under
// Wayland, an X11 startup id elsewhere.
QString activationTokenKey()
{
    const bool wayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
                         qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
    return wayland ? QStringLiteral("activation-token") : QStringLiteral("desktop-startup-id");
}

} // namespace

BusConnectorPeers::BusConnectorPeers(QDBusConnection bus, AppBusNames names,
                                     QString ticketsDirectory, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_names(std::move(names)),
      m_tickets(std::make_shared<ActionTickets>(std::move(ticketsDirectory)))
{
    m_bus.connect(kBusService, kBusPath, kBusService, QStringLiteral("NameOwnerChanged"), this,
                  SLOT(onNameOwnerChanged(QString, QString, QString)));
}

BusConnectorPeers::~BusConnectorPeers() = default;

void BusConnectorPeers::onNameOwnerChanged(const QString &name, const QString &,
                                           const QString &newOwner)
{
    if (m_owners.contains(name))
        m_owners.insert(name, newOwner);
}

bool BusConnectorPeers::ownsName(const QString &sender, const QString &name)
{
    auto it = m_owners.constFind(name);
    if (it == m_owners.cend()) {
        // Asked once per name; the bus's name changes keep the answer current.
        QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService,
                                                           QStringLiteral("GetNameOwner"));
        call << name;
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, 5'000);
        const QString owner = reply.type() == QDBusMessage::ReplyMessage
                                  ? reply.arguments().value(0).toString()
                                  : QString();
        // A few names at most are ever asked about; a bound keeps it so.
        if (m_owners.size() >= 16)
            m_owners.clear();
        it = m_owners.insert(name, owner);
    }
    return !sender.isEmpty() && sender == *it;
}

void BusConnectorPeers::announce(const char *member)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QLatin1String(AppBusNames::connectorPath),
        QLatin1String(unifiedpush::connectorEventsInterface), QLatin1String(member));
    m_bus.send(signal);
}

void BusConnectorPeers::announceEndpointChanged()
{
    announce(unifiedpush::endpointChangedSignal);
}

void BusConnectorPeers::announceUnregistered()
{
    announce(unifiedpush::unregisteredSignal);
}

QCoro::Task<bool> BusConnectorPeers::activateAction(QString action, QStringList parameters,
                                                    QVariantMap platformData, bool startApplication)
{
    QPointer<BusConnectorPeers> self(this);
    // Recorded before the call goes out: the application may read it the moment it arrives.
    const std::shared_ptr<ActionTickets> tickets = m_tickets;
    QFuture<QString> issuing = QtConcurrent::run(
        [tickets, action, parameters]() { return tickets->issue(action, parameters); });
    const QString ticket = co_await issuing;
    if (!self)
        co_return false;
    if (ticket.isEmpty()) {
        qCWarning(lcExtension) << "[NSE] No ticket could be recorded; the application is not "
                                  "asked";
        co_return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_names.application, AppBusNames::objectPath(m_names.application), kApplicationInterface,
        QStringLiteral("ActivateAction"));
    QVariantList wrapped;
    for (const QString &parameter : std::as_const(parameters))
        wrapped << QVariant::fromValue(QDBusVariant(parameter));
    wrapped << QVariant::fromValue(QDBusVariant(ticket));
    call << action << QVariant::fromValue(wrapped) << platformData;
    call.setAutoStartService(startApplication);
    co_return co_await callApplication(std::move(call));
}

QCoro::Task<bool> BusConnectorPeers::callApplication(QDBusMessage call)
{
    QPointer<BusConnectorPeers> self(this);
    QDBusPendingCall pending = m_bus.asyncCall(call, kApplicationCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (reply.type() == QDBusMessage::ReplyMessage)
        co_return true;
    // Only the error's name: its message may quote the call.
    if (self)
        qCInfo(lcExtension).noquote()
            << "[NSE] The application did not take the call:" << reply.errorName();
    co_return false;
}

QCoro::Task<bool> BusConnectorPeers::pushReceived()
{
    QPointer<BusConnectorPeers> self(this);
    // Only a running application hears of pushes: no ticket is recorded for one that does not.
    const bool running = co_await isApplicationRunning();
    if (!self || !running)
        co_return false;
    QCoro::Task<bool> telling = activateAction(QLatin1String(appactions::pushReceived),
                                               QStringList(), QVariantMap(), false);
    co_return co_await std::move(telling);
}

QCoro::Task<bool> BusConnectorPeers::isApplicationRunning()
{
    QPointer<BusConnectorPeers> self(this);
    QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService,
                                                       QStringLiteral("NameHasOwner"));
    call << m_names.application;
    QDBusPendingCall pending = m_bus.asyncCall(call, 5'000);
    const QDBusMessage reply = co_await pending;
    co_return self &&reply.type() ==
        QDBusMessage::ReplyMessage &&reply.arguments().value(0).toBool();
}

QCoro::Task<bool> BusConnectorPeers::openConversation(const QString &conversationID,
                                                      const QString &activationToken)
{
    QVariantMap platformData;
    if (!activationToken.isEmpty())
        platformData.insert(activationTokenKey(), activationToken);
    if (conversationID.isEmpty()) {
        // Only the window: open to everyone, no ticket needed.
        QDBusMessage call = QDBusMessage::createMethodCall(
            m_names.application, AppBusNames::objectPath(m_names.application),
            kApplicationInterface, QStringLiteral("Activate"));
        call << platformData;
        return callApplication(std::move(call));
    }
    return activateAction(QLatin1String(appactions::openConversation), {conversationID},
                          std::move(platformData), true);
}

QCoro::Task<bool> BusConnectorPeers::reply(const QString &conversationID, const QString &text)
{
    return activateAction(QLatin1String(appactions::reply), {conversationID, text}, {}, true);
}

} // namespace palomet::extension
