/*
 * Checks P-256 keys held as JWK members: how they decode from and encode to JSON, which views they
 * give for signing and key agreement, and what text is signed. A JWK keeps its members without
 * checking that they fit together; the views do that when asked, so damaged keys fail there and
 * not on construction. JSON failures fall into a missing member, a wrong type and text that is not
 * base64url, each with its own exception.
 */
#include "JWK.h"
#include "CryptoTestSupport.h"
#include "DataCorruptedError.h"

namespace palomet {
namespace {

using test::expectCryptoError;
using test::expectPlatformError;
using test::hex;

// The 26 bytes ahead of the 65-byte point in a P-256 public key's DER form.
const QByteArray kDerPrefix = hex("3059301306072a8648ce3d020106082a8648ce3d030107034200");

// RFC 7517 A.2, the P-256 private key (with its "use" and "kid" members, which are ignored).
const char *kRfc7517Key = R"({"kty":"EC","crv":"P-256",
    "x":"MKBCTNIcKUSDii11ySs3526iDZ8AiTo7Tu6KPAqv7D4",
    "y":"4Etl6SRW2YiLUrN5vfvVHuhp7x8PxltmWWlbbM4IFyM",
    "d":"870MB6gfuTJ4HtUnUvYMyJpr5eUZNP4Bk43bVdj3eAE",
    "use":"enc","kid":"1"})";

TEST(JWK, Rfc7517KeyDecodesAndFormsAKeyPair)
{
    const auto jwk = nlohmann::json::parse(kRfc7517Key).get<JWK>();
    EXPECT_EQ(jwk.kty(), "EC");
    EXPECT_EQ(jwk.crv(), "P-256");
    ASSERT_EQ(jwk.d().data().size(), 32);
    EXPECT_EQ(jwk.x().data(),
              hex("30a0424cd21c2944838a2d75c92b37e76ea20d9f00893a3b4eee8a3c0aafec3e"));
    // One point is derived from d and the other read from x and y, so equality shows that the
    // members form a pair.
    EXPECT_EQ(jwk.getPrivateKey().publicKey().x963Representation(),
              jwk.getPublicKey().x963Representation());
    EXPECT_EQ(jwk.getKeyAgreementPrivateKey().rawRepresentation(), jwk.d().data());
    EXPECT_EQ(jwk.getKeyAgreementPublicKey().x963Representation(),
              hex("04") + jwk.x().data() + jwk.y().data());

    // Encoding writes the five members, in order, and nothing else.
    const nlohmann::ordered_json encoded = jwk;
    // ordered_json shows the order of writing; d comes before x and y here, although the input had
    // it after them.
    EXPECT_EQ(encoded.dump(), R"({"kty":"EC","crv":"P-256",)"
                              R"("d":"870MB6gfuTJ4HtUnUvYMyJpr5eUZNP4Bk43bVdj3eAE",)"
                              R"("x":"MKBCTNIcKUSDii11ySs3526iDZ8AiTo7Tu6KPAqv7D4",)"
                              R"("y":"4Etl6SRW2YiLUrN5vfvVHuhp7x8PxltmWWlbbM4IFyM"})");
    EXPECT_EQ(encoded.get<JWK>().d(), jwk.d());
}

TEST(JWK, GeneratedKey)
{
    const JWK jwk = JWK::generate();
    EXPECT_EQ(jwk.kty(), "EC");
    EXPECT_EQ(jwk.crv(), "P-256");
    EXPECT_EQ(jwk.d().data().size(), 32);
    EXPECT_EQ(jwk.x().data().size(), 32);
    EXPECT_EQ(jwk.y().data().size(), 32);
    EXPECT_EQ(jwk.getPrivateKey().publicKey().x963Representation(),
              hex("04") + jwk.x().data() + jwk.y().data());
    EXPECT_NE(JWK::generate().d(), jwk.d());

    const QByteArray der = jwk.pkixPublicKeyDER();
    // 26 bytes of prefix and 65 of point: the byte 04, then 32 each for x and y.
    ASSERT_EQ(der.size(), 91);
    EXPECT_EQ(der.left(26), kDerPrefix);
    EXPECT_EQ(der.mid(26), hex("04") + jwk.x().data() + jwk.y().data());

    const nlohmann::json json = jwk;
    const auto back = json.get<JWK>();
    EXPECT_EQ(back.d(), jwk.d());
    EXPECT_EQ(back.x(), jwk.x());
    EXPECT_EQ(back.y(), jwk.y());
    // 32 bytes take 44 characters in base64; without the '=' 43 remain.
    EXPECT_EQ(json["d"].get<std::string>().size(), 43u);
}

TEST(JWK, RefreshSignatureCoversIdColonTimestamp)
{
    const JWK jwk = JWK::generate();
    const auto pub = jwk.getPublicKey();
    struct Case
    {
        qint64 timestamp;
        QByteArray signedText;
    } cases[] = {
        {1234, "abc:1234"},
        {-5, "abc:-5"},
        {0, "abc:0"},
        {1700000000000000, "abc:1700000000000000"},
    };
    for (const auto &c : cases) {
        const QByteArray signature = jwk.signRefreshRequest(QStringLiteral("abc"), c.timestamp);
        // The most a DER-encoded P-256 signature can take: 2 bytes of header and two integers of
        // up to 35 each.
        EXPECT_LE(signature.size(), 72);
        // Checked by verifying, not against stored bytes, because ECDSA signatures of one text can
        // differ from call to call.
        EXPECT_TRUE(pub.isValidSignature(signature, c.signedText)) << c.signedText.constData();
        EXPECT_FALSE(pub.isValidSignature(signature, c.signedText + "0"));
    }
    const QByteArray plain = jwk.sign("anything");
    EXPECT_TRUE(pub.isValidSignature(plain, "anything"));
}

