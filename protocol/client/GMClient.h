#pragma once

#include "async/Cancellation.h"
#include "async/Clock.h"
#include "client/GaiaPrimaryDevice.h"
#include "client/PairingSession.h"
#include "realtime/GMSendMessageParams.h"
#include "transport/ClosureEventHandler.h"
#include "transport/Endpoints.h"
#include "transport/GMEventHandler.h"
#include "transport/PushKeys.h"

#include "authentication.pb.h"
#include "client.pb.h"
#include "config.pb.h"
#include "conversations.pb.h"
#include "settings.pb.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace palomet {

class AuthData;
class AuthDataStore;
class GMHTTPClient;
class LongPollConnection;
class MediaHandler;
class SessionHandler;

// The facade of the protocol library: the one object through which the application pairs with
// the phone, keeps the realtime channel open and performs every request. It owns, for its whole
// life, the credentials, the HTTP client, the RPC session, the long poll and the media handler,
// wires them together when it is made and reports what happens through one event handler.
//
// Lives on the one Qt thread and is always held by std::shared_ptr. Nothing of its own keeps it
// alive: background steps (the first-connect step, the pair reaction) hold it weakly, and an
// operation that waits (for the phone, the network or a timer) holds it only weakly across the
// wait and throws CancelledError when it went away meanwhile. A logout or a new pairing drops
// the client and makes a new one; destroying it disconnects nothing by itself, but its
// components fail their pending waits as they go.
//
// Every operation that waits for the phone or the network takes a CancellationToken (`cancel`,
// by default one nobody cancels). Cancelling it ends the wait at once with CancelledError:
// a request to the service is aborted, a wait for the phone's answer is withdrawn (the request
// may still reach the phone), and the client stays usable. Callers end a wait they no longer
// need this way, for instance when a newer task of the same purpose replaces it.
class GMClient : public std::enable_shared_from_this<GMClient>
{
    struct Passkey
    {
    };

public:
    using EventClosure = ClosureEventHandler::Handler;

    // --- construction -----------------------------------------------------------------------

    // Nothing is connected and nothing is sent. Without credentials the client makes new ones
    // (fresh session identifier, request keys and refresh key). With `reconnectOnPair` every
    // pairing event of the long poll is followed, 2 s later, by a disconnect and a connect.
    static std::shared_ptr<GMClient> create(std::shared_ptr<AuthData> authData,
                                            std::shared_ptr<GMEventHandler> eventHandler,
                                            bool reconnectOnPair,
                                            Endpoints endpoints = Endpoints::deployment(),
                                            std::shared_ptr<Clock> clock = Clock::system());

    // A client over the credentials stored in `directory` ("auth_data.json"), or null when there
    // is no such file. Throws the store's read and decoding errors.
    static QCoro::Task<std::shared_ptr<GMClient>>
    load(QString directory, std::shared_ptr<GMEventHandler> eventHandler, bool reconnectOnPair,
         Endpoints endpoints = Endpoints::deployment(),
         std::shared_ptr<Clock> clock = Clock::system());
    // As load(), but a client with new credentials when the file is missing.
    static QCoro::Task<std::shared_ptr<GMClient>>
    loadOrCreate(QString directory, std::shared_ptr<GMEventHandler> eventHandler,
                 bool reconnectOnPair, Endpoints endpoints = Endpoints::deployment(),
                 std::shared_ptr<Clock> clock = Clock::system());

    GMClient(Passkey, std::shared_ptr<AuthData> authData,
             std::shared_ptr<GMEventHandler> eventHandler, Endpoints endpoints,
             std::shared_ptr<Clock> clock);
    ~GMClient();
    GMClient(const GMClient &) = delete;
    GMClient &operator=(const GMClient &) = delete;

    // --- state ------------------------------------------------------------------------------

    const std::shared_ptr<GMEventHandler> &eventHandler() const { return m_eventHandler; }
    const QString &deviceDisplayName() const { return m_deviceDisplayName; }
    // The name under which this computer registers with the phone when pairing.
    void setDeviceDisplayName(QString name) { m_deviceDisplayName = std::move(name); }
    bool conversationsFetchedOnce() const { return m_conversationsFetchedOnce; }
    void setConversationsFetchedOnce(bool value) { m_conversationsFetchedOnce = value; }
    std::int64_t gaiaHackyDeviceSwitcher() const { return m_gaiaHackyDeviceSwitcher; }
    void setGaiaHackyDeviceSwitcher(std::int64_t value) { m_gaiaHackyDeviceSwitcher = value; }
    std::int64_t getGaiaHackyDeviceSwitcher() const { return m_gaiaHackyDeviceSwitcher; }

