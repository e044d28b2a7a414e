#pragma once

#include "NotificationContent.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace palomet {
class KeyStore;
class SharedGroupContainer;
} // namespace palomet

namespace palomet::extension {

class LatestMessageFetcher;
struct FetchedMessage;

// The notification extension's entry: takes one remote notification and hands back the content
// to show, exactly once. A Web Push body is decrypted with this desktop's subscription keys; any
// other push is a wake-up whose content comes from fetching the newest unread conversation.
// Every path ends in deliverContent; the time expiry delivers the best attempt so far, and
// whichever delivery comes second does nothing.
class NotificationService : public QObject
{
    Q_OBJECT
public:
    using ContentHandler = std::function<void(const NotificationContent &)>;

    static constexpr const char *kCategoryIdentifier = "gm.message.incoming";
    static constexpr const char *kSoundName = "alert.m4a";

    NotificationService(KeyStore &keyStore, SharedGroupContainer &group,
                        LatestMessageFetcher &fetcher, QObject *parent = nullptr);
    ~NotificationService() override;

    // The Web Push path delivers once the key store has answered; the wake-up path once the
    // fetch has ended. A second request replaces the first one's handler.
    void didReceive(const NotificationRequest &request, ContentHandler contentHandler);
    // The host's time is up: the best attempt, as it stands, unless already delivered.
    void serviceExtensionTimeWillExpire();

    bool hasDelivered() const { return m_delivered; }

private:
    QCoro::Task<> decryptAndDeliver(QByteArray body, quint64 request);
    void fetchAndApplyLatestMessage(quint64 request);
    void applyFetchedMessage(const FetchedMessage &message);
    void deliverContent(NotificationContent &content);
    bool isCurrent(quint64 request) const { return request == m_request && !m_delivered; }

    KeyStore &m_keyStore;
    SharedGroupContainer &m_group;
    LatestMessageFetcher &m_fetcher;

    ContentHandler m_contentHandler;
    std::optional<NotificationContent> m_bestAttemptContent;
    quint64 m_request = 0;
    bool m_delivered = false;
};

} // namespace palomet::extension
