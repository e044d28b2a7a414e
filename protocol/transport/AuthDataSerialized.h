#pragma once

#include "PushKeys.h"

#include "AESCTRHelper.h"
#include "JWK.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace palomet {

// The file form of the session credentials ("auth_data.json"): one JSON object whose keys are
// the member names below, written pretty-printed with sorted keys, an absent optional member
// left out, byte strings in standard base64, dates as YYYY-MM-DDThh:mm:ssZ and UUIDs in upper
// case.
struct AuthDataSerialized
{
    using Cookies = QMap<QString, QString>;

    AESCTRHelper requestCrypto;
    JWK refreshKey;
    std::optional<std::int64_t> browserUserID;
    std::optional<QString> browserSourceID;
    std::optional<QString> browserNetwork;
    std::optional<std::int64_t> mobileUserID;
    std::optional<QString> mobileSourceID;
    std::optional<QString> mobileNetwork;
    std::optional<QByteArray> tachyonAuthToken;
    std::optional<QDateTime> tachyonExpiry;
    std::optional<std::int64_t> tachyonTTL;
    QUuid sessionID;
    std::optional<QUuid> destRegID;
    std::optional<QUuid> pairingID;
    Cookies cookies;
    std::optional<QByteArray> webEncryptionKey;
    std::optional<PushKeys> pushKeys;

    // The file's bytes. Throws AuthDataFileError (encodingFailed) only for a value that JSON
    // cannot carry.
    QByteArray toFileBytes() const;
    // Reads the file's bytes. Throws AuthDataFileError for text that is not JSON or a member
    // that is missing, null where required, of the wrong type or unreadable, and the key forms'
    // own CryptoError (a request key that is not 32 bytes).
    static AuthDataSerialized fromFileBytes(QByteArrayView bytes);

    // Text forms used inside the file.
    static QString dateText(const QDateTime &date);
    static std::optional<QDateTime> parseDate(QStringView text);
    static QString uuidText(const QUuid &uuid);
    static std::optional<QUuid> parseUuid(QStringView text);
};

} // namespace palomet
