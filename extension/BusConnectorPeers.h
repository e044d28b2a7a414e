#pragma once

#include "ConnectorPeers.h"

#include "AppBusNames.h"
#include "ApplicationOwner.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QThreadPool>
#include <QVariantMap>

#include <memory>

namespace palomet {
class ActionTickets;
}

namespace palomet::extension {

// The connector's peers over the session bus: name owners from the bus (cached, kept current by
// its name changes), the application through org.freedesktop.Application, and the connector's
// own signals to a running application. Each action it asks of the application carries a ticket
// recorded for that very call (ActionTickets): the proof that it comes from this connector. The
// application is called by the unique name of a process found to be Palomet (ApplicationOwner),
// so that a program that takes the name meanwhile gets nothing.
class BusConnectorPeers final : public QObject, public ConnectorPeers
{
    Q_OBJECT
public:
    // `ticketsDirectory`: the shared container's; `profileDirectory`: the application's, whose
    // lock names the running Palomet.
    BusConnectorPeers(QDBusConnection bus, AppBusNames names, QString ticketsDirectory,
                      QString profileDirectory, ApplicationOwner::Waits waits = {},
                      QObject *parent = nullptr);
    ~BusConnectorPeers() override;

    bool ownsName(const QString &sender, const QString &name) override;
    void announceEndpointChanged() override;
    void announceUnregistered() override;
    QCoro::Task<bool> pushReceived() override;
    QCoro::Task<Application> application(std::optional<QString> owner) override;
    QCoro::Task<Handover> openConversation(const QString &conversationID,
                                           const QString &activationToken) override;
    QCoro::Task<Handover> reply(const QString &conversationID, const QString &text) override;

private Q_SLOTS:
    void onNameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    // The unique name of the running Palomet, started for the request where none runs; empty,
    // with the reason, where there is none to ask.
    struct Found
    {
        Handover failure = Handover::notTaken;
        QString palomet;
    };
    // `owner`: the name's owner where the caller has just asked the bus.
    QCoro::Task<Found> findPalomet(bool start, std::optional<QString> owner = std::nullopt);
    QCoro::Task<QString> currentOwner();
    QCoro::Task<ApplicationOwner::Verdict> identify(QString connection);
    QCoro::Task<Handover> activateAction(QString action, QStringList parameters,
                                         QVariantMap platformData, bool start,
                                         std::optional<QString> owner = std::nullopt);
    void announce(const char *member);
    QCoro::Task<bool> callApplication(QDBusMessage call);

    QDBusConnection m_bus;
    AppBusNames m_names;
    QString m_profileDirectory;
    ApplicationOwner::Waits m_waits;
    std::shared_ptr<ActionTickets> m_tickets;
    QHash<QString, QString> m_owners;
    // Threads for the owner's identification alone (see ApplicationOwner::identifyOn).
    QThreadPool m_identifying;
};

} // namespace palomet::extension
