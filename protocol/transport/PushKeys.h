#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

namespace palomet {

// The Web Push subscription that a token refresh registers with the service.
struct PushKeys
{
    QString url;       // the subscription's endpoint address
    QByteArray p256dh; // its P-256 public key
    QByteArray auth;   // its authentication secret

    bool operator==(const PushKeys &) const = default;

    // {"auth": base64, "p256dh": base64, "url": text}. fromJson requires all three keys and
    // ignores others; it throws nlohmann's errors for a missing key or a value of the wrong type
    // and DataCorruptedError for a byte string that is not standard base64.
    nlohmann::json toJson() const;
    static PushKeys fromJson(const nlohmann::json &json);
};

} // namespace palomet
