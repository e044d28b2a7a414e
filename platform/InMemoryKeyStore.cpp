/*
 * Answers reads and writes from a map keyed by service and account, after first consulting
 * per-account failure maps. Neither coroutine awaits anything, so each runs straight through to
 * its result. The direct accessors share the same items but bypass both the simulated failures and
 * the counters.
 */
#include "InMemoryKeyStore.h"

namespace palomet {

QCoro::Task<KeyStoreRead> InMemoryKeyStore::read(QString service, QString account)
{
    ++m_reads;
    KeyStoreRead result;
    // Looked up by account alone, so a failure covers that account under every service and hides a
    // stored item.
    if (auto failure = m_readFailures.find(account); failure != m_readFailures.end()) {
        result.status = failure->second;
        // A simulated entryNotFound is an ordinary miss, so it carries no error text.
        if (failure->second == entryNotFound) {
            result.outcome = KeyStoreRead::Outcome::notFound;
        } else {
            result.outcome = KeyStoreRead::Outcome::failed;
            result.errorText = QStringLiteral("simulated key store failure");
        }
        co_return result;
    }
    if (auto it = m_items.find({service, account}); it != m_items.end()) {
        result.outcome = KeyStoreRead::Outcome::found;
        result.data = it->second;
        result.status = ok;
    } else {
        result.outcome = KeyStoreRead::Outcome::notFound;
        result.status = entryNotFound;
    }
    co_return result;
}

QCoro::Task<KeyStoreWrite> InMemoryKeyStore::write(QString service, QString account,
                                                   QByteArray data)
{
    ++m_writes;
    KeyStoreWrite result;
    // Returns before the map is touched: a failed write leaves the earlier value readable, yet is
    // counted.
    if (auto failure = m_writeFailures.find(account); failure != m_writeFailures.end()) {
        result.status = failure->second;
        result.errorText = QStringLiteral("simulated key store failure");
        co_return result;
    }
    m_items[{service, account}] = data;
    result.ok = true;
    co_return result;
}

void InMemoryKeyStore::set(const QString &service, const QString &account, const QByteArray &data)
{
    m_items[{service, account}] = data;
}

bool InMemoryKeyStore::contains(const QString &service, const QString &account) const
{
    return m_items.count({service, account}) > 0;
}

QByteArray InMemoryKeyStore::value(const QString &service, const QString &account) const
{
    auto it = m_items.find({service, account});
    // A missing item and one stored with empty bytes look alike here; contains() tells them apart.
    return it == m_items.end() ? QByteArray() : it->second;
}

void InMemoryKeyStore::failReads(const QString &account, KeyStore::Status status)
{
    // Erased rather than stored as ok, because read() takes any entry, whatever its status, as a
    // failure.
    if (status == ok)
        m_readFailures.erase(account);
    else
        m_readFailures[account] = status;
}

void InMemoryKeyStore::failWrites(const QString &account, KeyStore::Status status)
{
    if (status == ok)
        m_writeFailures.erase(account);
    else
        m_writeFailures[account] = status;
}

} // namespace palomet
