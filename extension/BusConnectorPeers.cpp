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
                                     QString ticketsDirectory, QString profileDirectory,
                                     ApplicationOwner::Waits waits, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_names(std::move(names)),
      m_profileDirectory(std::move(profileDirectory)), m_waits(waits),
      m_tickets(std::make_shared<ActionTickets>(std::move(ticketsDirectory)))
{
    // A few responses or pushes at once; more wait their turn.
    m_identifying.setMaxThreadCount(4);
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

QCoro::Task<QString> BusConnectorPeers::currentOwner()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService,
                                                       QStringLiteral("GetNameOwner"));
    call << m_names.application;
    QDBusPendingCall pending = m_bus.asyncCall(call, 5'000);
    const QDBusMessage reply = co_await pending;
    co_return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString()
                                                         : QString();
}

QCoro::Task<ApplicationOwner::Verdict> BusConnectorPeers::identify(QString connection)
{
    // Blocking (it may wait a while for a Palomet that is taking its profile): off this thread,
    // and off the global pool, which the tickets and the notification table use meanwhile.
    QFuture<ApplicationOwner::Verdict> identifying = ApplicationOwner::identifyOn(
        m_identifying, m_bus, std::move(connection), m_profileDirectory, m_waits);
    co_return co_await identifying;
}

QCoro::Task<ConnectorPeers::Application>
BusConnectorPeers::application(std::optional<QString> owner)
{
    QPointer<BusConnectorPeers> self(this);
    QString who;
    if (owner) {
        who = *owner;
    } else {
        who = co_await currentOwner();
        if (!self)
            co_return Application::absent;
    }
    if (who.isEmpty())
        co_return Application::absent;
    const ApplicationOwner::Verdict verdict = co_await identify(who);
    switch (verdict) {
    case ApplicationOwner::Verdict::palomet:
        co_return Application::palomet;
    case ApplicationOwner::Verdict::stranger:
        co_return Application::stranger;
    case ApplicationOwner::Verdict::gone:
        break;
    }
    co_return Application::gone;
}

QCoro::Task<BusConnectorPeers::Found> BusConnectorPeers::findPalomet(bool start,
                                                                     std::optional<QString> known)
{
    QPointer<BusConnectorPeers> self(this);
    QString owner;
    if (known) {
        owner = *known;
    } else {
        owner = co_await currentOwner();
        if (!self)
            co_return Found{};
    }
    if (owner.isEmpty()) {
        if (!start)
            co_return Found{};
        // Started by the bus from its service file; the answer comes once it owns its name.
        QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService,
                                                           QStringLiteral("StartServiceByName"));
        call << m_names.application << 0u;
        QDBusPendingCall pending = m_bus.asyncCall(call, kApplicationCallTimeoutMs);
        const QDBusMessage started = co_await pending;
        if (!self)
            co_return Found{};
        if (started.type() != QDBusMessage::ReplyMessage) {
            qCInfo(lcExtension).noquote()
                << "[NSE] The application could not be started:" << started.errorName();
            co_return Found{};
        }
        owner = co_await currentOwner();
        if (!self || owner.isEmpty())
            co_return Found{};
    }
    const ApplicationOwner::Verdict verdict = co_await identify(owner);
    if (!self)
        co_return Found{};
    switch (verdict) {
    case ApplicationOwner::Verdict::palomet:
        co_return Found{Handover::taken, owner};
    case ApplicationOwner::Verdict::stranger:
        qCWarning(lcExtension) << "[NSE] Another program owns the application's bus name: "
                                  "nothing is handed to it";
        co_return Found{Handover::stranger, QString()};
    case ApplicationOwner::Verdict::gone:
        break;
    }
    co_return Found{};
}

QCoro::Task<ConnectorPeers::Handover>
BusConnectorPeers::activateAction(QString action, QStringList parameters, QVariantMap platformData,
                                  bool start, std::optional<QString> owner)
{
    QPointer<BusConnectorPeers> self(this);
    // Recorded before the application is found (or started): a call that cannot carry its proof
    // starts nothing. It reaches nobody but Palomet; one that is not needed is used up.
    const std::shared_ptr<ActionTickets> tickets = m_tickets;
    QFuture<QString> issuing = QtConcurrent::run(
        [tickets, action, parameters]() { return tickets->issue(action, parameters); });
    const QString ticket = co_await issuing;
    if (!self)
        co_return Handover::notTaken;
    if (ticket.isEmpty()) {
        qCWarning(lcExtension) << "[NSE] No ticket could be recorded; the application is not "
                                  "asked";
        co_return Handover::notTaken;
    }
    const Found palomet = co_await findPalomet(start, std::move(owner));
    if (!self)
        co_return Handover::notTaken;
    if (palomet.palomet.isEmpty()) {
        QFuture<bool> voiding = QtConcurrent::run([tickets, ticket, action, parameters]() {
            return tickets->redeem(ticket, action, parameters);
        });
        co_await voiding;
        co_return palomet.failure;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        palomet.palomet, AppBusNames::objectPath(m_names.application), kApplicationInterface,
        QStringLiteral("ActivateAction"));
    QVariantList wrapped;
    for (const QString &parameter : std::as_const(parameters))
        wrapped << QVariant::fromValue(QDBusVariant(parameter));
    wrapped << QVariant::fromValue(QDBusVariant(ticket));
    call << action << QVariant::fromValue(wrapped) << platformData;
    call.setAutoStartService(false);
    const bool taken = co_await callApplication(std::move(call));
    co_return taken ? Handover::taken : Handover::notTaken;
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
    // Only a running application hears of pushes: no ticket is recorded while none does.
    const QString owner = co_await currentOwner();
    if (!self || owner.isEmpty())
        co_return false;
    // The owner just asked is the one called: the bus is not asked twice.
    QCoro::Task<Handover> telling = activateAction(QLatin1String(appactions::pushReceived),
                                                   QStringList(), QVariantMap(), false, owner);
    co_return co_await std::move(telling) == Handover::taken;
}

QCoro::Task<ConnectorPeers::Handover>
BusConnectorPeers::openConversation(const QString &conversationID, const QString &activationToken)
{
    QPointer<BusConnectorPeers> self(this);
    QVariantMap platformData;
    if (!activationToken.isEmpty())
        platformData.insert(activationTokenKey(), activationToken);
    if (!conversationID.isEmpty()) {
        QCoro::Task<Handover> opening = activateAction(QLatin1String(appactions::openConversation),
                                                       {conversationID}, platformData, true);
        co_return co_await std::move(opening);
    }
    // Only the window: open to everyone, no ticket needed (the desktop's token still goes to
    // Palomet only).
    const Found palomet = co_await findPalomet(true);
    if (!self || palomet.palomet.isEmpty())
        co_return palomet.failure;
    QDBusMessage call = QDBusMessage::createMethodCall(
        palomet.palomet, AppBusNames::objectPath(m_names.application), kApplicationInterface,
        QStringLiteral("Activate"));
    call << platformData;
    call.setAutoStartService(false);
    const bool taken = co_await callApplication(std::move(call));
    co_return taken ? Handover::taken : Handover::notTaken;
}

QCoro::Task<ConnectorPeers::Handover> BusConnectorPeers::reply(const QString &conversationID,
                                                               const QString &text)
{
    return activateAction(QLatin1String(appactions::reply), {conversationID, text}, {}, true);
}

} // namespace palomet::extension
