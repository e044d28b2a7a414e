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

private Q_SLOTS:
    void onNameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    void activateAction(const QString &action, const QVariantList &parameters,
                        const QVariantMap &platformData, bool startApplication);
    void announce(const char *member);

    QDBusConnection m_bus;
    AppBusNames m_names;
    QHash<QString, QString> m_owners;
};

} // namespace palomet::extension