    bool isConnected() const;
    QString sessionID() const;
    // A browser record and a token, and for a Google-account session also cookies.
    bool isLoggedIn() const;

    // Stores the handler (strongly) and hands it to the long poll (weakly).
    void setEventHandler(std::shared_ptr<GMEventHandler> handler);
    void setEventClosure(EventClosure closure);
    // An absent URL means no proxy. Requests under way keep their route.
    void setProxyURL(std::optional<QUrl> url);
    // Throws std::invalid_argument ("Bad URL") and keeps the old setting when `text` is not a
    // URL.
    void setProxy(const QString &text);

    // The components; fixed for the client's life.
    const std::shared_ptr<AuthData> &authData() const { return m_authData; }
    const std::shared_ptr<GMHTTPClient> &httpClient() const { return m_httpClient; }
    const std::shared_ptr<SessionHandler> &sessionHandler() const { return m_sessionHandler; }
    const std::shared_ptr<LongPollConnection> &longPoll() const { return m_longPoll; }
    const std::shared_ptr<MediaHandler> &mediaHandler() const { return m_mediaHandler; }
    const Endpoints &endpoints() const { return m_endpoints; }
    const std::shared_ptr<Clock> &clock() const { return m_clock; }

    // --- connection lifecycle ---------------------------------------------------------------

    // The Messages web configuration; a device identifier that is a UUID becomes the session
    // identifier.
    QCoro::Task<config::Config> fetchConfig(CancellationToken cancel = {});
    // Token refresh, then the long poll, then up to 15 s for its first successful poll. When
    // logged in, also the no-data check, the acknowledgement ticker and the post-connect step.
    QCoro::Task<void> connect(CancellationToken cancel = {});
    // Stops the long poll and the ticker and flushes the acknowledgements. Never throws.
    QCoro::Task<void> disconnect();
    QCoro::Task<void> reconnect(CancellationToken cancel = {});
    // One short receive cycle while not connected: at least 10 s after the first connect,
    // longer while payloads keep arriving. Throws GMClientError when it received no data.
    // Returns at once while connected or while a connect is under way; a connect that comes
    // during the cycle takes the long poll over (the cycle then ends without a result of its
    // own), so the client never holds two long polls.
    QCoro::Task<void> backgroundPoll(CancellationToken cancel = {});
    // Run once after the first successful poll of a logged-in connect. Never throws.
    QCoro::Task<void> postConnect();
    // Starts a new session identifier and announces it to the phone (GET_UPDATES).
    QCoro::Task<void> setActiveSession(CancellationToken cancel = {});
    QCoro::Task<bool> isBugleDefault(CancellationToken cancel = {});

    // --- QR pairing and the Pairing service ---------------------------------------------------

    // Registers with the Pairing service, stores the token, opens the long poll, builds the QR
    // link, reports it as qrCode and returns it.
    QCoro::Task<QString> startQRLogin(CancellationToken cancel = {});
    QCoro::Task<authentication::RegisterPhoneRelayResponse>
    registerPhoneRelay(CancellationToken cancel = {});
    // A new link for the same registration; nothing is reported or stored.
    QCoro::Task<QString> refreshPhoneRelay(CancellationToken cancel = {});
    QCoro::Task<authentication::WebEncryptionKeyResponse>
    getWebEncryptionKey(CancellationToken cancel = {});
    // Tells the phone (Google-account session) or the service (QR session) to forget this
    // browser. The local credentials stay as they are.
    QCoro::Task<void> unpair(CancellationToken cancel = {});
    QCoro::Task<void> revokeRelayPairing(CancellationToken cancel = {});
    QCoro::Task<void> unpairGaia(CancellationToken cancel = {});

    // The QR link for a pairing key and the request keys (standard base64 in the fragment).
    static QString qrCodeURL(const Endpoints &endpoints, const QByteArray &pairingKey,
                             const QByteArray &aesKey, const QByteArray &hmacKey);