TEST(JWK, DamagedKeysFailInTheKeyViews)
{
    const JWK good = JWK::generate();
    QByteArray badY = good.y().data();
    // For one x at most two y values lie on the curve, so changing the lowest bit of y practically
    // always leaves it.
    badY[31] = static_cast<char>(badY[31] ^ 1);
    const JWK offCurve(good.kty(), good.crv(), good.d(), good.x(), RawURLBytes(badY));
    // Each lambda has a type of its own; std::function gives them a common one for the list.
    for (auto view : std::initializer_list<std::function<void()>>{
             [&] { offCurve.getPublicKey(); },
             [&] { offCurve.getKeyAgreementPublicKey(); },
             [&] { offCurve.pkixPublicKeyDER(); },
         }) {
        EXPECT_EQ(expectPlatformError(view).kind(), PlatformCryptoError::Kind::invalidKey);
    }
    // The private view reads d alone.
    EXPECT_NO_THROW(offCurve.sign("x"));

    // A private scalar runs from 1 to the group order minus 1, so zero is refused, and both
    // signing methods report it.
    const JWK badD(QStringLiteral("EC"), QStringLiteral("P-256"), QByteArray(32, '\0'),
                   good.x().data(), good.y().data());
    EXPECT_EQ(expectPlatformError([&] { badD.sign("x"); }).kind(),
              PlatformCryptoError::Kind::invalidKey);
    EXPECT_EQ(expectPlatformError([&] { badD.signRefreshRequest("id", 1); }).kind(),
              PlatformCryptoError::Kind::invalidKey);
    // A 31-byte coordinate is refused, not padded to 32.
    const JWK shortX(QStringLiteral("EC"), QStringLiteral("P-256"), good.d().data(),
                     good.x().data().left(31), good.y().data());
    EXPECT_EQ(expectPlatformError([&] { shortX.pkixPublicKeyDER(); }).kind(),
              PlatformCryptoError::Kind::invalidKey);
}

TEST(JWK, JsonDecodingFailures)
{
    nlohmann::json json = JWK::generate();
    for (const char *member : {"kty", "crv", "d", "x", "y"}) {
        nlohmann::json missing = json;
        // Works on a copy, so each pass lacks exactly one member.
        missing.erase(member);
        EXPECT_THROW(missing.get<JWK>(), nlohmann::json::out_of_range) << member;
    }
    nlohmann::json corrupted = json;
    corrupted["x"] = "A"; // one character can never be base64url
    try {
        corrupted.get<JWK>();
        ADD_FAILURE() << "accepted";
    } catch (const DataCorruptedError &e) {
        EXPECT_STREQ(e.what(), "Invalid base64url string");
        EXPECT_EQ(e.codingPath(), "x");
    }
    corrupted["x"] = 12;
    EXPECT_THROW(corrupted.get<JWK>(), nlohmann::json::type_error);

    // kty and crv are kept as they are, unchecked.
    nlohmann::json other = json;
    other["kty"] = "OKP";
    other["crv"] = "X25519";
    const auto jwk = other.get<JWK>();
    EXPECT_EQ(jwk.kty(), "OKP");
    EXPECT_EQ(jwk.crv(), "X25519");
}

TEST(RawURLBytes, JsonForm)
{
    const nlohmann::json encoded = RawURLBytes(hex("fbff"));
    // fb ff is 16 bits, split as 62, 63 and 60 (the last filled up with two zero bits): '-', '_'
    // and '8' in base64url, with no '='.
    EXPECT_EQ(encoded.get<std::string>(), "-_8");
    EXPECT_EQ(encoded.get<RawURLBytes>().data(), hex("fbff"));
    EXPECT_EQ(nlohmann::json(RawURLBytes(QByteArray(32, '\xff'))).get<std::string>().size(), 43u);
    EXPECT_EQ(nlohmann::json(RawURLBytes()).get<std::string>(), "");

    struct Case
    {
        const char *text;
        // Empty where decoding must throw. Five characters such as QUJDR leave 6 bits over, too
        // few for a byte; other rows have a space, a foreign character, or '=' in the wrong place
        // or number.
        std::optional<QByteArray> decoded;
    } cases[] = {
        {"-_8", hex("fbff")},   {"-_8=", hex("fbff")}, // padded base64url
        {"+/8=", hex("fbff")},                         // standard base64, padded
        {"+/8", hex("fbff")},                          // standard base64, unpadded
        {"", QByteArray()},     {"QUJD", QByteArray("ABC")}, {"QQ", QByteArray("A")},
        {"A", std::nullopt},    {"QUJDR", std::nullopt},     {"QU JD", std::nullopt},
        {"QU*D", std::nullopt}, {"Q=Q=", std::nullopt},      {"QQ===", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        if (c.decoded) {
            EXPECT_EQ(nlohmann::json(c.text).get<RawURLBytes>().data(), *c.decoded);
        } else {
            EXPECT_THROW(nlohmann::json(c.text).get<RawURLBytes>(), DataCorruptedError);
        }
    }
}

} // namespace
} // namespace palomet
