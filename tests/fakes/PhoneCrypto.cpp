/*
 * Wraps OpenSSL's EVP interface in functions that take and return whole byte arrays and turn
 * failures into PhoneCryptoError. The hash, HMAC, HKDF, AES-CTR and AES-GCM functions are the
 * base; the request envelope combines CTR with HMAC, and the media format runs GCM once per chunk.
 * Keys from outside pass through pointToKey or parseSpki, which check them before key agreement or
 * signature verification uses them. No state is shared between calls except the key that a
 * P256KeyPair generates in its constructor and frees in its destructor.
 */
#include "PhoneCrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>

namespace palomet::fakes::phonecrypto {

namespace {

// With the overhead below, a full encrypted chunk is 32740 + 28 = 32768 bytes, or 2^15, which is
// the exponent 0x0f that encryptMedia writes in its header.
constexpr int kMediaChunkPlain = 32740;
// 12 bytes of nonce before the ciphertext and 16 bytes of tag after it.
constexpr int kGcmOverhead = 28;

// These deleters let unique_ptr release OpenSSL objects on each way out of a function, including
// the throws between allocation and return.
struct PkeyFree
{
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Overload resolution picks this one for const arrays; constData() never detaches, so repeated
// calls on the same array give the same address.
const unsigned char *u(const QByteArray &b)
{
    return reinterpret_cast<const unsigned char *>(b.constData());
}
// For output buffers: data() detaches a shared array first, so OpenSSL writes into this array's
// own copy.
unsigned char *u(QByteArray &b)
{
    return reinterpret_cast<unsigned char *>(b.data());
}

QByteArray digest(const EVP_MD *md, const QByteArray &data)
{
    QByteArray out(EVP_MD_get_size(md), '\0');
    unsigned int len = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), u(out), &len, md, nullptr) != 1)
        throw PhoneCryptoError("digest failed");
    out.resize(int(len));
    return out;
}

// OpenSSL takes AES keys, counter blocks and nonces as bare pointers and reads a fixed number of
// bytes, so a short array would be read past its end. Callers check here first.
void requireLength(const QByteArray &key, int length, const char *what)
{
    if (key.size() != length)
        throw PhoneCryptoError(std::string(what) + " must be " + std::to_string(length) +
                               " bytes, got " + std::to_string(key.size()));
}

// Imports an encoded point as a public-only EC key, throwing if the import or the later validation
// fails.
Pkey pointToKey(const QByteArray &point)
{
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1)
        throw PhoneCryptoError("EC context failed");
    // A writable array because the OSSL_PARAM constructor takes a non-const char pointer; the size
    // 0 passed with it means "use strlen".
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                           OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                                             const_cast<char *>(point.constData()),
                                                             size_t(point.size())),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY *raw = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1 || !raw)
        throw PhoneCryptoError("public point is not a P-256 point");
    Pkey key(raw);
    // Validates the imported key through a second context, since the first one was set up only for
    // importing. sharedSecret relies on this to refuse bad peer points.
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        throw PhoneCryptoError("public point is not on the P-256 curve");
    return key;
}

// Accepts exactly one DER structure holding a P-256 key; ecdsaVerify and
// isP256SubjectPublicKeyInfo share this reading, so they agree on what a usable key is.
Pkey parseSpki(const QByteArray &der)
{
    const unsigned char *p = u(der);
    EVP_PKEY *raw = d2i_PUBKEY(nullptr, &p, long(der.size()));
    if (!raw)
        throw PhoneCryptoError("public key is not a DER SubjectPublicKeyInfo");
    Pkey key(raw);
    // d2i_PUBKEY advances p past the bytes it consumed. For a 91-byte key followed by one extra
    // byte, p stops at 91 while the input ends at 92, and the key is refused.
    if (p != u(der) + der.size())
        throw PhoneCryptoError("public key DER has trailing bytes");
    // The key type is tested first, so the group name is read only from an EC key. OpenSSL reports
    // P-256 under the name "prime256v1".
    char group[64] = {};
    size_t groupLen = 0;
    if (!EVP_PKEY_is_a(key.get(), "EC") ||
        EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       &groupLen) != 1 ||
        std::string(group) != "prime256v1")
        throw PhoneCryptoError("public key is not a P-256 key");
    return key;
}

