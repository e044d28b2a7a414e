#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace palomet {

// The request cipher: AES-256-CTR over the whole 128-bit counter, then HMAC-SHA256 over
// ciphertext and counter block. Sealed form: ciphertext || IV (16) || tag (32).
// An immutable value; one instance may seal and open on several threads at once.
class AESCTRHelper
{
public:
    static constexpr qsizetype kKeySize = 32;
    static constexpr qsizetype kIVSize = 16;
    static constexpr qsizetype kTagSize = 32;
    static constexpr qsizetype kOverhead = kIVSize + kTagSize;

    // Fresh random keys (a failing random source stops the process, see generateKey).
    AESCTRHelper();
    // Throws CryptoError::invalidKeyLength unless both keys are exactly 32 bytes.
    AESCTRHelper(QByteArray aesKey, QByteArray hmacKey);

    const QByteArray &aesKey() const noexcept { return m_aesKey; }
    const QByteArray &hmacKey() const noexcept { return m_hmacKey; }

    // Seals plaintext (any length) into plaintext.size() + 48 bytes. Throws CryptoError
    // (randomGenerationFailed, encryptionFailed).
    QByteArray encrypt(const QByteArray &plaintext) const;
    // Opens a sealed form. The tag is checked in constant time before anything is decrypted.
    // Throws CryptoError (inputTooShort, hmacMismatch, encryptionFailed).
    QByteArray decrypt(const QByteArray &sealed) const;

    // JSON form {"aes_key": base64, "hmac_key": base64}, members in this order when the JSON
    // type keeps order. fromJson throws nlohmann's errors for a missing or non-string member,
    // DataCorruptedError for bad base64 and CryptoError::invalidKeyLength for a wrong length.
    template <typename BasicJson> void toJson(BasicJson &json) const;
    template <typename BasicJson> static AESCTRHelper fromJson(const BasicJson &json);

private:
    static AESCTRHelper fromBase64Members(const std::string &aesKey, const std::string &hmacKey);

    QByteArray m_aesKey;
    QByteArray m_hmacKey;
};

template <typename BasicJson> void AESCTRHelper::toJson(BasicJson &json) const
{
    json = BasicJson::object();
    json["aes_key"] = m_aesKey.toBase64().toStdString();
    json["hmac_key"] = m_hmacKey.toBase64().toStdString();
}

template <typename BasicJson> AESCTRHelper AESCTRHelper::fromJson(const BasicJson &json)
{
    return fromBase64Members(json.at("aes_key").template get<std::string>(),
                             json.at("hmac_key").template get<std::string>());
}

} // namespace palomet

namespace nlohmann {
template <> struct adl_serializer<palomet::AESCTRHelper>
{
    template <typename BasicJson>
    static void to_json(BasicJson &json, const palomet::AESCTRHelper &v)
    {
        v.toJson(json);
    }
    template <typename BasicJson> static palomet::AESCTRHelper from_json(const BasicJson &json)
    {
        return palomet::AESCTRHelper::fromJson(json);
    }
};
} // namespace nlohmann
