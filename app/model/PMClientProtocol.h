#pragma once

#include "async/Cancellation.h"
#include "client/PairingSession.h"
#include "transport/GMEventHandler.h"
#include "transport/PushKeys.h"

#include "client.pb.h"
#include "conversations.pb.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace palomet {

class AuthDataStore;

// The model's only way to the protocol client: the operations of GMClient that the application
// uses. Every operation forwards its arguments and returns the client's result unchanged; errors
// pass through unchanged too (the model decides on their kind), and none adds a time limit, a
// retry or a log line. The live implementation is PMLiveClient; tests use a scripted fake.
//
// A wait for the phone has no deadline of its own in the client: its caller ends it, through an
// operation's `cancel` token where it has one, and through cancelCalls() for every wait at once.
class PMClientProtocol
{
public:
    virtual ~PMClientProtocol() = default;

    // Ends every call still waiting on this client at once, with CancelledError: the model ends
    // a session (logout, invalidation, a client replaced) and nothing of it may wait on for an
    // answer that the ended long poll can no longer bring. disconnect() is not a wait and is not
    // ended. Calls made afterwards run as usual.
    virtual void cancelCalls() = 0;

    // --- state and connection ---------------------------------------------------------------
    virtual bool isLoggedIn() const = 0;
    virtual bool isConnected() const = 0;
    // `cancel` abandons the wait (CancelledError); the client stays usable.
    virtual QCoro::Task<void> connect(CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<void> disconnect() = 0;
    virtual QCoro::Task<void> reconnect(CancellationToken cancel = {}) = 0;
    // `cancel` cuts the poll's waits short (it then throws CancelledError).
    virtual QCoro::Task<void> backgroundPoll(CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<void> saveAuthData(const AuthDataStore &store) = 0;

    // --- pairing ----------------------------------------------------------------------------
    // The QR pairing link.
    virtual QCoro::Task<QString> startQRLogin(CancellationToken cancel = {}) = 0;
    // Replaces the whole cookie map of the credentials (the Google sign-in's cookies).
    virtual QCoro::Task<void> setCookies(QMap<QString, QString> cookies) = 0;
    virtual QCoro::Task<void> fetchConfig(CancellationToken cancel = {}) = 0;
    // A new pairing attempt and the emoji to confirm on the phone.
    virtual QCoro::Task<std::pair<PairingSession, QString>>
    startGaiaPairing(std::int64_t deviceIndex, bool useSwitcher, CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<void> finishGaiaPairing(PairingSession session,
                                                CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<void> unpair() = 0;
    virtual QCoro::Task<void> registerPush(PushKeys keys) = 0;

    // --- conversations and messages ---------------------------------------------------------
    virtual QCoro::Task<client::ListConversationsResponse>
    listConversations(std::int64_t count, client::ListConversationsRequest::Folder folder,
                      std::optional<client::Cursor> cursor) = 0;
    // `cancel` gives up the wait for the phone's answer.
    virtual QCoro::Task<conversations::Conversation>
    getConversation(QString conversationID, CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<client::ListMessagesResponse>
    listMessages(QString conversationID, std::int64_t count,
                 std::optional<client::Cursor> cursor) = 0;
    // The page's messages and the cursor of the next page, when the phone gave one. `cancel`
    // gives up the wait for the phone's answer.
    virtual QCoro::Task<std::pair<QList<conversations::Message>, std::optional<client::Cursor>>>
    listMessagesPage(QString conversationID, std::int64_t count,
                     std::optional<client::Cursor> cursor, CancellationToken cancel = {}) = 0;
    // `cancel` gives up the wait for the phone's answer (the request may still reach the phone).
    virtual QCoro::Task<client::SendMessageResponse> sendMessage(client::SendMessageRequest request,
                                                                 CancellationToken cancel = {}) = 0;
    // `cancel` gives up the wait for the phone's answer (the request may still reach the phone).
    virtual QCoro::Task<void> react(QString messageID, QString emoji,
                                    client::SendReactionRequest::Action action,
                                    CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<bool> deleteMessageByID(QString messageID,
                                                CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<void> setConversationStatus(QString conversationID,
                                                    conversations::ConversationStatus status) = 0;
    virtual QCoro::Task<void> markRead(QString conversationID, QString messageID) = 0;
    virtual QCoro::Task<void> setTyping(QString conversationID, bool typing) = 0;
    virtual QCoro::Task<client::GetOrCreateConversationResponse>
    startConversation(QList<QString> numbers) = 0;

    // --- media ------------------------------------------------------------------------------
    virtual QCoro::Task<conversations::MediaContent> uploadMedia(QByteArray data, QString fileName,
                                                                 QString mimeType) = 0;
    virtual QCoro::Task<QByteArray> downloadMedia(QString mediaID, QByteArray key) = 0;
};

// Makes the model's clients. Every client it makes carries the device name "Palomet - Linux"
// before its first request.
class PMClientFactoryProtocol
{
public:
    virtual ~PMClientFactoryProtocol() = default;

    // The client of the credentials stored in `store`, reporting to `eventHandler`; null when
    // there is none. Throws the errors of reading and decoding the stored credentials.
    virtual QCoro::Task<std::shared_ptr<PMClientProtocol>>
    makeClient(const AuthDataStore &store, std::shared_ptr<GMEventHandler> eventHandler) = 0;
    // A client with fresh credentials, for a new pairing.
    virtual std::shared_ptr<PMClientProtocol>
    makeFreshClient(std::shared_ptr<GMEventHandler> eventHandler) = 0;
};

} // namespace palomet
