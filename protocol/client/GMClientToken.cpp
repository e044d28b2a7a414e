// GMClient's token refresh (which also registers the Web Push subscription) and the saving of
// the credentials.

#include "GMClient.h"

#include "Base64.h"
#include "transport/AuthData.h"
#include "transport/AuthDataStore.h"
#include "transport/GMConstants.h"
#include "transport/GMHTTPClient.h"

#include "authentication.pb.h"

#include <QUuid>

namespace palomet {

namespace {

// PushKeys holds the subscription keys as raw bytes; the request carries them as text in the
// URL-safe Base64 alphabet.
std::string base64URL(const QByteArray &bytes)
{
    return base64::encodeURL(bytes).toStdString();
}

} // namespace

// Drops the result of refreshToken. Passing push keys forces a refresh even when the token is not
// due.
QCoro::Task<void> GMClient::refreshTokenIfNeeded(std::optional<PushKeys> pushKeys,
                                                 CancellationToken cancel)
{
    co_await refreshToken(std::move(pushKeys), std::move(cancel));
}

// The result tells whether a refresh was posted and answered, not whether a new token came.
// registerPush relies on this to decide whether the service has its keys.
QCoro::Task<bool> GMClient::refreshToken(std::optional<PushKeys> pushKeys, CancellationToken cancel)
{
    const std::weak_ptr<GMClient> weak = weak_from_this();
    // Comes before the push key test, so even a forced refresh posts nothing without a browser
    // record.
    if (!m_authData->browser())
        co_return false;
    if (!pushKeys && !m_authData->needsTokenRefresh(m_clock->wallNow()))
        co_return false;

    // This ID and the timestamp below are both signed, so the request must carry exactly the
    // values given to signRefreshRequest.
    const QString requestID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Whole microseconds since 1970, as the service checks the signature over them.
    const std::int64_t timestamp = m_clock->wallTime().time_since_epoch().count();

    authentication::RegisterRefreshRequest request;
    auto *auth = request.mutable_messageauth();
    auth->set_requestid(requestID.toStdString());
    auth->set_network(m_authData->authNetwork().toStdString());
    if (const auto &token = m_authData->tachyonAuthToken())
        auth->set_tachyonauthtoken(token->toStdString());
    *auth->mutable_configversion() = GMConstants::makeConfigVersion();
    if (const auto &browser = m_authData->browser())
        *request.mutable_currbrowserdevice() = *browser;
    request.set_unixtimestamp(timestamp);
    // A signing failure ends the refresh before anything is sent.
    request.set_signature(
        m_authData->refreshKey().signRefreshRequest(requestID, timestamp).toStdString());

    auto *parameters = request.mutable_parameters();
    // The call alone marks the field as present, though it stays empty.
    parameters->mutable_emptyarr();
    // Keys passed in win over the stored ones. A plain token refresh repeats the stored
    // registration, and with neither the push part is left out.
    const std::optional<PushKeys> registration = pushKeys ? pushKeys : m_authData->pushKeys();
    if (registration) {
        auto *more = parameters->mutable_moreparameters();
        more->set_three(3);
        auto *push = more->mutable_pushreg();
        push->set_type("messages_web");
        push->set_url(registration->url.toStdString());
        push->set_p256dh(base64URL(registration->p256dh));
        push->set_auth(base64URL(registration->auth));
    }
    request.set_messagetype(2);

    const auto response = co_await m_httpClient->post<authentication::RegisterRefreshResponse>(
        m_endpoints.registerRefreshURL(), GMHTTPClient::Encoding::pblite, request, "*/*",
        std::move(cancel));
    ensureAlive(weak);
    // Without token data the old token stays and no event is reported, yet the result is still
    // true.
    if (response.has_tokendata()) {
        m_authData->updateToken(QByteArray::fromStdString(response.tokendata().tachyonauthtoken()),
                                response.tokendata().ttl(), m_clock->wallNow());
        co_await report(GMEvent::authTokenRefreshed());
    }
    co_return true;
}

// The store is held by reference across the await, so the caller must keep it alive until the task
// ends.
QCoro::Task<void> GMClient::saveAuthData(const AuthDataStore &store)
{
    co_await store.save(*m_authData);
}

} // namespace palomet
