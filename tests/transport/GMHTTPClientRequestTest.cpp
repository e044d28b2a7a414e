// What the HTTP client puts on the wire: the header set and its order, the cookie and
// authorization headers, the bodies of both encodings, the web configuration GET and proxies.
#include "HttpClientFixture.h"

#include "GMConstants.h"
#include "GMHTTPError.h"
#include "async/VirtualClock.h"
#include "pblite/PBLiteError.h"

#include <QCryptographicHash>
#include <QNetworkProxy>
#include <QRegularExpression>

using namespace palomet;
using namespace palomet::test;

namespace {

QByteArray bytes(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Checks "SAPISIDHASH <seconds>_<40 hex>" against SHA-1 of "<seconds> <value> <origin>",
// computed here with Qt's own SHA-1.
void expectDigest(const QByteArray &header, const QString &value, const QString &origin)
{
    static const QRegularExpression shape(QStringLiteral("^SAPISIDHASH (\\d+)_([0-9a-f]{40})$"));
    const auto match = shape.match(QString::fromLatin1(header));
    ASSERT_TRUE(match.hasMatch()) << header.toStdString();
    // The seconds come from the header itself, so the check does not depend on when the test runs.
    // It proves that stamp, value and origin belong together, not that the stamp is the right
    // time.
    const QByteArray text =
        match.captured(1).toLatin1() + ' ' + value.toUtf8() + ' ' + origin.toUtf8();
    EXPECT_EQ(match.captured(2).toLatin1(),
              QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex());
}

} // namespace

TEST_F(HttpClientFixture, PostCarriesTheFixedHeaderSetInOrderWithOneCookieHeader)
{
    // Set with SAPISID first but expected on the wire as NID=n/1; SAPISID=sap-value, that is, in
    // name order and joined into one field.
    auth->setCookies({{"SAPISID", "sap-value"}, {"NID", "n/1"}});
    answerNext(200, samplePBLite(), "application/json+protobuf");

    runTask(postSample());

    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest request = server.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, QByteArray("/$rpc/google.internal.communications.instantmessaging.v1."
                                       "Messaging/SendMessage"));

    // The fixture points the endpoints at the loopback server, so its base URL is the origin the
    // client names and signs with.
    const QByteArray origin = server.baseUrl().toString().toUtf8();
    // HttpHeaders compares as a list, so this checks the order as well as the values. The
    // authorization entry is copied from the request because its stamp changes with the clock:
    // here only its position is tested, and expectDigest() below checks its content.
    const HttpHeaders expected = {
        {"sec-ch-ua", bytes(GMConstants::secCHUA)},
        {"x-user-agent", "grpc-web-javascript/0.1"},
        {"x-goog-api-key", bytes(GMConstants::googleAPIKey)},
        {"content-type", "application/json+protobuf"},
        {"sec-ch-ua-mobile", "?1"},
        {"user-agent", bytes(GMConstants::userAgent)},
        {"sec-ch-ua-platform", "\"Android\""},
        {"accept", "*/*"},
        {"origin", origin},
        {"sec-fetch-site", "cross-site"},
        {"sec-fetch-mode", "cors"},
        {"sec-fetch-dest", "empty"},
        {"referer", origin + '/'},
        {"accept-language", "en-US,en;q=0.9"},
        {"cookie", "NID=n/1; SAPISID=sap-value"},
        {"authorization", request.header("authorization")},
    };
    EXPECT_EQ(clientHeaders(request), expected);
    for (const char *single :
         {"cookie", "authorization", "user-agent", "accept-language", "accept", "content-type"}) {
        EXPECT_EQ(request.headerCount(single), 1) << single;
    }
    expectDigest(request.header("authorization"), "sap-value", QString::fromUtf8(origin));
}

