#pragma once

#include <QString>
#include <QStringList>

// The UnifiedPush D-Bus convention (versions 1 and 2) as Palomet speaks it, and what the
// application and its push connector (the notification extension's D-Bus mode) share about it.
namespace palomet::unifiedpush {

// Distributors own bus names under this prefix and serve their interfaces at distributorPath.
inline constexpr const char *distributorPrefix = "org.unifiedpush.Distributor.";
inline constexpr const char *distributorPath = "/org/unifiedpush/Distributor";
inline constexpr const char *distributor1Interface = "org.unifiedpush.Distributor1";
inline constexpr const char *distributor2Interface = "org.unifiedpush.Distributor2";
inline constexpr const char *connector1Interface = "org.unifiedpush.Connector1";
inline constexpr const char *connector2Interface = "org.unifiedpush.Connector2";

// Palomet's own interface beside the connector's, on the same object: how the connector tells
// a running Palomet that the distributor gave a new endpoint or ended the registration. The
// signals carry nothing; the endpoint itself is in the shared suite (endpointKey).
inline constexpr const char *connectorEventsInterface = "com.corvane.Palomet.PushConnector1";
inline constexpr const char *endpointChangedSignal = "EndpointChanged";
inline constexpr const char *unregisteredSignal = "Unregistered";

// The shared suite's keys. The application writes the token and the distributor in use (the
// first one as it registers, another only once the registration with it holds); the connector
// checks every call against them and keeps the endpoint it was given. The user's pick is kept
// apart: only the user makes it.
inline constexpr const char *tokenKey = "unifiedPushToken";
inline constexpr const char *distributorKey = "unifiedPushDistributor";
inline constexpr const char *preferredDistributorKey = "unifiedPushPreferredDistributor";
inline constexpr const char *endpointKey = "unifiedPushEndpoint";
// Distributors registered with before a move that were away then: each is asked to let go of the
// registration once it is back.
inline constexpr const char *formerDistributorsKey = "unifiedPushFormerDistributors";

// What the application tells the distributor about itself.
inline constexpr const char *registrationDescription = "Palomet messages";

// Limits of the convention: a push body, an endpoint and a token.
inline constexpr qsizetype maxMessageBytes = 4096;
inline constexpr qsizetype maxEndpointBytes = 1000;
inline constexpr qsizetype maxTokenBytes = 100;

// The distributor's own name, for the user: "org.unifiedpush.Distributor.kde" is "kde".
QString distributorDisplayName(const QString &busName);

// The distributors among the session bus's names, sorted, each once.
QStringList distributorNames(const QStringList &busNames);

// The distributor to use. `stored` is the one in use (the user's pick, or the one registered
// with): it stays, whatever distributors come and also while it is away; only the user puts
// another in its place. With none stored yet, the first there.
QString chooseDistributor(const QStringList &distributors, const QString &stored);

// Why a registration failed, in one sentence for the user, from the distributor's reason: one of
// version 2's reasons, or version 1's free text (shown cut to a line, without control
// characters), or nothing.
QString registrationFailureText(const QString &reason);

// Whether a text is an endpoint a connector may accept: an absolute http(s) URL of at most
// maxEndpointBytes bytes.
bool isAcceptableEndpoint(const QString &endpoint);

} // namespace palomet::unifiedpush
