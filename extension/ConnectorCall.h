#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <optional>

namespace palomet::extension {

// One call of a UnifiedPush distributor to the push connector, read from its D-Bus arguments:
// version 1 passes them one by one ("Message"(s token, ay message, s id), "NewEndpoint"(s
// token, s endpoint), "Unregistered"(s token)), version 2 as one a{sv} ("token", "message" as
// bytes or text, "id", "endpoint").
struct ConnectorCall
{
    enum class Kind { Message, NewEndpoint, Unregistered };

    Kind kind = Kind::Message;
    int version = 1;
    QString token;
    QByteArray message; // Message
    QString id;         // Message; may be empty
    QString endpoint;   // NewEndpoint

    // The call for an interface ("org.unifiedpush.Connector1" or "...Connector2"), member and
    // arguments as QtDBus hands them over (a{sv} as a QDBusArgument or a QVariantMap); nullopt
    // for anything else or arguments of the wrong kind. Sizes are not judged here.
    static std::optional<ConnectorCall>
    fromArguments(const QString &interface, const QString &member, const QVariantList &arguments);
};

} // namespace palomet::extension
