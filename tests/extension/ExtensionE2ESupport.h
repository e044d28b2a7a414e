// End-to-end set-up of the extension's tests: the fake service and simulated phone, a session
// paired by hand (the running application's), and that session's credentials file in a private
// shared container, as the application leaves it for the extension.
#pragma once

#include "ExtensionTestSupport.h"

#include "ExtensionEndpoints.h"

#include "FakeService.h"
#include "HandClient.h"

#include <QUuid>

namespace palomet::extension::testing {

using fakes::FakeService;

// The credentials file of a paired hand client.
inline nlohmann::ordered_json authDataOf(const fakes::testing::HandClient &client)
{
    nlohmann::ordered_json j = sampleAuthData();
    j["requestCrypto"] = {{"aes_key", client.aesKey.toBase64().toStdString()},
                          {"hmac_key", client.hmacKey.toBase64().toStdString()}};
    j["mobileUserID"] = client.mobile.userid();
    j["mobileSourceID"] = client.mobile.sourceid();
    j["mobileNetwork"] = client.mobile.network();
    j["browserUserID"] = client.browser.userid();
    j["tachyonAuthToken"] = client.token.toBase64().toStdString();
    if (client.ttl != 0)
        j["tachyonTTL"] = client.ttl;
    else
        j.erase("tachyonTTL");
    j["sessionID"] = client.sessionId.toUpper().toStdString();
    return j;
}

inline ExtensionEndpoints endpointsOf(const FakeService &service)
{
    return ExtensionEndpoints{service.googleBaseUrl().toString(),
                              service.serviceBaseUrl().toString(), service.origin(),
                              service.options().apiKey};
}

// The phone's conversations, newest first: a read one, one whose last message is the user's,
// then an unread group conversation whose last message comes from +15550000100.
inline void seedConversations(fakes::SimulatedPhone &phone)
{
    auto &data = phone.data();
    data.addConversation("100", "Alice", {"+15550000100"});
    data.addIncomingText("100", "Seen already");
    data.conversation("100")->set_unread(false);
    data.addConversation("200", "Bob", {"+15550000200"});
    data.addIncomingText("200", "Earlier");
    data.conversation("200")->mutable_latestmessage()->set_fromme(1);
    data.addConversation("300", "Climbing group", {"+15550000100", "+15550000300"});
    data.addIncomingText("300", "I'll bring the rope", "+15550000100");
    data.conversation("100")->set_lastmessagetimestamp(3000);
    data.conversation("200")->set_lastmessagetimestamp(2000);
    data.conversation("300")->set_lastmessagetimestamp(1000);
}

// A fake service with a paired session whose credentials the extension can read.
class PairedService
{
public:
    PairedService() : m_app(m_service)
    {
        seedConversations(m_service.phone());
        auto stream = m_app.pairByQr();
        m_paired = stream != nullptr;
        // The application's own poll goes away: the extension's is the one the phone writes to.
        stream.reset();
        FakeService::waitUntil([&] { return m_service.openStreamCount() == 0; });
        m_group.writeAuthData(authDataOf(m_app));
    }

    bool isPaired() const { return m_paired; }
    FakeService &service() { return m_service; }
    fakes::testing::HandClient &app() { return m_app; }
    TempContainer &group() { return m_group; }
    ExtensionEndpoints endpoints() const { return endpointsOf(m_service); }

private:
    FakeService m_service;
    fakes::testing::HandClient m_app;
    TempContainer m_group;
    bool m_paired = false;
};

} // namespace palomet::extension::testing
