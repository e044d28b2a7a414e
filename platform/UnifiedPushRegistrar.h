#pragma once

#include "AppBusNames.h"
#include "OneShotTimers.h"
#include "PushRegistrar.h"

#include <QDBusConnection>
#include <QHash>
#include <QSet>

#include <chrono>

#include <QCoro/QCoroTask>

#include <memory>

namespace palomet {

class SharedGroupContainer;

// The push registrar of a Linux desktop: UnifiedPush over the session bus. It lists the
// distributors (the one in use is stored once registered, and changes only by the user's pick:
// one that is away is waited for, and after a few minutes the user is told and offered the
// others), registers the push connector's bus name with a token made once and kept, with version
// 2 of the convention where the distributor serves it and version 1 elsewhere, and hears from the
// connector (the notification extension, which the distributor calls and the bus starts) when
// the endpoint changes or the registration ends. A move to another distributor is stored, and the
// old endpoint dropped, only once the new registration holds. Without a distributor, or without
// a connector the bus could start, it is not supported.
class UnifiedPushRegistrar final : public PushRegistrar
{
    Q_OBJECT
public:
    static constexpr int kCallTimeoutMs = 25'000;
    // How long the distributor in use may be away before the user is told and offered the others.
    static constexpr std::chrono::minutes kAwayBeforeChoice{3};
    // The connector's signals, from any sender, read the shared suite at most once in this time.
    static constexpr std::chrono::milliseconds kSuiteReadInterval{250};

    // `timers` default to Qt's.
    UnifiedPushRegistrar(QDBusConnection bus, std::shared_ptr<SharedGroupContainer> group,
                         AppBusNames names = {}, std::shared_ptr<OneShotTimers> timers = nullptr,
                         QObject *parent = nullptr);
    ~UnifiedPushRegistrar() override;

    static QString noDistributorText();
    static QString noConnectorText();
    // The distributor in use has been away for kAwayBeforeChoice; `name` is its own name.
    static QString awayText(const QString &name);

    bool isSupported() const override;
    QString unsupportedText() const override;
    void registerForRemoteNotifications() override;
    void unregisterForRemoteNotifications() override;
    bool deliversEndpoints() const override { return true; }
    bool hasRegisteredBefore() const override;
    QStringList services() const override { return m_distributors; }
    QString currentService() const override;
    bool isCurrentServiceAway() const override;
    bool offersServiceChoice() const override { return m_choiceOffered; }
    void setPreferredService(const QString &name) override;

private Q_SLOTS:
    void onNameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);
    void onConnectorSignal();

private:
    void listServices();
    // The distributor in use as stored: picked by the user, else the one registered with.
    QString storedService() const;
    // Registers with the one in use where that is due, and waits for it while it is away.
    void followChoice();
    void followAbsence();
    QString token();
    // Tells what the shared suite holds now: a new endpoint, or none any more.
    void followSuite();
    QCoro::Task<int> versionOf(QString distributor);
    QCoro::Task<> registerWith(QString distributor, quint64 attempt);
    void unregisterFrom(const QString &distributor);
    // A distributor that may still hold this installation's registration lets go of it: at once
    // where it is there, else once it is back (kept in the suite until then).
    void leave(const QString &distributor);
    // Asks the former distributors that are there now to let go, except the one in use.
    void leaveFormer();
    QCoro::Task<> unregisterFormer(QString distributor);
    void fail(const QString &description, const QString &detail);

    QDBusConnection m_bus;
    std::shared_ptr<SharedGroupContainer> m_group;
    AppBusNames m_names;
    std::shared_ptr<OneShotTimers> m_timers;
    QStringList m_distributors;
    QSet<QString> m_activatable;
    bool m_connectorReachable = false;
    // The endpoint last told through endpointChanged (empty: none, or none since the last
    // request or unregistration).
    QString m_reportedEndpoint;
    // The user wants pushes: set by a request, cleared by unregistering.
    bool m_wanted = false;
    // The user ended the registration: the distributor's confirmation is told, whatever endpoint
    // was told before.
    bool m_ending = false;
    // The distributor this process registered with, and the one a registration is under way
    // with; the versions the distributors serve.
    QString m_registeredWith;
    QString m_registeringWith;
    QHash<QString, int> m_versions;
    // Stale answers (of an earlier request or distributor) are dropped by this count.
    quint64 m_attempt = 0;
    // The wait for the distributor in use while it is away, and what followed it.
    OneShotTimers::Id m_awayTimer = 0;
    bool m_choiceOffered = false;
    // Connector signals within the interval after a read of the suite: one more read at its end.
    OneShotTimers::Id m_suiteReadTimer = 0;
    bool m_suiteReadPending = false;
};

} // namespace palomet
