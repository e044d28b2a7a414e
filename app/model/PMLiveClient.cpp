/*
 * Passes session, pairing, conversation and media operations through to one shared GMClient, and
 * builds such wrapped clients in the factory at the end. Operations that take a caller's token are
 * coroutines: they join it with m_calls in an EitherCancelled, which stays in their frame until
 * the client's call ends. The others hand over m_calls itself or no token, and mostly return the
 * client's task as it is. Only cancelCalls() replaces m_calls, so a call belongs to the token that
 * was current when it began.
 */
#include "PMLiveClient.h"

#include "client/GMClient.h"
#include "transport/AuthData.h"
#include "transport/AuthDataStore.h"

namespace palomet {

PMLiveClient::PMLiveClient(std::shared_ptr<GMClient> client) : m_client(std::move(client)) {}

PMLiveClient::~PMLiveClient() = default;

// Leaves the object usable: calls begun before this hold the cancelled token, while those begun
// afterwards get a fresh one. Without the replacement, every later call given m_calls would start
// out cancelled.
void PMLiveClient::cancelCalls()
{
    // Comes before the assignment, which drops this object's hold on the old token and would leave
    // nothing to cancel the running calls by.
    m_calls.cancel();
    m_calls = CancellationToken();
}

bool PMLiveClient::isLoggedIn() const
{
    return m_client->isLoggedIn();
}

bool PMLiveClient::isConnected() const
{
    return m_client->isConnected();
}

QCoro::Task<void> PMLiveClient::connect(CancellationToken cancel)
{
    // The reason this is a coroutine and does not just return the client's task: a local of a
    // plain function would be gone at the return, with the call still running on its token. Here
    // it lives in the frame across the suspension.
    const EitherCancelled either(cancel, m_calls);
    // QCoro tasks start at once, so the client's call is already running when this line ends.
    // Declared after `either`, the task is also destroyed before it.
    QCoro::Task<void> call = m_client->connect(either.token);
    co_await std::move(call);
}

// No token goes along, so cancelCalls() does not reach a disconnect through m_calls. With nothing
// to keep alive, the client's task is returned directly.
QCoro::Task<void> PMLiveClient::disconnect()
{
    return m_client->disconnect();
}

QCoro::Task<void> PMLiveClient::reconnect(CancellationToken cancel)
{
    const EitherCancelled either(cancel, m_calls);
    QCoro::Task<void> call = m_client->reconnect(either.token);
    co_await std::move(call);
}

QCoro::Task<void> PMLiveClient::backgroundPoll(CancellationToken cancel)
{
    const EitherCancelled either(cancel, m_calls);
    QCoro::Task<void> call = m_client->backgroundPoll(either.token);
    co_await std::move(call);
}

QCoro::Task<void> PMLiveClient::saveAuthData(const AuthDataStore &store)
{
    // The client's save takes the store by reference across its suspensions: keep a copy in
    // this frame for as long as it runs.
    const AuthDataStore kept = store;
    // This second owner keeps the GMClient alive until the save ends, even if this object is
    // destroyed while the save is suspended.
    auto client = m_client;
    co_await client->saveAuthData(kept);
}

QCoro::Task<QString> PMLiveClient::startQRLogin(CancellationToken cancel)
{
    const EitherCancelled either(cancel, m_calls);
    QCoro::Task<QString> call = m_client->startQRLogin(either.token);
    co_return co_await std::move(call);
}

QCoro::Task<void> PMLiveClient::setCookies(QMap<QString, QString> cookies)
{
    // Done before setCookies() returns, since the task starts at once and nothing here suspends.
    // The caller gets a finished task, and there is no wait for a token to cut short.
    m_client->authData()->setCookies(std::move(cookies));
    co_return;
}

QCoro::Task<void> PMLiveClient::fetchConfig(CancellationToken cancel)
{
    // Copied into the frame before the first suspension; from then on neither the call nor its
    // client depends on this object's members.
    auto client = m_client;
    const EitherCancelled either(cancel, m_calls);
    co_await client->fetchConfig(either.token);
}

QCoro::Task<std::pair<PairingSession, QString>>
PMLiveClient::startGaiaPairing(std::int64_t deviceIndex, bool useSwitcher, CancellationToken cancel)
{
    const EitherCancelled either(cancel, m_calls);
    QCoro::Task<std::pair<PairingSession, QString>> call =
        m_client->startGaiaPairing(deviceIndex, useSwitcher, either.token);
    co_return co_await std::move(call);
}

// The session is used up by the call: it is taken by value and moved on, so a caller who needs it
// afterwards must pass a copy.
QCoro::Task<void> PMLiveClient::finishGaiaPairing(PairingSession session, CancellationToken cancel)
{
    auto client = m_client;
    const EitherCancelled either(cancel, m_calls);
    co_await client->finishGaiaPairing(std::move(session), either.token);
}

QCoro::Task<void> PMLiveClient::unpair()
{
    // Whichever token m_calls holds at this moment goes with the call; a cancelCalls() made
    // earlier has no effect on it.
    return m_client->unpair(m_calls);
}

QCoro::Task<void> PMLiveClient::registerPush(PushKeys keys)
{
    return m_client->registerPush(std::move(keys), m_calls);
}

QCoro::Task<client::ListConversationsResponse>
PMLiveClient::listConversations(std::int64_t count, client::ListConversationsRequest::Folder folder,
                                std::optional<client::Cursor> cursor)
{
    return m_client->listConversations(count, folder, std::move(cursor), m_calls);
}

QCoro::Task<conversations::Conversation> PMLiveClient::getConversation(QString conversationID,
                                                                       CancellationToken cancel)
{
    // Either side can end the fetch: the caller through `cancel`, for this one conversation, or
    // cancelCalls(), along with the other calls that share m_calls.
    const EitherCancelled either(cancel, m_calls);
    QCoro::Task<conversations::Conversation> call =
        m_client->getConversation(std::move(conversationID), either.token);
    co_return co_await std::move(call);
}

QCoro::Task<client::ListMessagesResponse>
PMLiveClient::listMessages(QString conversationID, std::int64_t count,
                           std::optional<client::Cursor> cursor)
{
    return m_client->listMessages(std::move(conversationID), count, std::move(cursor), m_calls);
}

QCoro::Task<std::pair<QList<conversations::Message>, std::optional<client::Cursor>>>
PMLiveClient::listMessagesPage(QString conversationID, std::int64_t count,
                               std::optional<client::Cursor> cursor, CancellationToken cancel)
{
    // Unlike listMessages(), this one takes a caller's token, so it needs the joined token and a
    // frame to hold it in.
    const EitherCancelled either(cancel, m_calls);
    QCoro::Task<std::pair<QList<conversations::Message>, std::optional<client::Cursor>>> call =
        m_client->listMessagesPage(std::move(conversationID), count, std::move(cursor),
                                   either.token);
    co_return co_await std::move(call);
}

QCoro::Task<client::SendMessageResponse>
PMLiveClient::sendMessage(client::SendMessageRequest request, CancellationToken cancel)
{
    const EitherCancelled either(cancel, m_calls);
    QCoro::Task<client::SendMessageResponse> call =
        m_client->sendMessage(std::move(request), either.token);
    co_return co_await std::move(call);
}

QCoro::Task<void> PMLiveClient::react(QString messageID, QString emoji,
                                      client::SendReactionRequest::Action action,
                                      CancellationToken cancel)
{
    // Held for the same reason as in fetchConfig(): the client outlasts the suspension whatever
    // becomes of this object.
    auto client = m_client;
    const EitherCancelled either(cancel, m_calls);
    co_await client->react(std::move(messageID), std::move(emoji), action, either.token);
}

QCoro::Task<bool> PMLiveClient::deleteMessageByID(QString messageID, CancellationToken cancel)
{
    const EitherCancelled either(cancel, m_calls);
    QCoro::Task<bool> call = m_client->deleteMessageByID(std::move(messageID), either.token);
    co_return co_await std::move(call);
}

QCoro::Task<void> PMLiveClient::setConversationStatus(QString conversationID,
                                                      conversations::ConversationStatus status)
{
    return m_client->setConversationStatus(std::move(conversationID), status, m_calls);
}

QCoro::Task<void> PMLiveClient::markRead(QString conversationID, QString messageID)
{
    return m_client->markRead(std::move(conversationID), std::move(messageID), m_calls);
}

QCoro::Task<void> PMLiveClient::setTyping(QString conversationID, bool typing)
{
    // The third argument is not offered by this class's interface and is left unset for every
    // caller.
    return m_client->setTyping(std::move(conversationID), typing, std::nullopt, m_calls);
}

QCoro::Task<client::GetOrCreateConversationResponse>
PMLiveClient::startConversation(QList<QString> numbers)
{
    return m_client->startConversation(std::move(numbers), std::nullopt, false, m_calls);
}

QCoro::Task<conversations::MediaContent>
PMLiveClient::uploadMedia(QByteArray data, QString fileName, QString mimeType)
{
    // The bytes and both strings are moved along, so this layer makes no further copy of the
    // upload.
    return m_client->uploadMedia(std::move(data), std::move(fileName), std::move(mimeType),
                                 m_calls);
}

QCoro::Task<QByteArray> PMLiveClient::downloadMedia(QString mediaID, QByteArray key)
{
    return m_client->downloadMedia(std::move(mediaID), std::move(key), m_calls);
}

// --- factory ------------------------------------------------------------------------------------

PMLiveClientFactory::PMLiveClientFactory(Endpoints endpoints, std::shared_ptr<Clock> clock)
    : m_endpoints(std::move(endpoints)), m_clock(std::move(clock))
{}

QCoro::Task<std::shared_ptr<PMClientProtocol>>
PMLiveClientFactory::makeClient(const AuthDataStore &store,
                                std::shared_ptr<GMEventHandler> eventHandler)
{
    // Read into the frame before the first suspension. `store` is a reference, and nothing below
    // touches it, so the caller need not keep it alive while the client loads.
    const QString directory = store.directory();
    std::shared_ptr<GMClient> client = co_await GMClient::loadOrCreate(
        directory, std::move(eventHandler), false, m_endpoints, m_clock);
    // A null client becomes a null result instead of a wrapper around nothing, as the wrapper's
    // methods use their client unchecked. Callers must test for it.
    if (!client)
        co_return std::shared_ptr<PMClientProtocol>();
    // Set before the client is wrapped and handed out, so no caller sees it without the name.
    client->setDeviceDisplayName(QString::fromLatin1(deviceDisplayName));
    co_return std::make_shared<PMLiveClient>(std::move(client));
}

// Takes no store and awaits nothing, so the wrapped client is returned directly and not as a task.
std::shared_ptr<PMClientProtocol>
PMLiveClientFactory::makeFreshClient(std::shared_ptr<GMEventHandler> eventHandler)
{
    auto client = GMClient::create(nullptr, std::move(eventHandler), false, m_endpoints, m_clock);
    client->setDeviceDisplayName(QString::fromLatin1(deviceDisplayName));
    return std::make_shared<PMLiveClient>(std::move(client));
}

} // namespace palomet
