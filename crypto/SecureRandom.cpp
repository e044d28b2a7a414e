/*
 * Fills buffers from OpenSSL's RAND_bytes through one shared loop, whose false result becomes a
 * process stop or an exception, depending on the caller.
 */
#include "SecureRandom.h"

#include "CryptoError.h"

#include <QtGlobal>

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace palomet {

namespace {
bool tryFill(char *buffer, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        // RAND_bytes takes an int count, so longer requests go in slices; 32 bytes take one pass,
        // 0 bytes none.
        const std::size_t slice = std::min<std::size_t>(length - done, INT_MAX);
        if (RAND_bytes(reinterpret_cast<unsigned char *>(buffer + done), static_cast<int>(slice)) !=
            1) {
            ERR_clear_error();
            return false;
        }
        done += slice;
    }
    return true;
}
} // namespace

QByteArray generateKey(qsizetype length)
{
    Q_ASSERT(length >= 0);
    // Where Q_ASSERT is compiled out, a negative length is clamped to an empty key.
    QByteArray key(std::max<qsizetype>(length, 0), '\0');
    if (!tryFill(key.data(), static_cast<std::size_t>(key.size())))
        qFatal("Failed to generate random bytes");
    return key;
}

QByteArray generateAESKey()
{
    return generateKey(32);
}

void fillSecureRandom(char *buffer, std::size_t length)
{
    if (!tryFill(buffer, length))
        throw CryptoError::randomGenerationFailed();
}

} // namespace palomet
