// GMClient's media operations, plain page fetches, the settings update and push registration.

#include "GMClient.h"
#include "GMClientRPC.h"

#include "BrowserFetch.h"
#include "MediaHandler.h"
#include "transport/AuthData.h"
#include "transport/GMConstants.h"
#include "transport/GMHTTPError.h"

namespace palomet {

QCoro::Task<conversations::MediaContent>
GMClient::uploadMedia(QByteArray data, QString fileName, QString mimeType, CancellationToken cancel)
{
    co_return co_await m_mediaHandler->uploadMedia(std::move(data), std::move(fileName),
                                                   std::move(mimeType), std::move(cancel));
}

QCoro::Task<QByteArray> GMClient::downloadMedia(QString mediaID, QByteArray key,
                                                CancellationToken cancel)
{
    co_return co_await m_mediaHandler->downloadMedia(std::move(mediaID), std::move(key),
                                                     std::move(cancel));
}

QCoro::Task<QByteArray> GMClient::fetchWithBrowserHeaders(QString url, CancellationToken cancel)
{
    // Only web pages: Qt would otherwise read local files (file:) and resources (qrc:).
    const QUrl parsed(url, QUrl::StrictMode);
    if (!BrowserFetch::isWebURL(parsed))
        throw GMHTTPError::invalidResponse();

    const QByteArray origin = BrowserFetch::originOf(m_endpoints);
    auto text = [](std::string_view value) {
        return QByteArray(value.data(), qsizetype(value.size()));
    };
    BrowserFetch::Request request;
    request.url = parsed;
    request.verb = "GET";
    request.headers = {
        {"sec-ch-ua", text(GMConstants::secCHUA)},
        {"sec-ch-ua-mobile", text(GMConstants::secCHUAMobile)},
        {"user-agent", text(GMConstants::userAgent)},
        {"sec-ch-ua-platform", BrowserFetch::secCHUAPlatformValue()},
        {"accept", "*/*"},
        {"origin", origin},
        {"sec-fetch-site", "cross-site"},
        {"sec-fetch-mode", "cors"},
        {"sec-fetch-dest", "empty"},
        {"referer", origin + '/'},
        {"accept-language", "en-US,en;q=0.9"},
    };
    request.transferTimeout = std::chrono::seconds(60);
    request.totalTimeout = std::chrono::seconds(300);
    request.maxBodyBytes = maxFetchBodyBytes;
    request.badBody = []() { return std::make_exception_ptr(GMHTTPError::invalidResponse()); };

    BrowserFetch::Reply reply =
        co_await BrowserFetch::perform(m_pageSession, std::move(request), std::move(cancel));
    if (reply.status < 200 || reply.status > 299)
        throw GMHTTPError::httpError(reply.status, reply.body);
    co_return std::move(reply.body);
}

QCoro::Task<client::SendMessageResponse>
GMClient::sendMediaMessage(QString conversationID, QByteArray data, QString fileName,
                           QString mimeType, std::optional<QString> text, CancellationToken cancel)
{
    const std::weak_ptr<GMClient> weak = weak_from_this();
    // Nothing is sent when the upload fails.
    conversations::MediaContent media = co_await m_mediaHandler->uploadMedia(
        std::move(data), std::move(fileName), std::move(mimeType), cancel);
    ensureAlive(weak);

    client::SendMessageRequest request;
    request.set_conversationid(conversationID.toStdString());
    auto *payload = request.mutable_messagepayload();
    *payload->add_messageinfo()->mutable_mediacontent() = std::move(media);
    // Present even without text: the phone expects the content part beside the media part.
    auto *content = payload->mutable_messagepayloadcontent();
    if (text && !text->isEmpty())
        content->mutable_messagecontent()->set_content(text->toStdString());
    co_return co_await sendAndDecode<client::SendMessageResponse>(
        rpcParams(rpc::SEND_MESSAGE, &request), std::move(cancel));
}

QCoro::Task<void> GMClient::updateSettings(client::SettingsUpdateRequest request,
                                           CancellationToken cancel)
{
    co_await send(rpcParams(rpc::SETTINGS_UPDATE, &request), std::move(cancel));
}

QCoro::Task<void> GMClient::registerPush(PushKeys keys, CancellationToken cancel)
{
    // The service holds exactly the keys stored here, when they are stored. Any difference in
    // the address or in either key is registered anew.
    const std::weak_ptr<GMClient> weak = weak_from_this();
    const std::optional<PushKeys> stored = m_authData->pushKeys();
    bool serviceHasKeys = stored && *stored == keys;
    if (!serviceHasKeys) {
        serviceHasKeys = co_await refreshToken(keys, cancel);
        ensureAlive(weak);
    }

    client::SettingsUpdateRequest settings;
    settings.mutable_pushsettings()->set_enabled(true);
    co_await updateSettings(std::move(settings), std::move(cancel));
    ensureAlive(weak);

    // Without a browser record no refresh is posted: the service has not got these keys, so
    // they are not stored as registered, and the previous ones stay.
    if (serviceHasKeys)
        m_authData->setPushKeys(std::move(keys));
}

} // namespace palomet
