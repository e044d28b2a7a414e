#pragma once

// A scripted stand-in for the protocol client, for every model test. Each operation records its
// call, waits its scripted delay in virtual time, then answers with the next scripted reply for
// that operation (or the operation's default) or throws the scripted error. Events are raised
// through the handler the model gave the client, as a real client raises them.
//
//     auto client = factory->willMakeLoggedIn();
//     client->answer(ClientOp::listConversations, response, 2s);   // one call, after 2 s
//     client->fail(ClientOp::connect, GMHTTPError::httpError(401, {}));
//     client->setDefault(ClientOp::sendMessage, FakeClient::reply(status));  // every later call
//     client->raise(GMEvent::listenRecovered());
//     EXPECT_EQ(client->count(ClientOp::connect), 1);

#include "PMClientProtocol.h"

#include "async/Clock.h"
#include "services/ListOrder.h"

#include <QList>
#include <QStringList>

#include <any>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace palomet::test {

enum class ClientOp {
    connect,
    disconnect,
    reconnect,
    backgroundPoll,
    saveAuthData,
    startQRLogin,
    setCookies,
    fetchConfig,
    startGaiaPairing,
    finishGaiaPairing,
    unpair,
    registerPush,
    listConversations,
    getConversation,
    listMessages,
    listMessagesPage,
    sendMessage,
    react,
    deleteMessageByID,
    setConversationStatus,
    markRead,
    setTyping,
    startConversation,
    uploadMedia,
    downloadMedia,
};
const char *opName(ClientOp op);

// One call as the fake received it; the arguments as text, in order.
struct ClientCall
{
    ClientOp op;
    QStringList args;
};

// How one call is answered. `value` holds the operation's result type (ignored for operations
// without a result); `compute`, when set, makes the value from the call instead.
struct ClientReply
{
    Clock::Duration delay{};
    std::exception_ptr error;
    std::any value;
    std::function<std::any(const ClientCall &)> compute;
};

class FakeClient : public PMClientProtocol, public std::enable_shared_from_this<FakeClient>
{
public:
    explicit FakeClient(std::shared_ptr<Clock> clock,
                        std::shared_ptr<GMEventHandler> eventHandler = nullptr);

    // --- scripting --------------------------------------------------------------------------
    template <typename T> static ClientReply reply(T value, Clock::Duration delay = {})
    {
        ClientReply r;
        r.delay = delay;
        r.value = std::move(value);
        return r;
    }
    template <typename E> static ClientReply failure(E error, Clock::Duration delay = {})
    {
        ClientReply r;
        r.delay = delay;
        r.error = std::make_exception_ptr(std::move(error));
        return r;
    }
    // Queues a reply for the next call of `op` that has none yet.
    FakeClient &script(ClientOp op, ClientReply reply);
    template <typename T> FakeClient &answer(ClientOp op, T value, Clock::Duration delay = {})
    {
        return script(op, reply(std::move(value), delay));
    }
    template <typename E> FakeClient &fail(ClientOp op, E error, Clock::Duration delay = {})
    {
        return script(op, failure(std::move(error), delay));
    }
    // A call that waits `delay` and then answers as the default does.
    FakeClient &delay(ClientOp op, Clock::Duration delay);
    // The reply of every call of `op` whose queue is empty.
    FakeClient &setDefault(ClientOp op, ClientReply reply);
    bool hasDefault(ClientOp op) const;

    bool loggedIn = true;
    // Set by a successful connect or reconnect, cleared by disconnect.
    bool connected = false;

    // --- observing --------------------------------------------------------------------------
    const QList<ClientCall> &calls() const { return m_calls; }
    // Every send-message request, whole, in order.
    std::vector<client::SendMessageRequest> sentRequests;
    QList<ClientCall> calls(ClientOp op) const;
    int count(ClientOp op) const { return int(calls(op).size()); }
    // Operations started and not yet answered.
    int inFlight() const { return m_inFlight; }
    // Operations whose wait was abandoned through their cancellation token or cancelCalls().
    int cancelledCount() const { return m_cancelled; }
    int cancelCallsCount() const { return m_cancelCalls; }
    // Every upload's bytes, in order.
    const QList<QByteArray> &uploadedData() const { return m_uploadedData; }

