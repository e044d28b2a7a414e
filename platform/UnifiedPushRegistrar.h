#pragma once

#include "AppBusNames.h"
#include "PushRegistrar.h"

#include <QDBusConnection>
#include <QSet>

#include <QCoro/QCoroTask>

#include <memory>

namespace palomet {

class SharedGroupContainer;

// The push registrar of a Linux desktop: UnifiedPush over the session bus. It lists the
// distributors (the one in use is stored once registered; it changes by the user's pick, or when
// it has gone and exactly one other is left, which it tells), registers the push connector's
// bus name with a token made once and kept, with version 2 of the convention where the
// distributor serves it and version 1 elsewhere, and hears from the connector (the notification
// extension, which the distributor calls and the bus starts) when the endpoint changes or the
// registration ends. Without a distributor, or without a connector the bus could start, it is
// not supported.
class UnifiedPushRegistrar final : public PushRegistrar
{
    Q_OBJECT
public:
    static constexpr int kCallTimeoutMs = 25'000;

    UnifiedPushRegistrar(QDBusConnection bus, std::shared_ptr<SharedGroupContainer> group,
                         AppBusNames names = {}, QObject *parent = nullptr);
    ~UnifiedPushRegistrar() override;

    static QString noDistributorText();
    static QString noConnectorText();

    bool isSupported() const override;
    QString unsupportedText() const override;
    void registerForRemoteNotifications() override;
    void unregisterForRemoteNotifications() override;
    bool deliversEndpoints() const override { return true; }
    bool hasRegisteredBefore() const override;
    QStringList services() const override { return m_distributors; }
    QString currentService() const override;
    void setPreferredService(const QString &name) override;

private Q_SLOTS:
    void onNameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);
    void onConnectorEndpointChanged();
    void onConnectorUnregistered();

private:
    void listServices();
    // The distributor in use as stored: registered with, or picked by the user.
    QString storedService() const;
    void followChoice();
    QString token();
    // Tells what the shared suite holds now: a new endpoint, or none any more.
    void followSuite();
    QCoro::Task<int> versionOf(QString distributor);
    QCoro::Task<> registerWith(QString distributor, quint64 attempt);
    void unregisterFrom(const QString &distributor);
    void fail(const QString &description, const QString &detail);

    QDBusConnection m_bus;
    std::shared_ptr<SharedGroupContainer> m_group;
    AppBusNames m_names;
    QStringList m_distributors;
    QSet<QString> m_activatable;
    bool m_connectorReachable = false;
    // The endpoint last told through endpointChanged (empty: none, or none since the last
    // request or unregistration).
    QString m_reportedEndpoint;
    // The user wants pushes: set by a request, cleared by unregistering.
    bool m_wanted = false;
    // The distributor registered with (or being registered with), and its version.
    QString m_registeredWith;
    int m_version = 1;
    // Stale answers (of an earlier request or distributor) are dropped by this count.
    quint64 m_attempt = 0;
};

} // namespace palomet
