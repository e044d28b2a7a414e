#pragma once

#include "Endpoints.h"

#include "authentication.pb.h"

#include <palomet/Deployment.h>

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace palomet {

// The fixed values the library presents to the instant-messaging web services. Addresses here
// are those of the build's deployment; components that must be pointed elsewhere (tests) take
// an Endpoints value instead.
namespace GMConstants {

authentication::ConfigVersion makeConfigVersion();
authentication::BrowserDetails makeBrowserDetails(const QString &userAgent,
                                                  authentication::BrowserType browserType,
                                                  const QString &os,
                                                  authentication::DeviceType deviceType);

inline constexpr std::string_view qrNetwork = "Bugle";
inline constexpr std::string_view googleNetwork = "GDitto";

inline constexpr std::string_view userAgent =
    "Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/141.0.0.0 Safari/537.36";
inline constexpr std::string_view secCHUA =
    "\"Google Chrome\";v=\"141\", \"Chromium\";v=\"141\", \"Not-A.Brand\";v=\"24\"";
inline constexpr std::string_view secCHUAMobile = "?1";
inline constexpr std::string_view secCHUAPlatform = "Android";
inline constexpr std::string_view xUserAgent = "grpc-web-javascript/0.1";
// The web client's API key, a deployment setting of the build.
inline constexpr std::string_view googleAPIKey = deployment::googleAPIKey;
inline constexpr std::string_view contentTypeProtobuf = "application/x-protobuf";
inline constexpr std::string_view contentTypePBLite = "application/json+protobuf";

// Composed from the deployment's hosts on first read.
const QString &messagesBaseURL();
const QString &instantMessagingBaseURL();
const QString &instantMessagingBaseURLGoogle();
const QString &pairingBaseURL();
const QString &messagingBaseURL();
const QString &messagingBaseURLGoogle();
const QString &registrationBaseURL();
const QString &registerPhoneRelayURL();
const QString &refreshPhoneRelayURL();
const QString &webEncryptionKeyURL();
const QString &revokeRelayPairingURL();
const QString &signInGaiaURL();
const QString &registerRefreshURL();
const QString &receiveMessagesURL();
const QString &receiveMessagesURLGoogle();
const QString &sendMessageURL();
const QString &sendMessageURLGoogle();
const QString &ackMessagesURL();
const QString &ackMessagesURLGoogle();
const QString &uploadMediaURL();
const QString &configURL();
const QString &qrCodeURLBase();

inline constexpr double longPollTimeout = 30.0;
inline constexpr double dittoPingInterval = 900.0;
inline constexpr double maxDittoPingInterval = 3600.0;
inline constexpr int phoneNotRespondingThreshold = 3;

} // namespace GMConstants

// Message type of an RPC envelope, by the numbers of rpc::MessageType.
enum class GMMessageType : int {
    unknown = 0,
    bugleMessage = 2,
    gaia1 = 3,
    bugleAnnotation = 16,
    gaia2 = 20,
};

// Route of an RPC envelope, by the numbers of rpc::BugleRoute (declared in this order).
enum class GMBugleRoute : int {
    unknown = 0,
    dataEvent = 19,
    pairEvent = 14,
    gaiaEvent = 7,
};

// The case whose raw value is `raw`, or none.
std::optional<GMMessageType> gmMessageTypeFromRaw(std::int64_t raw);
std::optional<GMBugleRoute> gmBugleRouteFromRaw(std::int64_t raw);

constexpr int rawValue(GMMessageType type)
{
    return static_cast<int>(type);
}
constexpr int rawValue(GMBugleRoute route)
{
    return static_cast<int>(route);
}

} // namespace palomet
