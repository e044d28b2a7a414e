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

QStringList formerDistributors(const Preferences &suite)
{
    return suite.value(QLatin1String(unifiedpush::formerDistributorsKey)).toStringList();
}

void setFormerDistributors(Preferences &suite, const QStringList &former)
{
    if (former.isEmpty())
        suite.remove(QLatin1String(unifiedpush::formerDistributorsKey));
    else
        suite.setValue(QLatin1String(unifiedpush::formerDistributorsKey), former);
}

} // namespace

UnifiedPushRegistrar::UnifiedPushRegistrar(QDBusConnection bus,
                                           std::shared_ptr<SharedGroupContainer> group,
                                           AppBusNames names, std::shared_ptr<OneShotTimers> timers,
                                           QObject *parent)
    : PushRegistrar(parent), m_bus(std::move(bus)), m_group(std::move(group)),
      m_names(std::move(names)), m_timers(timers ? std::move(timers) : OneShotTimers::qt())
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kBusService, kBusPath, kBusService, QStringLiteral("NameOwnerChanged"), this,
                  SLOT(onNameOwnerChanged(QString, QString, QString)));
    // The connector's signals only say "read the shared suite again": the endpoint is what the
    // suite holds, which only this user's programs can write. So they are taken from any
    // sender, also from a connector that let go of its name just before it sent one (it ends
    // at once when idle, and may still serve a call the bus routed to it before); a flood of
    // them costs one read of the suite per interval.
    const QString path = QLatin1String(AppBusNames::connectorPath);
    const QString events = QLatin1String(unifiedpush::connectorEventsInterface);
    m_bus.connect(QString(), path, events, QLatin1String(unifiedpush::endpointChangedSignal), this,
                  SLOT(onConnectorSignal()));
    m_bus.connect(QString(), path, events, QLatin1String(unifiedpush::unregisteredSignal), this,
                  SLOT(onConnectorSignal()));
    // Read once, at once, so that the first question (is there push on this desktop?) has its
    // answer; the bus's name changes keep it current from then on. The one in use may not have
    // started yet (at login): the wait for it starts now.
    listServices();
    followAbsence();
    leaveFormer();
}

UnifiedPushRegistrar::~UnifiedPushRegistrar()
{
    m_timers->cancel(m_awayTimer);
    m_timers->cancel(m_suiteReadTimer);
}

QString UnifiedPushRegistrar::noDistributorText()
{
    return QStringLiteral("Push needs a UnifiedPush distributor on this desktop.");
}

QString UnifiedPushRegistrar::noConnectorText()
{
    return QStringLiteral("Push needs Palomet's push connector, which this installation lacks.");
}