TEST_F(HttpClientFixture, AuthorizationFollowsTheCookiesAtHand)
{
    struct Case
    {
        const char *name;
        AuthData::Cookies cookies;
        QByteArray cookieHeader; // null: none expected
        QString digestValue;     // empty: no authorization expected
    };
    // Sending cookies does not imply signing: NID and HSID alone give a cookie header but no
    // authorization. With both signing cookies present SAPISID wins, so the digest is made from a;
    // __Secure-1PAPISID supplies b only when SAPISID is missing.
    const Case cases[] = {
        {"no cookies", {}, {}, {}},
        {"no SAPISID", {{"NID", "1"}, {"HSID", "2"}}, "HSID=2; NID=1", {}},
        {"both",
         {{"SAPISID", "a"}, {"__Secure-1PAPISID", "b"}},
         "SAPISID=a; __Secure-1PAPISID=b",
         "a"},
        {"secure only", {{"__Secure-1PAPISID", "b"}}, "__Secure-1PAPISID=b", "b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole set, which the last case relies on: SAPISID from the case before must
        // not linger.
        auth->setCookies(c.cookies);
        GMHTTPClient::Request request = client->buildRequest(
            client->endpoints().sendMessageURL(), "POST", "[]", "application/json+protobuf", "*/*");
        client->addAuthHeaders(request);
        EXPECT_EQ(request.header("cookie"), c.cookieHeader);
        if (c.digestValue.isEmpty()) {
            EXPECT_TRUE(request.header("authorization").isNull());
        } else {
            expectDigest(request.header("authorization"), c.digestValue,
                         client->endpoints().messagesBaseURL);
        }
    }
}

TEST(GMHTTPClientDigest, KnownValueAndSameSecondGivesSameValue)
{
    const QString origin = QStringLiteral("https://messages.google.com");
    // A literal digest pins the layout independently of expectDigest(): the hashed text is
    // 1700000000, abc and the origin, in that order and separated by single spaces.
    EXPECT_EQ(GMHTTPClient::sapisidHash(origin, QStringLiteral("abc"), 1700000000),
              QByteArray("SAPISIDHASH 1700000000_4576fb2c630b144fd71b28f49511349a73a8ea95"));
    EXPECT_EQ(GMHTTPClient::sapisidHash(origin, QStringLiteral("abc"), 1700000000),
              GMHTTPClient::sapisidHash(origin, QStringLiteral("abc"), 1700000000));
}

// The stamp comes from the client's clock, so a client on a virtual clock signs with the time it
// uses everywhere else.
TEST(GMHTTPClientDigest, StampFollowsTheClientsClock)
{
    auto auth = std::make_shared<AuthData>();
    auth->setCookies({{QStringLiteral("SAPISID"), QStringLiteral("abc")}});
    auto clock = std::make_shared<VirtualClock>(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    const Endpoints endpoints = Endpoints::deployment();
    GMHTTPClient client(auth, std::nullopt, endpoints, {}, clock);
    // The first turn signs at the clock's start, the second after advance() has added an hour:
    // 1700000000 + 3600 = 1700003600.
    for (const qint64 seconds : {qint64(1700000000), qint64(1700003600)}) {
        GMHTTPClient::Request request = client.buildRequest(
            endpoints.sendMessageURL(), "POST", "[]", "application/json+protobuf", "*/*");
        client.addAuthHeaders(request);
        EXPECT_EQ(
            request.header("authorization"),
            GMHTTPClient::sapisidHash(endpoints.messagesBaseURL, QStringLiteral("abc"), seconds));
        clock->advance(std::chrono::hours(1));
    }
}

TEST_F(HttpClientFixture, BodiesOfBothEncodings)
{
    rpc::OutgoingRPCResponse onlyFirst;
    onlyFirst.mutable_someidentifier(); // present but empty: an empty array, not null
    rpc::OutgoingRPCResponse onlySecond;
    onlySecond.set_timestamp("7");

    struct Case
    {
        GMHTTPClient::Encoding encoding;
        const google::protobuf::Message *request;
        QByteArray body;
        QByteArray contentType;
    };
    const rpc::OutgoingRPCResponse empty;
    // An element's index is its field number less one, and unset trailing fields are left out:
    // with nothing set the body is [], while timestamp alone needs a null to hold the first place,
    // giving [null,"7"]. The protobuf case sends the serialized bytes under its own content type.
    const Case cases[] = {
        {GMHTTPClient::Encoding::pblite, &empty, "[]", "application/json+protobuf"},
        {GMHTTPClient::Encoding::pblite, &onlyFirst, "[[]]", "application/json+protobuf"},
        {GMHTTPClient::Encoding::pblite, &onlySecond, "[null,\"7\"]", "application/json+protobuf"},
        {GMHTTPClient::Encoding::protobuf, &onlySecond, binary(onlySecond),
         "application/x-protobuf"},
    };
    for (const Case &c : cases) {
        // A null content type makes answerNext() leave the header out, so postNoResponse() has to
        // cope with an answer that has neither body nor type.
        answerNext(204, {}, {});
        runTask(
            client->postNoResponse(client->endpoints().ackMessagesURL(), c.encoding, *c.request));
        const RecordedRequest request = server.lastRequest();
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.header("content-type"), c.contentType);
    }
}

TEST_F(HttpClientFixture, NothingIsSentWhenTheRequestCannotBeBuilt)
{
    rpc::OutgoingRPCResponse notUtf8;
    // The two bytes are not UTF-8, so the string cannot be written as PBLite and encoding fails
    // before anything reaches the network.
    notUtf8.set_timestamp(std::string("\xff\xfe", 2));
    EXPECT_THROW(
        runTask(client->post<rpc::OutgoingRPCResponse>(client->endpoints().sendMessageURL(),
                                                       GMHTTPClient::Encoding::pblite, notUtf8)),
        PBLiteError);

    const auto error = runTaskExpecting<GMHTTPError>(client->post<rpc::OutgoingRPCResponse>(
        QStringLiteral("not a url"), GMHTTPClient::Encoding::pblite, rpc::OutgoingRPCResponse()));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), GMHTTPError::Kind::invalidResponse);

    // Sending needs the event loop, so it gets a turn before the count; otherwise a request still
    // under way could be missed.
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(HttpClientFixture, WebConfigurationIsAGetWithTheAdjustedHeaderSet)
{
    auth->setCookies({{"SAPISID", "s"}});
    config::Config config;
    config.set_countrycode("de");
    answerNext(200, binary(config), "application/x-protobuf");

    const config::Config fetched = runTask(client->fetchConfig());
    EXPECT_EQ(fetched.countrycode(), "de");

    const RecordedRequest request = server.lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/web/config");
    EXPECT_TRUE(request.body.isEmpty());
    // Values are blanked so that only the names and their order are compared, in the same form
    // names() produces.
    HttpHeaders seen;
    for (const auto &field : clientHeaders(request)) {
        seen.append(qMakePair(field.first, QByteArray()));
    }
    // Compared with the POST set, x-user-agent, content-type and origin are gone; the rest keep
    // their relative order.
    EXPECT_EQ(seen,
              names({"sec-ch-ua", "x-goog-api-key", "sec-ch-ua-mobile", "user-agent",
                     "sec-ch-ua-platform", "accept", "sec-fetch-site", "sec-fetch-mode",
                     "sec-fetch-dest", "referer", "accept-language", "cookie", "authorization"}));
    EXPECT_EQ(request.header("sec-fetch-site"), "same-origin");
}

