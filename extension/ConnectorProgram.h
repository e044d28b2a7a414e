#pragma once

#include "ExtensionEndpoints.h"
#include "PushConnector.h"

#include "AppBusNames.h"

#include <QDBusConnection>
#include <QObject>

#include <memory>

class QEventLoop;
class QNetworkAccessManager;

namespace palomet {
class FreedesktopNotificationCenter;
class KeyStore;
class Preferences;
class SharedGroupContainer;
} // namespace palomet

namespace palomet::extension {

class BusConnectorPeers;
class ConnectorBusObject;
class NetworkLatestMessageFetcher;

// The extension's D-Bus mode: the UnifiedPush connector of this installation, started by the
// bus when a distributor calls its name. It shows no window: it takes the calls, shows their
// notifications through the desktop's notification server, and ends once idle (see
// PushConnectorTimes), letting go of its name first so that a later call starts a new one.
class ConnectorProgram : public QObject
{
    Q_OBJECT
public:
    // Exit statuses besides 0 (ended when idle).
    static constexpr int kNoBus = 1;
    static constexpr int kNameTaken = 2;

    ConnectorProgram(QDBusConnection bus, KeyStore &keyStore, SharedGroupContainer &group,
                     Preferences &appPreferences, ExtensionEndpoints endpoints,
                     AppBusNames names = {}, PushConnectorTimes times = {},
                     QObject *parent = nullptr);
    ~ConnectorProgram() override;

    // Serves until idle; returns the exit status.
    int exec();

private:
    void onFinished();
    void exitIfDone();

    QDBusConnection m_bus;
    AppBusNames m_names;
    QNetworkAccessManager *m_network = nullptr;
    std::unique_ptr<FreedesktopNotificationCenter> m_center;
    std::unique_ptr<NetworkLatestMessageFetcher> m_fetcher;
    std::unique_ptr<BusConnectorPeers> m_peers;
    std::unique_ptr<PushConnector> m_connector;
    ConnectorBusObject *m_object = nullptr;
    QEventLoop *m_loop = nullptr;
    bool m_released = false;
};

} // namespace palomet::extension
