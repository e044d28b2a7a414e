#pragma once

#include "KeyStore.h"

#include <map>
#include <utility>

namespace palomet {

// A key store in memory, for tests: items by (service, account), and failures a test can
// switch on per account to stand for a keyring that cannot be read or written.
class InMemoryKeyStore final : public KeyStore
{
public:
    QCoro::Task<KeyStoreRead> read(QString service, QString account) override;
    QCoro::Task<KeyStoreWrite> write(QString service, QString account, QByteArray data) override;

    // Direct access without the asynchronous interface.
    void set(const QString &service, const QString &account, const QByteArray &data);
    bool contains(const QString &service, const QString &account) const;
    QByteArray value(const QString &service, const QString &account) const;

    // Every later read (write) of this account fails with `status` until cleared with ok.
    void failReads(const QString &account, KeyStore::Status status);
    void failWrites(const QString &account, KeyStore::Status status);

    int readCount() const { return m_reads; }
    int writeCount() const { return m_writes; }

private:
    std::map<std::pair<QString, QString>, QByteArray> m_items;
    std::map<QString, Status> m_readFailures;
    std::map<QString, Status> m_writeFailures;
    int m_reads = 0;
    int m_writes = 0;
};

} // namespace palomet
