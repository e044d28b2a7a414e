#include "UnifiedPushRegistrar.h"

#include "PlatformLog.h"
#include "SharedGroupContainer.h"
#include "UnifiedPush.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QMetaObject>
#include <QPointer>
#include <QUuid>

#include <qcoro/qcorodbuspendingcall.h>

namespace palomet {

namespace {

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");

QStringList busNames(const QDBusConnection &bus, const char *method)
{
    if (!bus.isConnected())
        return {};
    QDBusMessage call =
        QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QLatin1String(method));
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5'000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return reply.arguments().value(0).toStringList();
}

QDBusMessage distributorCall(const QString &distributor, int version, const char *method)
{
    return QDBusMessage::createMethodCall(distributor, QLatin1String(unifiedpush::distributorPath),
                                          QLatin1String(version == 2
                                                            ? unifiedpush::distributor2Interface
                                                            : unifiedpush::distributor1Interface),
                                          QLatin1String(method));
}

} // namespace

UnifiedPushRegistrar::UnifiedPushRegistrar(QDBusConnection bus,
                                           std::shared_ptr<SharedGroupContainer> group,
                                           AppBusNames names, QObject *parent)
    : PushRegistrar(parent), m_bus(std::move(bus)), m_group(std::move(group)),
      m_names(std::move(names))
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kBusService, kBusPath, kBusService, QStringLiteral("NameOwnerChanged"), this,
                  SLOT(onNameOwnerChanged(QString, QString, QString)));
    // The connector's signals only say "read the shared suite again": the endpoint is what the
    // suite holds, which only this user's programs can write. So they are taken from any
    // sender, also from a connector that let go of its name just before it sent one (it ends
    // at once when idle, and may still serve a call the bus routed to it before).
    const QString path = QLatin1String(AppBusNames::connectorPath);
    const QString events = QLatin1String(unifiedpush::connectorEventsInterface);
    m_bus.connect(QString(), path, events, QLatin1String(unifiedpush::endpointChangedSignal), this,
                  SLOT(onConnectorEndpointChanged()));
    m_bus.connect(QString(), path, events, QLatin1String(unifiedpush::unregisteredSignal), this,
                  SLOT(onConnectorUnregistered()));
    // Read once, at once, so that the first question (is there push on this desktop?) has its
    // answer; the bus's name changes keep it current from then on.
    listServices();
}

UnifiedPushRegistrar::~UnifiedPushRegistrar() = default;

QString UnifiedPushRegistrar::noDistributorText()
{
    return QStringLiteral("Push needs a UnifiedPush distributor on this desktop.");
}

QString UnifiedPushRegistrar::noConnectorText()
{
    return QStringLiteral("Push needs Palomet's push connector, which this installation lacks.");
}

void UnifiedPushRegistrar::listServices()
{
    const QStringList activatable = busNames(m_bus, "ListActivatableNames");
    const QStringList running = busNames(m_bus, "ListNames");
    m_activatable = QSet<QString>(activatable.cbegin(), activatable.cend());
    m_distributors = unifiedpush::distributorNames(activatable + running);
    m_connectorReachable =
        activatable.contains(m_names.pushConnector) || running.contains(m_names.pushConnector);
}

bool UnifiedPushRegistrar::isSupported() const
{
    return !m_distributors.isEmpty() && m_connectorReachable;
}

QString UnifiedPushRegistrar::unsupportedText() const
{
    if (m_distributors.isEmpty())
        return noDistributorText();
    if (!m_connectorReachable)
        return noConnectorText();
    return {};
}

bool UnifiedPushRegistrar::hasRegisteredBefore() const
{
    const Preferences *suite = m_group ? m_group->suite() : nullptr;
    return suite && !suite->stringValue(QLatin1String(unifiedpush::tokenKey)).isEmpty();
}

QString UnifiedPushRegistrar::storedService() const
{
    const Preferences *suite = m_group ? m_group->suite() : nullptr;
    if (!suite)
        return {};
    const QString stored = suite->stringValue(QLatin1String(unifiedpush::preferredDistributorKey));
    // An installation that registered before the pick was stored: the one it registered with.
    return stored.isEmpty() ? suite->stringValue(QLatin1String(unifiedpush::distributorKey))
                            : stored;
}

QString UnifiedPushRegistrar::currentService() const
{
    return unifiedpush::chooseDistributor(m_distributors, storedService());
}

void UnifiedPushRegistrar::setPreferredService(const QString &name)
{
    Preferences *suite = m_group ? m_group->suite() : nullptr;
    if (!suite || !m_distributors.contains(name))
        return;
    suite->setValue(QLatin1String(unifiedpush::preferredDistributorKey), name);
    Q_EMIT availabilityChanged();
    // The user's choice answers any question about the distributor.
    Q_EMIT serviceNotice(QString());
    followChoice();
}

