/*
 * Checks the client's half of the UKEY2 pairing handshake, from its first message to the request
 * keys. On the normal path makeClientInit builds and stores the two client payloads,
 * processServerInit takes the phone's container, stores the next key and returns an emoji, and
 * deriveRequestKeys turns the next key into an AES and an HMAC key. Results are compared with
 * fixed hex vectors or with PairingTestServer, which derives the same secrets from the phone's
 * side. Tables of cases cover refused input and also check what the session has already stored
 * when the error leaves it.
 */
#include "PairingSession.h"

#include "HKDFHelper.h"
#include "PairingEmojis.h"
#include "PairingError.h"
#include "PairingTestServer.h"
#include "PlatformCryptoError.h"

#include "support/DecodeError.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

using namespace palomet;
using palomet::test::PairingTestServer;
using palomet::test::ServerInitOptions;

namespace {

// fromHex skips characters that are not hex digits, so a typing slip in a vector gives wrong or
// missing bytes and not an error.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Fixed handshake, computed independently of this code base (X9.62 ECDH, RFC 5869 HKDF and a
// hand-written protobuf encoding).
constexpr char kClientScalar[] = "1f2e3d4c5b6a79881726354453627180a1b2c3d4e5f60718293a4b5c6d7e8f90";
constexpr char kServerScalar[] = "0123456789abcdeffedcba98765432100f1e2d3c4b5a69788796a5b4c3d2e1f0";
// Message type 2 around a 131-byte message that holds version 1, the bytes of sequenceRandom() and
// the SHA-512 of kFinishPayload. A change to the finish payload therefore changes this vector too.
constexpr char kInitPayload[] =
    "080212830108011220000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f1a440864"
    "1240f46f45a4ddd2fdc9070dd59d1dbaf374f4dc2a0b01515314421313bc9d9661c20f5e854cfbab62b7d1c7c7"
    "6eaabb663729032a6870d221d2f09f7e2f959ea99122174145535f3235365f4342432d484d41435f5348413235"
    "36";
// Message type 4. Both coordinates have the length 33 (hex 21): a zero byte, then the 32 bytes of
// the number.
constexpr char kFinishPayload[] =
    "0804124c0a4a080112460a210098825ea6ebfdc8074bfcb871d7a9caeba712f65c0e22fe4065f31d11f49b70ee"
    "1221008d61c0823b7c41148250d1c4b64b30fd6c778933ebc316bdaf35c78f96fb002a";
// Message type 3 with 32 bytes of ab as its random, like the default in ServerInitOptions. These
// coordinates are 32 bytes long with no zero byte in front, unlike the client's own, so the
// session has to accept this form as well.
constexpr char kServerFrame[] =
    "0803127008011220abababababababababababababababababababababababababababababababab1864224808"
    "0112440a20bab47346ed163f061ac6d2191c3deea7bd5070ca32f929656837d6ba05d64b271220c14cf0f1f604"
    "1d29ee085d4a6a2b9df4665a45cdb50ec7dbf89f6130b49c8aed";
constexpr char kNextKey[] = "09fa49ea8c5edeb93766aad141cd6cea1966f5873c1a287580f9f8cda2dfd964";

// Gives the bytes 00, 01 and so on up to 1f, so that a shifted or reversed random shows at once in
// a hex comparison.
QByteArray sequenceRandom()
{
    QByteArray random(32, '\0');
    for (int i = 0; i < 32; ++i)
        random[i] = char(i);
    return random;
}

// Takes a given key and a fixed start time, so that results repeat from run to run. The default
// scalar's Y starts with 8d, which is above half of the field prime. A key passed in this way has
// to be used as it stands: forcing it into the compact form of fresh sessions would break the
// vectors.
PairingSession fixedSession(const char *scalar = kClientScalar)
{
    return PairingSession(QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")),
                          PairingSession::Clock::time_point{},
                          P256PrivateKey::fromRawRepresentation(hex(scalar)),
                          QStringLiteral("dest"), 42);
}

// The emoji version travels in the container next to the frame, outside the bytes that enter the
// key derivation, so one fixed frame serves both versions.
authentication::GaiaPairingResponseContainer fixedServerInit(std::int32_t emojiVersion)
{
    authentication::GaiaPairingResponseContainer container;
    container.set_data(test::stdBytes(hex(kServerFrame)));
    container.set_confirmedverificationcodeversion(emojiVersion);
    container.set_confirmedkeyderivationversion(1);
    return container;
}

// Runs f and returns a copy of the E it throws, so that the caller can check its kind and value.
// When there is no E to return, it records a failure and throws, which ends the calling test at
// that point.
template <typename E, typename F> E expectThrows(F &&f)
{
    try {
        f();
    } catch (const E &e) {
        return e;
    } catch (const std::exception &e) {
        // The handler for E has to stand before this one. Where E derives from std::exception,
        // this handler would otherwise take it first.
        ADD_FAILURE() << "threw another error: " << e.what();
        throw;
    }
    // Stands after the try block, so that the logic_error below is not caught by the handlers
    // above.
    ADD_FAILURE() << "did not throw";
    throw std::logic_error("no exception");
}

// The request key vectors hold for one value of encryptionKeyInfo() only, so the tests that use
// them ask this first and skip when it differs.
bool saltIsBuildDefault()
{
    return encryptionKeyInfo() == QByteArray(32, '\0');
}

// A server key one of whose coordinates has a zero top byte, so that it can go on the wire as
// a 31-byte minimal integer.
PairingTestServer serverWithZeroTopByte(bool inX)
{
    // A random coordinate has a zero top byte about once in 256 keys, so the loop normally ends
    // early. The limit turns a generator that never yields one into an exception instead of an
    // endless loop.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        PairingTestServer server;
        if ((inX ? server.x() : server.y()).at(0) == '\0')
            return server;
    }
    throw std::runtime_error("no key with a zero top byte");
}

} // namespace

