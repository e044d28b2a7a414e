/*
 * Checks the service addresses, the fixed version and header texts, and the conversions between
 * raw numbers and enums. Expected addresses are put together from the deployment hosts and a
 * shared RPC path, so a changed host moves both sides while a wrong path or separator still fails.
 * Endpoints offers the same addresses on a replaceable base, and is checked once on a loopback
 * address and once against the constants.
 */
#include "GMConstants.h"

#include "rpc.pb.h"

#include <palomet/Deployment.h>

#include <gtest/gtest.h>

using namespace palomet;

namespace {

// A string_view need not end in a null byte, so the length is passed explicitly.
QString fromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Ends in a dot, so the service name follows directly, as in "v1.Pairing/RegisterPhoneRelay".
const QString rpcPath = QStringLiteral("/$rpc/google.internal.communications.instantmessaging.v1.");

} // namespace

TEST(GMConstants, MethodUrlsAreComposedFromTheirHostsWithoutSeparators)
{
    const QString service = QStringLiteral("https://") + fromView(deployment::serviceHost);
    const QString google = QStringLiteral("https://") + fromView(deployment::googleHost);
    struct Case
    {
        QString actual;
        QString expected;
    };
    // Pairing calls use the service host and Registration calls the Google host. Messaging calls
    // exist on both, and the two forms differ in the host alone.
    const Case cases[] = {
        {GMConstants::registerPhoneRelayURL(), service + rpcPath + "Pairing/RegisterPhoneRelay"},
        {GMConstants::refreshPhoneRelayURL(), service + rpcPath + "Pairing/RefreshPhoneRelay"},
        {GMConstants::webEncryptionKeyURL(), service + rpcPath + "Pairing/GetWebEncryptionKey"},
        {GMConstants::revokeRelayPairingURL(), service + rpcPath + "Pairing/RevokeRelayPairing"},
        {GMConstants::signInGaiaURL(), google + rpcPath + "Registration/SignInGaia"},
        {GMConstants::registerRefreshURL(), google + rpcPath + "Registration/RegisterRefresh"},
        {GMConstants::receiveMessagesURL(), service + rpcPath + "Messaging/ReceiveMessages"},
        {GMConstants::receiveMessagesURLGoogle(), google + rpcPath + "Messaging/ReceiveMessages"},
        {GMConstants::sendMessageURL(), service + rpcPath + "Messaging/SendMessage"},
        {GMConstants::sendMessageURLGoogle(), google + rpcPath + "Messaging/SendMessage"},
        {GMConstants::ackMessagesURL(), service + rpcPath + "Messaging/AckMessages"},
        {GMConstants::ackMessagesURLGoogle(), google + rpcPath + "Messaging/AckMessages"},
        {GMConstants::uploadMediaURL(), service + "/upload"},
        {GMConstants::configURL(),
         QStringLiteral("https://") + fromView(deployment::messagesWebHost) + "/web/config"},
        {GMConstants::qrCodeURLBase(), QStringLiteral("https://") +
                                           fromView(deployment::pairingHelpHost) +
                                           "/messages/?p=web_computer#?c="},
    };
    for (const Case &c : cases) {
        // Compared as std::string, which GoogleTest prints as readable text when a pair differs.
        EXPECT_EQ(c.actual.toStdString(), c.expected.toStdString());
    }
    // The paths bring their own leading slash, so one at the end of the base would be doubled.
    EXPECT_FALSE(GMConstants::messagesBaseURL().endsWith(u'/'));
    // Exactly one "/" between the host and "web/config".
    EXPECT_FALSE(GMConstants::configURL().contains(QStringLiteral("//web")));
}

TEST(GMConstants, EndpointsPointEveryAddressAtAnotherBase)
{
    // The base is given with a trailing slash, which must be dropped: otherwise the addresses
    // below would contain "4321//".
    const Endpoints endpoints = Endpoints::allAt(QUrl(QStringLiteral("http://127.0.0.1:4321/")));
    EXPECT_EQ(endpoints.messagesBaseURL, QStringLiteral("http://127.0.0.1:4321"));
    EXPECT_EQ(endpoints.registerRefreshURL(),
              QStringLiteral("http://127.0.0.1:4321") + rpcPath + "Registration/RegisterRefresh");
    EXPECT_EQ(endpoints.configURL(), QStringLiteral("http://127.0.0.1:4321/web/config"));
    EXPECT_EQ(Endpoints::deployment().sendMessageURL(), GMConstants::sendMessageURL());
}

TEST(GMConstants, FixedValues)
{
    const authentication::ConfigVersion version = GMConstants::makeConfigVersion();
    EXPECT_EQ(version.year(), 2025);
    EXPECT_EQ(version.month(), 11);
    EXPECT_EQ(version.day(), 6);
    EXPECT_EQ(version.v1(), 4);
    EXPECT_EQ(version.v2(), 6);

    // Pins only the length, which reveals a lost or added character but not an exchanged one.
    EXPECT_EQ(GMConstants::userAgent.size(), 101u);
    EXPECT_EQ(GMConstants::secCHUA.size(), 65u);
    EXPECT_EQ(GMConstants::secCHUA,
              "\"Google Chrome\";v=\"141\", \"Chromium\";v=\"141\", \"Not-A.Brand\";v=\"24\"");

    // The user agent and the system name are both texts, so they are given different values to
    // make a swap show.
    const authentication::BrowserDetails details =
        GMConstants::makeBrowserDetails(fromView(GMConstants::userAgent), authentication::OTHER,
                                        QStringLiteral("My Desk"), authentication::TABLET);
    EXPECT_EQ(details.useragent(), std::string(GMConstants::userAgent));
    EXPECT_EQ(details.browsertype(), authentication::OTHER);
    EXPECT_EQ(details.os(), "My Desk");
    EXPECT_EQ(details.devicetype(), authentication::TABLET);
}

TEST(GMConstants, EnumsFromRawValues)
{
    // Numbers without a matching case, a negative one included, must give an empty result rather
    // than an enum value outside the listed cases.
    for (int raw : {1, 4, 15, 21, -1}) {
        EXPECT_FALSE(gmMessageTypeFromRaw(raw).has_value()) << raw;
    }
    EXPECT_EQ(gmMessageTypeFromRaw(16), GMMessageType::bugleAnnotation);
    EXPECT_EQ(gmMessageTypeFromRaw(20), GMMessageType::gaia2);
    // Ties the enum to the generated protobuf constant, so the two cannot drift apart unnoticed.
    EXPECT_EQ(rawValue(GMMessageType::bugleMessage), rpc::BUGLE_MESSAGE);

    EXPECT_EQ(gmBugleRouteFromRaw(19), GMBugleRoute::dataEvent);
    EXPECT_EQ(gmBugleRouteFromRaw(14), GMBugleRoute::pairEvent);
    EXPECT_EQ(gmBugleRouteFromRaw(7), GMBugleRoute::gaiaEvent);
    for (int raw : {1, 2, 3}) {
        EXPECT_FALSE(gmBugleRouteFromRaw(raw).has_value()) << raw;
    }
    EXPECT_EQ(rawValue(GMBugleRoute::dataEvent), rpc::DataEvent);
}
