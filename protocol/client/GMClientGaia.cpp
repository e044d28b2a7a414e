// GMClient's Google-account pairing: sign-in, choice of the phone, and the two UKEY2 steps
// carried over the session's RPC channel, with the emoji check in between.

#include "GMClient.h"

#include "GaiaPairingMessages.h"
#include "PairingError.h"

#include "realtime/LongPollConnection.h"
#include "realtime/SessionHandler.h"
#include "support/MessageCodec.h"
#include "transport/AuthData.h"
#include "transport/GMHTTPClient.h"

namespace palomet {

namespace {

// Bounds only the wait for the first connect of the long poll in startGaiaPairing; the pairing
// RPCs themselves carry no limit.
constexpr double kFirstConnectTimeout = 15;

// Same spelling as pairingRequest gives the attempt ID: {67C8770B-44F1-410A-AB9A-F9B5446F13EE}
// becomes 67c8770b-44f1-410a-ab9a-f9b5446f13ee.
QString lowerText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

} // namespace

// Posts the public half of the refresh key together with the session ID, then stores the token and
// device records from the answer. The whole answer is also returned, because startGaiaPairing
// still has to pick the phone from it.
QCoro::Task<authentication::SignInGaiaResponse> GMClient::signInGaia(CancellationToken cancel)
{
    // A weak reference, so that a suspended coroutine does not keep the client alive. ensureAlive
    // checks it after an await, before members are touched again; a new co_await here needs the
    // same check after it.
    const std::weak_ptr<GMClient> weak = weak_from_this();
    const QByteArray publicKeyDER = m_authData->refreshKey().pkixPublicKeyDER();
    const auto request = GaiaPairingMessages::signInRequest(QUuid::createUuid(),
                                                            m_authData->sessionID(), publicKeyDER);

    auto answer = co_await m_httpClient->post<authentication::SignInGaiaResponse>(
        m_endpoints.signInGaiaURL(), GMHTTPClient::Encoding::pblite, request, "*/*",
        std::move(cancel));
    ensureAlive(weak);

    // Both parts of the answer are optional, and a missing one leaves the stored values as they
    // were.
    if (answer.has_tokendata()) {
        m_authData->updateTachyon(QByteArray::fromStdString(answer.tokendata().tachyonauthtoken()),
                                  answer.tokendata().ttl(), m_clock->wallNow());
    }
    if (const auto records = GaiaPairingMessages::deviceRecords(answer)) {
        m_authData->setMobile(records->mobile);
        m_authData->setBrowser(records->browser);
    }
    co_return answer;
}

std::optional<GMClient::PrimaryDevice>
GMClient::choosePrimaryDevice(const authentication::SignInGaiaResponse &answer, std::int64_t index)
{
    return chooseGaiaPrimaryDevice(answer, index);
}

// Carries one handshake step: wraps the payload in a pairing request, sends it over the session
// and decodes the reply. The session is taken by value, so the coroutine owns its copy however
// long the phone takes to answer.
QCoro::Task<authentication::GaiaPairingResponseContainer>
GMClient::sendGaiaPairingMessage(PairingSession session, rpc::ActionType action, QByteArray payload,
                                 CancellationToken cancel)
{
    GMSendMessageParams params;
    params.action = action;
    params.data = GMSendMessageParams::payload(
        GaiaPairingMessages::pairingRequest(session, m_deviceDisplayName, payload, action));
    params.requestID = std::nullopt;
    params.omitTTL = false;
    params.customTTL = GaiaPairingMessages::kPairingRPCTTL;
    // The handshake itself is what makes the request keys; the phone cannot read anything
    // encrypted until it is over.
    params.dontEncrypt = true;
    params.messageType = GaiaPairingMessages::pairingMessageType(action);

    // No limit of our own: the client-finished answer waits for the user on the phone.
    const SessionHandler::IncomingDataEvent event =
        co_await m_sessionHandler->sendMessageWithResponse(std::move(params), std::move(cancel));
    co_return schema::decode<authentication::GaiaPairingResponseContainer>(event.payload());
}

// First half of the pairing, up to the emoji. The returned session holds the handshake state, and
// the caller must hand that same session to finishGaiaPairing.
QCoro::Task<std::pair<PairingSession, QString>>
GMClient::startGaiaPairing(std::int64_t deviceIndex, bool useSwitcher, CancellationToken cancel)
{
    const std::weak_ptr<GMClient> weak = weak_from_this();
    if (!m_authData->hasCookies())
        throw PairingError::noCookies();

    const auto answer = co_await signInGaia(cancel);
    ensureAlive(weak);

    // With the switcher on, deviceIndex is ignored and the member decides which phone is chosen.
    const std::int64_t index = useSwitcher ? m_gaiaHackyDeviceSwitcher : deviceIndex;
    const std::optional<PrimaryDevice> device = choosePrimaryDevice(answer, index);
    if (!device)
        throw PairingError::noDevicesFound();
    // A registration ID that is not in UUID form leaves the stored destination unchanged; the
    // session below still gets the ID as the phone's record spells it.
    if (const auto destRegID = GaiaPairingMessages::registrationUUID(device->regID))
        m_authData->setDestRegID(*destRegID);

    // The phone's answers to the pairing RPCs arrive on this long poll.
    m_longPoll->connect();
    // The client init must not go out earlier, since its reply comes back on this connection.
    co_await m_longPoll->waitForFirstConnect(kFirstConnectTimeout, cancel);
    ensureAlive(weak);

    // Wall-clock milliseconds since 1970. The session keeps this value, so both handshake requests
    // state the same start time.
    const auto startTime = PairingSession::Clock::time_point(
        std::chrono::milliseconds(m_clock->wallNow().toMSecsSinceEpoch()));
    PairingSession session(QUuid::createUuid(), startTime, P256PrivateKey::generate(),
                           device->regID, device->unknownInt);
    // Only the init payload is needed now; finishGaiaPairing takes the finish payload from the
    // session itself.
    const PairingSession::Payloads payloads = session.makeClientInit();

    const auto serverInit = co_await sendGaiaPairingMessage(
        session, rpc::CREATE_GAIA_PAIRING_CLIENT_INIT, payloads.initPayload, cancel);
    ensureAlive(weak);
    // Must run before the session is handed on: it yields the emoji.
    const QString emoji = session.processServerInit(serverInit);

    co_await report(GMEvent::gaiaPairingEmoji(emoji));
    co_return std::pair<PairingSession, QString>(std::move(session), emoji);
}

// Second half of the pairing: sends the finish payload, waits for the user's choice on the phone,
// and only then derives and stores the request keys.
QCoro::Task<QString> GMClient::finishGaiaPairing(PairingSession session, CancellationToken cancel)
{
    const std::weak_ptr<GMClient> weak = weak_from_this();
    if (!session.finishPayload())
        throw PairingError::missingInitPayload();

    const auto verdict =
        co_await sendGaiaPairingMessage(session, rpc::CREATE_GAIA_PAIRING_CLIENT_FINISHED,
                                        *session.finishPayload(), std::move(cancel));
    ensureAlive(weak);
    // Checked before anything is stored, so a refused or timed-out pairing leaves the previous
    // request keys and pairing ID in place.
    if (const auto failure = GaiaPairingMessages::finishFailure(verdict))
        throw *failure;

    if (!session.serverInit())
        throw PairingError::missingNextKey();
    // The phone confirmed the derivation version in its first answer, not in the verdict.
    const PairingSession::RequestKeys keys =
        session.deriveRequestKeys(session.serverInit()->confirmedkeyderivationversion());

    m_authData->updateRequestCrypto(keys.aesKey, keys.hmacKey);
    // The attempt's UUID becomes the pairing ID, which unpairGaia later sends to name the pairing
    // to be removed.
    m_authData->setPairingID(session.uuid());

    const QString phoneID =
        GaiaPairingMessages::phoneID(m_authData->mobile(), session.destRegUnknownInt());
    co_await report(GMEvent::pairSuccessful(phoneID));
    co_return phoneID;
}

// Runs both halves in order and then restarts the connection. The emoji callback may be empty; the
// emoji is reported as an event either way.
QCoro::Task<void> GMClient::pairWithGaia(std::function<QCoro::Task<void>(QString)> onEmoji,
                                         CancellationToken cancel)
{
    const std::weak_ptr<GMClient> weak = weak_from_this();
    // The 0 has no effect here, because true selects the switcher's index.
    auto [session, emoji] = co_await startGaiaPairing(0, true, cancel);
    if (onEmoji) {
        co_await onEmoji(emoji);
        ensureAlive(weak);
        // The callback does not receive the token, so a cancellation during it is noticed here,
        // before the finish message is sent.
        cancel.throwIfCancelled();
    }
    co_await finishGaiaPairing(std::move(session), cancel);
    ensureAlive(weak);
    // startGaiaPairing left the long poll connected, so it is taken down first and the client
    // connects anew with the request keys now stored.
    co_await disconnect();
    ensureAlive(weak);
    co_await connect(std::move(cancel));
}

// Sends no payload: the request ID alone names the attempt, so it must be the UUID of the session
// being given up. It uses sendMessage, so no reply from the phone is awaited.
QCoro::Task<void> GMClient::cancelGaiaPairing(QUuid pairingAttemptID, CancellationToken cancel)
{
    GMSendMessageParams params;
    params.action = rpc::CANCEL_GAIA_PAIRING;
    params.requestID = lowerText(pairingAttemptID);
    params.omitTTL = false;
    params.customTTL = GaiaPairingMessages::kPairingRPCTTL;
    params.dontEncrypt = true;
    params.messageType = rpc::GAIA_2;
    co_await m_sessionHandler->sendMessage(std::move(params), std::move(cancel));
}

} // namespace palomet
