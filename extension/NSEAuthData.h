#pragma once

#include "AESCTRHelper.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUuid>

#include <authentication.pb.h>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace palomet {
class SharedGroupContainer;
}

namespace palomet::extension {

// auth_data.json could not be read or does not hold usable credentials in the form the
// application writes. The text names the key, never a value.
class CredentialsFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The extension's read-only view of the application's session credentials: 12 keys of
// "auth_data.json" (the others are ignored) and the values the wake-up fetch derives from them.
struct NSEAuthData
{
    using Cookies = QList<QPair<QString, QString>>; // in the file's order

    AESCTRHelper requestCrypto;
    std::optional<std::int64_t> browserUserID;
    std::optional<QString> browserSourceID;
    std::optional<QString> browserNetwork;
    std::optional<std::int64_t> mobileUserID;
    std::optional<QString> mobileSourceID;
    std::optional<QString> mobileNetwork;
    std::optional<QByteArray> tachyonAuthToken;
    std::optional<std::int64_t> tachyonTTL; // microseconds
    QUuid sessionID;
    std::optional<QUuid> destRegID;
    Cookies cookies;

    // Decodes the file's bytes: the three required keys (requestCrypto, sessionID, cookies) with
    // values of the right form, every optional key absent, null or of its form. Throws
    // CredentialsFileError, or the request cipher's CryptoError for a key of the wrong length.
    static NSEAuthData decode(const QByteArray &fileBytes);

    // The phone's device record; nullopt without mobileUserID.
    std::optional<authentication::Device> mobileDevice() const;
    bool hasDestRegID() const { return destRegID.has_value(); }
    // No destination registration identifier, or cookies present: the web-client host.
    bool hasRequiredCookies() const { return !destRegID || !cookies.isEmpty(); }
};

// Reads "auth_data.json" from the root of the shared container. Throws NSEError 1 (no
// container), 2 (no file), 3 (no token) or 4 (no phone device record), PrivateFileError for a
// file that cannot be read, CredentialsFileError for one that does not decode, CryptoError for a
// request key of the wrong length. Never writes or repairs anything.
NSEAuthData loadNSEAuthData(const SharedGroupContainer &container);

} // namespace palomet::extension
