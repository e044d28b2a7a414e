/*
 * Plays the phone behind the fake service: it checks the RPCs a browser sends, answers them from
 * its simulated data, and runs both ways of pairing. An RPC goes through accept(), which
 * validates, decrypts and records it, and then answer(), which picks a hook's payload or the
 * default one and passes it to sendAnswer() for sealing. The paired browser's number and the AES
 * and HMAC keys are the shared state: pairWith() sets them, unpair() clears them, and RPCs outside
 * the Google-account pairing steps depend on them. Held answers and a held pairing verdict wait
 * until a test releases them.
 */
#include "SimulatedPhone.h"

#include "FakeService.h"
#include "GaiaPairingServer.h"
#include "PbliteJson.h"
#include "PhoneCrypto.h"
#include "RequestChecks.h"

#include <QRandomGenerator>
#include <QTimer>
#include <QUuid>

#include <client.pb.h>

#include <set>
#include <utility>

namespace palomet::fakes {

namespace {

QString str(const std::string &s)
{
    return QString::fromStdString(s);
}

QString actionName(rpc::ActionType action)
{
    // A number without a name in the enum gives an empty string, so the number itself is shown in
    // the message.
    const std::string name = rpc::ActionType_Name(action);
    return name.empty() ? QString::number(int(action)) : str(name);
}

// These three steps run before the browser and phone share keys, so they skip the paired-browser
// test and travel unencrypted. UNPAIR_GAIA_PAIRING is left out on purpose of the check: it needs a
// finished pairing and is encrypted like ordinary RPCs.
bool isGaiaAction(rpc::ActionType a)
{
    return a == rpc::CREATE_GAIA_PAIRING_CLIENT_INIT ||
           a == rpc::CREATE_GAIA_PAIRING_CLIENT_FINISHED || a == rpc::CANCEL_GAIA_PAIRING;
}

// The request message each action carries; null for actions without a payload.
std::unique_ptr<google::protobuf::Message> requestTypeOf(rpc::ActionType action, bool *known)
{
    *known = true;
    // Null has two meanings that only the known flag separates: an action that is valid but has no
    // payload, and an action the phone refuses. The type chosen here is also what the casts in
    // accept() rely on, so a changed entry must be matched there.
    switch (action) {
    case rpc::LIST_CONVERSATIONS:
        return std::make_unique<client::ListConversationsRequest>();
    case rpc::LIST_MESSAGES:
        return std::make_unique<client::ListMessagesRequest>();
    case rpc::SEND_MESSAGE:
        return std::make_unique<client::SendMessageRequest>();
    case rpc::LIST_CONTACTS:
        return std::make_unique<client::ListContactsRequest>();
    case rpc::GET_OR_CREATE_CONVERSATION:
        return std::make_unique<client::GetOrCreateConversationRequest>();
    case rpc::MESSAGE_READ:
        return std::make_unique<client::MessageReadRequest>();
    case rpc::TYPING_UPDATES:
        return std::make_unique<client::TypingUpdateRequest>();
    case rpc::SETTINGS_UPDATE:
        return std::make_unique<client::SettingsUpdateRequest>();
    case rpc::UPDATE_CONVERSATION:
        return std::make_unique<client::UpdateConversationRequest>();
    case rpc::GET_CONVERSATION_TYPE:
        return std::make_unique<client::GetConversationTypeRequest>();
    case rpc::NOTIFY_DITTO_ACTIVITY:
        return std::make_unique<client::NotifyDittoActivityRequest>();
    case rpc::DELETE_MESSAGE:
        return std::make_unique<client::DeleteMessageRequest>();
    case rpc::LIST_TOP_CONTACTS:
        return std::make_unique<client::ListTopContactsRequest>();
    case rpc::GET_CONTACTS_THUMBNAIL:
    case rpc::GET_PARTICIPANTS_THUMBNAIL:
        return std::make_unique<client::GetThumbnailRequest>();
    case rpc::GET_FULL_SIZE_IMAGE:
        return std::make_unique<client::GetFullSizeImageRequest>();
    case rpc::SEND_REACTION:
        return std::make_unique<client::SendReactionRequest>();
    case rpc::GET_CONVERSATION:
        return std::make_unique<client::GetConversationRequest>();
    case rpc::CREATE_GAIA_PAIRING_CLIENT_INIT:
    case rpc::CREATE_GAIA_PAIRING_CLIENT_FINISHED:
        return std::make_unique<authentication::GaiaPairingRequestContainer>();
    case rpc::UNPAIR_GAIA_PAIRING:
        return std::make_unique<authentication::RevokeGaiaPairingRequest>();
    case rpc::GET_UPDATES:
    case rpc::IS_BUGLE_DEFAULT:
    case rpc::CANCEL_GAIA_PAIRING:
        return nullptr;
    default:
        *known = false;
        return nullptr;
    }
}

QByteArray serialize(const google::protobuf::Message &m)
{
    return QByteArray::fromStdString(m.SerializeAsString());
}

// Zero stands for 86400000000 microseconds, the same rule issueToken() applies to a token's
// expiry. The two must agree, or the TTL demanded of an RPC would differ from the token's real
// life.
qint64 effectiveTtl(qint64 ttl)
{
    return ttl == 0 ? 86400000000LL : ttl;
}

} // namespace

SimulatedPhone::SimulatedPhone(FakeService *service)
    : m_service(service), m_data([service] { return service->nowMs(); })
{
    // The device record is made once per phone, so each QR-paired session gets the same one, and
    // accept() can compare envelopes with it.
    m_device.set_userid(5550100);
    m_device.set_sourceid(("phone-" + phonecrypto::randomBytes(8).toHex()).toStdString());
    m_device.set_network(wire::qrNetwork);
    m_registrationId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Above 2^63 on purpose: the number is unsigned on the wire.
    m_registrationNumber = 0x8000000000000000ULL + QRandomGenerator::global()->bounded(1000000);
}

SimulatedPhone::~SimulatedPhone() = default;

QList<ReceivedRpc> SimulatedPhone::receivedRpcs(rpc::ActionType action) const
{
    // RPCs the phone ignored are listed too, since accept() records them with a reason; refused
    // ones are not, because reject() throws before the append.
    QList<ReceivedRpc> out;
    for (const auto &r : m_received) {
        if (r.action == action)
            out.append(r);
    }
    return out;
}

bool SimulatedPhone::waitForRpc(rpc::ActionType action, int count, int timeoutMs)
{
    // Succeeds when at least this many RPCs of the action have been recorded since the list began,
    // not since the call. If one is already there, waiting for the next one needs a count of 2.
    return FakeService::waitUntil([&] { return receivedRpcs(action).size() >= count; }, timeoutMs);
}

void SimulatedPhone::setAnswerHook(rpc::ActionType action, AnswerHook hook)
{
    // An empty hook removes the entry, which brings the default answer back. A stored hook
    // replaces the default altogether, including its changes to the phone's data.
    if (hook)
        m_hooks[int(action)] = std::move(hook);
    else
        m_hooks.erase(int(action));
}

// ---- envelopes ------------------------------------------------------------------------------

ReceivedRpc SimulatedPhone::accept(const rpc::OutgoingRPCMessage &envelope,
                                   const rpc::OutgoingRPCData &data, BrowserSession &session,
                                   const TokenInfo &token)
{
    // The checks run from the envelope inward: action, device record, addressing, message type,
    // TTL and identifiers, then the payload. reject() throws, so a failed check leaves the RPC out
    // of m_received and answer() has nothing to work on.
    ReceivedRpc r;
    r.browserId = session.id;
    r.action = data.action();
    r.requestId = str(data.requestid());
    r.sessionId = str(data.sessionid());
    r.messageType = envelope.data().messagetypedata().messagetype();
    r.ttl = envelope.ttl();
    const QString name = actionName(r.action);
    const bool gaia = isGaiaAction(r.action);

    bool known = false;
    auto payloadType = requestTypeOf(r.action, &known);
    if (!known)
        reject(QStringLiteral("phone: action %1 is not one the client sends").arg(name));
    if (gaia && !session.isGaia())
        reject(QStringLiteral("phone: %1 from a browser that did not sign in with a Google "
                              "account")
                   .arg(name));
    // A browser is a stranger unless it is the one currently paired and its session is still in
    // the Paired state. The pairing steps are exempt, as they come from browsers that are not
    // paired yet.
    const bool strangerToPhone =
        !gaia && (session.id != m_pairedBrowser || session.state != BrowserSession::State::Paired);

    // The device record is demanded only once the session has one. For a QR session scanQrCode()
    // fills it in, so envelopes before the scan are not held to this rule.
    if (!session.mobileRecord.sourceid().empty()) {
        if (!envelope.has_mobile())
            reject(QStringLiteral("phone: envelope without the phone's device record (mobile)"));
        checkDevice(envelope.mobile(), session.mobileRecord, QStringLiteral("phone: mobile"));
    }
    if (session.isGaia()) {
        // The phone keeps its registration ID in upper case, but the envelope must carry it in
        // lower case, so the comparison uses the lowered form.
        const std::string expected = m_registrationId.toLower().toStdString();
        if (envelope.destregistrationids_size() != 1 || envelope.destregistrationids(0) != expected)
            reject(
                QStringLiteral("phone: destRegistrationIDs must be [\"%1\"]").arg(str(expected)));
    } else if (envelope.destregistrationids_size() != 0) {
        reject(QStringLiteral("phone: a QR-paired session sends no destRegistrationIDs"));
    }

    // BUGLE_MESSAGE is the normal type. Listing conversations may use either of two, and the init
    // and cancel steps accept only GAIA_2; the finish step keeps the normal type.
    std::set<int> types = {rpc::BUGLE_MESSAGE};
    if (r.action == rpc::LIST_CONVERSATIONS)
        types = {rpc::BUGLE_MESSAGE, rpc::BUGLE_ANNOTATION};
    else if (r.action == rpc::CREATE_GAIA_PAIRING_CLIENT_INIT ||
             r.action == rpc::CANCEL_GAIA_PAIRING)
        types = {rpc::GAIA_2};
    if (!types.count(int(r.messageType)))
        reject(QStringLiteral("phone: %1 sent with message type %2")
                   .arg(name)
                   .arg(int(r.messageType)));

    // The RPC must repeat the TTL of its token, with 0 read as 86400000000. Two cases override
    // that: pairing steps use 300000000 whatever the token says, and GET_UPDATES uses 0, which is
    // compared as a plain 0 here.
    qint64 ttl = effectiveTtl(token.ttlMicros);
    if (gaia)
        ttl = 300000000;
    else if (r.action == rpc::GET_UPDATES)
        ttl = 0;
    if (r.ttl != ttl)
        reject(QStringLiteral("phone: %1 with TTL %2, expected %3").arg(name).arg(r.ttl).arg(ttl));

    if (!isLowerUuid(r.sessionId))
        reject(QStringLiteral("phone: sessionID must be a lower-case UUID, got '%1'")
                   .arg(r.sessionId));
    if (r.action == rpc::GET_UPDATES && r.requestId != r.sessionId)
        reject(QStringLiteral("phone: GET_UPDATES must use the session identifier as request ID"));
    if (r.action == rpc::CANCEL_GAIA_PAIRING && r.requestId != m_gaiaAttemptId)
        reject(
            QStringLiteral("phone: CANCEL_GAIA_PAIRING must carry the attempt ID as request ID"));

    // This comes after the envelope checks, so a stranger's malformed envelope is still refused,
    // while a well-formed one is recorded with a reason and no payload. answer() sees the reason
    // and stays silent.
    if (strangerToPhone) {
        // A phone that does not know the browser has no keys to read it with: it drops the RPC.
        r.ignoredBecause =
            QStringLiteral("%1 from a browser the phone is not paired with").arg(name);
        m_received.append(r);
        Q_EMIT rpcReceived(r);
        return r;
    }

    const bool hasPlain = !data.unencryptedprotodata().empty();
    const bool hasSealed = !data.encryptedprotodata().empty();
    // The two payload fields exclude each other: pairing steps may fill only the plain one, other
    // actions only the sealed one. Whether a payload must be present follows from requestTypeOf(),
    // so GET_UPDATES has to leave both empty.
    if (gaia) {
        if (hasSealed)
            reject(QStringLiteral("phone: %1 travels unencrypted").arg(name));
        r.payload = QByteArray::fromStdString(data.unencryptedprotodata());
        if (payloadType && !hasPlain)
            reject(QStringLiteral("phone: %1 without its pairing container").arg(name));
    } else {
        if (hasPlain)
            reject(
                QStringLiteral("phone: %1 must be encrypted, got unencryptedProtoData").arg(name));
        if (!payloadType && hasSealed)
            reject(QStringLiteral("phone: %1 carries no payload").arg(name));
        if (payloadType && !hasSealed)
            reject(QStringLiteral("phone: %1 without encryptedProtoData").arg(name));
        if (hasSealed) {
            try {
                r.payload = phonecrypto::openRequest(
                    m_aesKey, m_hmacKey, QByteArray::fromStdString(data.encryptedprotodata()));
            } catch (const PhoneCryptoError &e) {
                // A failed decryption becomes a refusal of the request, so the sender gets the
                // reason instead of the exception escaping as a different type.
                reject(QStringLiteral("phone: cannot open %1: %2").arg(name, str(e.what())));
            }
            r.encrypted = true;
        }
    }
    if (payloadType) {
        if (!payloadType->ParseFromArray(r.payload.constData(), int(r.payload.size())))
            reject(QStringLiteral("phone: %1 payload is not a %2")
                       .arg(name, str(payloadType->GetDescriptor()->full_name())));
        // Parsing alone is too lenient: fields written out of order still parse. Serializing the
        // parsed message again and comparing the bytes catches such differences.
        if (serialize(*payloadType) != r.payload)
            reject(QStringLiteral("phone: %1 payload is not in canonical wire form").arg(name));
    }

    // Content the phone insists on.
    if (r.action == rpc::NOTIFY_DITTO_ACTIVITY &&
        !static_cast<client::NotifyDittoActivityRequest &>(*payloadType).success())
        reject(QStringLiteral("phone: NOTIFY_DITTO_ACTIVITY must carry success true"));
    if (r.action == rpc::LIST_CONTACTS) {
        const auto &c = static_cast<client::ListContactsRequest &>(*payloadType);
        if (c.i1() != 1 || c.i2() != 350 || c.i3() != 50)
            reject(QStringLiteral("phone: LIST_CONTACTS must carry 1, 350, 50"));
    }
    if (r.action == rpc::CREATE_GAIA_PAIRING_CLIENT_INIT ||
        r.action == rpc::CREATE_GAIA_PAIRING_CLIENT_FINISHED) {
        const auto &c = static_cast<authentication::GaiaPairingRequestContainer &>(*payloadType);
        // An init step always starts a new pairing server, replacing an earlier attempt. Its
        // answer is computed now but kept in m_gaiaInitAnswer until defaultAnswer() sends it. The
        // attempt ID is stored apart from the server because cancel and unpair requests are
        // checked against it, and it must outlast the reset that a cancel causes.
        if (r.action == rpc::CREATE_GAIA_PAIRING_CLIENT_INIT) {
            GaiaPairingServer::Options o;
            o.verificationCodeVersion = m_gaiaVerificationVersion;
            o.keyDerivationVersion = m_gaiaKeyVersion;
            o.encryptionKeyInfo = m_service->options().encryptionKeyInfo;
            o.maxClockSkewSeconds = m_service->options().maxClockSkewSeconds;
            m_gaia = std::make_unique<GaiaPairingServer>(o, m_service->options().clock);
            m_gaiaInitAnswer = m_gaia->clientInit(c);
            m_gaiaAttemptId = m_gaia->attemptId();
        } else {
            if (!m_gaia)
                reject(QStringLiteral("phone: finish step without an init step"));
            m_gaia->clientFinish(c);
        }
    }
    if (r.action == rpc::UNPAIR_GAIA_PAIRING) {
        // The request must name the attempt that the latest init step started, so an ID from an
        // earlier attempt is refused.
        const auto &u = static_cast<authentication::RevokeGaiaPairingRequest &>(*payloadType);
        if (str(u.pairingattemptid()) != m_gaiaAttemptId)
            reject(QStringLiteral("phone: UNPAIR_GAIA_PAIRING names attempt '%1', expected '%2'")
                       .arg(str(u.pairingattemptid()), m_gaiaAttemptId));
    }

    m_received.append(r);
    Q_EMIT rpcReceived(r);
    return r;
}

// ---- answers --------------------------------------------------------------------------------

void SimulatedPhone::releaseHeldAnswers()
{
    // The holds are lifted first, otherwise answer() would put each RPC straight back. The
    // exchange empties the member before the loop, so the loop walks a list that answer() cannot
    // change. Each answer is checked again, so one for a browser unpaired in the meantime is
    // dropped.
    m_heldActions.clear();
    m_holdAll = false;
    for (const ReceivedRpc &r : std::exchange(m_heldAnswers, {}))
        answer(r);
}

void SimulatedPhone::answer(const ReceivedRpc &r)
{
    if (!r.ignoredBecause.isEmpty() ||
        m_service->m_faults.isActive(Fault::SilentPhone, Endpoint::Any))
        return;
    // Unpaired since the request came in: the phone has no keys for that browser any more.
    if (!isGaiaAction(r.action) && r.browserId != m_pairedBrowser)
        return;
    // Holding happens before the hook or the default runs, so the effects on the phone's data wait
    // as well: a held SEND_MESSAGE is not stored until its release.
    if (m_holdAll || m_heldActions.count(int(r.action)) != 0) {
        m_heldAnswers.append(r);
        return;
    }
    std::optional<QByteArray> payload;
    const auto hook = m_hooks.find(int(r.action));
    if (hook != m_hooks.end())
        payload = hook->second(r);
    else
        payload = defaultAnswer(r);
    // An engaged but empty payload is still an answer and is sent; only nullopt means the phone
    // says nothing.
    if (payload)
        sendAnswer(r, *payload);

    // The echo follows the answer and needs the newest stored message to carry the request's
    // temporary ID. With the outer tmpid empty and the payload's set to "t1", the last message
    // must have "t1". That test matters when m_sendStatus forces a failure: nothing is stored and
    // m_lastProblem stays empty, so the ID is what tells the cases apart.
    if (r.action == rpc::SEND_MESSAGE && m_echoSent && hook == m_hooks.end()) {
        const auto req = r.payloadAs<client::SendMessageRequest>();
        const auto msgs = m_data.messages(str(req.conversationid()));
        if (!msgs.isEmpty() &&
            msgs.constLast().tmpid() ==
                (req.tmpid().empty() ? req.messagepayload().tmpid() : req.tmpid()) &&
            m_lastProblem.isEmpty())
            pushMessage(msgs.constLast());
    }
    // A phone tells its browsers about a changed reaction the way it tells them about any
    // changed message: the whole message comes back as an update.
    if (r.action == rpc::SEND_REACTION && m_echoSent && hook == m_hooks.end()) {
        const auto req = r.payloadAs<client::SendReactionRequest>();
        if (const auto *reacted = m_data.message(str(req.messageid())))
            pushMessage(*reacted);
    }
    // Unpairing comes last because it clears the keys with which sendAnswer() seals the reply.
    if (r.action == rpc::UNPAIR_GAIA_PAIRING && isPaired())
        unpair();
}

std::optional<QByteArray> SimulatedPhone::defaultAnswer(const ReceivedRpc &r)
{
    switch (r.action) {
    case rpc::LIST_CONVERSATIONS:
        return serialize(m_data.listConversations(r.payloadAs<client::ListConversationsRequest>()));
    case rpc::LIST_MESSAGES:
        return serialize(m_data.listMessages(r.payloadAs<client::ListMessagesRequest>()));
    case rpc::SEND_MESSAGE: {
        const auto req = r.payloadAs<client::SendMessageRequest>();
        // The problem text describes the latest send only. A media problem outranks the status a
        // test configured, and that status outranks storing, so the message enters the
        // conversation only when both are in order. An unknown conversation is reported as
        // FAILURE_2.
        m_lastProblem.clear();
        checkSentMedia(req);
        client::SendMessageResponse out;
        if (!m_lastProblem.isEmpty()) {
            out.set_status(client::SendMessageResponse::FAILURE_2);
        } else if (m_sendStatus != client::SendMessageResponse::SUCCESS) {
            out.set_status(m_sendStatus);
        } else if (!m_data.storeSent(req)) {
            m_lastProblem =
                QStringLiteral("send to unknown conversation '%1'").arg(str(req.conversationid()));
            out.set_status(client::SendMessageResponse::FAILURE_2);
        } else {
            out.set_status(client::SendMessageResponse::SUCCESS);
        }
        return serialize(out);
    }
    case rpc::LIST_CONTACTS:
        return serialize(m_data.listContacts());
    case rpc::LIST_TOP_CONTACTS:
        return serialize(m_data.listTopContacts(r.payloadAs<client::ListTopContactsRequest>()));
    case rpc::GET_OR_CREATE_CONVERSATION:
        return serialize(
            m_data.getOrCreateConversation(r.payloadAs<client::GetOrCreateConversationRequest>()));
    // The empty array makes answer() send a reply without content; returning nullopt would leave
    // the request unanswered.
    case rpc::MESSAGE_READ:
        m_data.markRead(r.payloadAs<client::MessageReadRequest>());
        return QByteArray();
    case rpc::TYPING_UPDATES:
        m_data.typing(r.payloadAs<client::TypingUpdateRequest>());
        return QByteArray();
    case rpc::SETTINGS_UPDATE:
        m_data.updateSettings(r.payloadAs<client::SettingsUpdateRequest>());
        return QByteArray();
    case rpc::UPDATE_CONVERSATION:
        return serialize(
            m_data.updateConversation(r.payloadAs<client::UpdateConversationRequest>()));
    case rpc::GET_CONVERSATION_TYPE:
        return serialize(
            m_data.getConversationType(r.payloadAs<client::GetConversationTypeRequest>()));
    case rpc::GET_CONVERSATION:
        return serialize(m_data.getConversation(r.payloadAs<client::GetConversationRequest>()));
    case rpc::NOTIFY_DITTO_ACTIVITY:
        return serialize(client::NotifyDittoActivityResponse());
    case rpc::DELETE_MESSAGE:
        return serialize(m_data.deleteMessage(r.payloadAs<client::DeleteMessageRequest>()));
    case rpc::GET_CONTACTS_THUMBNAIL:
    case rpc::GET_PARTICIPANTS_THUMBNAIL:
        return serialize(m_data.thumbnails(r.payloadAs<client::GetThumbnailRequest>()));
    case rpc::GET_FULL_SIZE_IMAGE:
        return serialize(client::GetFullSizeImageResponse());
    case rpc::SEND_REACTION:
        return serialize(m_data.sendReaction(r.payloadAs<client::SendReactionRequest>()));
    case rpc::IS_BUGLE_DEFAULT: {
        client::IsBugleDefaultResponse out;
        out.set_success(m_isDefault);
        return serialize(out);
    }
    case rpc::GET_UPDATES:
        // A subscription, not a question: updates from now on go to this session.
        m_activeSession = r.sessionId;
        return std::nullopt;
    case rpc::CREATE_GAIA_PAIRING_CLIENT_INIT:
        return serialize(m_gaiaInitAnswer);
    // The emoji are announced before the verdict, so a listener hears of them even when no hold is
    // set. With a hold the request is parked for chooseOnPhone(). Either way nullopt is returned,
    // because finishGaia() sends the reply itself.
    case rpc::CREATE_GAIA_PAIRING_CLIENT_FINISHED:
        Q_EMIT gaiaVerificationShown(m_gaia->expectedEmoji());
        if (m_holdGaia) {
            m_heldFinish = r;
            return std::nullopt;
        }
        finishGaia(r, m_gaiaChoice);
        return std::nullopt;
    case rpc::CANCEL_GAIA_PAIRING:
        m_gaia.reset();
        return QByteArray();
    case rpc::UNPAIR_GAIA_PAIRING:
        return QByteArray();
    default:
        return std::nullopt;
    }
}

void SimulatedPhone::sendAnswer(const ReceivedRpc &r, const QByteArray &payload)
{
    rpc::RPCMessageData d;
    // The session field of an answer carries the request's ID, not the sender's session ID. The
    // timestamp is in microseconds: 1500 ms on the service's clock becomes 1500000.
    d.set_sessionid(r.requestId.toStdString());
    d.set_timestamp(m_service->nowMs() * 1000);
    d.set_action(r.action);
    // A paired phone answers with the session's keys, also a request that carried no payload;
    // only the Google-account pairing steps (before there are keys) travel in plain form.
    if (r.encrypted || !isGaiaAction(r.action))
        d.set_encrypteddata(phonecrypto::sealRequest(m_aesKey, m_hmacKey, payload).toStdString());
    else
        d.set_unencrypteddata(payload.toStdString());
    pushToBrowser(r.browserId, d, rpc::DataEvent);
}

void SimulatedPhone::setGaiaChoice(GaiaChoice choice, bool hold)
{
    // Without a hold, the choice is applied as soon as the finish step is answered. With one, it
    // is unused and the argument of chooseOnPhone() decides.
    m_gaiaChoice = choice;
    m_holdGaia = hold;
}

void SimulatedPhone::chooseOnPhone(GaiaChoice choice)
{
    if (!m_heldFinish)
        throw PhoneError("the phone shows no pairing emoji");
    // The request is copied out and the slot emptied before finishing, so one held step gets one
    // verdict and a second call throws.
    const ReceivedRpc r = *m_heldFinish;
    m_heldFinish.reset();
    finishGaia(r, choice);
}

void SimulatedPhone::setGaiaVersions(int verificationCodeVersion, int keyDerivationVersion)
{
    // The versions are read when an init step arrives, so they must be set before the browser
    // starts pairing; an attempt under way keeps its own.
    m_gaiaVerificationVersion = verificationCodeVersion;
    m_gaiaKeyVersion = keyDerivationVersion;
}

QString SimulatedPhone::expectedEmoji() const
{
    return m_gaia ? m_gaia->expectedEmoji() : QString();
}

void SimulatedPhone::finishGaia(const ReceivedRpc &r, GaiaChoice choice)
{
    authentication::GaiaPairingResponseContainer out;
    out.set_sessionuuid(newLowerUuid().toStdString());
    // Only the right choice changes the pairing. The other three send an error type with their own
    // code and leave keys, paired browser and session state as they were.
    switch (choice) {
    case GaiaChoice::Right: {
        BrowserSession *session = m_service->sessions().find(r.browserId);
        // If the session is unknown or the attempt was cancelled while the verdict was held, there
        // are no keys to take and no answer goes out.
        if (!session || !m_gaia)
            return;
        const auto keys = m_gaia->requestKeys();
        sendAnswer(r, serialize(out)); // the verdict travels before the new keys apply
        pairWith(*session, keys.first, keys.second);
        return;
    }
    case GaiaChoice::Wrong:
        out.set_finisherrortype(1);
        out.set_finisherrorcode(authentication::WRONG_VERIFICATION_CODE_SELECTED);
        break;
    case GaiaChoice::Timeout:
        out.set_finisherrortype(1);
        out.set_finisherrorcode(authentication::VERIFICATION_TIMED_OUT);
        break;
    case GaiaChoice::Cancel:
        out.set_finisherrortype(1);
        out.set_finisherrorcode(authentication::USER_CANCELED_VERIFICATION);
        break;
    }
    sendAnswer(r, serialize(out));
}

// ---- pairing --------------------------------------------------------------------------------

void SimulatedPhone::pairWith(BrowserSession &session, const QByteArray &aesKey,
                              const QByteArray &hmacKey)
{
    // The browser's number and both keys change together, since accept() opens payloads with
    // whatever keys are current. The active session is cleared because it belonged to the earlier
    // pairing; the next GET_UPDATES sets it anew.
    m_pairedBrowser = session.id;
    m_aesKey = aesKey;
    m_hmacKey = hmacKey;
    m_activeSession.clear();
    session.state = BrowserSession::State::Paired;
    Q_EMIT paired(session.id);
}

void SimulatedPhone::scanQrCode(const QString &link)
{
    const QString marker = QString::fromLatin1(wire::qrLinkMarker);
    // The data begins right after the marker, wherever that stands in the link, so any host is
    // accepted. Every check up to the session lookup comes before the first change, so a bad link
    // leaves the present pairing untouched.
    const qsizetype at = link.indexOf(marker);
    // Production links are https; test endpoints may point the pairing-help host at http.
    if (!(link.startsWith(QStringLiteral("https://")) ||
          link.startsWith(QStringLiteral("http://"))) ||
        at < 0)
        throw PhoneError("not a pairing link: expected https://<host>" + marker.toStdString() +
                         "<data>");
    QByteArray raw;
    if (!pblite::decodeBase64Strict(link.mid(at + marker.size()).toLatin1(), &raw))
        throw PhoneError("pairing data in the link is not standard base64 with padding");
    authentication::URLData url;
    if (!url.ParseFromArray(raw.constData(), int(raw.size())) || serialize(url) != raw)
        throw PhoneError("pairing data is not a canonical URLData message");
    if (url.aeskey().size() != 32 || url.hmackey().size() != 32)
        throw PhoneError("pairing data must carry 32-byte AES and HMAC keys");
    BrowserSession *session = nullptr;
    // Sessions come in rising order of number and the loop does not stop at a match, so the newest
    // one wins if several share a key. Sessions without a pairing key are skipped, or a link with
    // an empty key would match them.
    for (BrowserSession *s : m_service->sessions().all()) {
        if (s->kind == PairingKind::Qr && s->state == BrowserSession::State::Registered &&
            !s->pairingKey.isEmpty() && s->pairingKey.toStdString() == url.pairingkey())
            session = s;
    }
    if (!session)
        throw PhoneError("no pending registration has this pairing key");

    session->browserRecord.set_userid(QRandomGenerator::global()->bounded(1000000, 9999999));
    session->browserRecord.set_sourceid(
        ("browser-" + phonecrypto::randomBytes(8).toHex()).toStdString());
    session->browserRecord.set_network(wire::qrNetwork);
    session->mobileRecord = m_device;
    // The phone has one browser at a time. The old one is revoked before pairWith() overwrites its
    // number, which is the only way to find it here.
    if (m_pairedBrowser != 0 && m_pairedBrowser != session->id) {
        if (BrowserSession *old = m_service->sessions().find(m_pairedBrowser))
            old->state = BrowserSession::State::Revoked;
        m_service->sessions().revokeTokens(m_pairedBrowser);
    }
    pairWith(*session, QByteArray::fromStdString(url.aeskey()),
             QByteArray::fromStdString(url.hmackey()));

    // The same TTL goes into the token's record and the pair event, unconverted. If it is 0, the
    // browser is told 0, while accept() expects 86400000000 in its ordinary RPCs.
    const qint64 ttl = m_service->options().tokenTtlMicros;
    events::RPCPairData pair;
    auto *paired = pair.mutable_paired();
    *paired->mutable_mobile() = m_device;
    *paired->mutable_browser() = session->browserRecord;
    paired->mutable_tokendata()->set_tachyonauthtoken(
        m_service->sessions().issueToken(session->id, ttl).toStdString());
    paired->mutable_tokendata()->set_ttl(ttl);
    deliverPlain(session->id, rpc::PairEvent, serialize(pair));
}

void SimulatedPhone::unpair()
{
    const int browserId = requirePaired("unpair");
    BrowserSession *session = m_service->sessions().find(browserId);
    // The event names the browser's own record as the revoked device and is handed over before the
    // session and its tokens are revoked. With the number back at 0, accept() treats later RPCs
    // from this browser as a stranger's.
    events::RPCPairData pair;
    *pair.mutable_revoked()->mutable_revokeddevice() = session->browserRecord;
    deliverPlain(browserId, rpc::PairEvent, serialize(pair));
    session->state = BrowserSession::State::Revoked;
    m_service->sessions().revokeTokens(browserId);
    m_pairedBrowser = 0;
    m_aesKey.clear();
    m_hmacKey.clear();
    Q_EMIT unpaired(browserId);
}

int SimulatedPhone::requirePaired(const char *what) const
{
    // Zero can mean unpaired because SessionRegistry numbers its sessions from 1.
    if (m_pairedBrowser == 0)
        throw PhoneError(std::string("the phone is not paired; cannot ") + what);
    return m_pairedBrowser;
}

} // namespace palomet::fakes
