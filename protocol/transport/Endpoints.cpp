/*
 * Composes the web service addresses from the four base URLs of an Endpoints value. An address is
 * built in layers: a base URL, then the RPC prefix with a service name, then a method path.
 * Nothing is cached here except the deployment value itself, so each call concatenates anew.
 */
#include "Endpoints.h"

#include <palomet/Deployment.h>

namespace palomet {

namespace {

// Starts with a slash and ends with a dot: base URLs must have no trailing slash, and the service
// name follows directly, as in "...instantmessaging.v1.Pairing".
QString rpcPrefix()
{
    return QStringLiteral("/$rpc/google.internal.communications.instantmessaging.v1.");
}

// The size is passed explicitly because a string_view need not end in a null character.
QString https(std::string_view host)
{
    return QStringLiteral("https://") + QString::fromUtf8(host.data(), qsizetype(host.size()));
}

} // namespace

const Endpoints &Endpoints::deployment()
{
    // The hosts must stay in the field order of Endpoints; all four are strings, so a swap would
    // still compile.
    static const Endpoints endpoints{
        https(deployment::serviceHost),
        https(deployment::googleHost),
        https(deployment::messagesWebHost),
        https(deployment::pairingHelpHost),
    };
    return endpoints;
}

Endpoints Endpoints::allAt(const QUrl &base)
{
    QString text = base.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                 QUrl::RemoveUserInfo | QUrl::StripTrailingSlash);
    return Endpoints{text, text, text, text};
}

QString Endpoints::pairingBaseURL() const
{
    return instantMessagingBaseURL + rpcPrefix() + QStringLiteral("Pairing");
}

QString Endpoints::messagingBaseURL() const
{
    return instantMessagingBaseURL + rpcPrefix() + QStringLiteral("Messaging");
}

QString Endpoints::messagingBaseURLGoogle() const
{
    return instantMessagingBaseURLGoogle + rpcPrefix() + QStringLiteral("Messaging");
}

// Registration exists on the Google host alone, so both methods built on it go there too.
QString Endpoints::registrationBaseURL() const
{
    return instantMessagingBaseURLGoogle + rpcPrefix() + QStringLiteral("Registration");
}

QString Endpoints::registerPhoneRelayURL() const
{
    return pairingBaseURL() + QStringLiteral("/RegisterPhoneRelay");
}

QString Endpoints::refreshPhoneRelayURL() const
{
    return pairingBaseURL() + QStringLiteral("/RefreshPhoneRelay");
}

QString Endpoints::webEncryptionKeyURL() const
{
    return pairingBaseURL() + QStringLiteral("/GetWebEncryptionKey");
}

QString Endpoints::revokeRelayPairingURL() const
{
    return pairingBaseURL() + QStringLiteral("/RevokeRelayPairing");
}

QString Endpoints::signInGaiaURL() const
{
    return registrationBaseURL() + QStringLiteral("/SignInGaia");
}

QString Endpoints::registerRefreshURL() const
{
    return registrationBaseURL() + QStringLiteral("/RegisterRefresh");
}

QString Endpoints::receiveMessagesURL() const
{
    return messagingBaseURL() + QStringLiteral("/ReceiveMessages");
}

QString Endpoints::receiveMessagesURLGoogle() const
{
    return messagingBaseURLGoogle() + QStringLiteral("/ReceiveMessages");
}

QString Endpoints::sendMessageURL() const
{
    return messagingBaseURL() + QStringLiteral("/SendMessage");
}

QString Endpoints::sendMessageURLGoogle() const
{
    return messagingBaseURLGoogle() + QStringLiteral("/SendMessage");
}

QString Endpoints::ackMessagesURL() const
{
    return messagingBaseURL() + QStringLiteral("/AckMessages");
}

QString Endpoints::ackMessagesURLGoogle() const
{
    return messagingBaseURLGoogle() + QStringLiteral("/AckMessages");
}

// A plain path on the service host, without the RPC prefix.
QString Endpoints::uploadMediaURL() const
{
    return instantMessagingBaseURL + QStringLiteral("/upload");
}

QString Endpoints::configURL() const
{
    return messagesBaseURL + QStringLiteral("/web/config");
}

// Ends in "c=", inside the URL fragment, so a value can be appended directly.
QString Endpoints::qrCodeURLBase() const
{
    return pairingHelpBaseURL + QStringLiteral("/messages/?p=web_computer#?c=");
}

} // namespace palomet
