#include "ExtensionEndpoints.h"

#include <palomet/Deployment.h>

namespace palomet::extension {

namespace {
QString https(std::string_view host)
{
    // The size is passed along because a string_view need not end in a null character.
    return QStringLiteral("https://") + QString::fromUtf8(host.data(), qsizetype(host.size()));
}
} // namespace

ExtensionEndpoints ExtensionEndpoints::deployment()
{
    // The values are positional and must follow the order of the struct's fields.
    return ExtensionEndpoints{
        https(palomet::deployment::googleHost),
        https(palomet::deployment::serviceHost),
        https(palomet::deployment::messagesWebHost).toUtf8(),
        QByteArray(palomet::deployment::googleAPIKey.data(),
                   qsizetype(palomet::deployment::googleAPIKey.size())),
    };
}

QString ExtensionEndpoints::messagingURL(bool webClientHost, const QString &method) const
{
    // The path ends in a slash, so the method comes without one.
    return (webClientHost ? webClientBaseURL : apiBaseURL) +
           QStringLiteral("/$rpc/google.internal.communications.instantmessaging.v1.Messaging/") +
           method;
}

} // namespace palomet::extension