    // --- Google-account pairing ---------------------------------------------------------------
    // Declared and defined by the Google-account pairing code (GMClientGaia*.cpp).

    // One candidate phone of the Google account.
    using PrimaryDevice = GaiaPrimaryDevice;

    // Sign-in, choice of the phone (gaiaHackyDeviceSwitcher's position when `useSwitcher`, else
    // `deviceIndex`), the long poll, and the handshake's first step. Reports gaiaPairingEmoji
    // and returns the attempt's session with the emoji the user must pick on the phone. Throws
    // PairingError (noCookies, noDevicesFound, handshake checks), the long poll's first-connect
    // error and the errors of the posts, unchanged.
    QCoro::Task<std::pair<PairingSession, QString>>
    startGaiaPairing(std::int64_t deviceIndex, bool useSwitcher, CancellationToken cancel = {});
    // Sends the handshake's last step and waits, without a limit, for the phone's verdict; on
    // success stores the request keys and the pairing id, reports pairSuccessful and returns
    // the phone id. Does not reconnect. Throws PairingError for the phone's refusals.
    QCoro::Task<QString> finishGaiaPairing(PairingSession session, CancellationToken cancel = {});
    // Start, `onEmoji` with the emoji, finish, then a disconnect and a connect.
    QCoro::Task<void> pairWithGaia(std::function<QCoro::Task<void>(QString)> onEmoji,
                                   CancellationToken cancel = {});
    // Tells the phone to drop the attempt; its reply is not awaited.
    QCoro::Task<void> cancelGaiaPairing(QUuid pairingAttemptID, CancellationToken cancel = {});
    // The Registration service's sign-in; stores the token and the device records it gives.
    QCoro::Task<authentication::SignInGaiaResponse> signInGaia(CancellationToken cancel = {});
    static std::optional<PrimaryDevice>
    choosePrimaryDevice(const authentication::SignInGaiaResponse &answer, std::int64_t index);
    // One unencrypted handshake RPC and the phone's answer to it.
    QCoro::Task<authentication::GaiaPairingResponseContainer>
    sendGaiaPairingMessage(PairingSession session, rpc::ActionType action, QByteArray payload,
                           CancellationToken cancel = {});

    // --- conversations ----------------------------------------------------------------------

    QCoro::Task<QList<conversations::Conversation>>
    fetchConversations(std::int64_t count, client::ListConversationsRequest::Folder folder,
                       CancellationToken cancel = {});
    // The first call of each client goes out as an annotation, every later one as a message.
    QCoro::Task<client::ListConversationsResponse>
    listConversations(std::int64_t count, client::ListConversationsRequest::Folder folder,
                      std::optional<client::Cursor> cursor = std::nullopt,
                      CancellationToken cancel = {});
    QCoro::Task<conversations::Conversation> getConversation(QString conversationID,
                                                             CancellationToken cancel = {});
    QCoro::Task<client::GetConversationTypeResponse>
    getConversationType(QString conversationID, CancellationToken cancel = {});
    QCoro::Task<client::UpdateConversationResponse>
    updateConversation(client::UpdateConversationRequest request, CancellationToken cancel = {});
    QCoro::Task<bool> deleteConversation(QString conversationID,
                                         std::optional<QString> phone = std::nullopt,
                                         CancellationToken cancel = {});

    // --- messages ---------------------------------------------------------------------------