TEST(PairingSessionTest, ClientInitMatchesTheFixedHandshake)
{
    PairingSession session = fixedSession();
    const auto payloads = session.makeClientInit(sequenceRandom());

    // The whole payload is compared byte for byte, so the order of fields and the message headers
    // count as much as the values.
    EXPECT_EQ(payloads.initPayload.toHex(), QByteArray(kInitPayload));
    EXPECT_EQ(payloads.finishPayload.toHex(), QByteArray(kFinishPayload));
    EXPECT_EQ(session.initPayload(), payloads.initPayload);
    EXPECT_EQ(session.finishPayload(), payloads.finishPayload);
    EXPECT_FALSE(session.serverInit());
    EXPECT_FALSE(session.nextKey());
}

TEST(PairingSessionTest, PayloadLayoutAndCommitment)
{
    PairingSession session(QStringLiteral("dest"), 7);
    const auto first = session.makeClientInit();
    // The slices below use fixed offsets, so a wrong length has to stop the test here. Ten header
    // bytes and twice 2 + 33 bytes for the coordinates make 80, whatever the key is.
    ASSERT_EQ(first.finishPayload.size(), 80);
    // Nine header bytes, 32 of random, six header bytes, 64 of commitment and 25 more make 136.
    ASSERT_EQ(first.initPayload.size(), 136);
    // The commitment covers the whole encoded finish message, including its outer type and length,
    // so that message has to exist before the init payload can be built.
    EXPECT_EQ(first.initPayload.mid(47, 64),
              QCryptographicHash::hash(first.finishPayload, QCryptographicHash::Sha512));

    // The coordinates go out with a zero byte in front of the public point's X and Y.
    const QByteArray point = session.pairingKey().publicKey().x963Representation();
    // 0a is the tag of field 1, 21 is the length 33, and 00 keeps the big-endian number positive
    // when the top bit of X is set.
    EXPECT_EQ(first.finishPayload.mid(10, 3), hex("0a2100"));
    // An X9.63 point is the byte 04, then X in bytes 1 to 32 and Y in bytes 33 to 64.
    EXPECT_EQ(first.finishPayload.mid(13, 32), point.mid(1, 32));
    EXPECT_EQ(first.finishPayload.mid(45, 3), hex("122100"));
    EXPECT_EQ(first.finishPayload.mid(48, 32), point.mid(33, 32));

    // Again: a new random, the same key and so the same finish payload.
    const auto second = session.makeClientInit();
    EXPECT_EQ(second.finishPayload, first.finishPayload);
    EXPECT_NE(second.initPayload.mid(9, 32), first.initPayload.mid(9, 32));
    // The stored payload has to be the newest one: the secrets are derived over it, and both sides
    // must use the same bytes.
    EXPECT_EQ(session.initPayload(), second.initPayload);

    // The random sits at bytes 9 to 40.
    PairingSession fixed = fixedSession();
    EXPECT_EQ(fixed.makeClientInit(sequenceRandom()).initPayload.mid(9, 32), sequenceRandom());
}

