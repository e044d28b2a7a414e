/*
 * Turns a remote notification into the content to show. didReceive keeps the request's content as
 * the best attempt, then either decrypts the Web Push body it carries or has the latest message
 * fetched. Both paths edit that best attempt in place and end in deliverContent, as does the time
 * expiry. Because a result may arrive late, each path carries its request's number and drops the
 * result once isCurrent refuses it.
 */
#include "NotificationService.h"

#include "ContactNames.h"
#include "ExtensionLog.h"
#include "LatestMessageFetcher.h"
#include "MessageChoice.h"
#include "PayloadRules.h"
#include "WebPushDecryption.h"

#include "Base64.h"

#include "KeyStore.h"
#include "SharedGroupContainer.h"

#include <QPointer>

namespace palomet::extension {

namespace {

// Holds one identifier: a later wake-up overwrites an earlier one.
const QString kTickleKey = QStringLiteral("lastTickleNotificationID");

// The Web Push body when "wp-body" is standard base64 of at least one byte.
std::optional<QByteArray> webPushBody(const nlohmann::ordered_json &userInfo)
{
    // A missing, non-string, undecodable or empty body all give nullopt, which sends didReceive
    // down the wake-up path instead of failing the request.
    auto it = userInfo.find("wp-body");
    if (it == userInfo.end() || !it->is_string())
        return std::nullopt;
    auto body = base64::decodeStandard(it->get_ref<const std::string &>());
    if (!body || body->isEmpty())
        return std::nullopt;
    return body;
}

// A missing or non-string "wp-encoding" counts as aes128gcm; any other string is returned as it
// stands, and didReceive then delivers the content undecrypted.
QString contentCoding(const nlohmann::ordered_json &userInfo)
{
    auto it = userInfo.find("wp-encoding");
    if (it == userInfo.end() || !it->is_string())
        return QStringLiteral("aes128gcm");
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

NotificationService::NotificationService(KeyStore &keyStore, SharedGroupContainer &group,
                                         LatestMessageFetcher &fetcher, QObject *parent)
    : QObject(parent), m_keyStore(keyStore), m_group(group), m_fetcher(fetcher)
{}

NotificationService::~NotificationService() = default;

void NotificationService::didReceive(const NotificationRequest &request,
                                     ContentHandler contentHandler)
{
    // A new number makes isCurrent false for work still pending from an earlier request, so a late
    // result cannot write into the content stored below.
    const quint64 current = ++m_request;
    m_contentHandler = std::move(contentHandler);
    m_delivered = false;
    m_bestAttemptContent = request.content;
    NotificationContent &content = *m_bestAttemptContent;

    if (const auto body = webPushBody(content.userInfo)) {
        if (contentCoding(content.userInfo) != QLatin1String("aes128gcm")) {
            deliverContent(content);
            return;
        }
        // Nobody awaits the task: it reports through delivery and the log only.
        decryptAndDeliver(*body, current);
        return;
    }

    content.userInfo["tickle"] = true;
    // Stored before the fetch starts, and removed once a message has been applied; after a failed
    // fetch or a time expiry it therefore stays.
    if (Preferences *suite = m_group.suite())
        suite->setValue(kTickleKey, request.identifier);
    fetchAndApplyLatestMessage(current);
}

// The body is taken by value because the coroutine may outlive the caller's local copy while it
// waits for the keys.
QCoro::Task<> NotificationService::decryptAndDeliver(QByteArray body, quint64 request)
{
    QPointer<NotificationService> self(this);
    std::optional<QByteArray> plaintext;
    try {
        const WebPushKeys keys = co_await readWebPushKeys(m_keyStore);
        if (!self)
            co_return;
        plaintext = decryptWebPushPayload(body, keys);
    } catch (const std::exception &e) {
        // The service may have been destroyed during the wait, so self is tested before any member
        // is touched.
        if (!self)
            co_return;
        if (isCurrent(request))
            qCInfo(lcExtension).noquote() << "[NSE] Web Push decryption failed:" << e.what();
    }
    if (!self || !isCurrent(request))
        co_return;
    // After a failure plaintext is still empty, and the content goes out as the request brought
    // it.
    if (plaintext)
        applyDecryptedPayload(*plaintext, *m_bestAttemptContent);
    deliverContent(*m_bestAttemptContent);
}

void NotificationService::fetchAndApplyLatestMessage(quint64 request)
{
    QPointer<NotificationService> self(this);
    m_fetcher.fetchLatestMessage(
        [self, request](std::optional<FetchedMessage> message, std::exception_ptr error) {
            // After the time expiry's delivery the result is dropped whole: the placeholder is
            // shown, so the wake-up identifier stays for the application to replace it.
            if (!self || !self->isCurrent(request))
                return;
            if (!message) {
                qCInfo(lcExtension) << "[NSE] Fetch failed, showing placeholder";
                if (error) {
                    try {
                        std::rethrow_exception(error);
                    } catch (const std::exception &e) {
                        qCInfo(lcExtension).noquote() << "[NSE] Fetch error:" << e.what();
                    }
                }
            } else {
                self->applyFetchedMessage(*message);
            }
            self->deliverContent(*self->m_bestAttemptContent);
        });
}

void NotificationService::applyFetchedMessage(const FetchedMessage &message)
{
    NotificationContent &content = *m_bestAttemptContent;
    content.title = message.senderName;
    content.body = message.messageText;
    // The subtitle names a group only where that adds something: a group called "Ann" with sender
    // "Ann" leaves the subtitle as it was.
    if (message.isGroup && message.conversationName &&
        *message.conversationName != message.senderName)
        content.subtitle = *message.conversationName;
    content.threadIdentifier = message.conversationID;
    content.userInfo["conversationID"] = message.conversationID.toStdString();
    if (Preferences *suite = m_group.suite())
        suite->remove(kTickleKey);
    // Neither the sender nor the text: both are message content.
    qCInfo(lcExtension) << "[NSE] Fetched real content";
}

void NotificationService::serviceExtensionTimeWillExpire()
{
    // Before the first request m_delivered is false too, so the optional has to be tested before
    // it is dereferenced.
    if (m_bestAttemptContent && !m_delivered)
        deliverContent(*m_bestAttemptContent);
}

void NotificationService::deliverContent(NotificationContent &content)
{
    if (m_delivered)
        return;
    content.categoryIdentifier = QString::fromLatin1(kCategoryIdentifier);
    content.sound = QString::fromLatin1(kSoundName);
    // Resolving here covers decrypted, fetched and placeholder titles alike.
    if (!content.title.isEmpty()) {
        const QString resolved = resolveTitle(content.title, m_group.suite());
        if (resolved != content.title) {
            // Which number belongs to which name stays out of the log.
            qCInfo(lcExtension) << "[NSE] Resolved title from the contact-name cache";
            content.title = resolved;
        }
    }
    // Set before the handler runs, and the handler is moved out of the member first, so a call
    // back into this service from the handler finds the delivery done. The handler receives a
    // reference into the best attempt, so the service must live until it returns.
    m_delivered = true;
    if (m_contentHandler)
        std::exchange(m_contentHandler, nullptr)(content);
}

} // namespace palomet::extension
