#pragma once

#include "PairingError.h"

#include "authentication.pb.h"
#include "rpc.pb.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace palomet {

class PairingSession;

// The messages of Google-account pairing and the readings of the service's answers, kept apart
// from GMClient so that each can be checked on its own.
namespace GaiaPairingMessages {

// The time-to-live of the pairing RPCs: 300 seconds, in microseconds.
inline constexpr std::int64_t kPairingRPCTTL = 300000000;

// "messages-web-" and the session id's 32 lower-case hex digits without dashes.
QString deviceID(const QUuid &sessionID);

// The Registration service's sign-in request, presenting this browser's identity and the DER
// public key of its refresh key.
authentication::SignInGaiaRequest signInRequest(const QUuid &requestID, const QUuid &sessionID,
                                                const QByteArray &publicKeyDER);

// The device records a sign-in answer gives: the phone's record with its sourceID in lower case
// and this browser's with it unchanged (the same device record otherwise). None when the answer
// has no deviceData; an absent wrapper or device gives empty records.
struct DeviceRecords
{
    authentication::Device mobile;
    authentication::Device browser;
};
std::optional<DeviceRecords> deviceRecords(const authentication::SignInGaiaResponse &answer);

// One handshake step to the phone. Both proposed versions are 1 only on the client-init step.
authentication::GaiaPairingRequestContainer pairingRequest(const PairingSession &session,
                                                           const QString &deviceDisplayName,
                                                           const QByteArray &payload,
                                                           rpc::ActionType action);

// The envelope message type of a pairing RPC: BUGLE_MESSAGE for the client-finished step,
// GAIA_2 for every other action.
rpc::MessageType pairingMessageType(rpc::ActionType action);

// The phone's verdict on the client-finished step: none when finishErrorType is 0 (whatever the
// code says), else the failure its finishErrorCode names.
std::optional<PairingError>
finishFailure(const authentication::GaiaPairingResponseContainer &answer);

// The phone's registration identifier as a UUID, when it is one (the canonical 36-character
// text, either case); the flow addresses the phone by it.
std::optional<QUuid> registrationUUID(const QString &regID);

// "<phone sourceID>/<destRegUnknownInt>", the sourceID empty when no phone record is stored.
QString phoneID(const std::optional<authentication::Device> &mobile,
                std::uint64_t destRegUnknownInt);

} // namespace GaiaPairingMessages

} // namespace palomet
