/*
 * Derives key bytes with HKDF-SHA256 and decodes the build's hex setting into bytes. All the
 * public derivation methods end in one internal function: the deriveKey forms only convert their
 * arguments and take the default 32-byte output, while derive passes its own length. The internal
 * function describes the inputs to OpenSSL in a parameter list and throws if the derivation does
 * not succeed.
 */
#include "HKDFHelper.h"

#include "EVPSupport.h"
#include "PlatformCryptoError.h"

#include <palomet/Deployment.h>

#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <memory>

namespace palomet {

namespace {
static_assert(deployment::encryptionKeyInfoHex.size() == 64,
              "the encryption key info must be 32 bytes as 64 hex digits");

struct KdfCtxDeleter
{
    void operator()(EVP_KDF_CTX *ctx) const noexcept { EVP_KDF_CTX_free(ctx); }
};

QByteArray hkdfSHA256(const QByteArray &ikm, const QByteArray &salt, const QByteArray &info,
                      qsizetype outputLength = HKDFHelper::kOutputSize)
{
    // OpenSSL has not been called yet, so there is no reason code to report and -1 stands in its
    // place, as it does for an empty error queue.
    if (outputLength <= 0 || outputLength > 255 * 32)
        throw PlatformCryptoError::underlyingFailure(-1);
    EVP_KDF *kdf = evp::algorithms().hkdf;
    std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(kdf ? EVP_KDF_CTX_new(kdf) : nullptr);
    char digest[] = "SHA2-256";
    // OpenSSL wants non-null pointers even for empty octet strings.
    static char empty[1] = {0};
    // The parameter list stores pointers, not copies, so ikm, salt and info must stay alive and
    // unchanged until EVP_KDF_derive returns. The const_cast is only there because OSSL_PARAM has
    // no const form; these inputs are read, not written.
    auto octets = [](const char *name, const QByteArray &bytes) {
        return OSSL_PARAM_construct_octet_string(
            name, bytes.isEmpty() ? empty : const_cast<char *>(bytes.constData()),
            static_cast<std::size_t>(bytes.size()));
    };
    OSSL_PARAM params[5];
    int p = 0;
    params[p++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[p++] = octets(OSSL_KDF_PARAM_KEY, ikm);
    // An empty salt is left out altogether, and HKDF then falls back to its default of zero bytes.
    // With a salt the list fills all five slots, the end marker at index 4; without one the marker
    // sits at index 3.
    if (!salt.isEmpty())
        params[p++] = octets(OSSL_KDF_PARAM_SALT, salt);
    params[p++] = octets(OSSL_KDF_PARAM_INFO, info);
    params[p] = OSSL_PARAM_construct_end();

    QByteArray out(outputLength, Qt::Uninitialized);
    if (!ctx || EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char *>(out.data()),
                               static_cast<std::size_t>(out.size()), params) != 1)
        throw PlatformCryptoError::underlyingFailure(evp::takeErrorStatus());
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

QByteArray HKDFHelper::deriveKey(const QByteArray &inputKeyMaterial,
                                 const std::optional<QByteArray> &salt, const QByteArray &info)
{
    // Absent and empty salts become the same thing here, so both give the same key.
    return hkdfSHA256(inputKeyMaterial, salt.value_or(QByteArray()), info);
}

QByteArray HKDFHelper::deriveKey(const QByteArray &inputKeyMaterial, const QByteArray &salt,
                                 const QByteArray &info)
{
    return hkdfSHA256(inputKeyMaterial, salt, info);
}

QByteArray HKDFHelper::deriveKey(const QByteArray &inputKeyMaterial, const QString &salt,
                                 const QString &info)
{
    return hkdfSHA256(inputKeyMaterial, salt.toUtf8(), info.toUtf8());
}

QByteArray HKDFHelper::derive(const QByteArray &inputKeyMaterial, const QByteArray &salt,
                              const QByteArray &info, qsizetype outputLength)
{
    return hkdfSHA256(inputKeyMaterial, salt, info, outputLength);
}

const QByteArray &encryptionKeyInfo()
{
    // The configure step has already refused anything but 64 hex digits.
    static const QByteArray value = [] {
        // Each pair of digits makes one byte, the first digit being the high half: "4f" gives 4 <<
        // 4 | 15, which is 0x4f. The shift binds tighter than the |, so no parentheses are needed.
        constexpr auto hex = deployment::encryptionKeyInfoHex;
        QByteArray bytes(static_cast<qsizetype>(hex.size() / 2), Qt::Uninitialized);
        for (std::size_t i = 0; i < hex.size() / 2; ++i)
            bytes[static_cast<qsizetype>(i)] =
                static_cast<char>(hexValue(hex[2 * i]) << 4 | hexValue(hex[2 * i + 1]));
        return bytes;
    }();
    return value;
}

} // namespace palomet
