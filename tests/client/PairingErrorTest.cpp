/*
 * Pins the kind, integer value and message text of PairingError. The named factories are run
 * through a table, and make() is then checked for how it treats a value and for agreeing with a
 * factory. Changing a message or the number format breaks these tests.
 */
#include "PairingError.h"

#include <gtest/gtest.h>

#include <string>

using palomet::PairingError;
using Kind = PairingError::Kind;

TEST(PairingErrorTest, EveryKindHasItsText)
{
    // Holds the error by value next to the kind and the full text expected from it.
    struct Case
    {
        PairingError error;
        Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {PairingError::unexpectedMessageType(2), Kind::unexpectedMessageType,
         "Unexpected UKEY2 message type: 2"},
        {PairingError::unsupportedVersion(-1), Kind::unsupportedVersion,
         "Unsupported UKEY2 version: -1"},
        {PairingError::unsupportedCipher(200), Kind::unsupportedCipher,
         "Unsupported handshake cipher: 200"},
        {PairingError::invalidRandomLength(0), Kind::invalidRandomLength,
         "Invalid random length: 0"},
        {PairingError::unsupportedEmojiVersion(2), Kind::unsupportedEmojiVersion,
         "Unsupported emoji version: 2"},
        {PairingError::unsupportedKeyDerivationVersion(9223372036854775807LL),
         Kind::unsupportedKeyDerivationVersion,
         "Unsupported key derivation version: 9223372036854775807"},
        {PairingError::missingInitPayload(), Kind::missingInitPayload, "Missing init payload"},
        {PairingError::missingNextKey(), Kind::missingNextKey, "Missing next key"},
        {PairingError::noCookies(), Kind::noCookies, "Gaia pairing requires cookies"},
        {PairingError::noDevicesFound(), Kind::noDevicesFound, "No devices found for Gaia pairing"},
        {PairingError::incorrectEmoji(), Kind::incorrectEmoji,
         "User chose incorrect emoji on phone"},
        {PairingError::pairingCancelled(), Kind::pairingCancelled,
         "User cancelled pairing on phone"},
        {PairingError::pairingTimeout(), Kind::pairingTimeout, "Pairing timed out"},
        {PairingError::pairingInitTimeout(), Kind::pairingInitTimeout, "Client init timed out"},
        {PairingError::multipleDevicesFound(), Kind::multipleDevicesFound,
         "Multiple primary devices found"},
    };
    // The loop checks kind and text but not value(), which the later tests cover. Wrapping what()
    // in a std::string compares characters rather than pointers.
    for (const Case &c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(std::string(c.error.what()), c.text);
    }
}

TEST(PairingErrorTest, IntegerIsPlainDecimalAfterThePrefix)
{
    const std::string cipher = PairingError::unsupportedCipher(200).what();
    // The prefix "Unsupported handshake cipher: " is 30 characters long, so with the three digits
    // of 200 the total is 33 and the number starts at offset 30.
    EXPECT_EQ(cipher.size(), 33u);
    EXPECT_EQ(cipher.substr(30), "200");
    EXPECT_EQ(PairingError::unsupportedCipher(200).value(), 200);

    // The smallest 64-bit value is written as a subtraction because 9223372036854775808 does not
    // fit in a signed long long literal before the minus is applied.
    EXPECT_EQ(std::string(PairingError::invalidRandomLength(-9223372036854775807LL - 1).what()),
              "Invalid random length: -9223372036854775808");
    EXPECT_EQ(std::string(PairingError::unexpectedMessageType(7).what()),
              "Unexpected UKEY2 message type: 7");
}

TEST(PairingErrorTest, KindsWithoutIntegerIgnoreTheValue)
{
    // A timeout carries no integer, so the 42 is discarded: value() reads 0 and the text has no
    // number.
    const PairingError error = PairingError::make(Kind::pairingTimeout, 42);
    EXPECT_EQ(error.value(), 0);
    EXPECT_EQ(std::string(error.what()), "Pairing timed out");
    EXPECT_EQ(PairingError::make(Kind::unsupportedVersion, 3), PairingError::unsupportedVersion(3));
    // Equality takes the integer into account, so two errors of the same kind with values 3 and 4
    // differ.
    EXPECT_FALSE(PairingError::unsupportedVersion(3) == PairingError::unsupportedVersion(4));
}