TEST(PairingSessionTest, FreshSessionsDifferAndUseTheCompactKey)
{
    const PairingSession a(QStringLiteral("dest"), 1);
    const PairingSession b(QStringLiteral("dest"), 1);
    EXPECT_NE(a.uuid(), b.uuid());
    EXPECT_NE(a.pairingKey().rawRepresentation(), b.pairingKey().rawRepresentation());
    EXPECT_EQ(a.destRegID(), QStringLiteral("dest"));
    EXPECT_EQ(a.destRegUnknownInt(), 1u);

    // y must not exceed p - y, i.e. y <= (p - 1) / 2.
    const QByteArray halfP =
        hex("7fffffff800000008000000000000000000000007fffffffffffffffffffffff");
    // A random key meets this limit about half the time, so without the rule eight keys in a row
    // would pass with a chance of only 1 in 256.
    for (int i = 0; i < 8; ++i) {
        const PairingSession s(QStringLiteral("dest"), 1);
        const QByteArray y = s.pairingKey().publicKey().x963Representation().mid(33);
        // Both values are 32 bytes in big-endian order, so comparing bytes from the left gives the
        // numeric order.
        EXPECT_LE(y.compare(halfP), 0) << y.toHex().constData();
    }
}

TEST(PairingSessionTest, InjectedRandomMustBe32Bytes)
{
    PairingSession session = fixedSession();
    const auto error =
        expectThrows<PairingError>([&] { session.makeClientInit(QByteArray(31, 'x')); });
    EXPECT_EQ(error.kind(), PairingError::Kind::invalidRandomLength);
    // The length has to be checked before anything is stored, so that a refused random leaves the
    // session as if no client init had been made.
    EXPECT_FALSE(session.initPayload());
}

TEST(PairingSessionTest, ServerInitGivesTheFixedEmojiAndNextKey)
{
    // The frame gives the same auth key each time, and the version picks the list: 4217560507 mod
    // 305 is 72, and mod 308 it is 83.
    struct Case
    {
        std::int32_t emojiVersion;
        QString emoji;
    };
    // n = 4217560507: 72 in the base list, 83 in the filtered list.
    const Case cases[] = {{0, PairingEmojis::emojis().at(72)},
                          {1, PairingEmojis::filteredEmojis().at(83)}};
    for (const Case &c : cases) {
        PairingSession session = fixedSession();
        session.makeClientInit(sequenceRandom());
        const auto container = fixedServerInit(c.emojiVersion);
        EXPECT_EQ(session.processServerInit(container), c.emoji);
        // The same next key is expected in both rounds, because the emoji version has no part in
        // its derivation.
        EXPECT_EQ(session.nextKey(), hex(kNextKey));
        ASSERT_TRUE(session.serverInit());
        // Protobuf messages have no operator==, so their encoded bytes are compared.
        EXPECT_EQ(session.serverInit()->SerializeAsString(), container.SerializeAsString());
    }
}

TEST(PairingSessionTest, BothSidesAgreeOnSecretsWithRandomKeys)
{
    PairingTestServer server;
    for (std::int32_t emojiVersion : {0, 1}) {
        PairingSession session(QStringLiteral("dest"), 1);
        const auto payloads = session.makeClientInit();
        ServerInitOptions options;
        options.verificationCodeVersion = emojiVersion;
        const auto container = server.serverInit(options);
        const QString emoji = session.processServerInit(container);

        // The phone's side works from the payloads as sent and the container as returned, so a
        // difference of one byte between the two sides gives other secrets.
        const auto secrets =
            server.secrets(payloads.initPayload, payloads.finishPayload, container);
        EXPECT_EQ(session.nextKey(), secrets.nextKey);
        // The session hands out only the emoji, not its auth key, so the phone's auth key goes
        // through the same mapping. This checks the derivation; the mapping itself is tested in
        // EmojiIndexFromTheAuthKey.
        EXPECT_EQ(emoji, PairingSession::emojiForAuthKey(secrets.authKey, emojiVersion));
    }
}