    QCoro::Task<QList<conversations::Message>>
    fetchMessages(QString conversationID, std::int64_t count, CancellationToken cancel = {});
    QCoro::Task<client::ListMessagesResponse>
    listMessages(QString conversationID, std::int64_t count,
                 std::optional<client::Cursor> cursor = std::nullopt,
                 CancellationToken cancel = {});
    // The page's messages and the cursor of the next page, if the phone gave one.
    QCoro::Task<std::pair<QList<conversations::Message>, std::optional<client::Cursor>>>
    listMessagesPage(QString conversationID, std::int64_t count,
                     std::optional<client::Cursor> cursor = std::nullopt,
                     CancellationToken cancel = {});
    QCoro::Task<client::SendMessageResponse> sendText(QString conversationID, QString text,
                                                      CancellationToken cancel = {});
    // A status other than SUCCESS is the phone's verdict, returned, not thrown.
    QCoro::Task<client::SendMessageResponse> sendMessage(client::SendMessageRequest request,
                                                         CancellationToken cancel = {});
    QCoro::Task<void> react(QString messageID, QString emoji,
                            client::SendReactionRequest::Action action,
                            CancellationToken cancel = {});
    QCoro::Task<client::SendReactionResponse> sendReaction(client::SendReactionRequest request,
                                                           CancellationToken cancel = {});
    QCoro::Task<bool> deleteMessageByID(QString messageID, CancellationToken cancel = {});
    QCoro::Task<client::DeleteMessageResponse> deleteMessage(client::DeleteMessageRequest request,
                                                             CancellationToken cancel = {});
    QCoro::Task<void> setConversationStatus(QString conversationID,
                                            conversations::ConversationStatus status,
                                            CancellationToken cancel = {});
    QCoro::Task<void> setConversationMuted(QString conversationID, bool muted,
                                           CancellationToken cancel = {});
    // Posted without waiting for the phone.
    QCoro::Task<void> markRead(QString conversationID, QString messageID,
                               CancellationToken cancel = {});
    QCoro::Task<void> setTyping(QString conversationID, bool typing,
                                std::optional<settings::SIMPayload> sim = std::nullopt,
                                CancellationToken cancel = {});
    QCoro::Task<void> startTyping(QString conversationID, CancellationToken cancel = {});
    QCoro::Task<void> startTypingWithSIM(QString conversationID, settings::SIMPayload sim,
                                         CancellationToken cancel = {});
    QCoro::Task<client::NotifyDittoActivityResponse>
    notifyDittoActivity(CancellationToken cancel = {});
    QCoro::Task<client::GetFullSizeImageResponse>
    getFullSizeImage(QString messageID, QString actionMessageID, CancellationToken cancel = {});

    // --- contacts and thumbnails ------------------------------------------------------------

    QCoro::Task<QList<conversations::Contact>> fetchContacts(CancellationToken cancel = {});
    QCoro::Task<client::ListContactsResponse> listContacts(CancellationToken cancel = {});
    QCoro::Task<QList<conversations::Contact>> fetchTopContacts(CancellationToken cancel = {});
    QCoro::Task<client::ListTopContactsResponse> listTopContacts(std::int32_t count,
                                                                 CancellationToken cancel = {});
    QCoro::Task<client::GetThumbnailResponse>
    getParticipantsThumbnail(QList<QString> identifiers, CancellationToken cancel = {});
    QCoro::Task<client::GetThumbnailResponse>
    fetchParticipantsThumbnails(QList<QString> identifiers, CancellationToken cancel = {});
    QCoro::Task<client::GetThumbnailResponse> getContactsThumbnail(QList<QString> identifiers,
                                                                   CancellationToken cancel = {});
    QCoro::Task<client::GetThumbnailResponse>
    fetchContactsThumbnails(QList<QString> identifiers, CancellationToken cancel = {});
    QCoro::Task<client::GetOrCreateConversationResponse>
    getOrCreateConversation(client::GetOrCreateConversationRequest request,
                            CancellationToken cancel = {});
    QCoro::Task<client::GetOrCreateConversationResponse>
    startConversation(QList<QString> numbers, std::optional<QString> rcsGroupName = std::nullopt,
                      bool createRCSGroup = false, CancellationToken cancel = {});

    // --- media, settings and push -----------------------------------------------------------

    QCoro::Task<conversations::MediaContent>
    uploadMedia(QByteArray data, QString fileName, QString mimeType, CancellationToken cancel = {});
    QCoro::Task<QByteArray> downloadMedia(QString mediaID, QByteArray key,
                                          CancellationToken cancel = {});
    // GET of an http(s) page with the browser-like headers; the body, up to
    // maxFetchBodyBytes. Throws GMHTTPError (invalidResponse for anything but an http(s) URL or
    // an over-long body; httpError outside 200-299) or GMTransportError.
    QCoro::Task<QByteArray> fetchWithBrowserHeaders(QString url, CancellationToken cancel = {});
    QCoro::Task<client::SendMessageResponse>
    sendMediaMessage(QString conversationID, QByteArray data, QString fileName, QString mimeType,
                     std::optional<QString> text = std::nullopt, CancellationToken cancel = {});
    // Posted without waiting for the phone.
    QCoro::Task<void> updateSettings(client::SettingsUpdateRequest request,
                                     CancellationToken cancel = {});
    // Registers the Web Push subscription with the service (a token refresh carrying it, sent
    // whenever the service may not have exactly these keys) and switches push delivery on.
    QCoro::Task<void> registerPush(PushKeys keys, CancellationToken cancel = {});