QString UnifiedPushRegistrar::awayText(const QString &name)
{
    return QStringLiteral("The push distributor %1 has been gone for a few minutes; start it "
                          "again, or pick another one above.")
        .arg(name);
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

bool UnifiedPushRegistrar::isCurrentServiceAway() const
{
    const QString current = currentService();
    return !current.isEmpty() && !m_distributors.contains(current);
}

void UnifiedPushRegistrar::setPreferredService(const QString &name)
{
    Preferences *suite = m_group ? m_group->suite() : nullptr;
    if (!suite || !m_distributors.contains(name))
        return;
    // The only place where the user's pick is stored: nothing automatic ever is.
    suite->setValue(QLatin1String(unifiedpush::preferredDistributorKey), name);
    followChoice();
    Q_EMIT availabilityChanged();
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
    m_ending = false;
    // Whatever endpoint the answer brings is told, also one heard before.
    m_reportedEndpoint.clear();
    m_registeringWith.clear();
    const QString distributor = currentService();
    const quint64 attempt = ++m_attempt;
    if (distributor.isEmpty() || !m_connectorReachable || m_distributors.isEmpty()) {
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
    if (!m_distributors.contains(distributor)) {
        // Away: the registration is made when it is back (followChoice).
        qCInfo(lcPlatform).noquote() << "UnifiedPush: waiting for" << distributor;
        return;
    }
    m_registeringWith = distributor;
    // Nobody awaits the task: it answers through the signals.
    (void)registerWith(distributor, attempt);
}

void UnifiedPushRegistrar::unregisterForRemoteNotifications()
{
    m_wanted = false;
    m_ending = true;
    ++m_attempt;
    // Every distributor that may hold the registration lets go: the one a registration is under
    // way with may answer it still.
    const Preferences *suite = m_group ? m_group->suite() : nullptr;
    QStringList holders{m_registeringWith, m_registeredWith};
    if (suite)
        holders << suite->stringValue(QLatin1String(unifiedpush::distributorKey));
    holders.removeAll(QString());
    holders.removeDuplicates();
    for (const QString &distributor : std::as_const(holders))
        leave(distributor);
    m_registeredWith.clear();
    m_registeringWith.clear();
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
    Preferences *suite = m_group ? m_group->suite() : nullptr;
    if (token.isEmpty() || !suite) {
        m_registeringWith.clear();
        fail(QStringLiteral("Push needs Palomet's shared folder, which cannot be written."),
             QStringLiteral("UnifiedPush: no shared suite for the token"));
        co_return;
    }
    const QLatin1String distributorKey(unifiedpush::distributorKey);
    // A first registration has no distributor in use to keep: the connector takes this one's
    // calls from the start.
    if (suite->stringValue(distributorKey).isEmpty())
        suite->setValue(distributorKey, distributor);
    const int version = co_await versionOf(distributor);
    if (!self || attempt != m_attempt)
        co_return;
    m_versions.insert(distributor, version);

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
    m_registeringWith.clear();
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
    if (result != QLatin1String(version == 2 ? "REGISTRATION_SUCCEEDED" : "NEW_ENDPOINT")) {
        // The registration in use, if any, stays as it was.
        fail(unifiedpush::registrationFailureText(reason),
             QStringLiteral("UnifiedPush: Register refused distributor=%1 result=%2 reason=%3")
                 .arg(distributor, result.left(40).simplified(), reason.left(160).simplified()));
        co_return;
    }
    qCInfo(lcPlatform).noquote() << "UnifiedPush: registered with" << distributor;
    m_registeredWith = distributor;
    // In use again: none of its registration is to be undone any more.
    if (QStringList former = formerDistributors(*suite); former.removeAll(distributor) > 0)
        setFormerDistributors(*suite, former);
    const QString previous = suite->stringValue(distributorKey);
    if (previous != distributor) {
        // The new registration holds: now the old distributor's endpoint goes (first, so that
        // the connector cannot keep the new one's before it counts), the connector takes the new
        // one's calls, and the old one lets go of the registration.
        suite->remove(QLatin1String(unifiedpush::endpointKey));
        suite->setValue(distributorKey, distributor);
        m_reportedEndpoint.clear();
        leave(previous);
        // Its endpoint may have reached the connector before it counted as the distributor in
        // use: asked again with the same token, it tells the endpoint again.
        m_registeringWith = distributor;
        (void)registerWith(distributor, attempt);
        co_return;
    }
    // The endpoint comes to the connector, which tells us (onConnectorSignal). It may have
    // come already, before this process listened (while it started): the suite has it then.
    followSuite();
}

void UnifiedPushRegistrar::unregisterFrom(const QString &distributor)
{
    const Preferences *suite = m_group ? m_group->suite() : nullptr;
    const QString token =
        suite ? suite->stringValue(QLatin1String(unifiedpush::tokenKey)) : QString();
    if (token.isEmpty() || !m_bus.isConnected())
        return;
    const int version = m_versions.value(distributor, 1);
    QDBusMessage call = distributorCall(distributor, version, "Unregister");
    if (version == 2)
        call << QVariantMap{{QStringLiteral("token"), token}};
    else
        call << token;
    // The distributor confirms to the connector (Unregistered); nothing waits here.
    m_bus.asyncCall(call, kCallTimeoutMs);
}

void UnifiedPushRegistrar::leave(const QString &distributor)
{
    if (distributor.isEmpty())
        return;
    if (m_distributors.contains(distributor)) {
        unregisterFrom(distributor);
        return;
    }
    Preferences *suite = m_group ? m_group->suite() : nullptr;
    if (!suite)
        return;
    QStringList former = formerDistributors(*suite);
    if (former.contains(distributor))
        return;
    // A handful at most: the user moved again and again while the old ones were away.
    constexpr qsizetype kMostFormer = 8;
    former.append(distributor);
    while (former.size() > kMostFormer)
        former.removeFirst();
    setFormerDistributors(*suite, former);
    qCInfo(lcPlatform).noquote() << "UnifiedPush: to unregister from" << distributor
                                 << "once it is back";
}

void UnifiedPushRegistrar::leaveFormer()
{
    const Preferences *suite = m_group ? m_group->suite() : nullptr;
    if (!suite)
        return;
    const QStringList former = formerDistributors(*suite);
    for (const QString &distributor : former) {
        // The one in use, or being registered with, keeps its registration; it leaves the list
        // once its registration holds.
        if (!m_distributors.contains(distributor) || distributor == currentService() ||
            distributor == m_registeringWith || distributor == m_registeredWith)
            continue;
        (void)unregisterFormer(distributor);
    }
}

QCoro::Task<> UnifiedPushRegistrar::unregisterFormer(QString distributor)
{
    QPointer<UnifiedPushRegistrar> self(this);
    const Preferences *suite = m_group ? m_group->suite() : nullptr;
    const QString token =
        suite ? suite->stringValue(QLatin1String(unifiedpush::tokenKey)) : QString();
    if (token.isEmpty() || !m_bus.isConnected())
        co_return;
    // Its version may not be known to this process (the move was made by an earlier one).
    int version = m_versions.value(distributor, 0);
    if (version == 0) {
        version = co_await versionOf(distributor);
        if (!self)
            co_return;
        m_versions.insert(distributor, version);
    }
    QDBusMessage call = distributorCall(distributor, version, "Unregister");
    if (version == 2)
        call << QVariantMap{{QStringLiteral("token"), token}};
    else
        call << token;
    qCInfo(lcPlatform).noquote() << "UnifiedPush: unregistering from" << distributor
                                 << "(in use before)";
    QDBusPendingCall pending = m_bus.asyncCall(call, kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (!self || reply.type() != QDBusMessage::ReplyMessage)
        co_return; // asked again when it is back next time
    Preferences *now = m_group ? m_group->suite() : nullptr;
    if (!now)
        co_return;
    if (QStringList former = formerDistributors(*now); former.removeAll(distributor) > 0)
        setFormerDistributors(*now, former);
}

void UnifiedPushRegistrar::fail(const QString &description, const QString &detail)
{
    Q_EMIT registrationFailed(description, detail);
}

void UnifiedPushRegistrar::followChoice()
{
    followAbsence();
    const QString choice = currentService();
    if (!m_wanted || choice.isEmpty() || !m_distributors.contains(choice) ||
        choice == m_registeredWith || choice == m_registeringWith) {
        return;
    }
    // The user picked another, or the one in use is back: the registration is made with it. The
    // one registered with before keeps its registration until this one holds.
    registerForRemoteNotifications();
}

void UnifiedPushRegistrar::followAbsence()
{
    if (!isCurrentServiceAway()) {
        m_timers->cancel(std::exchange(m_awayTimer, 0));
        if (std::exchange(m_choiceOffered, false))
            Q_EMIT serviceNotice(QString());
        return;
    }
    if (m_awayTimer || m_choiceOffered)
        return;
    m_awayTimer = m_timers->start(kAwayBeforeChoice, [this] {
        m_awayTimer = 0;
        if (!isCurrentServiceAway())
            return;
        m_choiceOffered = true;
        const QString name = unifiedpush::distributorDisplayName(currentService());
        qCInfo(lcPlatform).noquote()
            << "UnifiedPush: the distributor in use is still away:" << currentService();
        Q_EMIT availabilityChanged();
        Q_EMIT serviceNotice(awayText(name));
    });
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
    if (present) {
        m_distributors = unifiedpush::distributorNames(m_distributors + QStringList{name});
    } else {
        m_distributors.removeAll(name);
        // Gone (restarting, say): once it is back it is asked again for the endpoint.
        if (name == m_registeredWith)
            m_registeredWith.clear();
    }
    qCInfo(lcPlatform).noquote() << "UnifiedPush: distributor" << (present ? "came:" : "went:")
                                 << name;
    followChoice();
    if (present)
        leaveFormer();
    Q_EMIT availabilityChanged();
}

void UnifiedPushRegistrar::onConnectorSignal()
{
    if (m_suiteReadTimer) {
        m_suiteReadPending = true;
        return;
    }
    followSuite();
    m_suiteReadTimer = m_timers->start(kSuiteReadInterval, [this] {
        m_suiteReadTimer = 0;
        if (std::exchange(m_suiteReadPending, false))
            onConnectorSignal();
    });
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
    // this process heard of an endpoint there is none to end (its registration is under way),
    // unless the user ended it.
    if (m_reportedEndpoint.isEmpty() && !m_ending)
        return;
    m_reportedEndpoint.clear();
    m_ending = false;
    Q_EMIT unregistered();
}

} // namespace palomet
