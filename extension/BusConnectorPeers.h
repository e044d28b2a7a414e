#pragma once

#include "ConnectorPeers.h"

#include "AppBusNames.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

namespace palomet::extension {

// The connector's peers over the session bus: name owners from the bus (cached, kept current by
// its name changes), the application through org.freedesktop.Application, and the connector's
// own signals to a running application.
class BusConnectorPeers final : public QObject, public ConnectorPeers
{
    Q_OBJECT
public:
    BusConnectorPeers(QDBusConnection bus, AppBusNames names, QObject *parent = nullptr);
    ~BusConnectorPeers() override;

    bool ownsName(const QString &sender, const QString &name) override;
    void announceEndpointChanged() override;
    void announceUnregistered() override;
    void pushReceived() override;
    QCoro::Task<bool> isApplicationRunning() override;
    void openConversation(const QString &conversationID, const QString &activationToken) override;
    void reply(const QString &conversationID, const QString &text) override;

    // Calls to the application not answered yet. The program waits for them before it ends:
    // the bus drops what a caller sent to a name it is still starting once that caller is gone.
    int callsInFlight() const { return m_callsInFlight; }

Q_SIGNALS:
    // The last call in flight was answered (or timed out).
    void callsSettled();

private Q_SLOTS:
    void onNameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    void activateAction(const QString &action, const QVariantList &parameters,
                        const QVariantMap &platformData, bool startApplication);
    void announce(const char *member);
    void callApplication(const QDBusMessage &call);

    QDBusConnection m_bus;
    AppBusNames m_names;
    QHash<QString, QString> m_owners;
    int m_callsInFlight = 0;
};

} // namespace palomet::extension
