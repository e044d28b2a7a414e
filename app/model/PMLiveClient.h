/*
 * Declares the client that does its work through a GMClient, and the factory that makes it. The
 * factory keeps the endpoints and the clock and gives them to each GMClient it makes, whether from
 * a store's directory or with no store at all. It returns the wrapper as a PMClientProtocol, so
 * callers need not know the concrete type. The wrapper's own state is just the shared client and
 * the token of the running calls.
 */
#pragma once

#include "PMClientProtocol.h"

#include "async/Clock.h"
#include "transport/Endpoints.h"

#include <memory>

namespace palomet {

class GMClient;

// The program's client: one GMClient, every operation a plain forward to it. Each forward hands
// GMClient a token that cancelCalls() cancels, together with the caller's own where there is one.
class PMLiveClient final : public PMClientProtocol
{
public:
    // `client` must not be null: the methods dereference it without a check.
    explicit PMLiveClient(std::shared_ptr<GMClient> client);
    ~PMLiveClient() override;

    // The reference is to the member itself, so it is good only while this object lives; copy the
    // pointer to hold the client across a suspension.
    const std::shared_ptr<GMClient> &client() const { return m_client; }

    // Ends the calls under way without closing the object to new ones, which run on a new token.
    void cancelCalls() override;

    bool isLoggedIn() const override;
    bool isConnected() const override;
    // With `cancel` left out, a default token is joined with the shared one. Default arguments of
    // virtual methods come from the static type of the call, so these must match those in
    // PMClientProtocol.
    QCoro::Task<void> connect(CancellationToken cancel = {}) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> reconnect(CancellationToken cancel = {}) override;
    QCoro::Task<void> backgroundPoll(CancellationToken cancel = {}) override;
    // `store` is copied before the first suspension, so the caller may drop it once this has
    // returned its task.
    QCoro::Task<void> saveAuthData(const AuthDataStore &store) override;

    QCoro::Task<QString> startQRLogin(CancellationToken cancel = {}) override;
    QCoro::Task<void> setCookies(QMap<QString, QString> cookies) override;
    QCoro::Task<void> fetchConfig(CancellationToken cancel = {}) override;
    QCoro::Task<std::pair<PairingSession, QString>>
    startGaiaPairing(std::int64_t deviceIndex, bool useSwitcher,
                     CancellationToken cancel = {}) override;
    QCoro::Task<void> finishGaiaPairing(PairingSession session,
                                        CancellationToken cancel = {}) override;
    QCoro::Task<void> unpair() override;
    QCoro::Task<void> registerPush(PushKeys keys) override;

    QCoro::Task<client::ListConversationsResponse>
    listConversations(std::int64_t count, client::ListConversationsRequest::Folder folder,
                      std::optional<client::Cursor> cursor) override;
    QCoro::Task<conversations::Conversation>
    getConversation(QString conversationID, CancellationToken cancel = {}) override;
    QCoro::Task<client::ListMessagesResponse>
    listMessages(QString conversationID, std::int64_t count,
                 std::optional<client::Cursor> cursor) override;
    // The messages come with an optional cursor, of the same type as the one taken here.
    QCoro::Task<std::pair<QList<conversations::Message>, std::optional<client::Cursor>>>
    listMessagesPage(QString conversationID, std::int64_t count,
                     std::optional<client::Cursor> cursor, CancellationToken cancel = {}) override;
    QCoro::Task<client::SendMessageResponse> sendMessage(client::SendMessageRequest request,
                                                         CancellationToken cancel = {}) override;
    QCoro::Task<void> react(QString messageID, QString emoji,
                            client::SendReactionRequest::Action action,
                            CancellationToken cancel = {}) override;
    QCoro::Task<bool> deleteMessageByID(QString messageID, CancellationToken cancel = {}) override;
    QCoro::Task<void> setConversationStatus(QString conversationID,
                                            conversations::ConversationStatus status) override;
    QCoro::Task<void> markRead(QString conversationID, QString messageID) override;
    QCoro::Task<void> setTyping(QString conversationID, bool typing) override;
    QCoro::Task<client::GetOrCreateConversationResponse>
    startConversation(QList<QString> numbers) override;
    QCoro::Task<conversations::MediaContent> uploadMedia(QByteArray data, QString fileName,
                                                         QString mimeType) override;
    QCoro::Task<QByteArray> downloadMedia(QString mediaID, QByteArray key) override;

private:
    // Shared, because some operations take a copy into their frame and may outlive this object.
    std::shared_ptr<GMClient> m_client;
    // Shared by the calls under way; replaced once cancelled.
    CancellationToken m_calls;
};

// Makes GMClients for the service at `endpoints` on `clock`. The application reconnects by
// itself after a pairing, so its clients never do.
class PMLiveClientFactory final : public PMClientFactoryProtocol
{
public:
    // Read with QString::fromLatin1(), one character per byte, so keep it to ASCII: a UTF-8 "é" is
    // two bytes and would come out as "Ã©".
    static constexpr const char *deviceDisplayName = "Palomet - Linux";

    explicit PMLiveClientFactory(Endpoints endpoints = Endpoints::deployment(),
                                 std::shared_ptr<Clock> clock = Clock::system());

    // The task may yield a null pointer, when no client could be had for the store's directory.
    QCoro::Task<std::shared_ptr<PMClientProtocol>>
    makeClient(const AuthDataStore &store, std::shared_ptr<GMEventHandler> eventHandler) override;
    std::shared_ptr<PMClientProtocol>
    makeFreshClient(std::shared_ptr<GMEventHandler> eventHandler) override;

private:
    Endpoints m_endpoints;
    // One clock for all clients of this factory: each gets the same shared instance.
    std::shared_ptr<Clock> m_clock;
};

} // namespace palomet
