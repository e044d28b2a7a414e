#pragma once

#include <QString>

namespace palomet {

// The session-bus names of the application and of its push connector. The installed programs
// use the defaults; the playground and the tests pass names of their own, so that they never
// take (or call) a real Palomet's names on a user's bus.
struct AppBusNames
{
    // Owned by the running application, which serves org.freedesktop.Application at
    // objectPath(application): one Palomet per user session.
    QString application = QStringLiteral("com.corvane.Palomet");
    // Owned by the notification extension's D-Bus mode, which serves the UnifiedPush connector
    // at connectorPath. The application registers it with the push distributor.
    QString pushConnector = QStringLiteral("com.corvane.Palomet.PushConnector");

    static constexpr const char *connectorPath = "/org/unifiedpush/Connector";

    // The object path a freedesktop application serves, made from its ID: dots become slashes,
    // behind a leading slash (dashes, which a path cannot hold, become underscores).
    static QString objectPath(const QString &busName)
    {
        QString path = QLatin1Char('/') + busName;
        path.replace(QLatin1Char('.'), QLatin1Char('/'));
        path.replace(QLatin1Char('-'), QLatin1Char('_'));
        return path;
    }
};

// Actions of the application's org.freedesktop.Application interface (ActivateAction). Each ends
// with the push connector's ticket for the call (see ActionTickets): the actions act in the
// user's name, and are refused without one.
namespace appactions {
// Parameters: the conversation's ID (s), the ticket (s). Shows the window at that conversation.
inline constexpr const char *openConversation = "open-conversation";
// Parameters: the conversation's ID (s), the reply's text (s), the ticket (s). Sends a quick
// reply without showing the window.
inline constexpr const char *reply = "reply";
// Parameters: the ticket (s). A push reached this installation: refresh as on a remote
// notification. Sent with auto-start off, so it never starts an application that does not run.
inline constexpr const char *pushReceived = "push-received";
} // namespace appactions

} // namespace palomet
