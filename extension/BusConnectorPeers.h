#pragma once

#include "ConnectorPeers.h"

#include "AppBusNames.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace palomet {
class ActionTickets;
}

namespace palomet::extension {

// The connector's peers over the session bus: name owners from the bus (cached, kept current by
// its name changes), the application through org.freedesktop.Application, and the connector's
// own signals to a running application. Each action it asks of the application carries a ticket
// recorded for that very call (ActionTickets): the proof that it comes from this connector.
class BusConnectorPeers final : public QObject, public ConnectorPeers
{
    Q_OBJECT
public:
    // `ticketsDirectory`: the shared container's.
    BusConnectorPeers(QDBusConnection bus, AppBusNames names, QString ticketsDirectory,
                      QObject *parent = nullptr);
    ~BusConnectorPeers() override;

    bool ownsName(const QString &sender, const QString &name) override;
    void announceEndpointChanged() override;
    void announceUnregistered() override;
    QCoro::Task<bool> pushReceived() override;
    QCoro::Task<bool> isApplicationRunning() override;
    QCoro::Task<bool> openConversation(const QString &conversationID,
                                       const QString &activationToken) override;
    QCoro::Task<bool> reply(const QString &conversationID, const QString &text) override;

private Q_SLOTS:
    void onNameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    QCoro::Task<bool> activateAction(QString action, QStringList parameters,
                                     QVariantMap platformData, bool startApplication);
    void announce(const char *member);
    QCoro::Task<bool> callApplication(QDBusMessage call);

    QDBusConnection m_bus;
    AppBusNames m_names;
    std::shared_ptr<ActionTickets> m_tickets;
    QHash<QString, QString> m_owners;
};

} // namespace palomet::extension
