#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>

namespace palomet {

// The result of reading one secret. "Not found" is kept apart from "could not read": a keyring
// that is missing, unreachable or refuses access reads `failed`, never `notFound`. A locked
// Secret Service keyring still reports an existing item as not found, so only a `notFound` read
// followed by a successful write may count as "this item did not exist".
struct KeyStoreRead
{
    enum class Outcome { found, notFound, failed };

    Outcome outcome = Outcome::failed;
    QByteArray data;         // the secret's bytes when found; empty otherwise
    std::int32_t status = 0; // a KeyStore::Status; 0 when found
    QString errorText;       // the store's own words for a failure; never holds the secret

    bool isFound() const { return outcome == Outcome::found; }
};

struct KeyStoreWrite
{
    bool ok = false;
    std::int32_t status = 0; // a KeyStore::Status; 0 when written
    QString errorText;
};

// Secrets kept by (service, account) in the desktop keyring, as raw bytes. Writing creates the
// item or replaces its value. Operations run on the event-loop thread and never block it.
class KeyStore
{
public:
    // Status numbers of every implementation: those of qtkeychain, so that error texts and logs
    // read the same whichever store produced them.
    enum Status : std::int32_t {
        ok = 0,
        entryNotFound = 1,
        accessDeniedByUser = 3,
        accessDenied = 4,
        noBackendAvailable = 5,
        notImplemented = 6,
        otherError = 7,
    };

    virtual ~KeyStore() = default;

    virtual QCoro::Task<KeyStoreRead> read(QString service, QString account) = 0;
    virtual QCoro::Task<KeyStoreWrite> write(QString service, QString account, QByteArray data) = 0;
};

} // namespace palomet