    // --- events -----------------------------------------------------------------------------
    const std::shared_ptr<GMEventHandler> &eventHandler() const { return m_eventHandler; }
    void setEventHandler(std::shared_ptr<GMEventHandler> handler)
    {
        m_eventHandler = std::move(handler);
    }
    // Delivers an event to the handler now.
    void raise(GMEvent event);

    // --- PMClientProtocol ---------------------------------------------------------------------
    void cancelCalls() override;
    bool isLoggedIn() const override { return loggedIn; }
    bool isConnected() const override { return connected; }
    QCoro::Task<void> connect(CancellationToken cancel = {}) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> reconnect(CancellationToken cancel = {}) override;
    QCoro::Task<void> backgroundPoll(CancellationToken cancel = {}) override;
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
    // Records the call, waits, and returns the reply's value (empty for the default value). A
    // cancelled `cancel`, or cancelCalls(), ends the wait with CancelledError, as the real client
    // does.
    QCoro::Task<std::any> perform(ClientOp op, QStringList args, CancellationToken cancel = {});
    template <typename T>
    QCoro::Task<T> performAs(ClientOp op, QStringList args, CancellationToken cancel = {});

    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<GMEventHandler> m_eventHandler;
    QList<ClientCall> m_calls;
    std::map<ClientOp, std::deque<ClientReply>> m_queued;
    std::map<ClientOp, ClientReply> m_defaults;
    int m_inFlight = 0;
    int m_cancelled = 0;
    int m_cancelCalls = 0;
    CancellationToken m_waits;
    QList<QByteArray> m_uploadedData;
};

// Makes FakeClients for the model. By default every makeClient gives a new logged-in client;
// scripted answers (a client, none, an error, each after a delay) are used first, in order.
class FakeClientFactory : public PMClientFactoryProtocol
{
public:
    explicit FakeClientFactory(std::shared_ptr<Clock> clock);

    // The next makeClient gives this client (a new one when null).
    std::shared_ptr<FakeClient> willMake(std::shared_ptr<FakeClient> client = nullptr,
                                         Clock::Duration delay = {});
    void willMakeNone(Clock::Duration delay = {});
    // The next makeFreshClient gives this client (scripted before the pairing flow calls it);
    // a new one, not logged in, when null.
    std::shared_ptr<FakeClient> willMakeFresh(std::shared_ptr<FakeClient> client = nullptr);
    template <typename E> void willFail(E error, Clock::Duration delay = {})
    {
        m_queued.push_back({delay, std::make_exception_ptr(std::move(error)), nullptr, false});
    }

    // The phone's inbox: every client made from now on lists these conversations unless the
    // test gave it another default (ModelTest::seedCache sets them to the cached list, as a
    // phone would still have them).
    std::optional<ConversationList> phoneConversations;

    int makeClientCalls() const { return m_makeClientCalls; }
    int makeFreshClientCalls() const { return m_makeFreshClientCalls; }
    QString lastStoreDirectory() const { return m_lastStoreDirectory; }
    // Every client handed out, in order.
    const QList<std::shared_ptr<FakeClient>> &made() const { return m_made; }
    std::shared_ptr<FakeClient> lastMade() const
    {
        return m_made.isEmpty() ? nullptr : m_made.last();
    }

    QCoro::Task<std::shared_ptr<PMClientProtocol>>
    makeClient(const AuthDataStore &store, std::shared_ptr<GMEventHandler> eventHandler) override;
    std::shared_ptr<PMClientProtocol>
    makeFreshClient(std::shared_ptr<GMEventHandler> eventHandler) override;

private:
    void givePhoneConversations(FakeClient &client) const;
    struct Answer
    {
        Clock::Duration delay{};
        std::exception_ptr error;
        std::shared_ptr<FakeClient> client;
        bool none = false;
    };
    std::shared_ptr<Clock> m_clock;
    std::deque<Answer> m_queued;
    std::deque<std::shared_ptr<FakeClient>> m_queuedFresh;
    QList<std::shared_ptr<FakeClient>> m_made;
    int m_makeClientCalls = 0;
    int m_makeFreshClientCalls = 0;
    QString m_lastStoreDirectory;
};

} // namespace palomet::test