TEST(GMHTTPClientProxy, HostAndPortServeHttpAndHttps)
{
    // Credentials in the URL are dropped: host and port are used, the user stays empty.
    const QNetworkProxy withPort =
        GMHTTPClient::proxyFor(QUrl(QStringLiteral("http://user:pw@proxy.example:3128")));
    EXPECT_EQ(withPort.type(), QNetworkProxy::HttpProxy);
    EXPECT_EQ(withPort.hostName(), QStringLiteral("proxy.example"));
    EXPECT_EQ(withPort.port(), 3128);
    EXPECT_TRUE(withPort.user().isEmpty());

    // Without a port the proxy falls back to 8080; a URL without a host gives an empty host name
    // instead of an error.
    EXPECT_EQ(GMHTTPClient::proxyFor(QUrl(QStringLiteral("http://proxy.example"))).port(), 8080);
    EXPECT_EQ(GMHTTPClient::proxyFor(QUrl(QStringLiteral("socks5:"))).hostName(), QString());
}

TEST_F(HttpClientFixture, RequestsGoThroughTheProxyAndAProxyChangeSparesRequestsUnderWay)
{
    // The first request stalls at the server; the proxy changes meanwhile.
    QPointer<HttpExchange> stalled;
    // The handler only keeps the exchange and does not answer, which leaves the first request open
    // until respond() at the end. The QPointer turns null if the exchange is destroyed meanwhile.
    server.enqueue([&stalled](HttpExchange *exchange) { stalled = exchange; });
    auto pending = postSample();
    // The request has to be at the server before the proxy changes, or it would not count as under
    // way.
    ASSERT_TRUE(server.waitForRequests(1));

    client->setProxy(server.baseUrl());
    EXPECT_EQ(client->proxyURL(), std::optional<QUrl>(server.baseUrl()));
    answerNext(200, samplePBLite(), "application/json+protobuf");
    // The invalid top-level domain is reserved and never resolves, so an answer can only come
    // through the proxy, whose part the loopback server now plays. A proxy is sent the whole URL
    // as target instead of just the path.
    const QString elsewhere = QStringLiteral("http://service.invalid/rpc/Method");
    runTask(client->postNoResponse(elsewhere, GMHTTPClient::Encoding::pblite,
                                   rpc::OutgoingRPCResponse()));
    EXPECT_EQ(server.lastRequest().target, elsewhere.toUtf8());

    // HTTPS goes through the same host and port, by CONNECT.
    server.enqueue(HttpResponse{502, {}, {}, {}});
    // The 502 refuses the tunnel, so the call fails, but the CONNECT has been recorded by then,
    // with 443 filled in as the HTTPS default port.
    EXPECT_ANY_THROW(runTask(client->postNoResponse(QStringLiteral("https://secure.invalid/x"),
                                                    GMHTTPClient::Encoding::pblite,
                                                    rpc::OutgoingRPCResponse())));
    EXPECT_EQ(server.lastRequest().method, "CONNECT");
    EXPECT_EQ(server.lastRequest().target, "secure.invalid:443");

    // The exchange must have survived the proxy change, so that its late answer can complete the
    // original task.
    ASSERT_TRUE(stalled);
    stalled->respond(200, samplePBLite(), {{"Content-Type", "application/json+protobuf"}});
    EXPECT_EQ(runTask(std::move(pending)).timestamp(), "123");
}
