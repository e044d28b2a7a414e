#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace palomet {

// The failures of Google-account pairing: the UKEY2 handshake checks, the key derivation and
// the phone's verdict. Every kind carries its fixed user-facing text; callers decide on kind().
class PairingError : public std::runtime_error
{
public:
    // In declaration order; the first six carry an integer.
    enum class Kind {
        unexpectedMessageType,
        unsupportedVersion,
        unsupportedCipher,
        invalidRandomLength,
        unsupportedEmojiVersion,
        unsupportedKeyDerivationVersion,
        missingInitPayload,
        missingNextKey,
        noCookies,
        noDevicesFound,
        incorrectEmoji,
        pairingCancelled,
        pairingTimeout,
        pairingInitTimeout,
        multipleDevicesFound,
    };

    static PairingError unexpectedMessageType(std::int64_t type);
    static PairingError unsupportedVersion(std::int64_t version);
    static PairingError unsupportedCipher(std::int64_t cipher);
    static PairingError invalidRandomLength(std::int64_t length);
    static PairingError unsupportedEmojiVersion(std::int64_t version);
    static PairingError unsupportedKeyDerivationVersion(std::int64_t version);
    static PairingError missingInitPayload();
    static PairingError missingNextKey();
    static PairingError noCookies();
    static PairingError noDevicesFound();
    static PairingError incorrectEmoji();
    static PairingError pairingCancelled();
    static PairingError pairingTimeout();
    static PairingError pairingInitTimeout();
    static PairingError multipleDevicesFound();

    // Builds the error of any kind; `value` is used only by the kinds that carry an integer.
    static PairingError make(Kind kind, std::int64_t value = 0);

    // Whether the kind carries an integer (the first six).
    static bool carriesValue(Kind kind) noexcept;

    Kind kind() const noexcept { return m_kind; }
    // The carried integer; 0 for the kinds without one.
    std::int64_t value() const noexcept { return m_value; }

    friend bool operator==(const PairingError &a, const PairingError &b) noexcept
    {
        return a.m_kind == b.m_kind && a.m_value == b.m_value;
    }

private:
    PairingError(Kind kind, std::int64_t value, const std::string &description);

    Kind m_kind;
    std::int64_t m_value;
};

} // namespace palomet
