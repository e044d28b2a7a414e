// Payloads from the long poll are attacker-controlled until their tag checks. The first input
// byte picks a mode: even opens the rest under fixed keys (seeds sealed under those keys reach
// the keystream); odd seals the rest and checks that it opens back unchanged.
#include "AESCTRHelper.h"
#include "CryptoError.h"

#include <cstdint>
#include <cstdlib>

namespace {
QByteArray counting(int from)
{
    QByteArray k(32, '\0');
    for (int i = 0; i < 32; ++i)
        k[i] = static_cast<char>(from + i);
    return k;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const palomet::AESCTRHelper helper(counting(0x00), counting(0x20));
    const QByteArray input(reinterpret_cast<const char *>(data + 1),
                           static_cast<qsizetype>(size - 1));
    if ((data[0] & 1) == 0) {
        try {
            const QByteArray plaintext = helper.decrypt(input);
            if (plaintext.size() != input.size() - 48)
                std::abort();
        } catch (const palomet::CryptoError &) {
        }
        return 0;
    }
    const QByteArray sealed = helper.encrypt(input);
    if (sealed.size() != input.size() + 48 || helper.decrypt(sealed) != input)
        std::abort();
    return 0;
}
