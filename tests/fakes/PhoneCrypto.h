// The phone's and the service's own cryptography, written directly on OpenSSL so that a fault in
// the client's crypto helpers cannot hide behind the same fault on the fake's side.
#pragma once

#include <QByteArray>

#include <optional>
#include <stdexcept>
#include <string>

namespace palomet::fakes {

// A failure of the fake's own crypto (bad key, bad tag, malformed point). `what()` says why.
class PhoneCryptoError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace phonecrypto {

QByteArray randomBytes(int count);
QByteArray sha1(const QByteArray &data);
QByteArray sha256(const QByteArray &data);
QByteArray sha512(const QByteArray &data);
QByteArray hmacSha256(const QByteArray &key, const QByteArray &data);
// HKDF-SHA256 (RFC 5869) with `length` bytes of output.
QByteArray hkdfSha256(const QByteArray &ikm, const QByteArray &salt, const QByteArray &info,
                      int length = 32);

// AES-256-CTR over `data` with the whole 16-byte block as a big-endian counter.
QByteArray aes256Ctr(const QByteArray &key, const QByteArray &counterBlock, const QByteArray &data);

// The request envelope: ciphertext, 16-byte IV, HMAC-SHA256 over both.
QByteArray sealRequest(const QByteArray &aesKey, const QByteArray &hmacKey,
                       const QByteArray &plaintext);
// Throws PhoneCryptoError ("too short", "HMAC mismatch") when the envelope does not open.
QByteArray openRequest(const QByteArray &aesKey, const QByteArray &hmacKey,
                       const QByteArray &sealed);

// AES-256-GCM with a 12-byte nonce; returns ciphertext followed by the 16-byte tag.
QByteArray aes256GcmSeal(const QByteArray &key, const QByteArray &nonce, const QByteArray &aad,
                         const QByteArray &plaintext);
// Throws PhoneCryptoError when the tag does not verify.
QByteArray aes256GcmOpen(const QByteArray &key, const QByteArray &nonce, const QByteArray &aad,
                         const QByteArray &ciphertextAndTag);

// The chunked media format: 00 0F, then chunks of nonce, ciphertext and tag, 32740 plaintext
// bytes per chunk, each bound to its index and to whether it is the last.
QByteArray encryptMedia(const QByteArray &key, const QByteArray &plaintext);
// Throws PhoneCryptoError on any header, length or authentication fault.
QByteArray decryptMedia(const QByteArray &key, const QByteArray &encrypted);

// True when `derSignature` is a valid ECDSA P-256/SHA-256 signature of `message` by the key in
// the DER SubjectPublicKeyInfo `spkiDer`. Throws PhoneCryptoError when the key does not parse.
bool ecdsaVerify(const QByteArray &spkiDer, const QByteArray &message,
                 const QByteArray &derSignature);
// Whether `spkiDer` is a well-formed SubjectPublicKeyInfo of a P-256 point; `why` says what is not.
bool isP256SubjectPublicKeyInfo(const QByteArray &spkiDer, std::string *why = nullptr);

// A P-256 key pair for key agreement (the phone's UKEY2 side) and, for tests, signing.
class P256KeyPair
{
public:
    P256KeyPair();
    ~P256KeyPair();
    P256KeyPair(const P256KeyPair &) = delete;
    P256KeyPair &operator=(const P256KeyPair &) = delete;

    // 65 bytes: 04, X, Y.
    QByteArray publicPoint() const;
    QByteArray publicKeyDer() const;
    // ECDH with a peer's uncompressed point; the 32-byte X coordinate of the shared point.
    // Throws PhoneCryptoError when the point is not on the curve.
    QByteArray sharedSecret(const QByteArray &peerPoint) const;
    QByteArray signSha256(const QByteArray &message) const;

private:
    void *m_key = nullptr; // EVP_PKEY
};

} // namespace phonecrypto
} // namespace palomet::fakes
