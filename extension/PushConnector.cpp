#include "PushConnector.h"

#include "BoundedJson.h"
#include "ConnectorPeers.h"
#include "ContactNames.h"
#include "ExtensionLog.h"
#include "NotificationService.h"
#include "PayloadRules.h"

#include "KeyStore.h"
#include "NotificationCenter.h"
#include "Preferences.h"
#include "SharedGroupContainer.h"
#include "UnifiedPush.h"

#include <QPointer>
#include <QUuid>

namespace palomet::extension {

namespace {

// The application's notification preferences (its standard preferences, read here only), with
// the defaults the application registers.
const QString kNotificationsEnabled = QStringLiteral("gm_pref_notifications_enabled");
const QString kNotificationsPreview = QStringLiteral("gm_pref_notifications_preview");
const QString kNotificationsSound = QStringLiteral("gm_pref_notifications_sound");

const char *callName(ConnectorCall::Kind kind)
{
    switch (kind) {
    case ConnectorCall::Kind::Message:
        return "Message";
    case ConnectorCall::Kind::NewEndpoint:
        return "NewEndpoint";
    case ConnectorCall::Kind::Unregistered:
        return "Unregistered";
    }
    return "call";
}

// A decrypted payload that is a JSON object naming neither sender nor text tells of a message
// without showing it: the newest one is fetched, as for a wake-up push.
bool asksForFetch(const QByteArray &plaintext)
{
    try {
        const nlohmann::ordered_json root = parseBoundedJson(plaintext);
        if (!root.is_object())
            return false;
        auto isText = [&root](const char *key) {
            auto it = root.find(key);
            return it != root.end() && it->is_string();
        };
        return !isText("sender") && !isText("text");
    } catch (const std::exception &) {
        return false;
    }
}

// The notification's identifier: the distributor's message id where it gives a usable one (a
// message delivered twice then replaces itself), else a fresh one.
QString notificationIdentifier(const QString &id)
{
    bool usable = !id.isEmpty() && id.size() <= 64;
    for (const QChar c : id)
        usable = usable && c.unicode() > 0x20 && c.unicode() < 0x7f;
    return QStringLiteral("push-") +
           (usable ? id : QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// Whether a text shows anything: control characters and white space alone do not.
bool isVisible(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isSpace() && c.category() != QChar::Other_Control)
            return true;
    }
    return false;
}

bool preference(Preferences &preferences, const QString &key)
{
    const QVariant value = preferences.value(key);
    return value.isValid() ? value.toBool() : true;
}

} // namespace

PushConnector::PushConnector(KeyStore &keyStore, SharedGroupContainer &group,
                             Preferences &appPreferences, NotificationCenter &center,
                             LatestMessageFetcher &fetcher, ConnectorPeers &peers,
                             std::shared_ptr<ExtensionClock> clock, PushConnectorTimes times,
                             QObject *parent)
    : QObject(parent), m_keyStore(keyStore), m_group(group), m_appPreferences(appPreferences),
      m_center(center), m_fetcher(fetcher), m_peers(peers), m_clock(std::move(clock)),
      m_times(times)
{
    NotificationCategory category;
    category.identifier = QLatin1String(kCategoryIdentifier);
    category.textInput =
        NotificationTextInputAction{QLatin1String(kReplyActionIdentifier), QStringLiteral("Reply"),
                                    QStringLiteral("Send"), QStringLiteral("Message\u2026")};
    m_center.setCategories({category});
    connect(&m_center, &NotificationCenter::responseReceived, this,
            [this](const NotificationResponse &response) { (void)answer(response); });
    connect(&m_center, &NotificationCenter::notificationClosed, this, &PushConnector::onClosed);
    updateExit();
}

PushConnector::~PushConnector()
{
    // The wake-up's pending fetch refers to the fetcher, which outlives this object.
    m_wakeup.reset();
}

bool PushConnector::isIdle() const
{
    return m_queue.empty() && !m_draining && m_showing == 0 && m_answering == 0 && m_telling == 0 &&
           !m_wakeup && m_waitingForSuite.empty();
}

PushConnector::Check PushConnector::isFromDistributor(const QString &sender, bool mayReload)
{
    Preferences *suite = m_group.suite();
    if (!suite || sender.isEmpty())
        return Check::no;
    const QLatin1String key(unifiedpush::distributorKey);
    QString distributor = suite->stringValue(key);
    if (!distributor.isEmpty() && m_peers.ownsName(sender, distributor))
        return Check::yes;
    if (!mayReload)
        return Check::no;
    // The application may have moved to another distributor since this process read the suite.
    if (m_suiteReloadTimer)
        return Check::later;
    reloadSuite();
    const QString now = suite->stringValue(key);
    return now != distributor && !now.isEmpty() && m_peers.ownsName(sender, now) ? Check::yes
                                                                                 : Check::no;
}

PushConnector::Check PushConnector::isForThisInstallation(const QString &token, bool mayReload)
{
    Preferences *suite = m_group.suite();
    if (!suite || token.isEmpty())
        return Check::no;
    const QLatin1String key(unifiedpush::tokenKey);
    if (suite->stringValue(key) == token)
        return Check::yes;
    if (!mayReload)
        return Check::no;
    if (m_suiteReloadTimer)
        return Check::later;
    reloadSuite();
    return suite->stringValue(key) == token ? Check::yes : Check::no;
}

void PushConnector::reloadSuite()
{
    if (Preferences *suite = m_group.suite())
        suite->reload();
    m_suiteReloadTimer = m_clock->start(m_times.suiteReload, [this] {
        auto done = std::move(m_suiteReloadTimer);
        if (m_waitingForSuite.empty())
            return;
        // One read for all that waited; each is judged by it, none waits again.
        reloadSuite();
        for (const auto &[sender, call] : std::exchange(m_waitingForSuite, {}))
            judge(sender, call, false);
        updateExit();
    });
}

void PushConnector::handle(const QString &sender, const ConnectorCall &call)
{
    judge(sender, call, true);
    updateExit();
}

void PushConnector::judge(const QString &sender, const ConnectorCall &call, bool mayReload)
{
    const char *name = callName(call.kind);
    Check check = isFromDistributor(sender, mayReload);
    if (check == Check::no) {
        qCInfo(lcExtension).noquote()
            << "[NSE]" << name << "ignored: the caller does not own the distributor's name";
        return;
    }
    if (check == Check::yes) {
        check = isForThisInstallation(call.token, mayReload);
        if (check == Check::no) {
            qCInfo(lcExtension).noquote()
                << "[NSE]" << name << "ignored: not this installation's token";
            return;
        }
    }
    if (check == Check::later && call.kind == ConnectorCall::Kind::Unregistered) {
        // The confirmation a distributor that was left sends comes just as the suite changes:
        // judged later, it could end the registration in use by then (the user moved back).
        // The distributor in use that drops the registration is asked again at the next start.
        qCInfo(lcExtension).noquote()
            << "[NSE]" << name << "ignored: the caller does not own the distributor's name";
        return;
    }
    if (check == Check::later) {
        if (int(m_waitingForSuite.size()) >= m_times.maxQueued) {
            qCInfo(lcExtension).noquote()
                << "[NSE]" << name << "dropped:" << m_waitingForSuite.size()
                << "calls are waiting already";
            return;
        }
        m_waitingForSuite.emplace_back(sender, call);
        return;
    }
    take(call);
}

void PushConnector::take(const ConnectorCall &call)
{
    Preferences *suite = m_group.suite();
    switch (call.kind) {
    case ConnectorCall::Kind::Message:
        if (call.message.isEmpty() || call.message.size() > unifiedpush::maxMessageBytes) {
            qCInfo(lcExtension).noquote()
                << "[NSE] Push ignored: its body has" << call.message.size() << "bytes (1 to"
                << unifiedpush::maxMessageBytes << "allowed)";
        } else {
            enqueue(Push{call.message, call.id});
        }
        break;
    case ConnectorCall::Kind::NewEndpoint:
        if (!unifiedpush::isAcceptableEndpoint(call.endpoint)) {
            qCInfo(lcExtension) << "[NSE] NewEndpoint ignored: not an http(s) address of at "
                                   "most 1000 bytes";
        } else {
            suite->setValue(QLatin1String(unifiedpush::endpointKey), call.endpoint);
            qCInfo(lcExtension) << "[NSE] New push endpoint kept for the application";
            m_peers.announceEndpointChanged();
        }
        break;
    case ConnectorCall::Kind::Unregistered:
        suite->remove(QLatin1String(unifiedpush::endpointKey));
        qCInfo(lcExtension) << "[NSE] The distributor ended the registration";
        m_peers.announceUnregistered();
        break;
    }
}

void PushConnector::enqueue(Push push)
{
    if (int(m_queue.size()) >= m_times.maxQueued) {
        qCInfo(lcExtension).noquote()
            << "[NSE] Push dropped:" << m_queue.size() << "pushes are waiting already";
        return;
    }
    m_queue.push_back(std::move(push));
    if (!m_draining)
        (void)drain();
}

QCoro::Task<> PushConnector::drain()
{
    QPointer<PushConnector> self(this);
    m_draining = true;
    while (self && !m_queue.empty()) {
        Push push = std::move(m_queue.front());
        m_queue.pop_front();
        co_await process(std::move(push));
    }
    if (!self)
        co_return;
    m_draining = false;
    updateExit();
}

QCoro::Task<> PushConnector::process(Push push)
{
    QPointer<PushConnector> self(this);
    QByteArray plaintext;
    try {
        if (!m_keys) {
            // Read once per process: a flood must not become a flood of keyring calls.
            WebPushKeys keys = co_await readWebPushKeys(m_keyStore);
            if (!self)
                co_return;
            m_keys = std::move(keys);
        }
        plaintext = decryptWebPushPayload(push.body, *m_keys);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        qCInfo(lcExtension).noquote() << "[NSE] Web Push decryption failed:" << e.what();
        // The application may have made new keys since they were read.
        m_keys.reset();
        co_return;
    }
    const QString identifier = notificationIdentifier(push.id);
    if (asksForFetch(plaintext)) {
        startWakeup(identifier);
        co_return;
    }
    NotificationContent content;
    applyDecryptedPayload(plaintext, content);
    if (!isVisible(content.title) && !isVisible(content.body)) {
        qCInfo(lcExtension) << "[NSE] Push payload has nothing to show";
        co_return;
    }
    content.title = resolveTitle(content.title, m_group.suite());
    refreshApplication();
    co_await show(std::move(content), identifier);
}

void PushConnector::startWakeup(const QString &identifier)
{
    refreshApplication();
    if (m_wakeup) {
        // The fetch under way brings the newest message already.
        qCInfo(lcExtension) << "[NSE] Push asks for a fetch; the one under way serves it";
        return;
    }
    qCInfo(lcExtension) << "[NSE] Push asks for a fetch";
    m_wakeup = std::make_unique<NotificationService>(m_keyStore, m_group, m_fetcher);
    NotificationRequest request;
    request.identifier = identifier;
    // The push's own text, shown when the fetch brings nothing.
    request.content.title = QStringLiteral("Palomet");
    request.content.body = QStringLiteral("New message");
    QPointer<PushConnector> self(this);
    m_wakeup->didReceive(request, [self, identifier](const NotificationContent &content) {
        if (!self)
            return;
        // The service is done with its request; it goes once this call has returned.
        if (NotificationService *done = self->m_wakeup.release())
            done->deleteLater();
        (void)self->show(content, identifier);
    });
}

QCoro::Task<> PushConnector::show(NotificationContent content, QString identifier)
{
    m_appPreferences.reload();
    if (!preference(m_appPreferences, kNotificationsEnabled)) {
        qCInfo(lcExtension) << "[NSE] Notifications are off in Palomet; push not shown";
        updateExit();
        co_return;
    }
    ::palomet::NotificationRequest request;
    request.identifier = identifier;
    request.content.title = content.title;
    request.content.subtitle = content.subtitle;
    if (preference(m_appPreferences, kNotificationsPreview)) {
        request.content.body = content.body;
    } else {
        request.content.body = !content.subtitle.isEmpty() && content.subtitle != content.title
                                   ? QStringLiteral("New message in ") + content.subtitle
                                   : QStringLiteral("New message");
    }
    request.content.categoryIdentifier = QLatin1String(kCategoryIdentifier);
    request.content.threadIdentifier = content.threadIdentifier;
    request.content.sound = preference(m_appPreferences, kNotificationsSound);
    if (auto it = content.userInfo.find("conversationID");
        it != content.userInfo.end() && it->is_string()) {
        request.content.conversationID = QString::fromStdString(it->get<std::string>());
    }
    co_await post(std::move(request));
}

QCoro::Task<> PushConnector::post(::palomet::NotificationRequest request)
{
    QPointer<PushConnector> self(this);
    const QString identifier = request.identifier;
    ++m_showing;
    // Counted as shown before the server is asked: a server that closes the notification at
    // once (do-not-disturb) may say so while the add still waits on the shared table.
    m_shown.insert(identifier);
    try {
        co_await m_center.add(std::move(request));
        if (!self)
            co_return;
        m_lastShownAt = m_clock->wallNow();
        qCInfo(lcExtension) << "[NSE] Notification shown";
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        m_shown.remove(identifier);
        qCInfo(lcExtension).noquote() << "[NSE] Notification not shown:" << e.what();
    }
    --m_showing;
    updateExit();
}

QCoro::Task<> PushConnector::tellReplyNotSent(QString conversationID, QString reason)
{
    // As Palomet says it of a reply it could not send (the same notification, which either of
    // them replaces): in the conversation, so that a click opens it and its reply field tries
    // again.
    ::palomet::NotificationRequest request;
    request.identifier = QStringLiteral("reply-not-sent:") + conversationID;
    request.content.title = QStringLiteral("Reply not sent");
    request.content.body = QStringLiteral("Your reply could not be sent: ") + reason;
    request.content.categoryIdentifier = QLatin1String(kCategoryIdentifier);
    request.content.threadIdentifier = conversationID;
    request.content.conversationID = conversationID;
    co_await post(std::move(request));
}

void PushConnector::refreshApplication()
{
    // The first push of a burst tells the application at once (before its notification shows),
    // the rest of the burst once more at its end.
    if (m_refreshTimer) {
        m_refreshPending = true;
        return;
    }
    (void)tellApplication();
    m_refreshTimer = m_clock->start(m_times.refreshDelay, [this] {
        auto done = std::move(m_refreshTimer);
        if (std::exchange(m_refreshPending, false))
            refreshApplication();
    });
}

QCoro::Task<> PushConnector::tellApplication()
{
    QPointer<PushConnector> self(this);
    // Whether a running application took it matters to nobody; that it was answered does, to
    // the name kept until then.
    ++m_telling;
    co_await m_peers.pushReceived();
    if (!self)
        co_return;
    --m_telling;
    updateExit();
}

QCoro::Task<> PushConnector::answer(NotificationResponse response)
{
    using Application = ConnectorPeers::Application;
    using Handover = ConnectorPeers::Handover;
    QPointer<PushConnector> self(this);
    const QString conversationID =
        response.content.conversationID.value_or(response.content.threadIdentifier);
    const bool reply = response.actionIdentifier == QLatin1String(kReplyActionIdentifier);
    const bool click = response.actionIdentifier == NotificationResponse::DefaultActionIdentifier;
    if (!reply && !click)
        co_return;
    const QString text = response.userText.value_or(QString()).trimmed();
    if (reply && (text.isEmpty() || conversationID.isEmpty()))
        co_return;
    // Busy until the application has answered: this process keeps its bus name meanwhile.
    ++m_answering;
    const Application application = co_await m_peers.application(response.applicationOwner);
    if (!self)
        co_return;
    const QString strangerReason = QStringLiteral("another program holds Palomet's name on the "
                                                  "session bus.");
    switch (application) {
    case Application::gone:
        qCInfo(lcExtension) << "[NSE] The application that owned its name when the response "
                               "came has ended since";
        [[fallthrough]];
    case Application::palomet:
        // The application owned its name when the response came: it shares the notification
        // table and answers the response itself (one that ended since kept it, or said so).
        break;
    case Application::stranger:
        qCWarning(lcExtension) << "[NSE] The response is not handed to the program that holds "
                                  "the application's bus name";
        if (reply)
            (void)tellReplyNotSent(conversationID, strangerReason);
        break;
    case Application::absent:
        if (reply) {
            qCInfo(lcExtension) << "[NSE] Quick reply handed to the application";
            const Handover handed = co_await m_peers.reply(conversationID, text);
            if (!self)
                co_return;
            if (handed != Handover::taken) {
                qCInfo(lcExtension) << "[NSE] The application did not take the quick reply";
                (void)tellReplyNotSent(conversationID,
                                       handed == Handover::stranger
                                           ? strangerReason
                                           : QStringLiteral("Palomet did not take it."));
            }
        } else {
            qCInfo(lcExtension) << "[NSE] Click handed to the application";
            co_await m_peers.openConversation(conversationID, response.activationToken);
            if (!self)
                co_return;
        }
        break;
    }
    --m_answering;
    updateExit();
}

void PushConnector::onClosed(const QString &identifier)
{
    if (m_shown.remove(identifier))
        updateExit();
}

void PushConnector::updateExit()
{
    if (!isIdle()) {
        m_exitTimer.reset();
        return;
    }
    std::chrono::milliseconds wait = m_times.idleExit;
    if (!m_shown.isEmpty() && m_lastShownAt.isValid()) {
        // Stay while a notification may still be clicked or answered, within the limit.
        const auto since = std::chrono::milliseconds(m_lastShownAt.msecsTo(m_clock->wallNow()));
        wait = std::max(m_times.linger - since, std::chrono::milliseconds(0));
    }
    m_exitTimer = m_clock->start(wait, [this] {
        auto done = std::move(m_exitTimer);
        if (isIdle())
            Q_EMIT finished();
    });
}

} // namespace palomet::extension
