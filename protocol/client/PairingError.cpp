/*
 * Turns each kind of pairing failure into an exception with a fixed text and, for some kinds, a
 * number. The named factories all go through make(), which asks carriesValue() whether the number
 * counts and prefixOf() for the text. These two switches must agree: a kind that carries a value
 * needs a text ending in a colon and a space. The factories return the error without throwing it,
 * so the caller has to write the throw.
 */
#include "PairingError.h"

namespace palomet {

namespace {

// The returned pointers refer to string literals, so they stay valid for good and nobody frees
// them.
const char *prefixOf(PairingError::Kind kind)
{
    using K = PairingError::Kind;
    switch (kind) {
    case K::unexpectedMessageType:
        return "Unexpected UKEY2 message type: ";
    case K::unsupportedVersion:
        return "Unsupported UKEY2 version: ";
    case K::unsupportedCipher:
        return "Unsupported handshake cipher: ";
    case K::invalidRandomLength:
        return "Invalid random length: ";
    case K::unsupportedEmojiVersion:
        return "Unsupported emoji version: ";
    case K::unsupportedKeyDerivationVersion:
        return "Unsupported key derivation version: ";
    case K::missingInitPayload:
        return "Missing init payload";
    case K::missingNextKey:
        return "Missing next key";
    case K::noCookies:
        return "Gaia pairing requires cookies";
    case K::noDevicesFound:
        return "No devices found for Gaia pairing";
    case K::incorrectEmoji:
        return "User chose incorrect emoji on phone";
    case K::pairingCancelled:
        return "User cancelled pairing on phone";
    case K::pairingTimeout:
        return "Pairing timed out";
    case K::pairingInitTimeout:
        return "Client init timed out";
    case K::multipleDevicesFound:
        return "Multiple primary devices found";
    }
    // Reached only by a value outside the named kinds, such as a cast integer. With no default
    // label in the switch, a compiler that warns about unhandled enumerators can point out a newly
    // added kind.
    return "Pairing failed";
}

} // namespace

bool PairingError::carriesValue(Kind kind) noexcept
{
    switch (kind) {
    case Kind::unexpectedMessageType:
    case Kind::unsupportedVersion:
    case Kind::unsupportedCipher:
    case Kind::invalidRandomLength:
    case Kind::unsupportedEmojiVersion:
    case Kind::unsupportedKeyDerivationVersion:
        return true;
    // A new kind falls in here until it is listed above, and make() would then drop its number.
    default:
        return false;
    }
}

PairingError PairingError::make(Kind kind, std::int64_t value)
{
    // A value passed for a kind without one is replaced by 0, so it cannot make two errors of that
    // kind compare unequal. make(invalidRandomLength, 16) reads "Invalid random length: 16", while
    // make(noCookies, 7) carries 0 and the bare text.
    if (!carriesValue(kind))
        return PairingError(kind, 0, prefixOf(kind));
    // std::to_string writes plain decimal: a minus sign when negative, no leading zeros.
    return PairingError(kind, value, std::string(prefixOf(kind)) + std::to_string(value));
}

// std::runtime_error keeps its own copy of the text, so the temporary string built in make() may
// go away.
PairingError::PairingError(Kind kind, std::int64_t value, const std::string &description)
    : std::runtime_error(description), m_kind(kind), m_value(value)
{}

PairingError PairingError::unexpectedMessageType(std::int64_t type)
{
    return make(Kind::unexpectedMessageType, type);
}
PairingError PairingError::unsupportedVersion(std::int64_t version)
{
    return make(Kind::unsupportedVersion, version);
}
PairingError PairingError::unsupportedCipher(std::int64_t cipher)
{
    return make(Kind::unsupportedCipher, cipher);
}
// Serves both directions of the handshake: the client's own random and the one in the phone's
// answer.
PairingError PairingError::invalidRandomLength(std::int64_t length)
{
    return make(Kind::invalidRandomLength, length);
}
PairingError PairingError::unsupportedEmojiVersion(std::int64_t version)
{
    return make(Kind::unsupportedEmojiVersion, version);
}
PairingError PairingError::unsupportedKeyDerivationVersion(std::int64_t version)
{
    return make(Kind::unsupportedKeyDerivationVersion, version);
}
PairingError PairingError::missingInitPayload()
{
    return make(Kind::missingInitPayload);
}
PairingError PairingError::missingNextKey()
{
    return make(Kind::missingNextKey);
}
PairingError PairingError::noCookies()
{
    return make(Kind::noCookies);
}
PairingError PairingError::noDevicesFound()
{
    return make(Kind::noDevicesFound);
}
PairingError PairingError::incorrectEmoji()
{
    return make(Kind::incorrectEmoji);
}
PairingError PairingError::pairingCancelled()
{
    return make(Kind::pairingCancelled);
}
PairingError PairingError::pairingTimeout()
{
    return make(Kind::pairingTimeout);
}
PairingError PairingError::pairingInitTimeout()
{
    return make(Kind::pairingInitTimeout);
}
PairingError PairingError::multipleDevicesFound()
{
    return make(Kind::multipleDevicesFound);
}

} // namespace palomet
