/*
 * Loads the Web Push private key and authentication secret from a key store, and makes and stores
 * a new value where none can be used. The read and write helpers turn the store's outcomes into
 * PMKeychainError, and a third helper turns just the "not found" error into nullopt, which is what
 * opens the way to a new value. The coroutines that do the work are static and hold the store by
 * shared pointer, so they do not depend on the PMWebPushKeys object that started them. For the
 * pair of values, overlapping callers wait on one run held in m_running.
 */
#include "PMWebPushKeys.h"

#include "Base64.h"
#include "CryptoError.h"
#include "KeyStore.h"
#include "PlatformCryptoError.h"
#include "SecureRandom.h"
#include "WebPushKeyItems.h"
#include "async/SharedOutcome.h"

namespace palomet {

namespace {

constexpr qsizetype kAuthSecretSize = 16;
// What a generator failure reports: the generator gives no status number of its own.
constexpr std::int32_t kRandomFailureStatus = -1;

// The parameters are taken by value because the coroutine frame then owns them across the
// suspension; a reference to a caller's temporary could dangle by the time the account is used in
// an error.
QCoro::Task<QByteArray> readItem(std::shared_ptr<KeyStore> store, QString account)
{
    const KeyStoreRead read = co_await store->read(webpushkeys::service(), account);
    switch (read.outcome) {
    case KeyStoreRead::Outcome::found:
        co_return read.data;
    case KeyStoreRead::Outcome::notFound:
        throw PMKeychainError::itemNotFound(account, read.status);
    case KeyStoreRead::Outcome::failed:
        break;
    }
    throw PMKeychainError::readFailed(account, read.status, read.errorText);
}

QCoro::Task<> writeItem(std::shared_ptr<KeyStore> store, QString account, QByteArray bytes)
{
    const KeyStoreWrite written = co_await store->write(webpushkeys::service(), account, bytes);
    if (!written.ok)
        throw PMKeychainError::saveFailed(account, written.status);
}

// The stored bytes; nullopt when the keyring says there is no such item. Any other failure to
// read is thrown: only a definite "not found" may lead to a new value.
QCoro::Task<std::optional<QByteArray>> readUnlessMissing(std::shared_ptr<KeyStore> store,
                                                         QString account)
{
    // The read is awaited inside the try block, so that its exception surfaces here and can be
    // sorted by kind.
    try {
        co_return co_await readItem(std::move(store), std::move(account));
    } catch (const PMKeychainError &error) {
        if (error.kind() != PMKeychainError::Kind::itemNotFound)
            throw;
    }
    co_return std::nullopt;
}

} // namespace

PMKeychainError::PMKeychainError(Kind kind, const QString &description, QString account,
                                 std::int32_t status)
    : std::runtime_error(description.toStdString()), m_kind(kind), m_account(std::move(account)),
      m_status(status)
{}

PMKeychainError PMKeychainError::itemNotFound(const QString &account, std::int32_t status)
{
    return PMKeychainError(
        Kind::itemNotFound,
        QStringLiteral("Keychain item '%1' not found (status %2).").arg(account).arg(status),
        account, status);
}

PMKeychainError PMKeychainError::readFailed(const QString &account, std::int32_t status,
                                            const QString &reason)
{
    QString text =
        QStringLiteral("Failed to read Keychain item '%1' (status %2)").arg(account).arg(status);
    // With a reason the text ends "(status 5): locked.", without one "(status 5).", as the full
    // stop is added last.
    if (!reason.isEmpty())
        text += QStringLiteral(": ") + reason;
    return PMKeychainError(Kind::readFailed, text + QLatin1Char('.'), account, status);
}

PMKeychainError PMKeychainError::saveFailed(const QString &account, std::int32_t status)
{
    return PMKeychainError(
        Kind::saveFailed,
        QStringLiteral("Failed to save Keychain item '%1' (status %2).").arg(account).arg(status),
        account, status);
}

PMKeychainError PMKeychainError::randomGenerationFailed(std::int32_t status)
{
    // The account stays empty, since no stored item is involved in this failure.
    return PMKeychainError(Kind::randomGenerationFailed,
                           QStringLiteral("Random byte generation failed (status %1).").arg(status),
                           QString(), status);
}

QString WebPushKeyMaterial::p256dhText() const
{
    return QString::fromLatin1(base64::encodeURL(privateKey.publicKey().x963Representation()));
}

QString WebPushKeyMaterial::authText() const
{
    return QString::fromLatin1(base64::encodeURL(authSecret));
}

PMWebPushKeys::PMWebPushKeys(std::shared_ptr<KeyStore> store) : m_store(std::move(store)) {}

PMWebPushKeys::~PMWebPushKeys() = default;

QCoro::Task<QByteArray> PMWebPushKeys::keychainRead(QString account)
{
    return readItem(m_store, std::move(account));
}

QCoro::Task<> PMWebPushKeys::keychainWrite(QString account, QByteArray bytes)
{
    return writeItem(m_store, std::move(account), std::move(bytes));
}

QCoro::Task<P256PrivateKey> PMWebPushKeys::loadOrCreatePrivateKey()
{
    return privateKeyIn(m_store);
}

QCoro::Task<QByteArray> PMWebPushKeys::loadOrCreateAuthSecret()
{
    return authSecretIn(m_store);
}

QCoro::Task<WebPushKeyMaterial> PMWebPushKeys::loadOrCreate()
{
    // A finished run is not reused: the next call starts a new one and asks the store again, so a
    // caller can try again after a failure.
    if (!m_running || m_running->isDone())
        m_running = SharedOutcome<WebPushKeyMaterial>::start(materialIn(m_store));
    // The run is shared, not this object: it ends even when this object goes first.
    const auto running = m_running;
    co_return co_await running->wait(CancellationToken());
}

QCoro::Task<P256PrivateKey> PMWebPushKeys::privateKeyIn(std::shared_ptr<KeyStore> store)
{
    const QString account = webpushkeys::privateKeyAccount();
    if (const auto stored = co_await readUnlessMissing(store, account)) {
        try {
            co_return P256PrivateKey::fromRawRepresentation(*stored);
        } catch (const PlatformCryptoError &) {
            // Readable but not a key (a short or out-of-range scalar): nothing can decrypt with
            // it, so a new key takes its place.
        }
    }
    // Reached when the item is missing and when its bytes are not a key. The write stands outside
    // the handler above because C++ does not allow co_await in a catch block. It also comes before
    // the return: if storing fails, the exception leaves and the caller gets no key that a later
    // start could not find again.
    const P256PrivateKey key = P256PrivateKey::generate();
    co_await writeItem(store, account, key.rawRepresentation());
    co_return key;
}

QCoro::Task<QByteArray> PMWebPushKeys::authSecretIn(std::shared_ptr<KeyStore> store)
{
    const QString account = webpushkeys::authSecretAccount();
    if (auto stored = co_await readUnlessMissing(store, account))
        co_return std::move(*stored);
    // The buffer may start uninitialised because the generator fills its whole length; if that
    // fails, the throw below keeps the contents from being stored or returned.
    QByteArray secret(kAuthSecretSize, Qt::Uninitialized);
    try {
        fillSecureRandom(secret.data(), std::size_t(secret.size()));
    } catch (const CryptoError &) {
        // Translated so that callers meet a generator failure as the same exception type as a key
        // store failure.
        throw PMKeychainError::randomGenerationFailed(kRandomFailureStatus);
    }
    // Stored before it is returned, as with the private key, so a secret that could not be saved
    // is not handed out.
    co_await writeItem(store, account, secret);
    co_return secret;
}

QCoro::Task<WebPushKeyMaterial> PMWebPushKeys::materialIn(std::shared_ptr<KeyStore> store)
{
    // The steps run one after the other. If the secret fails after a new key was stored, the key
    // stays in the store and the next run picks it up.
    P256PrivateKey key = co_await privateKeyIn(store);
    QByteArray secret = co_await authSecretIn(store);
    co_return WebPushKeyMaterial{std::move(key), std::move(secret)};
}

} // namespace palomet
