// The phone behind the fake service: it pairs (QR link or Google account), keeps its messages
// database, decrypts and answers every RPC the client sends with its own response identifiers on
// the long poll, and pushes updates when a test asks.
#pragma once

#include "Fault.h"
#include "PhoneDatabase.h"
#include "SessionRegistry.h"
#include "WaitLimits.h"

#include <QObject>

#include <authentication.pb.h>
#include <conversations.pb.h>
#include <events.pb.h>
#include <rpc.pb.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

namespace palomet::fakes {

class FakeService;
class GaiaPairingServer;

// A test asked the phone for something it cannot do (push while unpaired, scan a bad link).
class PhoneError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What the user does on the phone when it shows the pairing emoji.
enum class GaiaChoice { Right, Wrong, Timeout, Cancel };

// One RPC as the phone received it.
struct ReceivedRpc
{
    int browserId = 0;
    rpc::ActionType action = rpc::UNSPECIFIED;
    QString requestId;
    QString sessionId;
    rpc::MessageType messageType = rpc::UNKNOWN_MESSAGE_TYPE;
    qint64 ttl = 0;
    bool encrypted = false;
    QByteArray payload; // decrypted request bytes (binary protobuf)
    // Set when the phone dropped the RPC unread (it is not paired with the sender); the service
    // still accepted the post, as the real service does.
    QString ignoredBecause;

    template <class T> T payloadAs() const
    {
        T out;
        out.ParseFromArray(payload.constData(), int(payload.size()));
        return out;
    }
};

class SimulatedPhone : public QObject
{
    Q_OBJECT
public:
    // The answer payload (binary) for an RPC, or nullopt to stay silent for it.
    using AnswerHook = std::function<std::optional<QByteArray>(const ReceivedRpc &)>;

    explicit SimulatedPhone(FakeService *service);
    ~SimulatedPhone() override;

    // --- identity -------------------------------------------------------------------------------
    // The phone's device record as QR pairing reports it.
    authentication::Device device() const { return m_device; }
    // How the account lists the phone for Google-account pairing (upper-case UUID text) and the
    // number that comes with it.
    QString registrationId() const { return m_registrationId; }
    quint64 registrationNumber() const { return m_registrationNumber; }
    bool isPaired() const { return m_pairedBrowser != 0; }
    int pairedBrowserId() const { return m_pairedBrowser; }
    QByteArray aesKey() const { return m_aesKey; }
    QByteArray hmacKey() const { return m_hmacKey; }

    PhoneDatabase &data() { return m_data; }

    // --- QR pairing -----------------------------------------------------------------------------
    // "Scans" the link the client shows: reads the pairing key and the request keys from it and
    // confirms the pairing, which reaches the client as a pair event on its long poll. Throws
    // PhoneError for a link that is malformed or names no pending registration.
    void scanQrCode(const QString &link);

    // --- Google-account pairing -----------------------------------------------------------------
    // The user's choice when the phone shows the emoji (default Right). With `hold` the phone
    // waits for chooseOnPhone() instead.
    void setGaiaChoice(GaiaChoice choice, bool hold = false);
    void chooseOnPhone(GaiaChoice choice);
    bool isGaiaVerificationPending() const { return m_heldFinish.has_value(); }
    // The versions the phone confirms in its answer to the client's init (default 1 and 1).
    void setGaiaVersions(int verificationCodeVersion, int keyDerivationVersion);
    // The emoji the phone shows once the handshake is finished (empty before).
    QString expectedEmoji() const;
    QString gaiaPairingAttemptId() const { return m_gaiaAttemptId; }

    // Forgets the paired browser: its tokens die and it gets a "revoked" pair event.
    void unpair();

    // --- updates pushed to the paired browser (each returns the element's responseID) ----------
    QString pushUpdate(const events::UpdateEvents &update);
    QString pushMessage(const conversations::Message &message);
    // Stores an incoming text, with any media (from addMedia) after it, in the database and
    // pushes it.
    conversations::Message receiveText(const QString &conversationId, const QString &text,
                                       const QString &fromNumber = {},
                                       const QList<conversations::MediaContent> &media = {});
    QString pushConversation(const conversations::Conversation &conversation);
    QString pushTyping(const QString &conversationId, const QString &number, bool started);
    QString pushSettings(const settings::Settings &settings);
    QString pushUserAlert(events::AlertType type);
    QString pushBrowserPresenceCheck();
    QString pushAccountChange(const QString &account, bool enabled);
    // The account change carried in encryptedData2 as an EncryptedData2Container.
    QString pushAccountChangeContainer(const QString &account, bool enabled);
    // Plain GET_UPDATES data 72 00: the phone signed the browser out.
    QString pushGaiaLoggedOut();
    // Any data message, framed like the phone's own (for payloads no helper above makes).
    QString pushRpcData(const rpc::RPCMessageData &data, rpc::BugleRoute route = rpc::DataEvent);
    // `plaintext` sealed with the request keys of the current pairing.
    QByteArray seal(const QByteArray &plaintext) const;