// Builds the additional data that ties a chunk to its place: a last-chunk flag, then the index in
// big-endian order. Index 258 as the last chunk gives 01 00 00 01 02. Sealing and opening must
// build the same five bytes or the tag fails.
QByteArray mediaAad(bool last, quint32 index)
{
    QByteArray aad(5, '\0');
    aad[0] = last ? 1 : 0;
    aad[1] = char((index >> 24) & 0xff);
    aad[2] = char((index >> 16) & 0xff);
    aad[3] = char((index >> 8) & 0xff);
    aad[4] = char(index & 0xff);
    return aad;
}

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray out(count, '\0');
    if (count > 0 && RAND_bytes(u(out), count) != 1)
        throw PhoneCryptoError("random source failed");
    return out;
}

QByteArray sha1(const QByteArray &data)
{
    return digest(EVP_sha1(), data);
}
QByteArray sha256(const QByteArray &data)
{
    return digest(EVP_sha256(), data);
}
QByteArray sha512(const QByteArray &data)
{
    return digest(EVP_sha512(), data);
}

// The result is gathered in one flag and checked only after both handles are freed, so a failure
// at any step throws without leaking. The free functions accept null, which covers a failed fetch.
QByteArray hmacSha256(const QByteArray &key, const QByteArray &data)
{
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    char digestName[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                           OSSL_PARAM_construct_end()};
    QByteArray out(32, '\0');
    size_t len = 0;
    const bool ok = ctx && EVP_MAC_init(ctx, u(key), size_t(key.size()), params) == 1 &&
                    EVP_MAC_update(ctx, u(data), size_t(data.size())) == 1 &&
                    EVP_MAC_final(ctx, u(out), &len, size_t(out.size())) == 1;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    if (!ok || len != 32)
        throw PhoneCryptoError("HMAC failed");
    return out;
}

// Runs extract and expand in one derive call. HKDF caps the output at 255 hash blocks, 8160 bytes
// here, and a longer request ends in the exception.
QByteArray hkdfSha256(const QByteArray &ikm, const QByteArray &salt, const QByteArray &info,
                      int length)
{
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    QByteArray out(length, '\0');
    // In and out: it tells OpenSSL the buffer size and comes back as the number of bytes written,
    // which must match the request.
    size_t outLen = size_t(length);
    // An empty salt is HMAC-keyed with zeros, exactly like an absent one (RFC 5869 2.2).
    const bool ok =
        ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
        EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) == 1 &&
        (salt.isEmpty() || EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), u(salt), salt.size()) == 1) &&
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), u(ikm), ikm.size()) == 1 &&
        (info.isEmpty() || EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), u(info), info.size()) == 1) &&
        EVP_PKEY_derive(ctx.get(), u(out), &outLen) == 1;
    if (!ok || outLen != size_t(length))
        throw PhoneCryptoError("HKDF failed");
    return out;
}

// CTR XORs the data with a keystream, so this one function both encrypts and decrypts; openRequest
// calls it to get the plaintext back. Output is as long as the input, with no padding.
QByteArray aes256Ctr(const QByteArray &key, const QByteArray &counterBlock, const QByteArray &data)
{
    requireLength(key, 32, "AES key");
    requireLength(counterBlock, 16, "counter block");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    QByteArray out(data.size(), '\0');
    // Stays 0 when the update is skipped for empty data, so the final call still points at the
    // start of the buffer.
    int len = 0;
    int tail = 0;
    const bool ok =
        ctx &&
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, u(key), u(counterBlock)) == 1 &&
        (data.isEmpty() ||
         EVP_EncryptUpdate(ctx.get(), u(out), &len, u(data), int(data.size())) == 1) &&
        EVP_EncryptFinal_ex(ctx.get(), u(out) + len, &tail) == 1;
    if (!ok || len + tail != data.size())
        throw PhoneCryptoError("AES-CTR failed");
    return out;
}