QString UnifiedPushRegistrar::token()
{
    Preferences *suite = m_group ? m_group->suite() : nullptr;
    if (!suite)
        return {};
    const QLatin1String key(unifiedpush::tokenKey);
    QString token = suite->stringValue(key);
    if (token.isEmpty() || token.toUtf8().size() > unifiedpush::maxTokenBytes) {
        // Made once and kept: the distributor knows this installation by it, and a registration
        // at every start with the same token tells the current endpoint.
        token = QUuid::createUuid().toString(QUuid::WithoutBraces);
        suite->setValue(key, token);
    }
    return token;
}

void UnifiedPushRegistrar::registerForRemoteNotifications()
{
    m_wanted = true;
    // Whatever endpoint the answer brings is told, also one heard before.
    m_reportedEndpoint.clear();
    const QString distributor = currentService();
    const quint64 attempt = ++m_attempt;
    if (distributor.isEmpty() || !m_connectorReachable) {
        // The answer comes from the event loop, as a distributor's would.
        QMetaObject::invokeMethod(
            this,
            [this, attempt] {
                if (attempt == m_attempt)
                    fail(unsupportedText(), QStringLiteral("UnifiedPush: ") + unsupportedText());
            },
            Qt::QueuedConnection);
        return;
    }
    // Nobody awaits the task: it answers through the signals.
    (void)registerWith(distributor, attempt);
}

void UnifiedPushRegistrar::unregisterForRemoteNotifications()
{
    m_wanted = false;
    ++m_attempt;
    if (!m_registeredWith.isEmpty())
        unregisterFrom(m_registeredWith);
    m_registeredWith.clear();
}

