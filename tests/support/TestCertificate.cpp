/*
 * Builds a P-256 key and a self-signed X.509 certificate with OpenSSL, then carries both over to
 * Qt as PEM text held in memory. OpenSSL objects sit in owning pointers, so a failed check, which
 * throws, still frees what was made before it.
 */
#include "TestCertificate.h"

#include <QSslCertificate>
#include <QSslKey>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace palomet::test {

namespace {

template <typename T, void (*Free)(T *)> struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Throws std::runtime_error naming the failed step, so a caller never gets a half-built
// configuration from a checked failure.
void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

QByteArray pemOf(const std::function<int(BIO *)> &write)
{
    Bio bio(BIO_new(BIO_s_mem()));
    check(bio && write(bio.get()) == 1, "PEM encoding");
    char *data = nullptr;
    // `data` points into the BIO's own buffer, which is freed on return; the QByteArray below
    // takes a copy first.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

} // namespace

QSslConfiguration selfSignedServerConfiguration(const QStringList &dnsNames,
                                                bool forLoopbackAddress)
{
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    Certificate cert(X509_new());
    // X.509 versions count from zero: 2 means v3, the version that allows the extension added
    // below.
    check(cert && X509_set_version(cert.get(), 2) == 1, "version");
    unsigned char serial[8];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // With the top bit clear the serial stays positive within eight bytes: a first byte of 0xff
    // becomes 0x7f.
    serial[0] &= 0x7f;
    std::uint64_t serialValue = 0;
    for (unsigned char byte : serial)
        serialValue = serialValue << 8 | byte;
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serialValue);
    // Both offsets are seconds from now, not from each other.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 86400);
    check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
    X509_NAME *name = X509_get_subject_name(cert.get());
    const QByteArray commonName = dnsNames.value(0, QStringLiteral("localhost")).toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(commonName.constData()), -1,
                               -1, 0);
    // Issuer equal to subject marks it self-signed. The name is copied, so the CN must be in place
    // already.
    check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
    QStringList alternatives;
    for (const QString &dns : dnsNames)
        alternatives << QStringLiteral("DNS:") + dns;
    if (forLoopbackAddress)
        alternatives << QStringLiteral("IP:127.0.0.1");
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    Extension san(X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name,
                                      alternatives.join(QLatin1Char(',')).toUtf8().constData()));
    check(san && X509_add_ext(cert.get(), san.get(), -1) == 1, "subject alternative names");
    // Signing comes last because the signature covers every field set above; it returns the
    // signature's length, hence the test for > 0.
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

    const QByteArray certPem = pemOf([&](BIO *bio) { return PEM_write_bio_X509(bio, cert.get()); });
    const QByteArray keyPem = pemOf([&](BIO *bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(certPem, QSsl::Pem));
    configuration.setPrivateKey(QSslKey(keyPem, QSsl::Ec, QSsl::Pem));
    // The server asks clients for no certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

} // namespace palomet::test
