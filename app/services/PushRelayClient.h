#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

namespace palomet {

// Where the push relay is and the secret it expects: deployment settings of the build.
struct PushRelaySettings
{
    QString baseAddress; // absolute URL without a trailing slash
    QString secret;

    // The relay of this build; empty when the build names none.
    static PushRelaySettings deployment();

    // A build without a relay never contacts one.
    bool isConfigured() const { return !baseAddress.isEmpty() && !secret.isEmpty(); }
    // The base address when it is an absolute https URL (plain http only for a loopback host,
    // which never leaves this machine); nullopt otherwise. The secret travels with every request,
    // so it is never sent in the clear.
    std::optional<QUrl> baseURL() const;
    // The Web Push endpoint of a relay user: the base address, "/webpush/" and the identifier,
    // joined as plain text.
    QString endpointFor(const QString &userID) const;
};

// The relay's answer to a registration.
struct RegisterResponse
{
    QString userID;
    QString endpointURL; // required in the answer, not used: the endpoint is built locally

    // A JSON object with the two members as text (others are ignored). Throws PushRelayError
    // (requestFailed) naming what is wrong.
    static RegisterResponse fromRelayReply(const QByteArray &body);
};

// A relay reply as it may appear in a log: its UTF-8 text, or "<binary>". The user identifier
// and the endpoint are capabilities (whoever holds them can push to this user), so the members
// of those names in a JSON object are masked.
QString relayReplyForLog(const QByteArray &body);

// Why a relay registration failed. what() is the log text that follows "PMAPNSRegistration: ";
// it never holds the secret, the device token, the user identifier or the endpoint.
class PushRelayError : public std::runtime_error
{
public:
    enum class Kind {
        invalidServerURL,
        encodingFailed,
        requestFailed,
        nonHTTPResponse,
        httpStatus
    };

    PushRelayError(Kind kind, const QString &text);

    Kind kind() const noexcept { return m_kind; }
    // The status of an httpStatus failure, 0 otherwise.
    int statusCode() const noexcept { return m_statusCode; }

    static PushRelayError httpStatus(int status, const QByteArray &body);

private:
    Kind m_kind;
    int m_statusCode = 0;
};

// The device token as the relay takes it: two lower-case hex digits per byte.
QString deviceTokenHex(const QByteArray &token);

// Registers device tokens with the push relay: POST base + "/register" with the token and the
// shared secret as JSON, 15 s at most; success is status 200 with "userID" and "endpointURL".
class PushRelayClient
{
public:
    explicit PushRelayClient(PushRelaySettings settings,
                             std::shared_ptr<QNetworkAccessManager> network = nullptr);

    const PushRelaySettings &settings() const { return m_settings; }

    // Throws PushRelayError.
    QCoro::Task<RegisterResponse> registerDeviceToken(QString tokenHex) const;

private:
    PushRelaySettings m_settings;
    std::shared_ptr<QNetworkAccessManager> m_network;
};

} // namespace palomet