TEST(PairingSessionTest, PhoneKeyCoordinateForms)
{
    // Removes n bytes from the front. The number stays the same only if those bytes are zero,
    // which is why the server is chosen by its top byte.
    const auto drop = [](int n) { return [n](const QByteArray &c) { return c.mid(n); }; };
    // The prefix is captured by value, because the returned function stays in the case table after
    // this call has ended.
    const auto prefix = [](QByteArray bytes) {
        return [bytes](const QByteArray &c) { return bytes + c; };
    };
    const auto same = [](const QByteArray &c) { return c; };

    struct Case
    {
        const char *name;
        bool zeroTopByteInX;
        std::function<QByteArray(const QByteArray &)> shapeX, shapeY;
        bool accepted;
    };
    // One leading zero may be dropped or added. A value of 33 bytes that starts with 01, one of 34
    // bytes and an empty one are not brought to 32 bytes, so no valid point can be built from
    // them.
    const Case cases[] = {
        {"32 and 32", true, same, same, true},
        {"33 with leading zero", true, prefix(hex("00")), prefix(hex("00")), true},
        {"x as 31-byte minimal integer", true, drop(1), same, true},
        {"y as 31-byte minimal integer", false, same, drop(1), true},
        {"x as 31 bytes and y with leading zero", true, drop(1), prefix(hex("00")), true},
        {"33 not starting with zero", true, prefix(hex("01")), same, false},
        {"34 with two leading zeros", true, prefix(hex("0000")), same, false},
        {"y empty", true, same, [](const QByteArray &) { return QByteArray(); }, false},
    };
    // Both servers are made once and shared by the cases, as each search goes through about 256
    // keys on average.
    const PairingTestServer xZero = serverWithZeroTopByte(true);
    const PairingTestServer yZero = serverWithZeroTopByte(false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PairingTestServer &server = c.zeroTopByteInX ? xZero : yZero;
        PairingSession session(QStringLiteral("dest"), 1);
        const auto payloads = session.makeClientInit();
        ServerInitOptions options;
        options.shapeX = c.shapeX;
        options.shapeY = c.shapeY;
        const auto container = server.serverInit(options);
        if (c.accepted) {
            const QString emoji = session.processServerInit(container);
            const auto secrets =
                server.secrets(payloads.initPayload, payloads.finishPayload, container);
            EXPECT_EQ(session.nextKey(), secrets.nextKey);
            EXPECT_EQ(emoji, PairingSession::emojiForAuthKey(secrets.authKey, 1));
        } else {
            const auto error =
                expectThrows<PlatformCryptoError>([&] { session.processServerInit(container); });
            EXPECT_EQ(error.kind(), PlatformCryptoError::Kind::invalidKey);
            EXPECT_FALSE(session.nextKey());
            // The container is stored before its key is examined, so it is present even though the
            // point was refused.
            EXPECT_TRUE(session.serverInit());
        }
    }
}

// Shorter input is filled with zeros on the left (31 bytes get one, 30 get two), and 33 bytes lose
// a leading zero. Input that fits neither rule comes back unchanged, so that building the key
// fails on it and no significant byte is cut off.
TEST(PairingSessionTest, CoordinateNormalisation)
{
    const QByteArray full = hex("ff").repeated(32);
    EXPECT_EQ(PairingSession::normalizedCoordinate(full), full);
    EXPECT_EQ(PairingSession::normalizedCoordinate(hex("00") + full), full);
    EXPECT_EQ(PairingSession::normalizedCoordinate(full.mid(1)), hex("00") + full.mid(1));
    EXPECT_EQ(PairingSession::normalizedCoordinate(full.mid(2)), hex("0000") + full.mid(2));
    // Empty input is not filled up, since 32 zero bytes would turn a missing coordinate into the
    // number 0.
    EXPECT_EQ(PairingSession::normalizedCoordinate(QByteArray()), QByteArray());
    EXPECT_EQ(PairingSession::normalizedCoordinate(hex("01") + full), hex("01") + full);
    EXPECT_EQ(PairingSession::normalizedCoordinate(hex("0000") + full), hex("0000") + full);
}

