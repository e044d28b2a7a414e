#pragma once

#include <QByteArray>

#include <memory>

struct evp_pkey_st;

namespace palomet {

class P256PrivateKey;

// A P-256 public key, for verifying ECDSA-SHA256 signatures and as the peer of an ECDH key
// agreement. Only points on the curve can be made. A cheap-to-copy immutable value.
class P256PublicKey
{
public:
    static constexpr qsizetype kX963Size = 65;

    // From the uncompressed point 04 || X || Y. Throws PlatformCryptoError::invalidKey when the
    // bytes are not such a point or the point is not on the curve.
    static P256PublicKey fromX963Representation(const QByteArray &point);

    // 04 || X || Y, 65 bytes.
    const QByteArray &x963Representation() const noexcept { return m_x963; }

    // ECDSA over SHA-256 of data, with a DER-encoded signature (SEQUENCE of r and s). False for
    // a malformed or wrong signature.
    bool isValidSignature(const QByteArray &derSignature, const QByteArray &data) const;

private:
    friend class P256PrivateKey;
    P256PublicKey(std::shared_ptr<evp_pkey_st> key, QByteArray x963);

    std::shared_ptr<evp_pkey_st> m_key;
    QByteArray m_x963;
};

} // namespace palomet
