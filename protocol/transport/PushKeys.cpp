/*
 * Carries the subscription to and from JSON, with the byte fields as base64 text; a bad field
 * throws, so no partly filled value is returned.
 */
#include "PushKeys.h"

#include "Base64.h"
#include "DataCorruptedError.h"

namespace palomet {

namespace {

QByteArray bytesMember(const nlohmann::json &json, const char *key)
{
    // Refers to the string inside json without copying it, so json must outlive this use.
    const auto &text = json.at(key).get_ref<const std::string &>();
    std::optional<QByteArray> bytes = base64::decodeStandard(text);
    if (!bytes) {
        throw DataCorruptedError("Invalid base64 string", key);
    }
    return *bytes;
}

} // namespace

nlohmann::json PushKeys::toJson() const
{
    // The bytes 01 02 03 are written as "AQID".
    return nlohmann::json{
        {"url", url.toStdString()},
        {"p256dh", p256dh.toBase64().toStdString()},
        {"auth", auth.toBase64().toStdString()},
    };
}

PushKeys PushKeys::fromJson(const nlohmann::json &json)
{
    PushKeys keys;
    keys.url = QString::fromStdString(json.at("url").get_ref<const std::string &>());
    keys.p256dh = bytesMember(json, "p256dh");
    keys.auth = bytesMember(json, "auth");
    return keys;
}

} // namespace palomet
