/*
 * Checks the two request bodies and the HTTP headers with which the extension fetches messages,
 * all derived from a credentials file. Each test starts from sampleAuthData, changes the fields it
 * is about, and passes the JSON through authFrom, so the real decoder takes part.
 * buildFetchRequests then yields a send body and a receive body, which are decoded back into
 * protobuf messages and compared field by field. The header tests call makeRequestHeaders with
 * fixed endpoints, first without cookies and then with cookies and a fixed time, because the
 * authorization value depends on both.
 */
#include "ExtensionTestSupport.h"

#include "ExtensionEndpoints.h"
#include "FetchRequests.h"
#include "RequestHeaders.h"

#include "PbliteJson.h"
#include "PhoneCrypto.h"

#include <client.pb.h>
#include <rpc.pb.h>

namespace palomet::extension {
namespace {

using testing::sampleAuthData;
using ojson = nlohmann::ordered_json;

// Serializes the JSON and decodes the bytes, as if they had been read from a file. The ordered
// type matters for cookies, whose order in the file shows up in the cookie header.
NSEAuthData authFrom(const ojson &j)
{
    return NSEAuthData::decode(QByteArray::fromStdString(j.dump()));
}

// Three different values, so that an identifier put in another's place fails a comparison. They
// are lower case already and are expected back unchanged.
const QString kRequest = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString kSession = QStringLiteral("66666666-7777-4888-9999-aaaaaaaaaaaa");
const QString kListen = QStringLiteral("bbbbbbbb-cccc-4ddd-8eee-ffffffffffff");

// The bodies are read back with the fake service's own codec, which also insists that they are
// exactly the canonical arrays.
TEST(FetchRequests, EnvelopeOfTheListRequest)
{
    const NSEAuthData auth = authFrom(sampleAuthData());
    const FetchRequests r = buildFetchRequests(auth, kRequest, kSession, kListen);
    EXPECT_EQ(r.requestID, kRequest);

    // The request is nested: the JSON array decodes to this envelope, its messagedata holds a
    // serialized OutgoingRPCData, and that in turn holds the encrypted list request. The test
    // opens the layers in this order.
    rpc::OutgoingRPCMessage envelope;
    fakes::pblite::decodeCanonical(r.sendBody, &envelope);
    EXPECT_EQ(envelope.mobile().userid(), 9007199254740993LL);
    EXPECT_EQ(envelope.mobile().sourceid(), "mobile-source");
    EXPECT_EQ(envelope.data().requestid(), kRequest.toStdString());
    EXPECT_EQ(envelope.data().bugleroute(), rpc::DataEvent);
    EXPECT_TRUE(envelope.data().messagetypedata().has_emptyarr());
    EXPECT_EQ(envelope.data().messagetypedata().messagetype(), rpc::BUGLE_MESSAGE);
    EXPECT_EQ(envelope.auth().requestid(), kRequest.toStdString());
    // The file holds the token in base64; the envelope must carry the decoded bytes.
    EXPECT_EQ(envelope.auth().tachyonauthtoken(), "token-bytes");
    const auto &v = envelope.auth().configversion();
    // Compared as one vector, so a failure prints all five numbers together.
    EXPECT_EQ(std::vector<int>({v.year(), v.month(), v.day(), v.v1(), v.v2()}),
              std::vector<int>({2025, 11, 6, 4, 6}));
    EXPECT_EQ(envelope.ttl(), 3600000000LL);
    EXPECT_EQ(envelope.destregistrationids_size(), 0);

    rpc::OutgoingRPCData data;
    // An assertion rather than an expectation, since the checks below mean nothing if this layer
    // does not parse. The request identifier must be the same here as in the two outer places.
    ASSERT_TRUE(data.ParseFromString(envelope.data().messagedata()));
    EXPECT_EQ(data.requestid(), kRequest.toStdString());
    EXPECT_EQ(data.action(), rpc::LIST_CONVERSATIONS);
    EXPECT_EQ(data.sessionid(), kSession.toStdString());
    // The payload may travel only in the encrypted field; anything in this one would go out in the
    // clear inside the envelope.
    EXPECT_TRUE(data.unencryptedprotodata().empty());
    // The keys are the same 32 'a' and 32 'h' bytes that sampleAuthData stores in base64 as
    // aes_key and hmac_key.
    const QByteArray plain =
        fakes::phonecrypto::openRequest(QByteArray(32, 'a'), QByteArray(32, 'h'),
                                        QByteArray::fromStdString(data.encryptedprotodata()));
    client::ListConversationsRequest list;
    ASSERT_TRUE(list.ParseFromArray(plain.constData(), int(plain.size())));
    EXPECT_EQ(list.count(), 5);
    EXPECT_EQ(list.folder(), client::ListConversationsRequest::INBOX);
    EXPECT_FALSE(list.has_cursor());
}

TEST(FetchRequests, GoogleAccountSessionAndDefaults)
{
    ojson j = sampleAuthData();
    // Without this field the envelope must fall back to 86400000000, which is 24 times the
    // sample's value, instead of sending zero.
    j.erase("tachyonTTL");
    // Upper case on purpose: the envelope is expected to carry the same identifier in lower case.
    j["destRegID"] = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
    const FetchRequests r = buildFetchRequests(authFrom(j), kRequest, kSession, kListen);

    rpc::OutgoingRPCMessage envelope;
    fakes::pblite::decodeCanonical(r.sendBody, &envelope);
    EXPECT_EQ(envelope.ttl(), 86400000000LL);
    // Must stop the test on failure, because reading element 0 of an empty list is out of range.
    ASSERT_EQ(envelope.destregistrationids_size(), 1);
    EXPECT_EQ(envelope.destregistrationids(0), "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");

    client::ReceiveMessagesRequest receive;
    fakes::pblite::decodeCanonical(r.receiveBody, &receive);
    // The receive request has its own identifier, the third argument, not the one of the send
    // request.
    EXPECT_EQ(receive.auth().requestid(), kListen.toStdString());
    // With destRegID present the network is "GDitto"; the plain sample gives an empty one in the
    // next test, although browserNetwork is "Bugle" in both.
    EXPECT_EQ(receive.auth().network(), "GDitto");
    EXPECT_EQ(receive.auth().tachyonauthtoken(), "token-bytes");
    EXPECT_EQ(receive.auth().configversion().v2(), 6);
    EXPECT_TRUE(receive.unknown().has_unknown());
}

TEST(FetchRequests, QrSessionReceivesWithoutNetworkAndFreshIdentifiers)
{
    const NSEAuthData auth = authFrom(sampleAuthData());
    // Without explicit identifiers each call makes its own, so two calls on the same credentials
    // must differ, and so must the send and receive requests of one call.
    const FetchRequests a = buildFetchRequests(auth);
    const FetchRequests b = buildFetchRequests(auth);
    client::ReceiveMessagesRequest receive;
    fakes::pblite::decodeCanonical(a.receiveBody, &receive);
    EXPECT_EQ(receive.auth().network(), "");
    EXPECT_NE(a.requestID, b.requestID);
    EXPECT_EQ(a.requestID, a.requestID.toLower());
    EXPECT_NE(QString::fromStdString(receive.auth().requestid()), a.requestID);
}

TEST(RequestHeaders, FixedSetAndHosts)
{
    // In order: the host for messagingURL(true), the host for messagingURL(false), the origin,
    // which also gives the referer, and the API key.
    ExtensionEndpoints endpoints{"https://web.example", "https://api.example",
                                 "https://messages.example",
                                 "key-of-39-characters-xxxxxxxxxxxxxxxxxx"};
    // The current time does no harm to the comparison: it would enter only the authorization
    // stamp, which is absent without cookies.
    const HeaderFields headers =
        makeRequestHeaders(authFrom(sampleAuthData()), endpoints, QDateTime::currentDateTimeUtc());
    // The list is compared as a sequence, so the order of the headers counts as well as their
    // values.
    const HeaderFields expected = {
        {"sec-ch-ua", R"("Google Chrome";v="141", "Chromium";v="141", "Not-A.Brand";v="24")"},
        {"x-user-agent", "grpc-web-javascript/0.1"},
        {"x-goog-api-key", "key-of-39-characters-xxxxxxxxxxxxxxxxxx"},
        {"content-type", "application/json+protobuf"},
        {"sec-ch-ua-mobile", "?1"},
        {"user-agent", "Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like Gecko) "
                       "Chrome/141.0.0.0 Safari/537.36"},
        {"sec-ch-ua-platform", "\"Android\""},
        {"accept", "*/*"},
        {"origin", "https://messages.example"},
        {"sec-fetch-site", "cross-site"},
        {"sec-fetch-mode", "cors"},
        {"sec-fetch-dest", "empty"},
        {"referer", "https://messages.example/"},
        {"accept-language", "en-US,en;q=0.9"},
    };
    EXPECT_EQ(headers, expected); // no cookies: neither "cookie" nor "authorization"
    EXPECT_EQ(endpoints.messagingURL(true, "SendMessage"),
              "https://web.example/$rpc/google.internal.communications.instantmessaging.v1."
              "Messaging/SendMessage");
    EXPECT_EQ(endpoints.messagingURL(false, "ReceiveMessages"),
              "https://api.example/$rpc/google.internal.communications.instantmessaging.v1."
              "Messaging/ReceiveMessages");
}

TEST(RequestHeaders, CookiesAndTheirAuthorizationStamp)
{
    ExtensionEndpoints endpoints{"", "", "https://messages.example", "k"};
    // The 999 milliseconds show that the time is cut to whole seconds: the stamp must say
    // 1760000123, where rounding would give 1760000124.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1760000123999, Qt::UTC);
    auto headersWith = [&](const ojson &cookies) {
        ojson j = sampleAuthData();
        j["cookies"] = cookies;
        HeaderFields h = makeRequestHeaders(authFrom(j), endpoints, at);
        // Skips the 14 fixed headers checked in the test above and leaves those that cookies add.
        // If the fixed set grows or shrinks, this offset must change with it.
        return HeaderFields(h.begin() + 14, h.end());
    };
    // Builds the expected value independently: SHA-1 over the seconds, the cookie value and the
    // origin, joined by spaces, with the seconds repeated in front of the hash.
    auto stamp = [](const QByteArray &value) {
        return "SAPISIDHASH 1760000123_" +
               fakes::phonecrypto::sha1("1760000123 " + value + " https://messages.example")
                   .toHex();
    };

    EXPECT_EQ(headersWith({{"SAPISID", "x"}}),
              (HeaderFields{{"cookie", "SAPISID=x"}, {"authorization", stamp("x")}}));
    // In the file's order; SAPISID wins over the secure variant wherever it stands.
    EXPECT_EQ(headersWith({{"__Secure-1PAPISID", "p"}, {"SID", "s"}, {"SAPISID", "x"}}),
              (HeaderFields{{"cookie", "__Secure-1PAPISID=p; SID=s; SAPISID=x"},
                            {"authorization", stamp("x")}}));
    // Without SAPISID the secure variant's value "p" is hashed instead, under the same SAPISIDHASH
    // label.
    EXPECT_EQ(
        headersWith({{"SID", "s"}, {"__Secure-1PAPISID", "p"}}),
        (HeaderFields{{"cookie", "SID=s; __Secure-1PAPISID=p"}, {"authorization", stamp("p")}}));
    // Neither of the two cookies that feed the stamp is there, so the cookie header goes out
    // without an authorization header.
    EXPECT_EQ(headersWith({{"SID", "s"}}), (HeaderFields{{"cookie", "SID=s"}}));
    // A cookie that would end the header line is not sent.
    EXPECT_EQ(headersWith({{"SID", "s\r\nx-forged: 1"}, {"HSID", "h"}}),
              (HeaderFields{{"cookie", "HSID=h"}}));
    // The well-known SHA-1 result for "abc" ties sha1Hex to a fixed value, apart from the fake's
    // own SHA-1 used in the stamps.
    EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

} // namespace
} // namespace palomet::extension