QByteArray sealRequest(const QByteArray &aesKey, const QByteArray &hmacKey,
                       const QByteArray &plaintext)
{
    requireLength(hmacKey, 32, "HMAC key");
    // A fresh IV for each envelope: using one twice with the same key would repeat the keystream,
    // and the XOR of the two ciphertexts would equal the XOR of the plaintexts.
    const QByteArray iv = randomBytes(16);
    // The IV goes behind the ciphertext and inside the authenticated part, so changing it breaks
    // the HMAC too.
    const QByteArray body = aes256Ctr(aesKey, iv, plaintext) + iv;
    return body + hmacSha256(hmacKey, body);
}

QByteArray openRequest(const QByteArray &aesKey, const QByteArray &hmacKey,
                       const QByteArray &sealed)
{
    requireLength(hmacKey, 32, "HMAC key");
    // 16 bytes of IV plus 32 of HMAC. Exactly 48 bytes is allowed and opens to an empty payload.
    if (sealed.size() < 48)
        throw PhoneCryptoError("encrypted payload shorter than IV and HMAC (" +
                               std::to_string(sealed.size()) + " bytes)");
    // Peeled from the end: of 55 bytes, the last 32 are the tag, the 16 before them the IV, and
    // the first 7 the ciphertext.
    const QByteArray body = sealed.left(sealed.size() - 32);
    const QByteArray tag = sealed.right(32);
    const QByteArray expected = hmacSha256(hmacKey, body);
    // The tag is checked before anything is decrypted, with a comparison whose duration does not
    // depend on where the bytes differ.
    if (CRYPTO_memcmp(expected.constData(), tag.constData(), 32) != 0)
        throw PhoneCryptoError(
            "HMAC of the encrypted payload does not verify with the session keys");
    return aes256Ctr(aesKey, body.right(16), body.left(body.size() - 16));
}

QByteArray aes256GcmSeal(const QByteArray &key, const QByteArray &nonce, const QByteArray &aad,
                         const QByteArray &plaintext)
{
    requireLength(key, 32, "AES-GCM key");
    requireLength(nonce, 12, "GCM nonce");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // Leaves room for the tag right behind the ciphertext, where the last step of the chain writes
    // it.
    QByteArray out(plaintext.size() + 16, '\0');
    // The additional-data update also stores its byte count here. With 20 bytes of it and no
    // plaintext, len would be 20, beyond the 16-byte buffer, so the final call uses offset 0 in
    // that case.
    int len = 0;
    int tail = 0;
    // The order matters: cipher, nonce length, key and nonce, additional data, plaintext, final.
    // The tag exists only after the final call.
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(nonce)) == 1 &&
        (aad.isEmpty() ||
         EVP_EncryptUpdate(ctx.get(), nullptr, &len, u(aad), int(aad.size())) == 1) &&
        (plaintext.isEmpty() ||
         EVP_EncryptUpdate(ctx.get(), u(out), &len, u(plaintext), int(plaintext.size())) == 1) &&
        EVP_EncryptFinal_ex(ctx.get(), u(out) + (plaintext.isEmpty() ? 0 : len), &tail) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, u(out) + plaintext.size()) == 1;
    if (!ok)
        throw PhoneCryptoError("AES-GCM seal failed");
    return out;
}

