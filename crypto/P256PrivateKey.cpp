/*
 * Creates, loads and uses P-256 private keys through OpenSSL. Both ways in, generation and raw
 * import, read the public point back from the OpenSSL key and store it beside that key, so the two
 * halves always belong together. Signing and key agreement then work on the stored key with a
 * fresh context per call. OpenSSL failures go through one helper that throws with the queued
 * reason code, whereas raw bytes that cannot be a key are reported as an invalid key.
 */
#include "P256PrivateKey.h"

#include "EVPSupport.h"
#include "PlatformCryptoError.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>

namespace palomet {

namespace {
using Bytes32 = std::array<unsigned char, 32>;

// The group order n and (p - 1) / 2 of P-256, big-endian.
constexpr Bytes32 kOrder = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
                            0xff, 0xff, 0xff, 0xff, 0xff, 0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17,
                            0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};
constexpr Bytes32 kHalfPrime = {0x7f, 0xff, 0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7f, 0xff,
                                0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

struct BnDeleter
{
    // The number may be the private scalar, so its memory is wiped before it is released.
    void operator()(BIGNUM *bn) const noexcept { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// Call it straight after the failing OpenSSL call, while the error that explains the failure is
// still queued.
[[noreturn]] void fail()
{
    throw PlatformCryptoError::underlyingFailure(evp::takeErrorStatus());
}

// A BIGNUM parameter of the key as 32 big-endian bytes.
bool getParam32(EVP_PKEY *key, const char *name, unsigned char *out)
{
    // Starting from null makes OpenSSL allocate the number, which the caller then owns; Bn frees
    // it on return.
    BIGNUM *raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1)
        return false;
    Bn bn(raw);
    // Leading zero bytes are kept: a value that needs only 31 bytes comes out with 00 in front.
    // Without the padding, about one key in 256 would have a short coordinate and the fixed
    // offsets used elsewhere would be wrong.
    return BN_bn2binpad(bn.get(), out, 32) == 32;
}

QByteArray x963Of(EVP_PKEY *key)
{
    QByteArray point(P256PublicKey::kX963Size, Qt::Uninitialized);
    auto *bytes = reinterpret_cast<unsigned char *>(point.data());
    bytes[0] = 0x04;
    if (!getParam32(key, OSSL_PKEY_PARAM_EC_PUB_X, bytes + 1) ||
        !getParam32(key, OSSL_PKEY_PARAM_EC_PUB_Y, bytes + 33))
        fail();
    return point;
}

// SEC 1 ECPrivateKey with the named curve and without the public key: OpenSSL computes the
// public point while decoding it, which its EVP import interface does not do.
QByteArray sec1PrivateKey(const QByteArray &d)
{
    // The lengths inside these bytes are constants that hold only for a 32-byte d, so the caller
    // must check the size first. The result is 7 + 32 + 12 = 51 bytes.
    static const unsigned char prefix[] = {0x30, 0x31, 0x02, 0x01, 0x01, 0x04, 0x20};
    static const unsigned char suffix[] = {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86,
                                           0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
    QByteArray der;
    der.reserve(sizeof prefix + 32 + sizeof suffix);
    der.append(reinterpret_cast<const char *>(prefix), sizeof prefix);
    der.append(d);
    der.append(reinterpret_cast<const char *>(suffix), sizeof suffix);
    return der;
}
} // namespace

P256PrivateKey::P256PrivateKey(std::shared_ptr<evp_pkey_st> key, P256PublicKey publicKey)
    : m_key(std::move(key)), m_publicKey(std::move(publicKey))
{}

P256PrivateKey P256PrivateKey::generate()
{
    for (;;) {
        char group[] = "P-256";
        EVP_PKEY *raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", group);
        if (!raw)
            fail();
        // Ownership is taken before x963Of, which can throw, and also covers the continue below,
        // so a rejected key is freed.
        std::shared_ptr<evp_pkey_st> key(raw, EVP_PKEY_free);
        QByteArray point = x963Of(raw);
        // For each x there are two points, with y and p - y, and exactly one of them has y at or
        // below (p - 1) / 2. Keeping only that one lets x alone identify the public key. Both
        // sides are 32 big-endian bytes, so memcmp orders them as numbers: a y starting with 80 is
        // rejected, one starting with 7e is kept.
        if (std::memcmp(point.constData() + 33, kHalfPrime.data(), 32) > 0)
            continue; // the other root: about every second key
        return P256PrivateKey(std::move(key), P256PublicKey::fromX963Representation(point));
    }
}

P256PrivateKey P256PrivateKey::fromRawRepresentation(const QByteArray &d)
{
    static const Bytes32 zero{};
    // A valid d lies between 1 and n - 1. The size test must come first because both comparisons
    // read 32 bytes, and equal-length big-endian bytes compare like numbers. Unlike generate, this
    // accepts a key with either y, so existing keys load unchanged.
    if (d.size() != kRawSize || std::memcmp(d.constData(), zero.data(), 32) == 0 ||
        std::memcmp(d.constData(), kOrder.data(), 32) >= 0)
        throw PlatformCryptoError::invalidKey();

    QByteArray der = sec1PrivateKey(d);
    // d2i_PrivateKey moves the pointer it is given past what it has read, so it gets a separate
    // cursor.
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.constData());
    EVP_PKEY *raw = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &cursor, der.size());
    // der holds a copy of the private scalar. Wiping it before raw is tested covers the failure
    // path as well.
    OPENSSL_cleanse(der.data(), static_cast<std::size_t>(der.size()));
    if (!raw) {
        // The exception carries no OpenSSL reason, so the queue is emptied here to keep this
        // failure out of a later report.
        ERR_clear_error();
        throw PlatformCryptoError::invalidKey();
    }
    std::shared_ptr<evp_pkey_st> key(raw, EVP_PKEY_free);
    return P256PrivateKey(std::move(key), P256PublicKey::fromX963Representation(x963Of(raw)));
}

QByteArray P256PrivateKey::rawRepresentation() const
{
    QByteArray d(kRawSize, Qt::Uninitialized);
    if (!getParam32(m_key.get(), OSSL_PKEY_PARAM_PRIV_KEY,
                    reinterpret_cast<unsigned char *>(d.data())))
        fail();
    return d;
}

QByteArray P256PrivateKey::signature(const QByteArray &data) const
{
    evp::MdCtx ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    // With a null output buffer EVP_DigestSign signs nothing and only reports the largest size the
    // signature can have.
    if (!ctx ||
        EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA2-256", nullptr, nullptr, m_key.get(),
                              nullptr) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length,
                       reinterpret_cast<const unsigned char *>(data.constData()),
                       static_cast<std::size_t>(data.size())) != 1)
        fail();
    QByteArray signature(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(data.constData()),
                       static_cast<std::size_t>(data.size())) != 1)
        fail();
    // The DER signature varies in length because its two integers drop leading zero bytes and gain
    // one when their top bit is set. The second call stores the real length, for instance 70 where
    // 72 were reserved, and the unused tail is cut off.
    signature.truncate(static_cast<qsizetype>(length));
    return signature;
}

QByteArray P256PrivateKey::sharedSecretFromKeyAgreement(const P256PublicKey &peer) const
{
    evp::PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr));
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    std::size_t length = 32;
    QByteArray secret(32, Qt::Uninitialized);
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.m_key.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char *>(secret.data()), &length) !=
            1 ||
        length != 32)
        fail();
    // This is the bare x coordinate of the shared point, with no hash applied. It is not uniformly
    // random, so it should go through a key derivation before it serves as a key.
    return secret;
}

} // namespace palomet
