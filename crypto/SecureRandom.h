#pragma once

#include <QByteArray>

#include <cstddef>

namespace palomet {

// length bytes from OpenSSL's CSPRNG. A failing generator stops the process: there is no
// weaker fallback, and callers (new credentials, media keys) cannot go on without the bytes.
// length 0 gives an empty byte string; a negative length is a programming error.
QByteArray generateKey(qsizetype length);

// A fresh 256-bit AES key (32 bytes); stops the process like generateKey when it cannot.
QByteArray generateAESKey();

// Fills buffer with CSPRNG bytes; throws CryptoError::randomGenerationFailed when the generator
// fails, for callers that can report the failure instead of stopping (IVs, nonces).
void fillSecureRandom(char *buffer, std::size_t length);

} // namespace palomet
