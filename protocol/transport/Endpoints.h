#pragma once

#include <QString>
#include <QUrl>

namespace palomet {

// The four base URLs every service address is composed from: scheme, host and (optionally)
// port, without a trailing slash. The library takes one of these so that tests can point every
// request at a loopback server; production code uses Endpoints::deployment().
struct Endpoints
{
    QString instantMessagingBaseURL;       // the service host
    QString instantMessagingBaseURLGoogle; // the Google host of the same services
    QString messagesBaseURL;               // the Messages web host: web origin and configuration
    QString pairingHelpBaseURL;            // the pairing-help host: QR pairing link

    // "https://" followed by each configured host of the build.
    static const Endpoints &deployment();
    // All four hosts at one base URL, e.g. "http://127.0.0.1:40123".
    static Endpoints allAt(const QUrl &base);

    // Service URLs: a host's base URL, "/$rpc/google.internal.communications.instantmessaging.v1."
    // and the service name.
    QString pairingBaseURL() const;
    QString messagingBaseURL() const;
    QString messagingBaseURLGoogle() const;
    QString registrationBaseURL() const;

    // Method URLs: a service URL followed directly by the method path.
    QString registerPhoneRelayURL() const;
    QString refreshPhoneRelayURL() const;
    QString webEncryptionKeyURL() const;
    QString revokeRelayPairingURL() const;
    QString signInGaiaURL() const;
    QString registerRefreshURL() const;
    QString receiveMessagesURL() const;
    QString receiveMessagesURLGoogle() const;
    QString sendMessageURL() const;
    QString sendMessageURLGoogle() const;
    QString ackMessagesURL() const;
    QString ackMessagesURLGoogle() const;

    QString uploadMediaURL() const;
    QString configURL() const;
    QString qrCodeURLBase() const;

    bool operator==(const Endpoints &) const = default;
};

} // namespace palomet
