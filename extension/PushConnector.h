#pragma once

#include "ConnectorCall.h"
#include "ExtensionClock.h"
#include "NotificationContent.h"
#include "WebPushDecryption.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace palomet {
class KeyStore;
class NotificationCenter;
class Preferences;
class SharedGroupContainer;
struct NotificationRequest;
struct NotificationResponse;
} // namespace palomet

namespace palomet::extension {

class ConnectorPeers;
class LatestMessageFetcher;
class NotificationService;

// How long the connector stays: after its last work with nothing of its own on screen, and
// while a notification it showed is still open, since a click or a reply typed into it comes to
// this process alone (nobody else listens while Palomet does not run, and the desktop hands it to
// nobody later). A user reads a notification when back at the desk, minutes or hours
// later; the limit, counted from the last notification shown, is only for a server that never
// says that its notifications closed. A burst of pushes tells the running application at its
// start and once more at its end.
struct PushConnectorTimes
{
    std::chrono::milliseconds idleExit{10'000};
    std::chrono::milliseconds linger{std::chrono::hours(24)};
    std::chrono::milliseconds refreshDelay{250};
    // Pushes waiting their turn beyond this are dropped: memory stays bounded under a flood.
    int maxQueued = 64;
    // The shared suite is read again at most this often for calls it does not match (the
    // application may have moved to another distributor or token since): a flood of calls from
    // others costs one read per interval. Calls that wait for the next read are bounded by
    // maxQueued.
    std::chrono::milliseconds suiteReload{250};
};

// The UnifiedPush connector of this installation: takes the distributor's calls, each checked
// (from the owner of the distributor's name this installation registered with, for its token),
// turns each push into the notification the application itself would show (Web Push decryption
// with the keyring's keys, the payload rules, the wake-up fetch where the payload asks for one,
// the application's notification preferences), keeps the endpoint for the application, and
// hands clicks and quick replies to it. Reports `finished` when nothing more is to come.
class PushConnector : public QObject
{
    Q_OBJECT
public:
    PushConnector(KeyStore &keyStore, SharedGroupContainer &group, Preferences &appPreferences,
                  NotificationCenter &center, LatestMessageFetcher &fetcher, ConnectorPeers &peers,
                  std::shared_ptr<ExtensionClock> clock, PushConnectorTimes times = {},
                  QObject *parent = nullptr);
    ~PushConnector() override;

    static constexpr const char *kCategoryIdentifier = "gm.message.incoming";
    static constexpr const char *kReplyActionIdentifier = "gm.message.reply";

    // One call of a distributor; `sender` is the caller's unique bus name. Returns at once.
    void handle(const QString &sender, const ConnectorCall &call);

    // Nothing queued, decrypting, fetching, being shown, or handed to the application and not
    // answered yet.
    bool isIdle() const;
    // Notifications of this process that are still shown.
    int shownCount() const { return int(m_shown.size()); }

Q_SIGNALS:
    // Idle for long enough (see PushConnectorTimes): the program may end.
    void finished();

private:
    struct Push
    {
        QByteArray body;
        QString id;
    };

    // Whether a call is this installation's, by the suite as read last; `later` where only a
    // read that is not due yet could tell.
    enum class Check { yes, no, later };
    Check isFromDistributor(const QString &sender, bool mayReload);
    Check isForThisInstallation(const QString &token, bool mayReload);
    void judge(const QString &sender, const ConnectorCall &call, bool mayReload);
    void take(const ConnectorCall &call);
    // Reads the suite again and starts the interval; the calls that waited are judged then.
    void reloadSuite();
    void enqueue(Push push);
    QCoro::Task<> drain();
    QCoro::Task<> process(Push push);
    void startWakeup(const QString &identifier);
    QCoro::Task<> show(NotificationContent content, QString identifier);
    QCoro::Task<> post(::palomet::NotificationRequest request);
    // A quick reply the application did not take: said in a notification of its own.
    QCoro::Task<> tellReplyNotSent(QString conversationID, QString reason);
    void refreshApplication();
    QCoro::Task<> tellApplication();
    QCoro::Task<> answer(NotificationResponse response);
    void onClosed(const QString &identifier);
    void updateExit();

    KeyStore &m_keyStore;
    SharedGroupContainer &m_group;
    Preferences &m_appPreferences;
    NotificationCenter &m_center;
    LatestMessageFetcher &m_fetcher;
    ConnectorPeers &m_peers;
    std::shared_ptr<ExtensionClock> m_clock;
    PushConnectorTimes m_times;

    std::deque<Push> m_queue;
    bool m_draining = false;
    int m_showing = 0;
    // Responses handed to the application and pushes told to it, not answered yet.
    int m_answering = 0;
    int m_telling = 0;
    std::unique_ptr<NotificationService> m_wakeup;
    std::optional<WebPushKeys> m_keys;
    QSet<QString> m_shown;
    std::unique_ptr<ExtensionClock::Timer> m_refreshTimer;
    bool m_refreshPending = false;
    std::unique_ptr<ExtensionClock::Timer> m_exitTimer;
    std::unique_ptr<ExtensionClock::Timer> m_suiteReloadTimer;
    std::deque<std::pair<QString, ConnectorCall>> m_waitingForSuite;
    QDateTime m_lastShownAt;
};

} // namespace palomet::extension
