#include "PushRelayClient.h"

#include "GMTransportError.h"
#include "NetworkSession.h"
#include "ReplyWatchdog.h"

#include <palomet/Deployment.h>

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

namespace palomet {

namespace {

constexpr int kTimeoutMilliseconds = 15'000;

QString fromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

QString relayReplyForLog(const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(body);
    if (decoder.hasError())
        return QStringLiteral("<binary>");
    nlohmann::json json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return text;
    bool masked = false;
    for (const char *name : {"userID", "endpointURL"}) {
        if (json.contains(name)) {
            json[name] = "<redacted>";
            masked = true;
        }
    }
    return masked ? fromView(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
                  : text;
}

RegisterResponse RegisterResponse::fromRelayReply(const QByteArray &body)
{
    auto failed = [](const char *why) {
        return PushRelayError(PushRelayError::Kind::requestFailed,
                              QStringLiteral("relay server request failed: ") + QLatin1String(why));
    };
    // nlohmann's reader takes a NUL byte for the end of its input; valid JSON never holds one.
    const nlohmann::json json =
        body.contains('\0') ? nlohmann::json(nlohmann::json::value_t::discarded)
                            : nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (json.is_discarded())
        throw failed("The relay's reply is not valid JSON.");
    if (!json.is_object())
        throw failed("The relay's reply is not a JSON object.");
    RegisterResponse response;
    for (auto [name, target] :
         {std::pair{"userID", &response.userID}, std::pair{"endpointURL", &response.endpointURL}}) {
        const auto it = json.find(name);
        if (it == json.end())
            throw failed(name[0] == 'u' ? "The relay's reply has no \"userID\"."
                                        : "The relay's reply has no \"endpointURL\".");
        if (!it->is_string())
            throw failed(name[0] == 'u' ? "The relay's \"userID\" is not a text."
                                        : "The relay's \"endpointURL\" is not a text.");
        *target = fromView(it->get_ref<const std::string &>());
    }
    return response;
}

PushRelaySettings PushRelaySettings::deployment()
{
    return {fromView(deployment::pushRelayBaseURL), fromView(deployment::pushRelaySecret)};
}

std::optional<QUrl> PushRelaySettings::baseURL() const
{
    const QUrl url(baseAddress, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") ||
        (scheme == QLatin1String("http") && isLoopbackHost(url.host()))) {
        return url;
    }
    return std::nullopt;
}

QString PushRelaySettings::endpointFor(const QString &userID) const
{
    return baseAddress + QStringLiteral("/webpush/") + userID;
}

PushRelayError::PushRelayError(Kind kind, const QString &text)
    : std::runtime_error(text.toStdString()), m_kind(kind)
{}

PushRelayError PushRelayError::httpStatus(int status, const QByteArray &body)
{
    PushRelayError error(Kind::httpStatus, QStringLiteral("relay server returned HTTP %1: %2")
                                               .arg(status)
                                               .arg(relayReplyForLog(body)));
    error.m_statusCode = status;
    return error;
}

QString deviceTokenHex(const QByteArray &token)
{
    return QString::fromLatin1(token.toHex());
}

PushRelayClient::PushRelayClient(PushRelaySettings settings,
                                 std::shared_ptr<QNetworkAccessManager> network)
    : m_settings(std::move(settings)), m_network(std::move(network))
{
    // A network session: freed the moment its last holder lets go, or with the application
    // object while that still delivers events. A deleteLater would never run for a client
    // dropped after the event loop's last turn (the application's own, as it exits), and the
    // manager's network thread would run on while the application object is destroyed.
    if (!m_network)
        m_network = NetworkSession::create();
}

QCoro::Task<RegisterResponse> PushRelayClient::registerDeviceToken(QString tokenHex) const
{
    const std::optional<QUrl> base = m_settings.baseURL();
    if (!m_settings.isConfigured() || !base)
        throw PushRelayError(PushRelayError::Kind::invalidServerURL,
                             QStringLiteral("invalid push server URL"));

    QByteArray body;
    try {
        const nlohmann::json json = {{"deviceToken", tokenHex.toStdString()},
                                     {"secret", m_settings.secret.toStdString()}};
        const std::string text = json.dump();
        body = QByteArray(text.data(), qsizetype(text.size()));
    } catch (const nlohmann::json::exception &error) {
        throw PushRelayError(PushRelayError::Kind::encodingFailed,
                             QStringLiteral("failed to encode request body: ") +
                                 QString::fromUtf8(error.what()));
    }

    QUrl url = *base;
    url.setPath(url.path() + QStringLiteral("/register"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(kTimeoutMilliseconds);
    // Redirects could carry the secret to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);

    // The manager goes with this task, not with the client, so a client dropped meanwhile does
    // not pull the network out from under the request.
    const std::shared_ptr<QNetworkAccessManager> network = m_network;
    // Woken from the event loop, never inside the reply's own signals: letting go of the
    // manager there would delete it, and the reply with it, while Qt is still emitting them.
    const detail::ReplyPtr reply(network->post(request, body));
    while (!reply->isFinished())
        co_await detail::ReplyActivity(reply.get(), {}, true);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError) {
            // Nothing here aborts the request but its time limit.
            const GMTransportError transport =
                reply->error() == QNetworkReply::OperationCanceledError
                    ? GMTransportError(GMTransportError::Kind::timedOut, reply->error())
                    : GMTransportError::fromReply(reply->error());
            throw PushRelayError(PushRelayError::Kind::requestFailed,
                                 QStringLiteral("relay server request failed: ") +
                                     QString::fromUtf8(transport.what()));
        }
        throw PushRelayError(PushRelayError::Kind::nonHTTPResponse,
                             QStringLiteral("non-HTTP response from relay server"));
    }
    const QByteArray answer = reply->readAll();
    if (status.toInt() != 200)
        throw PushRelayError::httpStatus(status.toInt(), answer);
    co_return RegisterResponse::fromRelayReply(answer);
}

} // namespace palomet
