/*
 * Reads the application's credentials file and turns it into typed values, refusing a malformed
 * one instead of guessing. Decoding goes through small readers that take a JSON value and its key,
 * so that an error can name the key. loadNSEAuthData adds the location of the file and the demands
 * of a fetch: decode accepts credentials without token or phone record, and the loader then
 * rejects them with their own codes.
 */
#include "NSEAuthData.h"

#include "NSEError.h"

#include "Base64.h"
#include "CryptoError.h"

#include "PrivateFiles.h"
#include "SharedGroupContainer.h"

#include <QDir>

#include <nlohmann/json.hpp>

#include <limits>

namespace palomet::extension {

namespace {

using json = nlohmann::ordered_json;

// Far above any real credentials file; a larger one is not what the application writes.
constexpr qint64 kMaxFileSize = 1 << 20;

// Takes the key and a fixed phrase, never the value, so that credentials do not end up in error
// texts. Being noreturn, it can end a reader that has no value to give.
[[noreturn]] void fail(const std::string &key, const char *problem)
{
    throw CredentialsFileError("auth_data.json: \"" + key + "\" " + problem);
}

// Treats null like an absent key, so an optional key set to null reads as nullopt and a required
// one as missing. The pointer refers into root and is valid only as long as root is.
const json *member(const json &root, const char *key)
{
    auto it = root.find(key);
    if (it == root.end() || it->is_null())
        return nullptr;
    return &*it;
}

const json &required(const json &root, const char *key)
{
    const json *value = member(root, key);
    if (!value)
        fail(key, "is missing");
    return *value;
}

std::int64_t int64Of(const json &value, const char *key)
{
    // The parser stores non-negative integers as unsigned, so this branch takes the negative ones.
    // The next accepts up to 9223372036854775807; 9223372036854775808 is refused, and so is 5.0,
    // which is a floating-point number.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::int64_t(value.get<std::uint64_t>());
    fail(key, "must be a 64-bit integer");
}

QString stringOf(const json &value, const char *key)
{
    if (!value.is_string())
        fail(key, "must be a string");
    return QString::fromStdString(value.get<std::string>());
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The 36-character UUID text, hex digits of either case.
QUuid uuidOf(const json &value, const char *key)
{
    if (!value.is_string())
        fail(key, "must be a string");
    const auto &text = value.get_ref<const std::string &>();
    // The form is checked by hand because QUuid::fromString reports bad text only as a null UUID
    // and also accepts braces. The dashes must stand at positions 8, 13, 18 and 23, which gives
    // groups of 8, 4, 4, 4 and 12 digits.
    bool ok = text.size() == 36;
    for (std::size_t i = 0; ok && i < text.size(); ++i)
        ok = (i == 8 || i == 13 || i == 18 || i == 23) ? text[i] == '-' : isHex(text[i]);
    if (!ok)
        fail(key, "is not a UUID");
    return QUuid::fromString(QLatin1String(text.data(), qsizetype(text.size())));
}

// Runs the reader only on a value that is present; one of the wrong form still throws, and does
// not become nullopt.
template <typename T, typename F>
std::optional<T> optional(const json &root, const char *key, F read)
{
    const json *value = member(root, key);
    if (!value)
        return std::nullopt;
    return read(*value, key);
}

} // namespace

NSEAuthData NSEAuthData::decode(const QByteArray &fileBytes)
{
    // The last argument turns off the parser's exceptions; bad text yields a discarded value,
    // which is reported as a CredentialsFileError below.
    const json root = json::parse(fileBytes.constBegin(), fileBytes.constEnd(), nullptr, false);
    if (root.is_discarded())
        throw CredentialsFileError("auth_data.json is not valid JSON");
    if (!root.is_object())
        throw CredentialsFileError("auth_data.json does not hold a JSON object");

    const json &crypto = required(root, "requestCrypto");
    if (!crypto.is_object())
        fail("requestCrypto", "must be an object");
    // Errors carry the full path of the key, such as "requestCrypto.aes_key". A null key is
    // reported as not being a string.
    auto keyOf = [&crypto](const char *name) {
        auto it = crypto.find(name);
        if (it == crypto.end() || !it->is_string())
            fail(std::string("requestCrypto.") + name, "must be a string");
        auto bytes = base64::decodeStandard(it->get_ref<const std::string &>());
        if (!bytes)
            fail(std::string("requestCrypto.") + name, "is not standard base64");
        return *bytes;
    };
    const QByteArray aesKey = keyOf("aes_key");
    const QByteArray hmacKey = keyOf("hmac_key");

    // The initializers run in the order written, so with several bad values the first one here
    // decides the error; a wrong key length is thrown before the other members are read.
    NSEAuthData out{
        .requestCrypto = AESCTRHelper(aesKey, hmacKey),
        .browserUserID = optional<std::int64_t>(root, "browserUserID", int64Of),
        .browserSourceID = optional<QString>(root, "browserSourceID", stringOf),
        .browserNetwork = optional<QString>(root, "browserNetwork", stringOf),
        .mobileUserID = optional<std::int64_t>(root, "mobileUserID", int64Of),
        .mobileSourceID = optional<QString>(root, "mobileSourceID", stringOf),
        .mobileNetwork = optional<QString>(root, "mobileNetwork", stringOf),
        .tachyonAuthToken = optional<QByteArray>(root, "tachyonAuthToken",
                                                 [](const json &v, const char *key) {
                                                     if (!v.is_string())
                                                         fail(key, "must be a string");
                                                     auto bytes = base64::decodeStandard(
                                                         v.get_ref<const std::string &>());
                                                     if (!bytes)
                                                         fail(key, "is not standard base64");
                                                     // An empty token passes here; loadNSEAuthData
                                                     // refuses it.
                                                     return *bytes;
                                                 }),
        .tachyonTTL = optional<std::int64_t>(root, "tachyonTTL", int64Of),
        .sessionID = uuidOf(required(root, "sessionID"), "sessionID"),
        .destRegID = optional<QUuid>(root, "destRegID", uuidOf),
        .cookies = {},
    };

    // The key is required, but an empty object is enough. The ordered JSON type keeps the cookies
    // in file order.
    const json &cookies = required(root, "cookies");
    if (!cookies.is_object())
        fail("cookies", "must be an object of strings");
    for (auto it = cookies.begin(); it != cookies.end(); ++it) {
        if (!it.value().is_string())
            fail("cookies." + it.key(), "must be a string");
        out.cookies.append({QString::fromStdString(it.key()),
                            QString::fromStdString(it.value().get<std::string>())});
    }
    return out;
}

std::optional<authentication::Device> NSEAuthData::mobileDevice() const
{
    // The user identifier alone decides whether there is a record; a missing source or network
    // becomes an empty string.
    if (!mobileUserID)
        return std::nullopt;
    authentication::Device device;
    device.set_userid(*mobileUserID);
    device.set_sourceid(mobileSourceID.value_or(QString()).toStdString());
    device.set_network(mobileNetwork.value_or(QString()).toStdString());
    return device;
}

NSEAuthData loadNSEAuthData(const SharedGroupContainer &container)
{
    const std::optional<QString> directory = container.directory();
    if (!directory)
        throw NSEError(NSEError::noAppGroupContainer);
    const std::optional<QByteArray> bytes = PrivateFiles::read(
        QDir(*directory).filePath(QStringLiteral("auth_data.json")), kMaxFileSize);
    if (!bytes)
        throw NSEError(NSEError::noAuthDataFile);

    NSEAuthData auth = NSEAuthData::decode(*bytes);
    // The token is checked before the device, so credentials lacking both are reported with code
    // 3.
    if (!auth.tachyonAuthToken || auth.tachyonAuthToken->isEmpty())
        throw NSEError(NSEError::noTachyonAuthToken);
    if (!auth.mobileDevice())
        throw NSEError(NSEError::noMobileDeviceInfo);
    return auth;
}

} // namespace palomet::extension
