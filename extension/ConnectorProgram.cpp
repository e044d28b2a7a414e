#include "ConnectorProgram.h"

#include "BusConnectorPeers.h"
#include "ConnectorBusObject.h"
#include "ExtensionClock.h"
#include "ExtensionLog.h"
#include "LatestMessageFetcher.h"

#include "FreedesktopNotificationCenter.h"
#include "SharedGroupContainer.h"
#include "StorageLocations.h"

#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTimer>

namespace palomet::extension {

namespace {
// Calls the bus routed here before the name was let go still arrive; they are served first.
constexpr int kGraceAfterReleaseMs = 200;
} // namespace

ConnectorProgram::ConnectorProgram(QDBusConnection bus, KeyStore &keyStore,
                                   SharedGroupContainer &group, Preferences &appPreferences,
                                   ExtensionEndpoints endpoints, AppBusNames names,
                                   PushConnectorTimes times, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_names(std::move(names)),
      m_network(new QNetworkAccessManager(this))
{
    // The table of shown notifications is the application's too: it can answer clicks on them
    // while it runs, and replace or withdraw them. The tickets for the calls to the application
    // are kept beside it.
    const QString shared = group.directory().value_or(StorageLocations::storageDirectory());
    m_center = std::make_unique<FreedesktopNotificationCenter>(m_bus, shared);
    // A response is the running application's when it owned its name as the response came, and
    // this connector's otherwise: the center says who did, in the bus's order. Once this
    // connector has let its name go (it ends), what comes is no longer its own: Palomet, if it
    // runs, answers it then, and the two never answer the same response.
    m_center->followApplicationName(m_names.application, m_names.pushConnector);
    m_fetcher = std::make_unique<NetworkLatestMessageFetcher>(
        group, m_network, std::move(endpoints), ExtensionClock::system());
    m_peers = std::make_unique<BusConnectorPeers>(m_bus, m_names, shared,
                                                  StorageLocations::storageDirectory());
    m_connector =
        std::make_unique<PushConnector>(keyStore, group, appPreferences, *m_center, *m_fetcher,
                                        *m_peers, ExtensionClock::system(), times);
    m_object = new ConnectorBusObject(*m_connector, this);
    connect(m_connector.get(), &PushConnector::finished, this, &ConnectorProgram::onFinished);
}

ConnectorProgram::~ConnectorProgram()
{
    if (m_bus.isConnected())
        m_bus.unregisterObject(QLatin1String(AppBusNames::connectorPath));
    // The connector's pending work refers to the fetcher and the center: it goes first.
    m_connector.reset();
    m_fetcher.reset();
}

int ConnectorProgram::exec()
{
    if (!m_bus.isConnected()) {
        qCWarning(lcExtension) << "[NSE] No session bus: the push connector cannot run";
        return kNoBus;
    }
    // The object first: the call that made the bus start this process comes once the name is
    // ours, and must find it.
    if (!m_bus.registerVirtualObject(QLatin1String(AppBusNames::connectorPath), m_object)) {
        qCWarning(lcExtension) << "[NSE] The connector's object path is taken";
        return kNameTaken;
    }
    const auto owned = m_bus.interface()->registerService(
        m_names.pushConnector, QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (owned.value() != QDBusConnectionInterface::ServiceRegistered) {
        qCInfo(lcExtension) << "[NSE] Another push connector runs already";
        return kNameTaken;
    }
    qCInfo(lcExtension) << "[NSE] Push connector started";
    QEventLoop loop;
    m_loop = &loop;
    const int status = loop.exec();
    m_loop = nullptr;
    qCInfo(lcExtension) << "[NSE] Push connector ended";
    return status;
}

void ConnectorProgram::onFinished()
{
    // Finished means idle: every call to the application has been answered, so the name goes
    // only once nothing can be lost with it (a Palomet the bus starts for a reply finds it).
    if (!m_released) {
        // From now on the bus starts a new connector for a new call; what reached this one
        // already is still served.
        m_bus.interface()->unregisterService(m_names.pushConnector);
        m_released = true;
        QTimer::singleShot(kGraceAfterReleaseMs, this, [this] { exitIfDone(); });
        return;
    }
    exitIfDone();
}

void ConnectorProgram::exitIfDone()
{
    // Busy again with a call that came before the name went: it finishes first.
    if (!m_connector->isIdle() || !m_loop)
        return;
    m_loop->exit(0);
}

} // namespace palomet::extension
