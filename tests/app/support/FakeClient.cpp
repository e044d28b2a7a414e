/*
 * Answers the client protocol from replies a test has scripted, with delays measured on the test's
 * clock. The protocol calls go through performAs() to perform(), which logs the call, picks a
 * reply, waits out its delay and then throws or returns; performAs() turns the untyped value into
 * the call's result type. Replies must be scripted before the call they are meant for, since the
 * choice is made when the call begins. The factory hands out clients queued by the test, or new
 * ones, after attaching the event handler and a default conversation list.
 */
#include "FakeClient.h"

#include "async/Sleep.h"
#include "async/Spawn.h"
#include "transport/AuthDataStore.h"

#include <stdexcept>

namespace palomet::test {

namespace {

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

// "-" marks an absent cursor, so the log tells it from a cursor whose last item id is empty.
QString cursorText(const std::optional<client::Cursor> &cursor)
{
    return cursor ? text(cursor->lastitemid()) : QStringLiteral("-");
}

client::SendMessageResponse successfulSend()
{
    client::SendMessageResponse response;
    response.set_status(client::SendMessageResponse::SUCCESS);
    return response;
}

} // namespace

const char *opName(ClientOp op)
{
    // Indexed by the value of ClientOp, so the order here must follow the enum: a new operation
    // needs its name at the same position, or the later ones print under wrong names.
    static const char *const names[] = {
        "connect",
        "disconnect",
        "reconnect",
        "backgroundPoll",
        "saveAuthData",
        "startQRLogin",
        "setCookies",
        "fetchConfig",
        "startGaiaPairing",
        "finishGaiaPairing",
        "unpair",
        "registerPush",
        "listConversations",
        "getConversation",
        "listMessages",
        "listMessagesPage",
        "sendMessage",
        "react",
        "deleteMessageByID",
        "setConversationStatus",
        "markRead",
        "setTyping",
        "startConversation",
        "uploadMedia",
        "downloadMedia",
    };
    return names[int(op)];
}

// Sets defaults for the calls whose empty result would not read as success: without them a QR
// login would return an empty string and a delete would return false. The handler may be null here
// and be attached later, as the factory does.
FakeClient::FakeClient(std::shared_ptr<Clock> clock, std::shared_ptr<GMEventHandler> eventHandler)
    : m_clock(std::move(clock)), m_eventHandler(std::move(eventHandler))
{
    setDefault(ClientOp::startQRLogin,
               reply(QStringLiteral("https://pairing.fake.invalid/?p=web_computer#?c=FAKE")));
    setDefault(ClientOp::sendMessage, reply(successfulSend()));
    setDefault(ClientOp::deleteMessageByID, reply(true));
}

// Replies queue up per operation and serve one call each, first in, first out. Once the queue is
// empty, calls fall back to the default.
FakeClient &FakeClient::script(ClientOp op, ClientReply reply)
{
    m_queued[op].push_back(std::move(reply));
    return *this;
}

FakeClient &FakeClient::delay(ClientOp op, Clock::Duration delay)
{
    // Copies the default as it is now into a one-time reply, so only one call is delayed and a
    // default set later does not change it. The count() check keeps operator[] from inserting an
    // empty default, which would make hasDefault() true.
    ClientReply reply = m_defaults.count(op) ? m_defaults[op] : ClientReply();
    reply.delay = delay;
    return script(op, std::move(reply));
}

bool FakeClient::hasDefault(ClientOp op) const
{
    // Scripted one-time replies do not count, so a client with only those still gets the factory's
    // conversation list for its later calls.
    return m_defaults.count(op) > 0;
}

FakeClient &FakeClient::setDefault(ClientOp op, ClientReply reply)
{
    m_defaults[op] = std::move(reply);
    return *this;
}

// Calls in the order they were made, including those that failed or were cancelled, because
// perform() logs before it waits.
QList<ClientCall> FakeClient::calls(ClientOp op) const
{
    QList<ClientCall> out;
    for (const ClientCall &call : m_calls) {
        if (call.op == op)
            out.append(call);
    }
    return out;
}

void FakeClient::cancelCalls()
{
    ++m_cancelCalls;
    m_waits.cancel();
    // Calls made from now on need a fresh token; on the cancelled one they would end as soon as
    // they began to wait.
    m_waits = CancellationToken();
}

// Does not wait for the handler: its work runs on as a detached task. Without a handler the event
// is dropped.
void FakeClient::raise(GMEvent event)
{
    if (m_eventHandler)
        detach(m_eventHandler->handleEvent(std::move(event)), "fake client event");
}

QCoro::Task<std::any> FakeClient::perform(ClientOp op, QStringList args, CancellationToken cancel)
{
    // Keeps the client alive while the call is suspended, even if the test or the model lets go of
    // it. The client must therefore be owned by a shared_ptr.
    auto self = shared_from_this();
    const ClientCall call{op, std::move(args)};
    m_calls.append(call);
    ClientReply reply;
    // The reply is taken before the wait, so overlapping calls get replies in the order they were
    // made, whichever finishes first. A call cancelled later has still used up its reply. With
    // neither script nor default the reply stays empty.
    auto &queue = m_queued[op];
    if (!queue.empty()) {
        reply = std::move(queue.front());
        queue.pop_front();
    } else if (auto found = m_defaults.find(op); found != m_defaults.end()) {
        reply = found->second;
    }
    ++m_inFlight;
    // Lowers the count on each way out: return, exception or a destroyed coroutine. It is declared
    // after `self`, so it is destroyed first, while the client it refers to still exists.
    struct Done
    {
        int &count;
        ~Done() { --count; }
    } done{m_inFlight};
    // Either token ends the wait: the caller's or the one of cancelCalls(), which leaves what
    // waits for nothing of the phone's or the network's alone, as the live client does.
    const CancellationToken wait = cancel.child();
    // These three methods take no token from their caller either, so their wait lasts for the
    // whole delay.
    const bool endsWithCalls =
        op != ClientOp::disconnect && op != ClientOp::saveAuthData && op != ClientOp::setCookies;
    // Registered on the token m_waits holds now. cancelCalls() replaces that token, so a call is
    // ended only by a cancelCalls() that comes while it waits, not by an earlier one.
    const CancellationRegistration forwarding =
        endsWithCalls ? m_waits.onCancel([target = wait]() mutable { target.cancel(); })
                      : CancellationRegistration();
    // A cancelled call ends here, before the scripted error or compute function is looked at, so
    // the caller sees CancelledError whatever was scripted.
    if (!co_await sleepFor(m_clock, reply.delay, wait)) {
        ++m_cancelled;
        throw CancelledError();
    }
    if (reply.error)
        std::rethrow_exception(reply.error);
    // compute runs after the delay, so it sees the test's state at the time of the answer, not at
    // the time of the call.
    co_return reply.compute ? reply.compute(call) : reply.value;
}

template <typename T>
QCoro::Task<T> FakeClient::performAs(ClientOp op, QStringList args, CancellationToken cancel)
{
    // Nothing below touches the client, so this coroutine needs no `self` of its own. For void
    // calls a scripted value is ignored, but errors still come through.
    std::any value = co_await perform(op, std::move(args), std::move(cancel));
    if constexpr (std::is_void_v<T>) {
        co_return;
    } else {
        if (!value.has_value()) {
            // An unscripted call returns an empty result where the type has one; otherwise the
            // exception names the operation that needs a reply.
            if constexpr (std::is_default_constructible_v<T>)
                co_return T{};
            else
                throw std::logic_error(std::string("no reply scripted for ") + opName(op));
        }
        // The cast needs the exact type: for a bool call a stored true passes, while a stored int
        // 1 throws std::bad_any_cast.
        co_return std::any_cast<T>(std::move(value));
    }
}

QCoro::Task<void> FakeClient::connect(CancellationToken cancel)
{
    // Needed here because `connected` is written after the await. If the reply throws, the flag
    // keeps its earlier value.
    auto self = shared_from_this();
    co_await performAs<void>(ClientOp::connect, {}, std::move(cancel));
    connected = true;
}

QCoro::Task<void> FakeClient::disconnect()
{
    auto self = shared_from_this();
    // Cleared before the wait, so the client counts as disconnected at once, even if the reply is
    // slow or fails.
    connected = false;
    co_await performAs<void>(ClientOp::disconnect, {});
}

QCoro::Task<void> FakeClient::reconnect(CancellationToken cancel)
{
    auto self = shared_from_this();
    // Down for the length of the wait and up again only on success: unlike connect(), a failed or
    // cancelled attempt leaves the flag false.
    connected = false;
    co_await performAs<void>(ClientOp::reconnect, {}, std::move(cancel));
    connected = true;
}

QCoro::Task<void> FakeClient::backgroundPoll(CancellationToken cancel)
{
    // This and the similar methods below are plain functions that pass the task on; perform()
    // holds the client while it waits.
    return performAs<void>(ClientOp::backgroundPoll, {}, std::move(cancel));
}

QCoro::Task<void> FakeClient::saveAuthData(const AuthDataStore &store)
{
    // Nothing is written to the store. Its directory is copied into the log now, so the task keeps
    // no reference to the store.
    return performAs<void>(ClientOp::saveAuthData, {store.directory()});
}

QCoro::Task<QString> FakeClient::startQRLogin(CancellationToken cancel)
{
    return performAs<QString>(ClientOp::startQRLogin, {}, std::move(cancel));
}

QCoro::Task<void> FakeClient::setCookies(QMap<QString, QString> cookies)
{
    // Names only: cookie values are secrets even in a test's failure output.
    return performAs<void>(ClientOp::setCookies, cookies.keys());
}

QCoro::Task<void> FakeClient::fetchConfig(CancellationToken cancel)
{
    return performAs<void>(ClientOp::fetchConfig, {}, std::move(cancel));
}

QCoro::Task<std::pair<PairingSession, QString>>
FakeClient::startGaiaPairing(std::int64_t deviceIndex, bool useSwitcher, CancellationToken cancel)
{
    // The second argument is logged even when it is empty, so the positions stay the same for both
    // values of useSwitcher.
    return performAs<std::pair<PairingSession, QString>>(
        ClientOp::startGaiaPairing,
        {QString::number(deviceIndex), useSwitcher ? QStringLiteral("switcher") : QString()},
        std::move(cancel));
}

QCoro::Task<void> FakeClient::finishGaiaPairing(PairingSession, CancellationToken cancel)
{
    return performAs<void>(ClientOp::finishGaiaPairing, {}, std::move(cancel));
}

QCoro::Task<void> FakeClient::unpair()
{
    return performAs<void>(ClientOp::unpair, {});
}

QCoro::Task<void> FakeClient::registerPush(PushKeys keys)
{
    return performAs<void>(ClientOp::registerPush, {keys.url});
}

QCoro::Task<client::ListConversationsResponse>
FakeClient::listConversations(std::int64_t count, client::ListConversationsRequest::Folder folder,
                              std::optional<client::Cursor> cursor)
{
    // For example, a count of 25 without a cursor is logged as "25", the folder's enum number and
    // "-".
    return performAs<client::ListConversationsResponse>(
        ClientOp::listConversations,
        {QString::number(count), QString::number(int(folder)), cursorText(cursor)});
}

QCoro::Task<conversations::Conversation> FakeClient::getConversation(QString conversationID,
                                                                     CancellationToken cancel)
{
    return performAs<conversations::Conversation>(ClientOp::getConversation, {conversationID},
                                                  std::move(cancel));
}

QCoro::Task<client::ListMessagesResponse>
FakeClient::listMessages(QString conversationID, std::int64_t count,
                         std::optional<client::Cursor> cursor)
{
    return performAs<client::ListMessagesResponse>(
        ClientOp::listMessages, {conversationID, QString::number(count), cursorText(cursor)});
}

QCoro::Task<std::pair<QList<conversations::Message>, std::optional<client::Cursor>>>
FakeClient::listMessagesPage(QString conversationID, std::int64_t count,
                             std::optional<client::Cursor> cursor, CancellationToken cancel)
{
    return performAs<std::pair<QList<conversations::Message>, std::optional<client::Cursor>>>(
        ClientOp::listMessagesPage, {conversationID, QString::number(count), cursorText(cursor)},
        std::move(cancel));
}

QCoro::Task<client::SendMessageResponse> FakeClient::sendMessage(client::SendMessageRequest request,
                                                                 CancellationToken cancel)
{
    // Keeps the whole request, as the log holds only two ids. It is stored before the reply is
    // chosen, so failed and cancelled sends are here too, at the same index as in
    // calls(ClientOp::sendMessage).
    sentRequests.push_back(request);
    return performAs<client::SendMessageResponse>(
        ClientOp::sendMessage, {text(request.conversationid()), text(request.tmpid())},
        std::move(cancel));
}

QCoro::Task<void> FakeClient::react(QString messageID, QString emoji,
                                    client::SendReactionRequest::Action action,
                                    CancellationToken cancel)
{
    return performAs<void>(ClientOp::react, {messageID, emoji, QString::number(int(action))},
                           std::move(cancel));
}

QCoro::Task<bool> FakeClient::deleteMessageByID(QString messageID, CancellationToken cancel)
{
    return performAs<bool>(ClientOp::deleteMessageByID, {messageID}, std::move(cancel));
}

QCoro::Task<void> FakeClient::setConversationStatus(QString conversationID,
                                                    conversations::ConversationStatus status)
{
    return performAs<void>(ClientOp::setConversationStatus,
                           {conversationID, QString::number(int(status))});
}

QCoro::Task<void> FakeClient::markRead(QString conversationID, QString messageID)
{
    return performAs<void>(ClientOp::markRead, {conversationID, messageID});
}

QCoro::Task<void> FakeClient::setTyping(QString conversationID, bool typing)
{
    return performAs<void>(ClientOp::setTyping, {conversationID, typing ? QStringLiteral("true")
                                                                        : QStringLiteral("false")});
}

QCoro::Task<client::GetOrCreateConversationResponse>
FakeClient::startConversation(QList<QString> numbers)
{
    return performAs<client::GetOrCreateConversationResponse>(ClientOp::startConversation,
                                                              QStringList(numbers));
}

QCoro::Task<conversations::MediaContent> FakeClient::uploadMedia(QByteArray data, QString fileName,
                                                                 QString mimeType)
{
    // The bytes are kept apart from the log, which records only their size.
    m_uploadedData.append(data);
    return performAs<conversations::MediaContent>(
        ClientOp::uploadMedia, {fileName, mimeType, QString::number(data.size())});
}

QCoro::Task<QByteArray> FakeClient::downloadMedia(QString mediaID, QByteArray)
{
    return performAs<QByteArray>(ClientOp::downloadMedia, {mediaID});
}

// --- factory ------------------------------------------------------------------------------------

FakeClientFactory::FakeClientFactory(std::shared_ptr<Clock> clock) : m_clock(std::move(clock)) {}

std::shared_ptr<FakeClient> FakeClientFactory::willMake(std::shared_ptr<FakeClient> client,
                                                        Clock::Duration delay)
{
    // Made now and not at makeClient(), so the test can script the client before anything asks for
    // it.
    if (!client)
        client = std::make_shared<FakeClient>(m_clock);
    m_queued.push_back({delay, nullptr, client, false});
    return client;
}

void FakeClientFactory::willMakeNone(Clock::Duration delay)
{
    // The flag is needed because a null client alone means "make a default one" to makeClient().
    m_queued.push_back({delay, nullptr, nullptr, true});
}

QCoro::Task<std::shared_ptr<PMClientProtocol>>
FakeClientFactory::makeClient(const AuthDataStore &store,
                              std::shared_ptr<GMEventHandler> eventHandler)
{
    ++m_makeClientCalls;
    // Read before the wait, as `store` is a reference the caller may not keep alive until the task
    // ends.
    m_lastStoreDirectory = store.directory();
    Answer answer;
    if (!m_queued.empty()) {
        answer = std::move(m_queued.front());
        m_queued.pop_front();
    }
    // Without a delay the sleep is skipped, and the answer is ready without virtual time having to
    // move.
    if (answer.delay > Clock::Duration::zero())
        co_await sleepFor(m_clock, answer.delay);
    if (answer.error)
        std::rethrow_exception(answer.error);
    if (answer.none)
        co_return std::shared_ptr<PMClientProtocol>();
    // Reached when nothing was queued: an unprepared test gets a client with default replies.
    if (!answer.client)
        answer.client = std::make_shared<FakeClient>(m_clock);
    // The handler is attached only when the client is handed out, so raise() on a queued client
    // made by willMake() does nothing before this point.
    answer.client->setEventHandler(std::move(eventHandler));
    givePhoneConversations(*answer.client);
    m_made.append(answer.client);
    co_return answer.client;
}

std::shared_ptr<FakeClient> FakeClientFactory::willMakeFresh(std::shared_ptr<FakeClient> client)
{
    // Only a client made here is marked logged out; one passed in keeps the state the test gave
    // it.
    if (!client) {
        client = std::make_shared<FakeClient>(m_clock);
        client->loggedIn = false;
    }
    m_queuedFresh.push_back(client);
    return client;
}

std::shared_ptr<PMClientProtocol>
FakeClientFactory::makeFreshClient(std::shared_ptr<GMEventHandler> eventHandler)
{
    // Fresh clients have their own queue and counter, so willMake() does not affect them, but they
    // share the m_made list with the others.
    ++m_makeFreshClientCalls;
    std::shared_ptr<FakeClient> client;
    if (!m_queuedFresh.empty()) {
        client = std::move(m_queuedFresh.front());
        m_queuedFresh.pop_front();
        client->setEventHandler(std::move(eventHandler));
    } else {
        client = std::make_shared<FakeClient>(m_clock, std::move(eventHandler));
        client->loggedIn = false;
    }
    givePhoneConversations(*client);
    m_made.append(client);
    return client;
}

void FakeClientFactory::givePhoneConversations(FakeClient &client) const
{
    // A default the test has set wins over the phone's list.
    if (!phoneConversations || client.hasDefault(ClientOp::listConversations))
        return;
    client::ListConversationsResponse response;
    for (const conversations::Conversation &conversation : *phoneConversations)
        *response.add_conversations() = conversation;
    // The list is copied when the client is handed out, so later changes to phoneConversations do
    // not reach it. As a default, it answers each unscripted list call alike, whatever count,
    // folder or cursor was asked for.
    client.setDefault(ClientOp::listConversations, FakeClient::reply(response));
}

} // namespace palomet::test
