// GMClient's QR pairing and the other Pairing-service calls, and the choice of how to unpair.

#include "GMClient.h"

#include "realtime/LongPollConnection.h"
#include "realtime/SessionHandler.h"
#include "support/MessageCodec.h"
#include "transport/AuthData.h"
#include "transport/GMConstants.h"
#include "transport/GMHTTPClient.h"

#include "authentication.pb.h"

#include <QUuid>

namespace palomet {

namespace {

// A new random UUID for each call, in 36 characters without braces, so no two requests share an
// ID.
QString freshRequestID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

// Packs the pairing key and both request keys into one protobuf message and appends it in Base64
// to the base address. Padding is kept: 100 bytes of message give 34 groups of four, 136
// characters ending in "==". It is built from its arguments alone, without client state.
QString GMClient::qrCodeURL(const Endpoints &endpoints, const QByteArray &pairingKey,
                            const QByteArray &aesKey, const QByteArray &hmacKey)
{
    authentication::URLData data;
    data.set_pairingkey(pairingKey.toStdString());
    data.set_aeskey(aesKey.toStdString());
    data.set_hmackey(hmacKey.toStdString());
    const std::string binary = schema::encode(data);
    // The keys travel only in the fragment; "+", "/" and "=" stand there unescaped.
    return endpoints.qrCodeURLBase() +
           QString::fromLatin1(QByteArray(binary.data(), qsizetype(binary.size())).toBase64());
}

// Common header of the Pairing-service calls. Registering sets the QR network but no token, since
// the token comes with its answer; refreshing the QR code sets both; the web encryption key and
// the revocation send the token without a network.
authentication::AuthMessage GMClient::pairingAuthMessage(bool qrNetwork, bool withToken) const
{
    authentication::AuthMessage auth;
    auth.set_requestid(freshRequestID().toStdString());
    if (qrNetwork)
        auth.set_network(std::string(GMConstants::qrNetwork));
    if (withToken) {
        // With no token stored the field stays unset and the request is still built, even though
        // the caller asked for a token.
        if (const auto &token = m_authData->tachyonAuthToken())
            auth.set_tachyonauthtoken(token->toStdString());
    }
    *auth.mutable_configversion() = GMConstants::makeConfigVersion();
    return auth;
}

// Uses the same user agent, browser type, display name and device type as pairingRequest does for
// Google-account pairing. Keep the two alike if one changes.
authentication::BrowserDetails GMClient::browserDetails() const
{
    return GMConstants::makeBrowserDetails(
        QString::fromUtf8(GMConstants::userAgent.data(), qsizetype(GMConstants::userAgent.size())),
        authentication::OTHER, m_deviceDisplayName, authentication::TABLET);
}

// Registers the browser, stores the token, opens the long poll and only then reports the link, so
// the client is already connecting when the code can first be scanned.
QCoro::Task<QString> GMClient::startQRLogin(CancellationToken cancel)
{
    const std::weak_ptr<GMClient> weak = weak_from_this();
    const auto registration = co_await registerPhoneRelay(cancel);
    ensureAlive(weak);
    // The token stored here is the one refreshPhoneRelay later sends; an answer without key data
    // leaves the old one.
    if (registration.has_authkeydata()) {
        m_authData->updateToken(
            QByteArray::fromStdString(registration.authkeydata().tachyonauthtoken()),
            registration.authkeydata().ttl(), m_clock->wallNow());
    }
    // The phone's answer arrives on the long poll; nobody waits for its first poll here.
    m_longPoll->connect();

    // Taken after the last await that precedes its use, so the reference is not held across a
    // suspension.
    const AESCTRHelper &keys = m_authData->requestCrypto();
    const QString link =
        qrCodeURL(m_endpoints, QByteArray::fromStdString(registration.pairingkey()), keys.aesKey(),
                  keys.hmacKey());
    co_await report(GMEvent::qrCode(link));
    co_return link;
}

// Only sends the request and returns the answer; storing the token is left to startQRLogin.
QCoro::Task<authentication::RegisterPhoneRelayResponse>
GMClient::registerPhoneRelay(CancellationToken cancel)
{
    authentication::AuthenticationContainer container;
    *container.mutable_authmessage() = pairingAuthMessage(true, false);
    *container.mutable_browserdetails() = browserDetails();
    auto *ecdsa = container.mutable_keydata()->mutable_ecdsakeys();
    ecdsa->set_field1(2);
    // The public key itself, despite the field's name.
    ecdsa->set_encryptedkeys(m_authData->refreshKey().pkixPublicKeyDER().toStdString());

    co_return co_await m_httpClient->post<authentication::RegisterPhoneRelayResponse>(
        m_endpoints.registerPhoneRelayURL(), GMHTTPClient::Encoding::protobuf, container, "*/*",
        std::move(cancel));
}

// Gets a new pairing key for a fresh QR code while the AES and HMAC keys stay the same. Unlike
// startQRLogin it neither reports the link as an event nor touches the long poll, so the caller
// must show the returned link. It expects the token from an earlier registration.
QCoro::Task<QString> GMClient::refreshPhoneRelay(CancellationToken cancel)
{
    const std::weak_ptr<GMClient> weak = weak_from_this();
    authentication::AuthenticationContainer container;
    *container.mutable_authmessage() = pairingAuthMessage(true, true);
    const auto response = co_await m_httpClient->post<authentication::RefreshPhoneRelayResponse>(
        m_endpoints.refreshPhoneRelayURL(), GMHTTPClient::Encoding::protobuf, container, "*/*",
        std::move(cancel));
    ensureAlive(weak);
    const AESCTRHelper &keys = m_authData->requestCrypto();
    co_return qrCodeURL(m_endpoints, QByteArray::fromStdString(response.pairkey()), keys.aesKey(),
                        keys.hmacKey());
}

// Stores the key as a side effect and returns the whole response.
QCoro::Task<authentication::WebEncryptionKeyResponse>
GMClient::getWebEncryptionKey(CancellationToken cancel)
{
    const std::weak_ptr<GMClient> weak = weak_from_this();
    authentication::AuthenticationContainer container;
    *container.mutable_authmessage() = pairingAuthMessage(false, true);
    auto response = co_await m_httpClient->post<authentication::WebEncryptionKeyResponse>(
        m_endpoints.webEncryptionKeyURL(), GMHTTPClient::Encoding::protobuf, container, "*/*",
        std::move(cancel));
    ensureAlive(weak);
    // An empty key would overwrite a usable one, so the stored key is kept in that case.
    if (!response.key().empty())
        m_authData->setWebEncryptionKey(QByteArray::fromStdString(response.key()));
    co_return response;
}

// The two kinds of pairing are removed over different channels: Google-account pairing by an RPC
// on the session, QR pairing by an HTTP call to the Pairing service.
QCoro::Task<void> GMClient::unpair(CancellationToken cancel)
{
    if (m_authData->isGaiaPaired())
        co_await unpairGaia(std::move(cancel));
    else
        co_await revokeRelayPairing(std::move(cancel));
}

// Identifies this browser by token and stored browser record; with no record the field is left
// out. Local credentials are not cleared here.
QCoro::Task<void> GMClient::revokeRelayPairing(CancellationToken cancel)
{
    authentication::RevokeRelayPairingRequest request;
    *request.mutable_authmessage() = pairingAuthMessage(false, true);
    if (const auto &browser = m_authData->browser())
        *request.mutable_browser() = *browser;
    co_await m_httpClient->post<authentication::RevokeRelayPairingResponse>(
        m_endpoints.revokeRelayPairingURL(), GMHTTPClient::Encoding::protobuf, request, "*/*",
        std::move(cancel));
}

QCoro::Task<void> GMClient::unpairGaia(CancellationToken cancel)
{
    authentication::RevokeGaiaPairingRequest request;
    // This is the attempt UUID that finishGaiaPairing stored. Without one, the request goes out
    // with the field unset.
    if (const auto &pairingID = m_authData->pairingID())
        request.set_pairingattemptid(pairingID->toString(QUuid::WithoutBraces).toStdString());
    co_await send(rpcParams(rpc::UNPAIR_GAIA_PAIRING, &request), std::move(cancel));
}

} // namespace palomet