    static constexpr qint64 maxFetchBodyBytes = qint64(32) << 20;

    // --- token and credentials --------------------------------------------------------------

    // Refreshes the token when none has an expiry or less than 3600 s of it remain, and always
    // when push keys are given. Nothing happens without a browser record.
    QCoro::Task<void> refreshTokenIfNeeded(std::optional<PushKeys> pushKeys = std::nullopt,
                                           CancellationToken cancel = {});
    // Writes the credentials through the store (its 0600 file).
    QCoro::Task<void> saveAuthData(const AuthDataStore &store);

private:
    // The parameters of one RPC of the messaging family: fresh request identifier, the token's
    // time-to-live, encrypted.
    static GMSendMessageParams rpcParams(rpc::ActionType action,
                                         const google::protobuf::Message *data,
                                         rpc::MessageType messageType = rpc::BUGLE_MESSAGE);

    // Sends and decodes the reply's payload as Response (an empty payload is the default
    // message). Errors of the session and of decoding pass through unchanged.
    template <class Response>
    QCoro::Task<Response> sendAndDecode(GMSendMessageParams params, CancellationToken cancel);
    QCoro::Task<QByteArray> sendForPayload(GMSendMessageParams params, CancellationToken cancel);
    QCoro::Task<void> send(GMSendMessageParams params, CancellationToken cancel);

    // The token refresh; returns whether a request was posted.
    QCoro::Task<bool> refreshToken(std::optional<PushKeys> pushKeys, CancellationToken cancel);

    // Throws CancelledError when the client went away while an operation was suspended.
    static void ensureAlive(const std::weak_ptr<GMClient> &weak);

    // Delivers an event to the handler, if one is set.
    QCoro::Task<void> report(GMEvent event);

    void installPairReaction();
    static QCoro::Task<void> pairReaction(std::weak_ptr<GMClient> weak);

    // The request header of the Pairing service calls.
    authentication::AuthMessage pairingAuthMessage(bool qrNetwork, bool withToken) const;
    authentication::BrowserDetails browserDetails() const;

    // Counts the connects under way, for as long as the client lives.
    class ConnectInProgress
    {
    public:
        explicit ConnectInProgress(std::weak_ptr<GMClient> client) : m_client(std::move(client))
        {
            if (auto self = m_client.lock())
                ++self->m_connectsInProgress;
        }
        ~ConnectInProgress()
        {
            if (auto self = m_client.lock())
                --self->m_connectsInProgress;
        }
        ConnectInProgress(const ConnectInProgress &) = delete;
        ConnectInProgress &operator=(const ConnectInProgress &) = delete;

    private:
        std::weak_ptr<GMClient> m_client;
    };

    std::shared_ptr<GMEventHandler> m_eventHandler;
    QString m_deviceDisplayName = QStringLiteral("Palomet");
    bool m_conversationsFetchedOnce = false;
    std::int64_t m_gaiaHackyDeviceSwitcher = 0;

    Endpoints m_endpoints;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<AuthData> m_authData;
    std::shared_ptr<GMHTTPClient> m_httpClient;
    std::shared_ptr<SessionHandler> m_sessionHandler;
    std::shared_ptr<LongPollConnection> m_longPoll;
    std::shared_ptr<MediaHandler> m_mediaHandler;
    // Plain page fetches: their own session, neither the media one nor the service one.
    std::shared_ptr<QNetworkAccessManager> m_pageSession;
    // Who the long poll belongs to: each connect and background poll takes a new number, and
    // a background poll leaves the long poll alone once the number is no longer its own.
    std::uint64_t m_longPollOwner = 0;
    int m_connectsInProgress = 0;
    // The long poll was connected by a background poll (without post-connect step or ticker).
    bool m_backgroundPollConnected = false;
};

} // namespace palomet
