/*
 * Imports an uncompressed P-256 point into an OpenSSL key and verifies DER signatures with it. A
 * built value holds the key handle next to the original 65 bytes, so the encoding can be returned
 * without asking OpenSSL again. Failed imports and every verification clear the thread's OpenSSL
 * error queue, so later calls do not pick up stale entries.
 */
#include "P256PublicKey.h"

#include "EVPSupport.h"
#include "PlatformCryptoError.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace palomet {

P256PublicKey::P256PublicKey(std::shared_ptr<evp_pkey_st> key, QByteArray x963)
    : m_key(std::move(key)), m_x963(std::move(x963))
{}

P256PublicKey P256PublicKey::fromX963Representation(const QByteArray &point)
{
    // The size is tested first, so point[0] is not read from an empty array.
    if (point.size() != kX963Size || static_cast<unsigned char>(point[0]) != 0x04)
        throw PlatformCryptoError::invalidKey();

    // A writable array because the parameter constructor takes a non-const char pointer; length 0
    // makes it measure the string. The parameters only point at group and point, so both must
    // outlive the import.
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                          const_cast<char *>(point.constData()),
                                          static_cast<std::size_t>(point.size())),
        OSSL_PARAM_construct_end(),
    };
    evp::PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY *raw = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        // OpenSSL refuses a point that is not on the curve while importing it.
        ERR_clear_error();
        throw PlatformCryptoError::invalidKey();
    }
    // Owns raw from here on, so the throw below still frees it.
    std::shared_ptr<evp_pkey_st> key(raw, EVP_PKEY_free);
    evp::PKeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, raw, nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) {
        ERR_clear_error();
        throw PlatformCryptoError::invalidKey();
    }
    return P256PublicKey(std::move(key), point);
}

bool P256PublicKey::isValidSignature(const QByteArray &derSignature, const QByteArray &data) const
{
    evp::MdCtx ctx(EVP_MD_CTX_new());
    const bool valid =
        ctx &&
        EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA2-256", nullptr, nullptr, m_key.get(),
                                nullptr) == 1 &&
        EVP_DigestVerify(ctx.get(),
                         reinterpret_cast<const unsigned char *>(derSignature.constData()),
                         static_cast<std::size_t>(derSignature.size()),
                         reinterpret_cast<const unsigned char *>(data.constData()),
                         static_cast<std::size_t>(data.size())) == 1;
    // Runs after success too; a malformed signature and a mismatch both end as false.
    ERR_clear_error();
    return valid;
}

} // namespace palomet
