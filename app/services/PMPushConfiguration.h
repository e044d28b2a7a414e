#pragma once

#include "PushKeys.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

namespace palomet {

class Preferences;

// Why a push configuration cannot be registered; what() is the text the settings show after
// "Push registration failed: ".
class PMPushConfigurationError : public std::runtime_error
{
public:
    enum class Kind { invalidEndpointURL, invalidP256DH, invalidAuthSecret };

    explicit PMPushConfigurationError(Kind kind);

    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

// The Web Push subscription and the background-sync settings, kept as one JSON text in the
// preferences; the fingerprint decides whether the subscription must be registered again.
struct PMPushConfiguration
{
    Q_GADGET
    Q_PROPERTY(bool enabled MEMBER enabled)
    Q_PROPERTY(QString endpointURL MEMBER endpointURL)
    Q_PROPERTY(bool backgroundSyncEnabled MEMBER backgroundSyncEnabled)
    Q_PROPERTY(qint64 backgroundSyncIntervalMinutes MEMBER backgroundSyncIntervalMinutes)

public:
    static constexpr std::int64_t kMinimumSyncIntervalMinutes = 5;
    static constexpr std::int64_t kMaximumSyncIntervalMinutes = 240;
    static constexpr std::int64_t kDefaultSyncIntervalMinutes = 15;

    bool enabled = false;
    QString endpointURL;
    QString p256dh; // base64 or base64url of the 65-byte public point
    QString auth;   // base64 or base64url of the 16-byte authentication secret
    bool backgroundSyncEnabled = false;
    qint64 backgroundSyncIntervalMinutes = kDefaultSyncIntervalMinutes;
    std::optional<QString> lastRegisteredFingerprint;
    std::optional<QDateTime> lastRegisteredAt;

    bool operator==(const PMPushConfiguration &) const = default;

    // The stored configuration, normalised; the default one when nothing usable is stored.
    static PMPushConfiguration load(const Preferences &defaults);
    // Stores the JSON form of a normalised copy; nothing is written when it cannot be encoded.
    void save(Preferences &defaults) const;

    // The JSON form: compact, absent optionals left out, the date as seconds since
    // 2001-01-01 00:00:00 UTC.
    std::optional<QByteArray> toJson() const;
    // Not normalised. nullopt for text that is not JSON, a missing required member or a member
    // of the wrong type.
    static std::optional<PMPushConfiguration> fromJson(QByteArrayView json);

    // Trims the endpoint, removes every whitespace character from the keys and keeps the
    // interval within 5 to 240 minutes.
    void normalize();
    // Enabled, with a non-empty endpoint and keys; nothing is decoded.
    bool isComplete() const;
    // The subscription as the service takes it. Throws PMPushConfigurationError for the first
    // unusable field (endpoint, p256dh, auth).
    PushKeys validated() const;
    // 64 lower-case hex digits of SHA-256 over the endpoint and the decoded keys, so the way a
    // key is written does not change it. Throws what validated() throws.
    QString fingerprint() const;
};

// Bytes of standard base64 or base64url text, padded or not, with whitespace anywhere; nullopt
// when nothing remains or a character or the length is not base64.
std::optional<QByteArray> decodeBase64OrBase64URL(const QString &text);

// The decision of the configuration-change sequence: `edit` applied to a copy of `current`,
// normalised, with the last-registration fields dropped when the copy is incomplete. nullopt
// when that equals `current` (nothing is to be published, saved or scheduled).
std::optional<PMPushConfiguration>
changedPushConfiguration(const PMPushConfiguration &current,
                         const std::function<void(PMPushConfiguration &)> &edit);

// Whether pushes reach this installation: the desktop has a remote-notification service, Web
// Push is on and the current subscription is the one last registered with the service. Only
// then may local notifications leave incoming messages to the pushes.
bool isWebPushDeliveryActive(const PMPushConfiguration &configuration, bool registrarSupported);

} // namespace palomet
