#pragma once

#include "P256PrivateKey.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace palomet {

class KeyStore;
template <typename T> class SharedOutcome;

// A failure of the Web Push key items; what() is the description the relay registration logs.
// `status` is the key store's status number (KeyStore::Status).
class PMKeychainError : public std::runtime_error
{
public:
    enum class Kind { itemNotFound, readFailed, saveFailed, randomGenerationFailed };

    static PMKeychainError itemNotFound(const QString &account, std::int32_t status);
    // The keyring could not be asked (no Secret Service, locked, refused, D-Bus failure).
    static PMKeychainError readFailed(const QString &account, std::int32_t status,
                                      const QString &reason);
    static PMKeychainError saveFailed(const QString &account, std::int32_t status);
    static PMKeychainError randomGenerationFailed(std::int32_t status);

    Kind kind() const noexcept { return m_kind; }
    const QString &account() const noexcept { return m_account; }
    std::int32_t status() const noexcept { return m_status; }

private:
    PMKeychainError(Kind kind, const QString &description, QString account, std::int32_t status);

    Kind m_kind;
    QString m_account;
    std::int32_t m_status;
};

// The two secrets of this installation's Web Push subscription, with their public forms.
struct WebPushKeyMaterial
{
    P256PrivateKey privateKey;
    QByteArray authSecret;

    // Base64url without padding of the 65-byte uncompressed public point (87 characters).
    QString p256dhText() const;
    // Base64url without padding of the secret (22 characters for 16 bytes).
    QString authText() const;
};

// The Web Push key-agreement private key and authentication secret, kept in the user's keyring
// where the notification extension reads them, and made on first use.
//
// A key is made only when the keyring says the item does not exist, or holds something that is
// not a key, and the new one is then stored. When the keyring cannot be read at all the keys are
// kept and the failure is reported: new keys would leave the registered subscription, and every
// push encrypted to it, undecryptable for good.
class PMWebPushKeys
{
public:
    explicit PMWebPushKeys(std::shared_ptr<KeyStore> store);
    ~PMWebPushKeys();

    // The item's bytes. Throws itemNotFound or readFailed.
    QCoro::Task<QByteArray> keychainRead(QString account);
    // Stores the bytes, creating the item when needed. Throws saveFailed.
    QCoro::Task<> keychainWrite(QString account, QByteArray bytes);

    // The stored private key, or a new one once it is stored. Throws readFailed or saveFailed.
    QCoro::Task<P256PrivateKey> loadOrCreatePrivateKey();
    // The stored secret as it is, or 16 new random bytes once they are stored. Throws readFailed,
    // randomGenerationFailed or saveFailed.
    QCoro::Task<QByteArray> loadOrCreateAuthSecret();

    // Both, private key first. Overlapping calls share one run, so two registrations at once
    // can never make and store two different keys.
    QCoro::Task<WebPushKeyMaterial> loadOrCreate();

private:
    static QCoro::Task<P256PrivateKey> privateKeyIn(std::shared_ptr<KeyStore> store);
    static QCoro::Task<QByteArray> authSecretIn(std::shared_ptr<KeyStore> store);
    static QCoro::Task<WebPushKeyMaterial> materialIn(std::shared_ptr<KeyStore> store);

    std::shared_ptr<KeyStore> m_store;
    std::shared_ptr<SharedOutcome<WebPushKeyMaterial>> m_running;
};

} // namespace palomet
