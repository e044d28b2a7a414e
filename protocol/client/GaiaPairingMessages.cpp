/*
 * Builds the requests of Google-account sign-in and pairing, and turns the answers into device
 * records, errors and IDs. The functions do no I/O and keep no state between calls; GMClient sends
 * what they build and stores what they extract. A sign-in request comes first, and its answer
 * supplies the device records. Pairing requests for both handshake steps are then built from one
 * PairingSession, and the last answer is checked for failure before the phone ID is formed.
 */
#include "GaiaPairingMessages.h"

#include "PairingSession.h"

#include "transport/GMConstants.h"

#include <QRegularExpression>

namespace palomet::GaiaPairingMessages {

namespace {

// Copies by explicit size, because keys and handshake payloads are binary and may contain zero
// bytes.
std::string stdOf(const QByteArray &b)
{
    return std::string(b.constData(), std::size_t(b.size()));
}

} // namespace

// Session 67c8770b-44f1-410a-ab9a-f9b5446f13ee gives
// messages-web-67c8770b44f1410aab9af9b5446f13ee, so the ID stays the same as long as the session
// ID does.
QString deviceID(const QUuid &sessionID)
{
    // Id128 is the 32 hex digits without braces or dashes, in lower case.
    return QStringLiteral("messages-web-") + sessionID.toString(QUuid::Id128).toLower();
}

authentication::SignInGaiaRequest signInRequest(const QUuid &requestID, const QUuid &sessionID,
                                                const QByteArray &publicKeyDER)
{
    authentication::SignInGaiaRequest request;
    authentication::AuthMessage *auth = request.mutable_authmessage();
    auth->set_requestid(requestID.toString(QUuid::WithoutBraces).toLower().toStdString());
    auth->set_network(std::string(GMConstants::googleNetwork));
    *auth->mutable_configversion() = GMConstants::makeConfigVersion();

    auto *inner = request.mutable_inner();
    inner->mutable_deviceid()->set_unknownint1(3);
    inner->mutable_deviceid()->set_deviceid(deviceID(sessionID).toStdString());
    inner->mutable_somedata()->set_somedata(stdOf(publicKeyDER));

    // The network name stands twice in the request, here and in the auth message; both must be
    // set.
    request.set_network(std::string(GMConstants::googleNetwork));
    return request;
}

// Gives nullopt only when the answer has no device data at all.
std::optional<DeviceRecords> deviceRecords(const authentication::SignInGaiaResponse &answer)
{
    if (!answer.has_devicedata())
        return std::nullopt;
    // Reading an absent wrapper or device yields the empty default record.
    const authentication::Device &device = answer.devicedata().devicewrapper().device();
    // Both records start as copies of one device. Only the mobile one gets its source ID in lower
    // case; the browser one keeps the spelling of the answer.
    DeviceRecords records{device, device};
    records.mobile.set_sourceid(QString::fromStdString(device.sourceid()).toLower().toStdString());
    return records;
}

authentication::GaiaPairingRequestContainer pairingRequest(const PairingSession &session,
                                                           const QString &deviceDisplayName,
                                                           const QByteArray &payload,
                                                           rpc::ActionType action)
{
    authentication::GaiaPairingRequestContainer request;
    request.set_pairingattemptid(
        session.uuid().toString(QUuid::WithoutBraces).toLower().toStdString());
    *request.mutable_browserdetails() = GMConstants::makeBrowserDetails(
        QString::fromUtf8(GMConstants::userAgent.data(), qsizetype(GMConstants::userAgent.size())),
        authentication::OTHER, deviceDisplayName, authentication::TABLET);
    request.set_starttimestamp(session.startTimestampMilliseconds());
    request.set_data(stdOf(payload));
    // Versions are proposed only in the first step. The phone's answer to it confirms the key
    // derivation version that finishGaiaPairing then uses.
    if (action == rpc::CREATE_GAIA_PAIRING_CLIENT_INIT) {
        request.set_proposedverificationcodeversion(1);
        request.set_proposedkeyderivationversion(1);
    }
    return request;
}

rpc::MessageType pairingMessageType(rpc::ActionType action)
{
    return action == rpc::CREATE_GAIA_PAIRING_CLIENT_FINISHED ? rpc::BUGLE_MESSAGE : rpc::GAIA_2;
}

// The error type decides whether the pairing failed, and the code only which error it becomes.
// Type 0 is success whatever the code; a nonzero type with VERIFICATION_TIMED_OUT becomes a
// timeout.
std::optional<PairingError>
finishFailure(const authentication::GaiaPairingResponseContainer &answer)
{
    if (answer.finisherrortype() == 0)
        return std::nullopt;
    // Switching on the integer lets codes that the enum does not name fall to the default, which
    // reports a cancelled pairing.
    switch (static_cast<int>(answer.finisherrorcode())) {
    case authentication::WRONG_VERIFICATION_CODE_SELECTED:
        return PairingError::incorrectEmoji();
    case authentication::REQUEST_OUT_OF_DATE:
    case authentication::REQUEST_NOT_RECEIVED_QUICKLY:
    case authentication::VERIFICATION_TIMED_OUT:
        return PairingError::pairingTimeout();
    default:
        return PairingError::pairingCancelled();
    }
}

// Accepts only the dashed form without braces, in either case. Checking first gives nullopt for
// other text, where QUuid::fromString would return a null UUID.
std::optional<QUuid> registrationUUID(const QString &regID)
{
    static const QRegularExpression form(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!form.match(regID).hasMatch())
        return std::nullopt;
    return QUuid::fromString(regID);
}

// Source ID "abc" and number 42 give "abc/42"; without a mobile record the result is "/42".
QString phoneID(const std::optional<authentication::Device> &mobile,
                std::uint64_t destRegUnknownInt)
{
    const QString source = mobile ? QString::fromStdString(mobile->sourceid()) : QString();
    return source + QLatin1Char('/') + QString::number(destRegUnknownInt);
}

} // namespace palomet::GaiaPairingMessages