TEST(PairingSessionTest, MalformedServerInitIsRefusedWithItsError)
{
    using K = PairingError::Kind;
    // change alters options that are valid at the start. value is the number the error has to
    // report: the type, version or cipher that was found, or the length of the random.
    struct Case
    {
        const char *name;
        std::function<void(ServerInitOptions &)> change;
        K kind;
        std::int64_t value;
    };
    const Case cases[] = {
        {"client init type", [](auto &o) { o.messageType = ukey::Ukey2Message::CLIENT_INIT; },
         K::unexpectedMessageType, 2},
        {"alert type", [](auto &o) { o.messageType = ukey::Ukey2Message::ALERT; },
         K::unexpectedMessageType, 1},
        {"unknown type", [](auto &o) { o.messageType = 9; }, K::unexpectedMessageType, 9},
        {"version 2", [](auto &o) { o.version = 2; }, K::unsupportedVersion, 2},
        {"version -1", [](auto &o) { o.version = -1; }, K::unsupportedVersion, -1},
        {"curve25519", [](auto &o) { o.cipher = ukey::CURVE25519_SHA512; }, K::unsupportedCipher,
         200},
        {"reserved cipher", [](auto &o) { o.cipher = ukey::RESERVED; }, K::unsupportedCipher, 0},
        {"unknown cipher", [](auto &o) { o.cipher = 1; }, K::unsupportedCipher, 1},
        {"random 31", [](auto &o) { o.random = QByteArray(31, 'r'); }, K::invalidRandomLength, 31},
        {"random 33", [](auto &o) { o.random = QByteArray(33, 'r'); }, K::invalidRandomLength, 33},
        {"no random", [](auto &o) { o.random.clear(); }, K::invalidRandomLength, 0},
        // The type is checked before the version, the version before the cipher, and so on.
        {"everything wrong",
         [](auto &o) {
             o.messageType = 4;
             o.version = 3;
             o.cipher = 200;
         },
         K::unexpectedMessageType, 4},
        {"version and random wrong",
         [](auto &o) {
             // The empty random alone would report 0, so the expected 3 shows that the version is
             // checked first.
             o.version = 3;
             o.random.clear();
         },
         K::unsupportedVersion, 3},
    };
    PairingTestServer server;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, so that a container or next key from an earlier case cannot
        // affect the checks below.
        PairingSession session(QStringLiteral("dest"), 1);
        session.makeClientInit();
        ServerInitOptions options;
        c.change(options);
        // The frame is well-formed protobuf in every case and only the values in it are wrong, so
        // a PairingError is expected and not a DecodeError.
        const auto container = server.serverInit(options);
        const auto error =
            expectThrows<PairingError>([&] { session.processServerInit(container); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.value(), c.value);
        ASSERT_TRUE(session.serverInit());
        EXPECT_EQ(session.serverInit()->data(), container.data());
        EXPECT_FALSE(session.nextKey());
    }
}

TEST(PairingSessionTest, ServerInitKeyAndFrameFailures)
{
    PairingTestServer server;
    {
        SCOPED_TRACE("point off the curve");
        PairingSession session(QStringLiteral("dest"), 1);
        session.makeClientInit();
        ServerInitOptions options;
        options.shapeY = [](const QByteArray &y) {
            QByteArray off = y;
            // This flips the lowest bit of the last byte and so changes y by one. For a given x
            // only y and p - y lie on the curve, so the new point practically never does.
            off[31] = char(off[31] ^ 1);
            return off;
        };
        const auto error = expectThrows<PlatformCryptoError>(
            [&] { session.processServerInit(server.serverInit(options)); });
        EXPECT_EQ(error.kind(), PlatformCryptoError::Kind::invalidKey);
    }
    {
        SCOPED_TRACE("no public key");
        PairingSession session(QStringLiteral("dest"), 1);
        session.makeClientInit();
        ServerInitOptions options;
        // The key field stays unset, so both coordinates read as empty. Normalisation leaves them
        // empty and the key cannot be built.
        options.withPublicKey = false;
        expectThrows<PlatformCryptoError>(
            [&] { session.processServerInit(server.serverInit(options)); });
    }
    {
        SCOPED_TRACE("frame does not decode");
        PairingSession session(QStringLiteral("dest"), 1);
        session.makeClientInit();
        authentication::GaiaPairingResponseContainer container;
        // The bytes announce five bytes for field 2, but only one follows.
        container.set_data(std::string("\x12\x05\x01", 3));
        expectThrows<schema::DecodeError>([&] { session.processServerInit(container); });
        EXPECT_TRUE(session.serverInit());
    }
    {
        SCOPED_TRACE("empty container");
        PairingSession session(QStringLiteral("dest"), 1);
        session.makeClientInit();
        // Empty data is a valid encoding of a message with no fields set. Decoding therefore
        // succeeds, and the type reads as 0, which is not a server init.
        const auto error = expectThrows<PairingError>(
            [&] { session.processServerInit(authentication::GaiaPairingResponseContainer()); });
        EXPECT_EQ(error.kind(), PairingError::Kind::unexpectedMessageType);
        EXPECT_EQ(error.value(), 0);
    }
}

