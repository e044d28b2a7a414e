#include "BusConnectorPeers.h"

#include "ExtensionLog.h"

#include "UnifiedPush.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QPointer>

#include <qcoro/qcorodbuspendingcall.h>

namespace palomet::extension {

namespace {

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kApplicationInterface = QStringLiteral("org.freedesktop.Application");
// Long enough for the bus to start the application for a click.
constexpr int kApplicationCallTimeoutMs = 25'000;

// Which kind of token the desktop handed over with a click: an xdg-activation token under
// Wayland, an X11 startup id elsewhere.
QString activationTokenKey()
{
    const bool wayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
                         qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
    return wayland ? QStringLiteral("activation-token") : QStringLiteral("desktop-startup-id");
}

} // namespace

BusConnectorPeers::BusConnectorPeers(QDBusConnection bus, AppBusNames names, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_names(std::move(names))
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

void BusConnectorPeers::activateAction(const QString &action, const QVariantList &parameters,
                                       const QVariantMap &platformData, bool startApplication)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_names.application, AppBusNames::objectPath(m_names.application), kApplicationInterface,
        QStringLiteral("ActivateAction"));
    QVariantList wrapped;
    for (const QVariant &parameter : parameters)
        wrapped << QVariant::fromValue(QDBusVariant(parameter));
    call << action << QVariant::fromValue(wrapped) << platformData;
    call.setAutoStartService(startApplication);
    callApplication(call);
}

void BusConnectorPeers::callApplication(const QDBusMessage &call)
{
    // The answer matters only as the end of the call: see callsInFlight.
    ++m_callsInFlight;
    auto *watcher =
        new QDBusPendingCallWatcher(m_bus.asyncCall(call, kApplicationCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                if (--m_callsInFlight == 0)
                    Q_EMIT callsSettled();
            });
}

void BusConnectorPeers::pushReceived()
{
    activateAction(QLatin1String(appactions::pushReceived), {}, {}, false);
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

void BusConnectorPeers::openConversation(const QString &conversationID,
                                         const QString &activationToken)
{
    QVariantMap platformData;
    if (!activationToken.isEmpty())
        platformData.insert(activationTokenKey(), activationToken);
    if (conversationID.isEmpty()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            m_names.application, AppBusNames::objectPath(m_names.application),
            kApplicationInterface, QStringLiteral("Activate"));
        call << platformData;
        callApplication(call);
        return;
    }
    activateAction(QLatin1String(appactions::openConversation), {conversationID}, platformData,
                   true);
}

void BusConnectorPeers::reply(const QString &conversationID, const QString &text)
{
    activateAction(QLatin1String(appactions::reply), {conversationID, text}, {}, true);
}

} // namespace palomet::extension