    // --- media ----------------------------------------------------------------------------------
    // Encrypts `bytes` with a fresh key, stores them in the service's media store and returns the
    // descriptor a message would carry.
    conversations::MediaContent addMedia(const QByteArray &bytes, const QString &mimeType,
                                         const QString &fileName);
    // Media the client sent in a message, as the phone decrypted it (nullopt when none).
    std::optional<QByteArray> receivedMedia(const QString &mediaId) const;

    // --- RPC answers ----------------------------------------------------------------------------
    QList<ReceivedRpc> receivedRpcs() const { return m_received; }
    QList<ReceivedRpc> receivedRpcs(rpc::ActionType action) const;
    // Spins the event loop until `count` RPCs of `action` (in all) have reached the phone.
    bool waitForRpc(rpc::ActionType action, int count = 1, int timeoutMs = test::eventWaitLimitMs);
    // Replaces the phone's answer to `action` (an empty hook restores the default).
    void setAnswerHook(rpc::ActionType action, AnswerHook hook);
    void setAnswerDelay(int ms) { m_answerDelayMs = ms; }
    // Takes `action`'s RPCs in and answers none of them until releaseHeldAnswers(), which answers
    // them as the phone would have (echoes included) and stops holding.
    void holdAnswers(rpc::ActionType action) { m_heldActions.insert(int(action)); }
    // The phone is away (switched off, no signal): the service keeps what is posted for it, and
    // it answers nothing, pings included, until releaseHeldAnswers() brings it back, acting on
    // everything in the order it came.
    void holdAllAnswers() { m_holdAll = true; }
    void releaseHeldAnswers();
    void setSendStatus(client::SendMessageResponse::Status status) { m_sendStatus = status; }
    // Whether a sent message, and a message the client reacted to, comes back as a message
    // update (default true, as phones do).
    void setEchoSentMessages(bool on) { m_echoSent = on; }
    void setIsDefaultSmsApp(bool on) { m_isDefault = on; }
    // The session identifier of the client's last GET_UPDATES (where updates are addressed).
    QString activeSessionId() const { return m_activeSession; }
    // The last thing the phone found wrong in an RPC's content (empty when none).
    QString lastProblem() const { return m_lastProblem; }

Q_SIGNALS:
    void rpcReceived(const palomet::fakes::ReceivedRpc &rpc);
    void paired(int browserId);
    void unpaired(int browserId);
    void gaiaVerificationShown(const QString &emoji);

private:
    friend class FakeService;

    // Validates one envelope addressed to the phone; throws RequestRejected with the reason.
    ReceivedRpc accept(const rpc::OutgoingRPCMessage &envelope, const rpc::OutgoingRPCData &data,
                       BrowserSession &session, const TokenInfo &token);
    // Produces (or withholds) the answer of an accepted RPC.
    void answer(const ReceivedRpc &rpc);
    std::optional<QByteArray> defaultAnswer(const ReceivedRpc &rpc);
    void sendAnswer(const ReceivedRpc &rpc, const QByteArray &payload);
    void finishGaia(const ReceivedRpc &rpc, GaiaChoice choice);
    QString pushToBrowser(int browserId, rpc::RPCMessageData data, rpc::BugleRoute route);
    QString deliverPlain(int browserId, rpc::BugleRoute route, const QByteArray &messageData);
    int requirePaired(const char *what) const;
    void pairWith(BrowserSession &session, const QByteArray &aesKey, const QByteArray &hmacKey);
    void checkSentMedia(const client::SendMessageRequest &request);

    FakeService *m_service;
    PhoneDatabase m_data;
    authentication::Device m_device;
    QString m_registrationId;
    quint64 m_registrationNumber = 0;
    int m_pairedBrowser = 0;
    QByteArray m_aesKey;
    QByteArray m_hmacKey;
    QString m_activeSession;
    QList<ReceivedRpc> m_received;
    std::map<int, AnswerHook> m_hooks;
    int m_answerDelayMs = 0;
    std::set<int> m_heldActions;
    bool m_holdAll = false;
    QList<ReceivedRpc> m_heldAnswers;
    client::SendMessageResponse::Status m_sendStatus = client::SendMessageResponse::SUCCESS;
    bool m_echoSent = true;
    bool m_isDefault = true;
    QString m_lastProblem;
    std::map<QString, QByteArray> m_receivedMedia;

    std::unique_ptr<GaiaPairingServer> m_gaia;
    authentication::GaiaPairingResponseContainer m_gaiaInitAnswer;
    GaiaChoice m_gaiaChoice = GaiaChoice::Right;
    bool m_holdGaia = false;
    std::optional<ReceivedRpc> m_heldFinish;
    int m_gaiaVerificationVersion = 1;
    int m_gaiaKeyVersion = 1;
    QString m_gaiaAttemptId;
};

} // namespace palomet::fakes
