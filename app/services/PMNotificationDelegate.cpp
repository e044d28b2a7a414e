/*
 * Routes responses to notifications into the application model and answers whether and how
 * notifications may be shown. The center's signal starts handle, which counts the response and
 * awaits respond, where the action identifier tells a reply from a click. Two flags split the
 * lifetime: until setAppModel responses are held, after it they go to the linked model, and from
 * endResponses on replies go to the keeper and clicks are dropped. Both calls drain the held queue
 * with activation off, since a held click asked for the window when it arrived. Model and keeper
 * are raw pointers, each consulted only while its lifetime object exists.
 */
#include "PMNotificationDelegate.h"

#include "AppLog.h"
#include "Preferences.h"
#include "RegisteredPreferences.h"

namespace palomet {

namespace {
// Responses wait for the model only while it starts; a bound keeps a flood from growing memory.
constexpr std::size_t kMostHeld = 64;

const QString &ignoredLine()
{
    static const QString line = QStringLiteral("PMNotificationDelegate: quick reply ignored "
                                               "\u2014 missing conversationID or model");
    return line;
}
} // namespace

PMNotificationDelegate::PMNotificationDelegate(NotificationCenter *center, Preferences *defaults,
                                               QObject *parent)
    : QObject(parent), m_center(center), m_defaults(defaults)
{
    if (m_center) {
        // `this` as the context object ends the connection when the delegate is destroyed. A QCoro
        // task starts at once and runs on after its handle is discarded, so dropping it does not
        // stop the response.
        connect(m_center, &NotificationCenter::responseReceived, this,
                [this](const NotificationResponse &response) {
                    // Each response is handled in a task of its own; nothing waits for it.
                    (void)handle(response, true);
                });
    }
}

void PMNotificationDelegate::setAppModel(PMNotificationActions *actions, QObject *lifetime)
{
    m_actions = actions;
    m_actionsLifetime = lifetime;
    // Must be set before the drain, or respond would put each response straight back into m_held.
    // It is not reset when the model goes away: later replies are then logged as ignored instead
    // of held.
    m_linked = true;
    // The queue is swapped for an empty one first, so the loop walks a deque that hold cannot
    // change under it.
    for (NotificationResponse &response : std::exchange(m_held, {}))
        (void)handle(std::move(response), false);
}

void PMNotificationDelegate::endResponses(PMNotificationActions *keeper, QObject *lifetime)
{
    // Set together with the keeper before the drain: respond tests m_ending ahead of m_linked, so
    // held replies reach the keeper even when no model was ever linked.
    m_ending = true;
    m_keeper = keeper;
    m_keeperLifetime = lifetime;
    for (NotificationResponse &response : std::exchange(m_held, {}))
        (void)handle(std::move(response), false);
}

void PMNotificationDelegate::hold(NotificationResponse response)
{
    // With 64 responses waiting, the 65th is the one dropped; the older ones keep their places.
    if (m_held.size() >= kMostHeld) {
        logError(LogCategory::app, QStringLiteral("PMNotificationDelegate: too many responses "
                                                  "before the start; one was dropped"));
        return;
    }
    m_held.push_back(std::move(response));
}

PMNotificationActions *PMNotificationDelegate::appModel() const
{
    // m_actions is not cleared when the model is destroyed, so the lifetime pointer has to decide
    // whether it may be used.
    return m_actionsLifetime ? m_actions : nullptr;
}

void PMNotificationDelegate::registerNotificationCategories()
{
    if (!m_center)
        return;
    NotificationCategory category;
    // notifyIncomingMessage writes this same identifier into its content, which is what ties the
    // reply field to those notifications.
    category.identifier = QLatin1String(categoryIdentifier);
    category.textInput =
        NotificationTextInputAction{QLatin1String(replyActionIdentifier), QStringLiteral("Reply"),
                                    QStringLiteral("Send"), QStringLiteral("Message\u2026")};
    m_center->setCategories({category});
}

PresentationOptions PMNotificationDelegate::willPresent(const NotificationContent &content) const
{
    // The empty options have every flag false, so isNone holds and notifyIncomingMessage posts
    // nothing.
    if (!m_defaults ||
        !m_defaults->boolValue(QLatin1String(PreferenceKeys::notificationsWhenActive)))
        return {};
    return PresentationOptions{true, true, content.sound};
}

QCoro::Task<> PMNotificationDelegate::handle(NotificationResponse response, bool activate)
{
    ++m_pendingResponses;
    // The delegate may be destroyed while the response is being handled, so the counter is touched
    // afterwards only if it still exists.
    QPointer<PMNotificationDelegate> self(this);
    QCoro::Task<> handling = respond(std::move(response), activate);
    co_await std::move(handling);
    if (self)
        --m_pendingResponses;
}

QCoro::Task<> PMNotificationDelegate::didReceive(NotificationResponse response)
{
    // Hands back respond's task directly, so a response that comes in this way is not counted in
    // m_pendingResponses.
    return respond(std::move(response), true);
}

QCoro::Task<> PMNotificationDelegate::respond(NotificationResponse response, bool activate)
{
    // The thread identifier stands in only when no conversation is set at all; one that is set but
    // empty is used as it is. The copy is made here because the response may be moved into the
    // queue below.
    const QString conversationID = response.content.conversationID
                                       ? *response.content.conversationID
                                       : response.content.threadIdentifier;
    if (response.actionIdentifier == QLatin1String(replyActionIdentifier)) {
        if (!response.userText)
            co_return;
        const QString text = response.userText->trimmed();
        if (text.isEmpty())
            co_return;
        if (!conversationID.isEmpty() && m_ending) {
            // A send started now would not finish: the reply waits for the next start.
            if (m_keeper && m_keeperLifetime)
                m_keeper->keepQuickReply(text, conversationID);
            co_return;
        }
        if (!conversationID.isEmpty() && !m_linked) {
            // The model is not ready to send (its session is being restored): it sends it once
            // it is.
            hold(std::move(response));
            co_return;
        }
        PMNotificationActions *actions = appModel();
        // A reply that names no conversation skips both branches above and ends here in the log,
        // whether or not a model is linked.
        if (conversationID.isEmpty() || !actions) {
            logError(LogCategory::app, ignoredLine());
            co_return;
        }
        QCoro::Task<> sending = actions->sendMessage(text, conversationID);
        co_await std::move(sending);
    } else if (response.actionIdentifier == NotificationResponse::DefaultActionIdentifier) {
        // The application ends: a click has nothing to show.
        if (m_ending)
            co_return;
        // A click asks for the application, also when it names no conversation.
        if (activate)
            Q_EMIT activationRequested(response.activationToken);
        // A click without a conversation has done its work once the application was asked to come
        // forward.
        if (conversationID.isEmpty())
            co_return;
        if (!m_linked) {
            // The window comes now; the conversation opens once the model has started.
            hold(std::move(response));
            co_return;
        }
        PMNotificationActions *actions = appModel();
        if (!actions)
            co_return;
        QCoro::Task<> selecting = actions->selectConversation(conversationID);
        co_await std::move(selecting);
    }
}

QCoro::Task<NotificationAuthorizationStatus> PMNotificationDelegate::authorizationStatus()
{
    // This status makes requestAuthorizationIfNeeded answer false without asking.
    if (!m_center)
        co_return NotificationAuthorizationStatus::Unavailable;
    QCoro::Task<NotificationAuthorizationStatus> asking = m_center->authorizationStatus();
    co_return co_await std::move(asking);
}

QCoro::Task<bool> PMNotificationDelegate::requestAuthorizationIfNeeded()
{
    QPointer<PMNotificationDelegate> self(this);
    QCoro::Task<NotificationAuthorizationStatus> asking = authorizationStatus();
    const NotificationAuthorizationStatus status = co_await std::move(asking);
    if (status == NotificationAuthorizationStatus::Authorized)
        co_return true;
    // Only an undecided status leads to a question; any other one besides Authorized is taken as a
    // no. `self` is tested before m_center because that member cannot be read once the delegate is
    // gone.
    if (status != NotificationAuthorizationStatus::NotDetermined || !self || !m_center)
        co_return false;
    QCoro::Task<bool> requesting = m_center->requestAuthorization();
    co_return co_await std::move(requesting);
}

} // namespace palomet