TEST(PairingSessionTest, ServerInitBeforeClientInitOrWithUnknownEmojiVersion)
{
    PairingTestServer server;
    {
        PairingSession session(QStringLiteral("dest"), 1);
        // The phone's answer is valid here. What is missing is the client's own init payload,
        // without which the secrets cannot be derived.
        const auto error =
            expectThrows<PairingError>([&] { session.processServerInit(server.serverInit()); });
        EXPECT_EQ(error.kind(), PairingError::Kind::missingInitPayload);
        EXPECT_TRUE(session.serverInit());
        EXPECT_FALSE(session.nextKey());
    }
    for (std::int32_t version : {2, -1}) {
        PairingSession session(QStringLiteral("dest"), 1);
        session.makeClientInit();
        ServerInitOptions options;
        options.verificationCodeVersion = version;
        // The handshake itself is valid, and only the choice of the emoji list fails. A caller can
        // therefore not take a stored next key as proof that processServerInit returned.
        const auto error = expectThrows<PairingError>(
            [&] { session.processServerInit(server.serverInit(options)); });
        EXPECT_EQ(error.kind(), PairingError::Kind::unsupportedEmojiVersion);
        EXPECT_EQ(error.value(), version);
        // The next key is already stored when the emoji version is refused.
        EXPECT_TRUE(session.nextKey());
    }
}

TEST(PairingSessionTest, EmojiIndexFromTheAuthKey)
{
    // The first four bytes are read as an unsigned big-endian number and reduced by the list
    // length, 305 or 308. ffffffff is 4294967295, which leaves 300 and 3; read as signed it would
    // be -1. 00000131 is 305 itself and wraps to 0.
    struct Case
    {
        const char *authKeyHead;
        std::int32_t version;
        int index;
    };
    const Case cases[] = {
        {"ffffffff", 0, 300}, {"ffffffff", 1, 3}, {"00000005", 0, 5},
        {"00000005", 1, 5},   {"00000131", 0, 0}, {"00000134", 1, 0},
    };
    for (const Case &c : cases) {
        // The 28 bytes after the head are filler that must not influence the index.
        const QByteArray authKey = hex(c.authKeyHead) + QByteArray(28, '\x5a');
        const QStringList *list = PairingEmojis::forVerificationCodeVersion(c.version);
        EXPECT_EQ(PairingSession::emojiForAuthKey(authKey, c.version), list->at(c.index))
            << c.authKeyHead << " v" << c.version;
    }
    const auto error = expectThrows<PairingError>(
        [] { PairingSession::emojiForAuthKey(QByteArray(32, '\0'), 2); });
    EXPECT_EQ(error.kind(), PairingError::Kind::unsupportedEmojiVersion);
}

TEST(PairingSessionTest, ByteArrayHashCodeWrapsLikeJava)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    struct Case
    {
        QByteArray bytes;
        std::int32_t hash;
    };
    // The hash starts at 1, and each signed byte gives 31 * hash + byte: 01 02 03 gives 32, 994
    // and 30817. Eight bytes of 80 count as -128 each and add up to -2786110722303, which is
    // 1323052801 after wrapping to 32 bits.
    const Case cases[] = {
        {QByteArray(), 1},
        {hex("010203"), 30817},
        {hex("ff"), 30}, // the byte counts as -1
        {hex("8080808080808080"), 1323052801},
        {all, -764092287},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PairingSession::byteArrayHashCode(c.bytes), c.hash)
            << c.bytes.toHex().constData();
}

