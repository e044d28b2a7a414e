// Downloaded media is attacker-controlled until its chunks authenticate. The first input byte
// picks a mode: even decrypts the rest as a media file under a fixed key (seed files sealed
// under that key reach the chunk loop past authentication); odd encrypts the rest and checks
// that it decrypts back unchanged.
#include "AESGCMHelper.h"
#include "CryptoError.h"

#include <cstdint>
#include <cstdlib>

namespace {
const QByteArray &fuzzKey()
{
    static const QByteArray key = [] {
        QByteArray k(32, '\0');
        for (int i = 0; i < 32; ++i)
            k[i] = static_cast<char>(i);
        return k;
    }();
    return key;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const palomet::AESGCMHelper helper(fuzzKey());
    const QByteArray input(reinterpret_cast<const char *>(data + 1),
                           static_cast<qsizetype>(size - 1));
    if ((data[0] & 1) == 0) {
        try {
            const QByteArray plaintext = helper.decryptData(input);
            // Every chunk carries at least 28 bytes of nonce and tag.
            if (plaintext.size() > input.size() - 2)
                std::abort();
        } catch (const palomet::CryptoError &) {
        }
        return 0;
    }
    const QByteArray file = helper.encryptData(input);
    if (helper.decryptData(file) != input)
        std::abort();
    return 0;
}
