#pragma once

#include "P256PublicKey.h"

#include <QByteArray>

#include <memory>

struct evp_pkey_st;

namespace palomet {

// A P-256 private key: ECDSA-SHA256 signing and ECDH key agreement. A cheap-to-copy immutable
// value; one key may sign on several threads at once. Its scalar never appears in a debug text.
class P256PrivateKey
{
public:
    static constexpr qsizetype kRawSize = 32;

    // A new key whose public point has a compact representation (its Y is the smaller of the
    // two roots, Y <= (p - 1) / 2), so that X alone identifies it.
    static P256PrivateKey generate();
    // From the 32-byte big-endian scalar d; the public point is computed from it. Throws
    // PlatformCryptoError::invalidKey unless 0 < d < n (the group order).
    static P256PrivateKey fromRawRepresentation(const QByteArray &d);

    // The 32-byte big-endian scalar.
    QByteArray rawRepresentation() const;
    const P256PublicKey &publicKey() const noexcept { return m_publicKey; }

    // ECDSA over SHA-256 of data; the DER form (SEQUENCE of r and s), at most 72 bytes.
    // Throws PlatformCryptoError.
    QByteArray signature(const QByteArray &data) const;
    // ECDH: the 32-byte X coordinate of d times the peer's point. Throws PlatformCryptoError.
    QByteArray sharedSecretFromKeyAgreement(const P256PublicKey &peer) const;

private:
    P256PrivateKey(std::shared_ptr<evp_pkey_st> key, P256PublicKey publicKey);

    std::shared_ptr<evp_pkey_st> m_key;
    P256PublicKey m_publicKey;
};

} // namespace palomet