TEST(PairingSessionTest, RequestKeysOfBothDerivationVersions)
{
    if (!saltIsBuildDefault())
        GTEST_SKIP() << "the vectors assume the default all-zero key info";
    // There is one vector for each order of the two keys, because code with a fixed order could
    // not match both.
    struct Case
    {
        const char *nextKey;
        const char *v0aes, *v0hmac, *v1aes, *v1hmac;
    };
    const Case cases[] = {
        // hash(clientKey) < hash(serverKey): the client key goes first.
        {"04b27e05aea40db3df0bdf333809eaca63b786749710f932e7c159a3968f29d9",
         "17d12b6107ee7d3717c6849c49b156822315828bb5d304c45f372ff6cffbee90",
         "a6c6595186f80315f8e0543cf9f87a804334a1aea4dd6fc308aa0cec9447f309",
         "f50cb9f406ef761038e71159629fd6278460e4cb69caf045694068d543357d7f",
         "0f5f03114d6bca109ec8f003bc6d5a87175dec4fdb5606aaa8fb2e46e54eb893"},
        // Otherwise the server key goes first.
        {"2c2cb68a3499b7da36d56f7aa1843566fb7830551d76e679f247dd6b774a137c",
         "7c982282abfb6fccad902c0476007dc7407ff62468f69be34fdeac8eacab7a6c",
         "a1dced1b416ca6ebdc9bc2c071debda88bee64b136e92acd845d87e38701c715",
         "fc56ab04487c109d8e76ec4fb1ee16e6a76cc23730c5d8979084a115d095ec77",
         "8e1ea01fc9461b166fee70430cb974e7dcb4060aeca724ae17a0132347c42cde"},
    };
    for (const Case &c : cases) {
        PairingSession session = fixedSession();
        // The request keys need a next key but no handshake, so setting it directly lets the test
        // choose which order applies.
        session.setNextKey(hex(c.nextKey));
        const auto v0 = session.deriveRequestKeys(0);
        EXPECT_EQ(v0.aesKey.toHex(), QByteArray(c.v0aes));
        EXPECT_EQ(v0.hmacKey.toHex(), QByteArray(c.v0hmac));
        // The same session is used again, so the first derivation must leave the next key
        // unchanged.
        const auto v1 = session.deriveRequestKeys(1);
        EXPECT_EQ(v1.aesKey.toHex(), QByteArray(c.v1aes));
        EXPECT_EQ(v1.hmacKey.toHex(), QByteArray(c.v1hmac));
    }
}

TEST(PairingSessionTest, RequestKeysOfTheFixedHandshake)
{
    if (!saltIsBuildDefault())
        GTEST_SKIP() << "the vector assumes the default all-zero key info";
    // Runs the whole chain from the fixed messages to the request keys, and so also covers the
    // hand-over of the next key that the test above sets by hand.
    PairingSession session = fixedSession();
    session.makeClientInit(sequenceRandom());
    session.processServerInit(fixedServerInit(1));
    const auto keys = session.deriveRequestKeys(1);
    EXPECT_EQ(keys.aesKey.toHex(),
              QByteArray("12a360919bcce259f3c0e3ab6ce4335ec11439d60c0e0d8c87413a9ac3789a2e"));
    EXPECT_EQ(keys.hmacKey.toHex(),
              QByteArray("b08a733ab7e320a2eb14178d83179044d20cbd0fd94d7455e4c450f4a9cb7a40"));
}

TEST(PairingSessionTest, RequestKeyDerivationFailures)
{
    PairingSession session = fixedSession();
    // Version 2 is unsupported, yet the missing key is reported: the next key is checked before
    // the version.
    for (std::int32_t version : {0, 1, 2}) {
        const auto error = expectThrows<PairingError>([&] { session.deriveRequestKeys(version); });
        EXPECT_EQ(error.kind(), PairingError::Kind::missingNextKey);
    }
    session.setNextKey(hex(kNextKey));
    for (std::int32_t version : {2, -1}) {
        const auto error = expectThrows<PairingError>([&] { session.deriveRequestKeys(version); });
        EXPECT_EQ(error.kind(), PairingError::Kind::unsupportedKeyDerivationVersion);
        EXPECT_EQ(error.value(), version);
    }
}

TEST(PairingSessionTest, StartTimestampDropsTheFractionOfAMillisecond)
{
    using namespace std::chrono;
    // 987600 microseconds are 987.6 ms. Rounding would give 988, so the expected 987 needs the
    // fraction to be cut off.
    const auto t = PairingSession::Clock::time_point(seconds(1700000000)) + microseconds(987600);
    const PairingSession session(QUuid::createUuid(), t, P256PrivateKey::generate(),
                                 QStringLiteral("dest"), 1);
    EXPECT_EQ(session.startTimestampMilliseconds(), 1700000000987LL);
}