QByteArray aes256GcmOpen(const QByteArray &key, const QByteArray &nonce, const QByteArray &aad,
                         const QByteArray &ciphertextAndTag)
{
    requireLength(key, 32, "AES-GCM key");
    requireLength(nonce, 12, "GCM nonce");
    if (ciphertextAndTag.size() < 16)
        throw PhoneCryptoError("GCM input shorter than its tag");
    const int ctLen = int(ciphertextAndTag.size()) - 16;
    // A non-const copy, because the control call that sets the expected tag takes a non-const
    // pointer.
    QByteArray tag = ciphertextAndTag.right(16);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    QByteArray out(ctLen, '\0');
    int len = 0;
    int tail = 0;
    // The final call is what compares the tag, so it has to come after the tag is set. Decrypted
    // bytes are already in the buffer by then but are returned only if the whole chain succeeds.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(nonce)) == 1 &&
        (aad.isEmpty() ||
         EVP_DecryptUpdate(ctx.get(), nullptr, &len, u(aad), int(aad.size())) == 1) &&
        (ctLen == 0 ||
         EVP_DecryptUpdate(ctx.get(), u(out), &len, u(ciphertextAndTag), ctLen) == 1) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, u(tag)) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), u(out) + (ctLen == 0 ? 0 : len), &tail) == 1;
    if (!ok)
        throw PhoneCryptoError("AES-GCM tag does not verify");
    return out;
}

// Empty input produces the two header bytes alone, with no chunk and thus no tag.
QByteArray encryptMedia(const QByteArray &key, const QByteArray &plaintext)
{
    requireLength(key, 32, "media key");
    QByteArray out;
    // An upper bound that avoids regrowth: exactly 32740 bytes need one chunk, but the formula
    // counts two.
    out.reserve(plaintext.size() + 2 + kGcmOverhead * (plaintext.size() / kMediaChunkPlain + 1));
    out.append('\0').append('\x0f');
    quint32 index = 0;
    for (qsizetype offset = 0; offset < plaintext.size(); ++index) {
        const qsizetype end = std::min<qsizetype>(offset + kMediaChunkPlain, plaintext.size());
        const QByteArray nonce = randomBytes(12);
        out += nonce;
        // A chunk is last when it reaches the end of the plaintext, so an exact multiple of the
        // chunk size marks its final full chunk and adds no empty one.
        out += aes256GcmSeal(key, nonce, mediaAad(end >= plaintext.size(), index),
                             plaintext.mid(offset, end - offset));
        offset = end;
    }
    return out;
}

// Takes the chunk size from the header instead of assuming encryptMedia's, and derives each
// chunk's index and last flag from its position in the input.
QByteArray decryptMedia(const QByteArray &key, const QByteArray &encrypted)
{
    requireLength(key, 32, "media key");
    if (encrypted.size() < 2 || encrypted[0] != '\0')
        throw PhoneCryptoError("media header is not 00 xx");
    const int exponent = quint8(encrypted[1]);
    // 2^5 = 32 is the smallest power of two that holds the 28 bytes of overhead and some data; the
    // upper limit makes a chunk 1 GiB.
    if (exponent < 5 || exponent > 30)
        throw PhoneCryptoError("media chunk-size exponent out of range");
    // This counts encrypted bytes, with nonce and tag included, unlike kMediaChunkPlain: exponent
    // 15 gives 32768.
    const qsizetype chunk = qsizetype(1) << exponent;
    const QByteArray body = encrypted.mid(2);
    QByteArray out;
    quint32 index = 0;
    for (qsizetype offset = 0; offset < body.size(); ++index) {
        const qsizetype end = std::min<qsizetype>(offset + chunk, body.size());
        const QByteArray piece = body.mid(offset, end - offset);
        if (piece.size() < kGcmOverhead)
            throw PhoneCryptoError("media chunk " + std::to_string(index) + " too short");
        // Rethrown to add the chunk index. Reordering chunks or cutting the input at a chunk
        // boundary changes the additional data rebuilt here, so that fails as well.
        try {
            out += aes256GcmOpen(key, piece.left(12), mediaAad(end >= body.size(), index),
                                 piece.mid(12));
        } catch (const PhoneCryptoError &) {
            throw PhoneCryptoError("media chunk " + std::to_string(index) +
                                   " does not authenticate");
        }
        offset = end;
    }
    return out;
}