QCoro::Task<int> UnifiedPushRegistrar::versionOf(QString distributor)
{
    QPointer<UnifiedPushRegistrar> self(this);
    QDBusMessage call = QDBusMessage::createMethodCall(
        distributor, QLatin1String(unifiedpush::distributorPath),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    QDBusPendingCall pending = m_bus.asyncCall(call, kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (!self || reply.type() != QDBusMessage::ReplyMessage)
        co_return 1;
    const QString xml = reply.arguments().value(0).toString();
    co_return xml.contains(QLatin1String("\"") + QLatin1String(unifiedpush::distributor2Interface) +
                           QLatin1String("\""))
        ? 2
        : 1;
}

QCoro::Task<> UnifiedPushRegistrar::registerWith(QString distributor, quint64 attempt)
{
    QPointer<UnifiedPushRegistrar> self(this);
    const QString token = this->token();
    if (Preferences *suite = m_group ? m_group->suite() : nullptr) {
        const QLatin1String key(unifiedpush::distributorKey);
        if (suite->stringValue(key) != distributor) {
            // Another distributor's endpoint does not deliver through this one.
            suite->remove(QLatin1String(unifiedpush::endpointKey));
            suite->setValue(key, distributor);
        }
    }
    if (token.isEmpty()) {
        fail(QStringLiteral("Push needs Palomet's shared folder, which cannot be written."),
             QStringLiteral("UnifiedPush: no shared suite for the token"));
        co_return;
    }
    m_registeredWith = distributor;
    const int version = co_await versionOf(distributor);
    if (!self || attempt != m_attempt)
        co_return;
    m_version = version;

    QDBusMessage call = distributorCall(distributor, version, "Register");
    if (version == 2) {
        call << QVariantMap{
            {QStringLiteral("service"), m_names.pushConnector},
            {QStringLiteral("token"), token},
            {QStringLiteral("description"), QLatin1String(unifiedpush::registrationDescription)}};
    } else {
        call << m_names.pushConnector << token;
    }
    qCInfo(lcPlatform).noquote() << "UnifiedPush: registering with" << distributor
                                 << "version=" << version;
    QDBusPendingCall pending = m_bus.asyncCall(call, kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (!self || attempt != m_attempt)
        co_return;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        fail(QStringLiteral("The push distributor did not answer."),
             QStringLiteral("UnifiedPush: Register failed distributor=%1 error=%2")
                 .arg(distributor, reply.errorName()));
        co_return;
    }
    QString result;
    QString reason;
    if (version == 2) {
        const QVariantMap answer = qdbus_cast<QVariantMap>(reply.arguments().value(0));
        result = answer.value(QStringLiteral("success")).toString();
        reason = answer.value(QStringLiteral("reason")).toString();
    } else {
        result = reply.arguments().value(0).toString();
        reason = reply.arguments().value(1).toString();
    }
    if (result == QLatin1String(version == 2 ? "REGISTRATION_SUCCEEDED" : "NEW_ENDPOINT")) {
        // The endpoint comes to the connector, which tells us (onConnectorEndpointChanged).
        // It may have come already, before this process listened (while it started): the
        // suite has it then.
        qCInfo(lcPlatform).noquote() << "UnifiedPush: registered with" << distributor;
        // The one in use from now on: a distributor that comes later does not take its place.
        if (Preferences *suite = m_group ? m_group->suite() : nullptr)
            suite->setValue(QLatin1String(unifiedpush::preferredDistributorKey), distributor);
        followSuite();
        co_return;
    }
    fail(unifiedpush::registrationFailureText(reason),
         QStringLiteral("UnifiedPush: Register refused distributor=%1 result=%2 reason=%3")
             .arg(distributor, result.left(40).simplified(), reason.left(160).simplified()));
}

void UnifiedPushRegistrar::unregisterFrom(const QString &distributor)
{
    const Preferences *suite = m_group ? m_group->suite() : nullptr;
    const QString token =
        suite ? suite->stringValue(QLatin1String(unifiedpush::tokenKey)) : QString();
    if (token.isEmpty() || !m_bus.isConnected())
        return;
    QDBusMessage call = distributorCall(distributor, m_version, "Unregister");
    if (m_version == 2)
        call << QVariantMap{{QStringLiteral("token"), token}};
    else
        call << token;
    // The distributor confirms to the connector (Unregistered); nothing waits here.
    m_bus.asyncCall(call, kCallTimeoutMs);
}

void UnifiedPushRegistrar::fail(const QString &description, const QString &detail)
{
    Q_EMIT registrationFailed(description, detail);
}

void UnifiedPushRegistrar::followChoice()
{
    const QString stored = storedService();
    const QString choice = currentService();
    if (!stored.isEmpty() && !m_distributors.contains(stored) && !m_distributors.isEmpty()) {
        // The distributor in use went. Exactly one other takes its place; among several the
        // user picks.
        const QString gone = unifiedpush::distributorDisplayName(stored);
        Q_EMIT serviceNotice(
            choice.isEmpty()
                ? QStringLiteral("The push distributor %1 is gone; pick another one above.")
                      .arg(gone)
                : QStringLiteral("The push distributor %1 is gone; Palomet now uses %2.")
                      .arg(gone, unifiedpush::distributorDisplayName(choice)));
    } else if (!stored.isEmpty() && choice == stored) {
        Q_EMIT serviceNotice(QString());
    }
    if (!m_wanted || choice == m_registeredWith)
        return;
    // The user's pick changed, or the distributor in use went: the registration moves to the
    // one that is there now (a new endpoint follows from it).
    if (!m_registeredWith.isEmpty() && m_distributors.contains(m_registeredWith))
        unregisterFrom(m_registeredWith);
    m_registeredWith.clear();
    if (!choice.isEmpty())
        registerForRemoteNotifications();
}

void UnifiedPushRegistrar::onNameOwnerChanged(const QString &name, const QString &,
                                              const QString &newOwner)
{
    if (name == m_names.pushConnector) {
        if (!m_connectorReachable && !newOwner.isEmpty()) {
            m_connectorReachable = true;
            Q_EMIT availabilityChanged();
        }
        return;
    }
    if (!name.startsWith(QLatin1String(unifiedpush::distributorPrefix)))
        return;
    const bool present = !newOwner.isEmpty() || m_activatable.contains(name);
    if (present == m_distributors.contains(name))
        return;
    if (present)
        m_distributors = unifiedpush::distributorNames(m_distributors + QStringList{name});
    else
        m_distributors.removeAll(name);
    qCInfo(lcPlatform).noquote() << "UnifiedPush: distributor" << (present ? "came:" : "went:")
                                 << name;
    Q_EMIT availabilityChanged();
    followChoice();
}

void UnifiedPushRegistrar::onConnectorEndpointChanged()
{
    followSuite();
}

void UnifiedPushRegistrar::onConnectorUnregistered()
{
    followSuite();
}

void UnifiedPushRegistrar::followSuite()
{
    Preferences *suite = m_group ? m_group->suite() : nullptr;
    if (!suite)
        return;
    suite->reload();
    const QString endpoint = suite->stringValue(QLatin1String(unifiedpush::endpointKey));
    if (unifiedpush::isAcceptableEndpoint(endpoint)) {
        // A signal that tells nothing new (a stranger's, or a second one for the same change)
        // costs nothing further.
        if (!m_wanted || endpoint == m_reportedEndpoint)
            return;
        m_reportedEndpoint = endpoint;
        Q_EMIT endpointChanged(endpoint);
        return;
    }
    // The connector removes the endpoint when the distributor ends the registration. Before
    // this process heard of an endpoint there is none to end (its registration is under way).
    if (m_reportedEndpoint.isEmpty())
        return;
    m_reportedEndpoint.clear();
    Q_EMIT unregistered();
}

} // namespace palomet
