/*
 * Keeps a P-256 key pair as its raw d, x and y bytes and turns them into usable keys on demand.
 * Each signature or key view rebuilds the OpenSSL key from those bytes, so bad values surface at
 * that moment and not at construction. The public key is exported by small DER writers that nest
 * from the inside out: identifiers and the point first, then the sequences around them.
 */
#include "JWK.h"

#include "CryptoError.h"

#include <initializer_list>

namespace palomet {

namespace {
// DER building blocks: tag, definite length (short form under 128, else 0x80 + count and the
// big-endian length without leading zero bytes), content.
QByteArray derElement(unsigned char tag, const QByteArray &content)
{
    QByteArray out;
    out.append(static_cast<char>(tag));
    // A content of 68 bytes gets the single length byte 44 (hex). One of 300 bytes, 012C in hex,
    // gets 82 01 2C: two length bytes follow, most significant first.
    const auto length = static_cast<quint64>(content.size());
    if (length < 128) {
        out.append(static_cast<char>(length));
    } else {
        QByteArray digits;
        for (quint64 rest = length; rest != 0; rest >>= 8)
            digits.prepend(static_cast<char>(rest & 0xFF));
        out.append(static_cast<char>(0x80 | digits.size()));
        out.append(digits);
    }
    out.append(content);
    return out;
}

// Needs at least two components, since the first two are read unconditionally and merged into one
// number: 1 and 2 become 40 * 1 + 2 = 42, or 2A in hex. Each number is then written in groups of 7
// bits with the top bit set on all but the last, so 840 = 6 * 128 + 72 becomes 86 48.
QByteArray derObjectIdentifier(std::initializer_list<quint64> components)
{
    const auto *it = components.begin();
    const quint64 first = *it++;
    const quint64 second = *it++;
    QByteArray content;
    auto appendBase128 = [&content](quint64 value) {
        QByteArray digits;
        digits.prepend(static_cast<char>(value & 0x7F));
        for (value >>= 7; value != 0; value >>= 7)
            digits.prepend(static_cast<char>(0x80 | (value & 0x7F)));
        content.append(digits);
    };
    appendBase128(40 * first + second);
    for (; it != components.end(); ++it)
        appendBase128(*it);
    return derElement(0x06, content);
}

QByteArray derSequence(std::initializer_list<QByteArray> elements)
{
    QByteArray content;
    for (const auto &element : elements)
        content.append(element);
    return derElement(0x30, content);
}
} // namespace

JWK::JWK(QString kty, QString crv, QByteArray d, QByteArray x, QByteArray y)
    : JWK(std::move(kty), std::move(crv), RawURLBytes(std::move(d)), RawURLBytes(std::move(x)),
          RawURLBytes(std::move(y)))
{}

JWK::JWK(QString kty, QString crv, RawURLBytes d, RawURLBytes x, RawURLBytes y)
    : m_kty(std::move(kty)), m_crv(std::move(crv)), m_d(std::move(d)), m_x(std::move(x)),
      m_y(std::move(y))
{}

JWK JWK::generate()
{
    const P256PrivateKey key = P256PrivateKey::generate();
    const QByteArray &point = key.publicKey().x963Representation();
    // The 65-byte point is a 04 marker, then x at offsets 1 to 32 and y at 33 to 64.
    return JWK(QStringLiteral("EC"), QStringLiteral("P-256"), key.rawRepresentation(),
               point.mid(1, 32), point.mid(33, 32));
}

P256PrivateKey JWK::getPrivateKey() const
{
    return P256PrivateKey::fromRawRepresentation(m_d.data());
}

P256PublicKey JWK::getPublicKey() const
{
    QByteArray point;
    point.reserve(1 + m_x.data().size() + m_y.data().size());
    // The 04 marks an uncompressed point, meaning that both coordinates follow in full.
    point.append('\x04');
    point.append(m_x.data());
    point.append(m_y.data());
    return P256PublicKey::fromX963Representation(point);
}

P256PrivateKey JWK::getKeyAgreementPrivateKey() const
{
    return getPrivateKey();
}

P256PublicKey JWK::getKeyAgreementPublicKey() const
{
    return getPublicKey();
}

QByteArray JWK::pkixPublicKeyDER() const
{
    const QByteArray point = getPublicKey().x963Representation();
    if (point.size() != P256PublicKey::kX963Size || point[0] != '\x04')
        throw CryptoError::invalidHeader();
    const QByteArray algorithm = derSequence({
        derObjectIdentifier({1, 2, 840, 10045, 2, 1}),    // id-ecPublicKey
        derObjectIdentifier({1, 2, 840, 10045, 3, 1, 7}), // prime256v1
    });
    // A DER bit string starts with the number of unused bits in its last byte, here 0 because the
    // point is whole bytes. The sizes add up as 21 bytes of algorithm, 2 + 66 of bit string and 2
    // of outer header, 91 in all.
    const QByteArray key = derElement(0x03, QByteArray(1, '\0') + point);
    return derSequence({algorithm, key});
}

QByteArray JWK::sign(const QByteArray &data) const
{
    return getPrivateKey().signature(data);
}

QByteArray JWK::signRefreshRequest(const QString &requestID, qint64 timestamp) const
{
    return sign((requestID + QLatin1Char(':') + QString::number(timestamp)).toUtf8());
}

} // namespace palomet
