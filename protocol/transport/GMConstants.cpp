/*
 * Builds the protobuf messages for version and browser details, serves the deployment's addresses
 * as shared strings, and turns raw envelope numbers into enum values. The address functions all
 * read Endpoints::deployment(), so an Endpoints made by allAt() has no effect on them. The number
 * conversions return none for numbers they do not list.
 */
#include "GMConstants.h"

namespace palomet {

namespace GMConstants {

authentication::ConfigVersion makeConfigVersion()
{
    authentication::ConfigVersion version;
    version.set_year(2025);
    version.set_month(11);
    version.set_day(6);
    version.set_v1(4);
    version.set_v2(6);
    return version;
}

// Uses only what the caller passes; the userAgent constant of the header is not a fallback.
// toStdString() encodes the text as UTF-8.
authentication::BrowserDetails makeBrowserDetails(const QString &userAgent,
                                                  authentication::BrowserType browserType,
                                                  const QString &os,
                                                  authentication::DeviceType deviceType)
{
    authentication::BrowserDetails details;
    details.set_useragent(userAgent.toStdString());
    details.set_browsertype(browserType);
    details.set_os(os.toStdString());
    details.set_devicetype(deviceType);
    return details;
}

// Function-local statics: computed on first read, once, even when first read from several
// threads together.
#define PALOMET_DEPLOYMENT_URL(name)                                                               \
    const QString &name()                                                                          \
    {                                                                                              \
        static const QString value = Endpoints::deployment().name();                               \
        return value;                                                                              \
    }

// Each name must be a method of Endpoints, since the macro calls it. The returned reference stays
// valid until static destruction at program exit.
PALOMET_DEPLOYMENT_URL(pairingBaseURL)
PALOMET_DEPLOYMENT_URL(messagingBaseURL)
PALOMET_DEPLOYMENT_URL(messagingBaseURLGoogle)
PALOMET_DEPLOYMENT_URL(registrationBaseURL)
PALOMET_DEPLOYMENT_URL(registerPhoneRelayURL)
PALOMET_DEPLOYMENT_URL(refreshPhoneRelayURL)
PALOMET_DEPLOYMENT_URL(webEncryptionKeyURL)
PALOMET_DEPLOYMENT_URL(revokeRelayPairingURL)
PALOMET_DEPLOYMENT_URL(signInGaiaURL)
PALOMET_DEPLOYMENT_URL(registerRefreshURL)
PALOMET_DEPLOYMENT_URL(receiveMessagesURL)
PALOMET_DEPLOYMENT_URL(receiveMessagesURLGoogle)
PALOMET_DEPLOYMENT_URL(sendMessageURL)
PALOMET_DEPLOYMENT_URL(sendMessageURLGoogle)
PALOMET_DEPLOYMENT_URL(ackMessagesURL)
PALOMET_DEPLOYMENT_URL(ackMessagesURLGoogle)
PALOMET_DEPLOYMENT_URL(uploadMediaURL)
PALOMET_DEPLOYMENT_URL(configURL)
PALOMET_DEPLOYMENT_URL(qrCodeURLBase)

#undef PALOMET_DEPLOYMENT_URL

const QString &messagesBaseURL()
{
    // The three base URLs below are fields, not methods, so the macro cannot produce them; they
    // refer straight into the deployment value.
    return Endpoints::deployment().messagesBaseURL;
}

const QString &instantMessagingBaseURL()
{
    return Endpoints::deployment().instantMessagingBaseURL;
}

const QString &instantMessagingBaseURLGoogle()
{
    return Endpoints::deployment().instantMessagingBaseURLGoogle;
}

} // namespace GMConstants

// Switches on the full 64-bit number instead of casting first: 4294967298 gives none, whereas
// narrowed to 32 bits it would pass for 2, bugleMessage. A new enumerator needs a case here as
// well.
std::optional<GMMessageType> gmMessageTypeFromRaw(std::int64_t raw)
{
    switch (raw) {
    case 0:
        // Zero is a listed value, so it yields unknown and not an empty optional; 1 yields an
        // empty one.
        return GMMessageType::unknown;
    case 2:
        return GMMessageType::bugleMessage;
    case 3:
        return GMMessageType::gaia1;
    case 16:
        return GMMessageType::bugleAnnotation;
    case 20:
        return GMMessageType::gaia2;
    default:
        return std::nullopt;
    }
}

// Routes and message types are numbered separately: 7 is gaiaEvent here but no message type, and 3
// is gaia1 there but no route.
std::optional<GMBugleRoute> gmBugleRouteFromRaw(std::int64_t raw)
{
    switch (raw) {
    case 0:
        return GMBugleRoute::unknown;
    case 19:
        return GMBugleRoute::dataEvent;
    case 14:
        return GMBugleRoute::pairEvent;
    case 7:
        return GMBugleRoute::gaiaEvent;
    default:
        return std::nullopt;
    }
}

} // namespace palomet
