#pragma once

#include "KeyStore.h"

namespace palomet {

// The key store of the running desktop: qtkeychain over the freedesktop Secret Service (GNOME
// Keyring, KWallet). Never falls back to plain-text storage.
class SecretServiceKeyStore final : public KeyStore
{
public:
    QCoro::Task<KeyStoreRead> read(QString service, QString account) override;
    QCoro::Task<KeyStoreWrite> write(QString service, QString account, QByteArray data) override;
};

} // namespace palomet
