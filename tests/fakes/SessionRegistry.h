// The service's memory of browsers (clients) and the tokens it issued to them.
#pragma once

#include "Fault.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <authentication.pb.h>

#include <map>
#include <memory>
#include <string>

namespace palomet::fakes {

enum class PairingKind { Qr, Gaia };

// One client identity, from its first registration (QR) or sign-in (Google account) on.
struct BrowserSession
{
    enum class State { Registered, Paired, Revoked };

    int id = 0;
    PairingKind kind = PairingKind::Qr;
    State state = State::Registered;
    QByteArray publicKeyDer; // the key that must sign its token refreshes
    QByteArray pairingKey;   // QR: the key of the newest link
    QByteArray webEncryptionKey;
    QString signInDeviceId; // Google account: "messages-web-<hex>"
    // What the client must send as the phone's and its own device record.
    authentication::Device mobileRecord;
    authentication::Device browserRecord;
    // The Web Push subscription of the last refresh that carried one.
    QString pushUrl;
    QString pushP256dh;
    QString pushAuth;
    int refreshCount = 0;

    bool isGaia() const { return kind == PairingKind::Gaia; }
    // The network label of its auth blocks: "GDitto" for Google-account sessions, else empty.
    QString authNetwork() const;
};

struct TokenInfo
{
    int browserId = 0;
    qint64 expiresAtMs = 0;
    qint64 ttlMicros = 0;
    bool revoked = false;
};

class SessionRegistry
{
public:
    explicit SessionRegistry(Clock clock) : m_clock(std::move(clock)) {}

    BrowserSession &create(PairingKind kind, const QByteArray &publicKeyDer);
    BrowserSession *find(int id);
    const BrowserSession *find(int id) const;
    QList<BrowserSession *> all();

    // A fresh opaque token for `browserId`, valid `ttlMicros` from now.
    QByteArray issueToken(int browserId, qint64 ttlMicros);
    // The token's record; null when the service never issued it.
    const TokenInfo *token(const std::string &token) const;
    bool isExpired(const TokenInfo &info) const;
    // Ends every token of `browserId` (unpairing).
    void revokeTokens(int browserId);
    // Moves every token's expiry to now (tests of refresh and expired sessions).
    void expireTokens(int browserId);

private:
    Clock m_clock;
    std::map<int, std::unique_ptr<BrowserSession>> m_sessions;
    std::map<std::string, TokenInfo> m_tokens;
    int m_nextId = 1;
};

} // namespace palomet::fakes
