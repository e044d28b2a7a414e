/*
 * Takes the D-Bus method calls that arrive at the connector's path, has ConnectorCall check and
 * read each one, answers the caller, then passes the call on to the PushConnector with its sender.
 * A call that cannot be read gets an InvalidArgs error and goes no further. The reply is sent
 * before the push is handled, so it tells the caller that the call was well formed, not that the
 * work succeeded.
 */
#include "ConnectorBusObject.h"

#include "ConnectorCall.h"
#include "ExtensionLog.h"
#include "PushConnector.h"

#include "UnifiedPush.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace palomet::extension {

ConnectorBusObject::ConnectorBusObject(PushConnector &connector, QObject *parent)
    : QDBusVirtualObject(parent), m_connector(connector)
{}

QString ConnectorBusObject::introspect(const QString &) const
{
    // QtDBus cannot derive a description for a virtual object, so this text is kept in step by
    // hand with what ConnectorCall accepts.
    return QStringLiteral(R"(<interface name="org.unifiedpush.Connector1">
<method name="Message"><arg name="token" type="s" direction="in"/><arg name="message" type="ay" direction="in"/><arg name="id" type="s" direction="in"/></method>
<method name="NewEndpoint"><arg name="token" type="s" direction="in"/><arg name="endpoint" type="s" direction="in"/></method>
<method name="Unregistered"><arg name="token" type="s" direction="in"/></method>
</interface>
<interface name="org.unifiedpush.Connector2">
<method name="Message"><arg name="args" type="a{sv}" direction="in"/><arg name="result" type="a{sv}" direction="out"/></method>
<method name="NewEndpoint"><arg name="args" type="a{sv}" direction="in"/><arg name="result" type="a{sv}" direction="out"/></method>
<method name="Unregistered"><arg name="args" type="a{sv}" direction="in"/><arg name="result" type="a{sv}" direction="out"/></method>
</interface>
<interface name="com.corvane.Palomet.PushConnector1">
<signal name="EndpointChanged"/>
<signal name="Unregistered"/>
</interface>
)");
}

bool ConnectorBusObject::handleMessage(const QDBusMessage &message,
                                       const QDBusConnection &connection)
{
    // Returning false leaves the message to QtDBus, which answers the standard interfaces such as
    // Introspectable itself.
    if (message.type() != QDBusMessage::MethodCallMessage ||
        message.interface().startsWith(QLatin1String("org.freedesktop.DBus.")))
        return false;
    const auto call =
        ConnectorCall::fromArguments(message.interface(), message.member(), message.arguments());
    if (!call) {
        // The member name is the caller's text, so at most 40 characters of it reach the log, and
        // no arguments.
        qCInfo(lcExtension).noquote()
            << "[NSE] Refused a call that is not the connector's:" << message.member().left(40);
        // True still means handled: a caller that wants no reply gets no error either.
        if (!message.isReplyRequired() || message.isDelayedReply())
            return true;
        connection.send(
            message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                     QStringLiteral("Not a call of the UnifiedPush connector")));
        return true;
    }
    // Distributors do not wait for answers, but an answer lets a caller that does go on at
    // once; version 2 answers with a dictionary ("id" for a message).
    if (message.isReplyRequired()) {
        QDBusMessage reply = message.createReply();
        // Version 1 methods have no output, so their reply stays empty. In version 2 even
        // NewEndpoint and Unregistered must return a dictionary, here an empty one.
        if (call->version == 2) {
            QVariantMap result;
            if (call->kind == ConnectorCall::Kind::Message)
                result.insert(QStringLiteral("id"), call->id);
            reply << result;
        }
        connection.send(reply);
    }
    // For a received call, service() is the sender's bus name.
    m_connector.handle(message.service(), *call);
    return true;
}

} // namespace palomet::extension
