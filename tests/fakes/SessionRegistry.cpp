/*
 * Holds the browser sessions and the tokens issued to them, tied together by the browser's number.
 * Sessions live on the heap, so references from create() stay good as the map grows. Tokens are
 * never erased: revoking or expiring one changes its record, and lookups still find it.
 */
#include "SessionRegistry.h"

#include "PhoneCrypto.h"
#include "RequestChecks.h"

namespace palomet::fakes {

QString BrowserSession::authNetwork() const
{
    return isGaia() ? QString::fromLatin1(wire::googleNetwork) : QString();
}

BrowserSession &SessionRegistry::create(PairingKind kind, const QByteArray &publicKeyDer)
{
    auto session = std::make_unique<BrowserSession>();
    session->id = m_nextId++;
    session->kind = kind;
    session->publicKeyDer = publicKeyDer;
    BrowserSession &ref = *session;
    m_sessions[ref.id] = std::move(session);
    return ref;
}

BrowserSession *SessionRegistry::find(int id)
{
    const auto it = m_sessions.find(id);
    return it == m_sessions.end() ? nullptr : it->second.get();
}

const BrowserSession *SessionRegistry::find(int id) const
{
    const auto it = m_sessions.find(id);
    return it == m_sessions.end() ? nullptr : it->second.get();
}

QList<BrowserSession *> SessionRegistry::all()
{
    QList<BrowserSession *> out;
    for (auto &entry : m_sessions)
        out.append(entry.second.get());
    return out;
}

QByteArray SessionRegistry::issueToken(int browserId, qint64 ttlMicros)
{
    // Opaque to the client; the prefix only makes logs of the fake readable.
    const QByteArray token = "fake-tachyon-" + phonecrypto::randomBytes(24).toHex();
    TokenInfo info;
    info.browserId = browserId;
    info.ttlMicros = ttlMicros;
    // A TTL of 0 counts as 86400000000 microseconds, so expiry lies 86400000 ms (24 hours) ahead.
    // The record keeps the 0 as issued.
    const qint64 effective = ttlMicros == 0 ? 86400000000LL : ttlMicros;
    info.expiresAtMs = m_clock() + effective / 1000;
    m_tokens[token.toStdString()] = info;
    return token;
}

const TokenInfo *SessionRegistry::token(const std::string &token) const
{
    const auto it = m_tokens.find(token);
    return it == m_tokens.end() ? nullptr : &it->second;
}

bool SessionRegistry::isExpired(const TokenInfo &info) const
{
    return m_clock() >= info.expiresAtMs;
}

void SessionRegistry::revokeTokens(int browserId)
{
    for (auto &entry : m_tokens) {
        if (entry.second.browserId == browserId)
            entry.second.revoked = true;
    }
}

void SessionRegistry::expireTokens(int browserId)
{
    for (auto &entry : m_tokens) {
        // The minimum keeps an earlier expiry from moving forward. Since isExpired() tests with
        // >=, a token set to the current time is expired at once.
        if (entry.second.browserId == browserId)
            entry.second.expiresAtMs = std::min(entry.second.expiresAtMs, m_clock());
    }
}

} // namespace palomet::fakes