bool ecdsaVerify(const QByteArray &spkiDer, const QByteArray &message,
                 const QByteArray &derSignature)
{
    Pkey key = parseSpki(spkiDer);
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        throw PhoneCryptoError("ECDSA verify init failed");
    // The comparison with 1 is needed because OpenSSL may return a negative value for errors,
    // which would convert to true. A malformed signature thus gives false, while a bad key has
    // already thrown.
    return EVP_DigestVerify(ctx.get(), u(derSignature), size_t(derSignature.size()), u(message),
                            size_t(message.size())) == 1;
}

bool isP256SubjectPublicKeyInfo(const QByteArray &spkiDer, std::string *why)
{
    try {
        // The parsed key is dropped at once; only whether parsing throws matters. On success `why`
        // is left untouched.
        parseSpki(spkiDer);
        return true;
    } catch (const PhoneCryptoError &e) {
        if (why)
            *why = e.what();
        return false;
    }
}

P256KeyPair::P256KeyPair()
{
    // If this fails, the constructor throws with nothing allocated, which matters because the
    // destructor does not run for a partly built object.
    EVP_PKEY *raw = EVP_EC_gen("P-256");
    if (!raw)
        throw PhoneCryptoError("P-256 key generation failed");
    m_key = raw;
}

P256KeyPair::~P256KeyPair()
{
    // The sole release of the key; copying is deleted in the class, so no second object can hold
    // the same pointer.
    EVP_PKEY_free(static_cast<EVP_PKEY *>(m_key));
}

QByteArray P256KeyPair::publicPoint() const
{
    auto *key = static_cast<EVP_PKEY *>(m_key);
    QByteArray out(65, '\0');
    size_t len = 0;
    // Insists on the uncompressed form: the 04 marker and two 32-byte coordinates make 65 bytes.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, u(out), size_t(out.size()),
                                        &len) != 1 ||
        len != 65 || out[0] != '\x04')
        throw PhoneCryptoError("cannot export the public point");
    return out;
}

QByteArray P256KeyPair::publicKeyDer() const
{
    // Starting from null makes i2d_PUBKEY allocate the buffer itself, so it is copied out and then
    // released with OPENSSL_free.
    unsigned char *der = nullptr;
    const int len = i2d_PUBKEY(static_cast<EVP_PKEY *>(m_key), &der);
    if (len <= 0)
        throw PhoneCryptoError("cannot export the public key");
    QByteArray out(reinterpret_cast<const char *>(der), len);
    OPENSSL_free(der);
    return out;
}

QByteArray P256KeyPair::sharedSecret(const QByteArray &peerPoint) const
{
    // Throws for an invalid point before any derivation starts.
    Pkey peer = pointToKey(peerPoint);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, static_cast<EVP_PKEY *>(m_key), nullptr));
    size_t len = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1)
        throw PhoneCryptoError("ECDH failed");
    // The first derive call only reported the size; the second fills the buffer and must yield 32
    // bytes.
    QByteArray out(int(len), '\0');
    if (EVP_PKEY_derive(ctx.get(), u(out), &len) != 1 || len != 32)
        throw PhoneCryptoError("ECDH failed");
    return out;
}

QByteArray P256KeyPair::signSha256(const QByteArray &message) const
{
    MdCtx ctx(EVP_MD_CTX_new());
    size_t len = 0;
    if (!ctx ||
        EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr,
                           static_cast<EVP_PKEY *>(m_key)) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, u(message), size_t(message.size())) != 1)
        throw PhoneCryptoError("ECDSA sign failed");
    QByteArray out(int(len), '\0');
    if (EVP_DigestSign(ctx.get(), u(out), &len, u(message), size_t(message.size())) != 1)
        throw PhoneCryptoError("ECDSA sign failed");
    // The first call gives a maximum size, but a DER signature varies in length with its two
    // integers, so the unused tail has to be cut off.
    out.resize(int(len));
    return out;
}

} // namespace palomet::fakes::phonecrypto
