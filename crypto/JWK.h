#pragma once

#include "P256PrivateKey.h"
#include "P256PublicKey.h"
#include "RawURLBytes.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

namespace palomet {

// The client's P-256 key pair as a JSON Web Key: it identifies the client to the service (its
// public half, as DER, at registration) and signs every token-refresh request. An immutable
// value; kty and crv are kept as given and never checked.
class JWK
{
public:
    JWK(QString kty, QString crv, QByteArray d, QByteArray x, QByteArray y);
    JWK(QString kty, QString crv, RawURLBytes d, RawURLBytes x, RawURLBytes y);

    // A new "EC" / "P-256" key with a compact-representable public point. Never fails.
    static JWK generate();

    const QString &kty() const noexcept { return m_kty; }
    const QString &crv() const noexcept { return m_crv; }
    const RawURLBytes &d() const noexcept { return m_d; }
    const RawURLBytes &x() const noexcept { return m_x; }
    const RawURLBytes &y() const noexcept { return m_y; }

    // Key views. They throw PlatformCryptoError::invalidKey when d, or x and y, are not a valid
    // P-256 key (for instance after a damaged credentials file). The private key comes from d
    // alone, the public key from 04 || x || y.
    P256PrivateKey getPrivateKey() const;
    P256PublicKey getPublicKey() const;
    P256PrivateKey getKeyAgreementPrivateKey() const;
    P256PublicKey getKeyAgreementPublicKey() const;

    // X.509 SubjectPublicKeyInfo of the public key, always 91 bytes. Throws like getPublicKey,
    // or CryptoError::invalidHeader for a point that is not 65 bytes beginning 04.
    QByteArray pkixPublicKeyDER() const;

    // DER-encoded ECDSA-SHA256 signature of data with d.
    QByteArray sign(const QByteArray &data) const;
    // Signature of the UTF-8 text "<requestID>:<timestamp>" (timestamp in decimal).
    QByteArray signRefreshRequest(const QString &requestID, qint64 timestamp) const;

    // JSON form {"kty", "crv", "d", "x", "y"} in this order when the JSON type keeps order;
    // d, x and y as unpadded base64url. Decoding needs all five members (nlohmann's
    // out_of_range otherwise), ignores others and fails with DataCorruptedError
    // ("Invalid base64url string") for a value that is not base64url.
    template <typename BasicJson> void toJson(BasicJson &json) const;
    template <typename BasicJson> static JWK fromJson(const BasicJson &json);

private:
    QString m_kty;
    QString m_crv;
    RawURLBytes m_d;
    RawURLBytes m_x;
    RawURLBytes m_y;
};

template <typename BasicJson> void JWK::toJson(BasicJson &json) const
{
    json = BasicJson::object();
    json["kty"] = m_kty.toStdString();
    json["crv"] = m_crv.toStdString();
    json["d"] = m_d.toBase64URL();
    json["x"] = m_x.toBase64URL();
    json["y"] = m_y.toBase64URL();
}

template <typename BasicJson> JWK JWK::fromJson(const BasicJson &json)
{
    auto member = [&json](const char *key) {
        return RawURLBytes::fromBase64URL(json.at(key).template get<std::string>(), key);
    };
    return JWK(QString::fromStdString(json.at("kty").template get<std::string>()),
               QString::fromStdString(json.at("crv").template get<std::string>()), member("d"),
               member("x"), member("y"));
}

} // namespace palomet

namespace nlohmann {
template <> struct adl_serializer<palomet::JWK>
{
    template <typename BasicJson> static void to_json(BasicJson &json, const palomet::JWK &v)
    {
        v.toJson(json);
    }
    template <typename BasicJson> static palomet::JWK from_json(const BasicJson &json)
    {
        return palomet::JWK::fromJson(json);
    }
};
} // namespace nlohmann
