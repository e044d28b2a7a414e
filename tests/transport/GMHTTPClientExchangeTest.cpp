// How the HTTP client reads answers: statuses, cookies set by replies, decoding by the reply's
// media type, transport failures and time limits.
#include "HttpClientFixture.h"

#include "GMHTTPError.h"
#include "GMTransportError.h"
#include "pblite/PBLite.h"
#include "pblite/PBLiteError.h"

#include "async/Cancellation.h"
#include "support/DecodeError.h"

using namespace palomet;
using namespace palomet::test;
using namespace std::chrono_literals;

TEST_F(HttpClientFixture, StatusesFrom200To299SucceedAndOthersFailWithTheirBody)
{
    // Both ends of the accepted range, and 204 for an answer without a body: zero bytes are a
    // valid protobuf message whose fields have their defaults, hence the empty timestamp.
    for (int status : {200, 204, 299}) {
        SCOPED_TRACE(status);
        answerNext(status, status == 204 ? QByteArray() : binary(sampleResponse()),
                   "application/x-protobuf");
        const rpc::OutgoingRPCResponse response = runTask(postSample());
        EXPECT_EQ(response.timestamp(), status == 204 ? "" : "123");
    }
    // 300 is the first status past the accepted range.
    for (int status : {300, 401, 403, 500}) {
        SCOPED_TRACE(status);
        answerNext(status, "sorry: secret-ish body", "text/plain");
        const auto error = runTaskExpecting<GMHTTPError>(postSample());
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), GMHTTPError::Kind::httpError);
        EXPECT_EQ(error->statusCode(), status);
        EXPECT_EQ(error->body(), std::optional<QByteArray>("sorry: secret-ish body"));
        // The message names the status alone. The body may hold private data, so it is reachable
        // only through body() and does not slip into a log that prints what().
        EXPECT_EQ(std::string(error->what()), "HTTP error: " + std::to_string(status));
    }
    EXPECT_STREQ(GMHTTPError::invalidResponse().what(), "Invalid HTTP response");
}

TEST_F(HttpClientFixture, RepliesUpdateCookiesBeforeTheStatusIsTested)
{
    // One cookie to be replaced, one to be left alone and one to be deleted by the reply.
    auth->setCookies({{"SAPISID", "old"}, {"NID", "keep"}, {"HSID", "doomed"}});
    // The failing status shows that cookies are stored before the error is thrown. FOREIGN names a
    // domain other than the server's and must be refused, while FRESH expires far in the future
    // and is kept.
    answerNext(401, {}, "text/plain",
               {{"Set-Cookie", "SAPISID=new; Path=/; Secure; HttpOnly"},
                {"Set-Cookie", "HSID=; Max-Age=0"},
                {"Set-Cookie", "FRESH=1; Expires=Wed, 01 Jan 2125 00:00:00 GMT"},
                {"Set-Cookie", "FOREIGN=x; Domain=example.com"}});

    const auto error = runTaskExpecting<GMHTTPError>(postSample());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->statusCode(), 401);
    const AuthData::Cookies expected{{"SAPISID", "new"}, {"NID", "keep"}, {"FRESH", "1"}};
    EXPECT_EQ(auth->cookies(), expected);

    // The next request signs with the new value and no longer carries the deleted cookie.
    answerNext(200, samplePBLite(), "application/json+protobuf");
    runTask(postSample());
    // The header lists the cookies in order of name.
    EXPECT_EQ(server.lastRequest().header("cookie"), "FRESH=1; NID=keep; SAPISID=new");
}

TEST_F(HttpClientFixture, DeletingSapisidEndsTheAuthorizationHeader)
{
    auth->setCookies({{"SAPISID", "old"}, {"NID", "n"}});
    // Deletes by an expiry in the past, where the test above used Max-Age=0; the value "deleted"
    // must not be stored.
    answerNext(200, samplePBLite(), "application/json+protobuf",
               {{"Set-Cookie", "SAPISID=deleted; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}});
    // This exchange only brings the deletion. The second one shows its effect, since the
    // authorization header depends on SAPISID.
    runTask(postSample());
    answerNext(200, samplePBLite(), "application/json+protobuf");
    runTask(postSample());
    EXPECT_FALSE(server.lastRequest().hasHeader("authorization"));
    EXPECT_EQ(server.lastRequest().header("cookie"), "NID=n");
}

// decodeResponse() is static, so the choice of decoder is tested without a client or a server.
TEST(GMHTTPClientDecode, TheReplysMediaTypeDecides)
{
    const QByteArray binary = QByteArray::fromStdString([] {
        rpc::OutgoingRPCResponse r;
        r.mutable_someidentifier()->set_somenumber("42");
        r.set_timestamp("123");
        return r.SerializeAsString();
    }());
    // The same message as the binary one, with fields given by position: the inner null skips a
    // field, so "42" becomes somenumber, and "123" the timestamp.
    const QByteArray pblite = "[[null,\"42\"],\"123\"]";
    enum class Outcome { decoded, binaryError, pbliteError };
    struct Case
    {
        std::optional<QByteArray> contentType;
        QByteArray body;
        Outcome outcome;
    };
    // Parameters after the semicolon are ignored, but case and leading spaces are not. An absent
    // or unknown type tries binary first and then PBLite, so when both fail the PBLite error is
    // the one reported.
    const Case cases[] = {
        {"application/x-protobuf", binary, Outcome::decoded},
        {"application/x-protobuf; charset=utf-8", binary, Outcome::decoded},
        // Labelled binary: binary only, no PBLite attempt.
        {"application/x-protobuf", pblite, Outcome::binaryError},
        {"application/json+protobuf", pblite, Outcome::decoded},
        {"application/json+protobuf;charset=UTF-8", pblite, Outcome::decoded},
        {"text/plain; charset=utf-8", pblite, Outcome::decoded},
        {"application/json+protobuf", binary, Outcome::pbliteError},
        {std::nullopt, binary, Outcome::decoded},
        {std::nullopt, pblite, Outcome::decoded},
        {std::nullopt, "not json at all", Outcome::pbliteError},
        // Not one of the three texts: the fallback path, binary first.
        {" application/x-protobuf", pblite, Outcome::decoded},
        {"Application/X-Protobuf", pblite, Outcome::decoded},
        {"APPLICATION/JSON+PROTOBUF", binary, Outcome::decoded},
        {";", pblite, Outcome::decoded},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contentType.value_or("<none>").toStdString() + " / " +
                     c.body.left(12).toStdString());
        rpc::OutgoingRPCResponse out;
        // A marker that a failed decode must leave in place, so a caller never sees a half-filled
        // message; a successful one overwrites it with "123".
        out.set_timestamp("untouched");
        switch (c.outcome) {
        case Outcome::decoded:
            GMHTTPClient::decodeResponse(c.body, c.contentType, out);
            EXPECT_EQ(out.someidentifier().somenumber(), "42");
            EXPECT_EQ(out.timestamp(), "123");
            break;
        case Outcome::binaryError:
            EXPECT_THROW(GMHTTPClient::decodeResponse(c.body, c.contentType, out),
                         schema::DecodeError);
            EXPECT_EQ(out.timestamp(), "untouched");
            break;
        case Outcome::pbliteError:
            EXPECT_THROW(GMHTTPClient::decodeResponse(c.body, c.contentType, out), PBLiteError);
            EXPECT_EQ(out.timestamp(), "untouched");
            break;
        }
    }
}

TEST_F(HttpClientFixture, AnswerIsDecodedByItsOwnContentTypeNotTheRequests)
{
    // Request and answer use opposite encodings in both exchanges, so a client that decoded by
    // what it had sent would fail.
    answerNext(200, samplePBLite(), "text/plain; charset=utf-8");
    EXPECT_EQ(runTask(postSample(GMHTTPClient::Encoding::protobuf)).timestamp(), "123");
    answerNext(200, binary(sampleResponse()), "application/x-protobuf");
    EXPECT_EQ(runTask(postSample(GMHTTPClient::Encoding::pblite)).timestamp(), "123");
}

TEST_F(HttpClientFixture, TransportFailuresStoreNoCookies)
{
    auth->setCookies({{"SAPISID", "s"}});
    struct Case
    {
        const char *name;
        LoopbackHttpServer::Handler answer;
        std::optional<GMTransportError::Kind> kind; // none: any kind, Qt decides
    };
    const Case cases[] = {
        {"dropped", [](HttpExchange *e) { e->drop(); },
         GMTransportError::Kind::networkConnectionLost},
        {"closed mid-body",
         [](HttpExchange *e) {
             // The head is complete and carries a cookie, but only 5 of the 100 promised bytes
             // follow. Cookies must therefore wait for the whole reply, not just for its head.
             e->sendRaw("HTTP/1.1 200 OK\r\nSet-Cookie: SAPISID=new\r\nContent-Length: 100\r\n"
                        "\r\nshort");
             e->close();
         },
         GMTransportError::Kind::networkConnectionLost},
        {"garbage",
         [](HttpExchange *e) {
             e->sendRaw("\x01\x02 this is not HTTP at all\r\n\r\n");
             e->close();
         },
         std::nullopt},
        {"stalled", [](HttpExchange *) {}, GMTransportError::Kind::timedOut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the stalled answer waits for the idle limit; the others must end by their own
        // failure, however late a busy machine delivers it.
        const bool stalls = c.kind == GMTransportError::Kind::timedOut;
        // The first limit is for idle time and the second for the whole exchange, so a stalled
        // answer is ended after 200 ms by the idle limit, long before 5 seconds are up.
        client->setTimeouts(stalls ? GMHTTPClient::Timeouts{200ms, 5000ms}
                                   : GMHTTPClient::Timeouts{});
        // Every attempt gets the same answer: Qt sends a request again, once, when a connection
        // closes before any answer.
        server.setHandler(c.answer);
        const auto error = runTaskExpecting<GMTransportError>(postSample());
        // Removes the failing answer so that it cannot serve the next case.
        server.setHandler({});
        ASSERT_TRUE(error.has_value());
        if (c.kind) {
            EXPECT_EQ(error->kind(), *c.kind) << error->what();
        }
        // The old value must survive each failure, above all the one whose reply tried to set a
        // new cookie.
        EXPECT_EQ(auth->cookies().value("SAPISID"), "s");
    }
}

// A request that must act once is never posted a second time by the network stack: a
// connection lost after the server took it (before the answer) is the caller's to judge. Qt
// posts any other request again by itself when a kept-alive connection is lost so.
TEST_F(HttpClientFixture, APostThatMustActOnceIsNeverPostedAgainAfterALostAnswer)
{
    rpc::OutgoingRPCMessage request;
    request.mutable_data()->set_requestid("req-1");
    const QString url = client->endpoints().sendMessageURL();
    enum class Connection { fresh, reused };
    // Runs both ways of posting on both kinds of connection. The plain post serves as the control:
    // it shows that a repeat really happens on a reused connection, without which the single post
    // of postOnce would prove nothing.
    for (const Connection connection : {Connection::fresh, Connection::reused}) {
        SCOPED_TRACE(connection == Connection::fresh ? "fresh connection" : "reused connection");
        for (const bool once : {true, false}) {
            SCOPED_TRACE(once ? "postOnce" : "post");
            server.setHandler({});
            if (connection == Connection::reused) {
                // A connection that served an answer is kept for the next request.
                answerNext(200, samplePBLite(), "application/json+protobuf");
                // This exchange is only there to leave an open connection behind, and its result
                // is not looked at.
                runTask(client->postOnce<rpc::OutgoingRPCResponse>(
                    url, GMHTTPClient::Encoding::pblite, request));
            }
            // Taken after the preparing exchange, so the difference below counts only the posts of
            // the request under test.
            const int before = server.requestCount();
            // A handler set this way answers every request, so a repeated post is dropped as well
            // and the caller still gets the error.
            server.setHandler([](HttpExchange *e) { e->drop(); });
            const auto error = runTaskExpecting<GMTransportError>(
                once ? client->postOnce<rpc::OutgoingRPCResponse>(
                           url, GMHTTPClient::Encoding::pblite, request)
                     : client->post<rpc::OutgoingRPCResponse>(url, GMHTTPClient::Encoding::pblite,
                                                              request));
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->kind(), GMTransportError::Kind::networkConnectionLost)
                << error->what();
            const int posts = server.requestCount() - before;
            if (once) {
                EXPECT_EQ(posts, 1);
            } else if (connection == Connection::reused) {
                // (On a fresh connection Qt may report the loss instead.)
                EXPECT_GT(posts, 1) << "Qt no longer posts again by itself: the guard is moot";
            }
            // The body that went is the whole request.
            EXPECT_EQ(server.lastRequest().body, PBLite::encode(request));
        }
    }
    server.setHandler({});
    // A request that must act once is otherwise an ordinary exchange.
    answerNext(200, samplePBLite(), "application/json+protobuf");
    EXPECT_EQ(runTask(client->postOnce<rpc::OutgoingRPCResponse>(
                          url, GMHTTPClient::Encoding::pblite, request))
                  .timestamp(),
              "123");
    // The length is stated in the header and matches the encoded request.
    EXPECT_EQ(server.lastRequest().header("content-length"),
              QByteArray::number(PBLite::encode(request).size()));
}

// Whether the peer may have taken a request whose exchange failed: only once a connection stood.
TEST(GMTransportErrorTest, AFailedRequestMayHaveArrivedOnlyOnceItsConnectionStood)
{
    using E = QNetworkReply;
    // A refused connection, an unknown host or a failed handshake ends things before the request
    // can be sent. After a closed connection or a timeout nobody can tell, so the answer is true,
    // and a caller must not simply repeat a request that may act only once.
    const std::pair<E::NetworkError, bool> cases[] = {
        {E::RemoteHostClosedError, true},      {E::TimeoutError, true},
        {E::UnknownNetworkError, true},        {E::ConnectionRefusedError, false},
        {E::HostNotFoundError, false},         {E::SslHandshakeFailedError, false},
        {E::OperationCanceledError, false},    {E::TemporaryNetworkFailureError, false},
        {E::ProxyNotFoundError, false},        {E::ProtocolFailure, false},
        {E::ProxyConnectionClosedError, true}, {E::ProxyTimeoutError, true},
    };
    for (const auto &[code, arrived] : cases) {
        SCOPED_TRACE(int(code));
        EXPECT_EQ(GMTransportError::fromReply(code).mayHaveArrived(), arrived);
        // The overload for a caught exception must agree with the member function.
        EXPECT_EQ(GMTransportError::mayHaveArrived(
                      std::make_exception_ptr(GMTransportError::fromReply(code))),
                  arrived);
    }
    // A null pointer and an exception of another type both give false; for an HTTP error that says
    // nothing about arrival, as the server has plainly answered.
    EXPECT_FALSE(GMTransportError::mayHaveArrived(std::exception_ptr()));
    EXPECT_FALSE(GMTransportError::mayHaveArrived(
        std::make_exception_ptr(GMHTTPError::httpError(500, "failure"))));
}

TEST_F(HttpClientFixture, WholeExchangeLimitCutsATricklingReply)
{
    // Data keeps coming (the idle limit never fires), but the whole exchange takes too long.
    client->setTimeouts({500ms, 300ms});
    // Becomes null when the exchange is destroyed, so a late tick of the timer finds nothing to
    // write to.
    QPointer<HttpExchange> exchange;
    server.enqueue([&exchange](HttpExchange *e) {
        exchange = e;
        e->beginStream(200, {{"Content-Type", "application/json+protobuf"}});
    });
    // Declared after the pointer that its slot captures, so it is destroyed first and cannot fire
    // once that pointer is gone.
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&exchange] {
        if (exchange) {
            exchange->sendChunk(" ");
        }
    });
    // At 40 ms a tick, about seven chunks go out before the 300 ms limit ends the exchange.
    trickle.start(40);
    const auto error = runTaskExpecting<GMTransportError>(postSample());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), GMTransportError::Kind::timedOut);
}

TEST_F(HttpClientFixture, ARequestOutlivesItsClient)
{
    QPointer<HttpExchange> stalled;
    server.enqueue([&stalled](HttpExchange *exchange) { stalled = exchange; });
    // The task is kept rather than awaited, so the client can be destroyed while the exchange is
    // under way.
    auto pending = postSample();
    ASSERT_TRUE(server.waitForRequests(1));
    // From here on the exchange must live by what it holds itself; reaching back into the client
    // would use a destroyed object.
    client.reset();

    answerNext(200, {}, {});
    ASSERT_TRUE(stalled);
    stalled->respond(200, samplePBLite(),
                     {{"Content-Type", "application/json+protobuf"}, {"Set-Cookie", "A=1"}});
    EXPECT_EQ(runTask(std::move(pending)).timestamp(), "123");
    // The reply still updates the credentials, although the client that sent the request is gone.
    EXPECT_EQ(auth->cookies().value("A"), "1");
}

TEST_F(HttpClientFixture, CancellingAnExchangeAbortsItAndLeavesTheClientUsable)
{
    QPointer<HttpExchange> stalled;
    bool clientWentAway = false;
    // Keeps the exchange without answering, so nothing but the cancellation can end the request.
    server.enqueue([&](HttpExchange *exchange) {
        stalled = exchange;
        QObject::connect(exchange, &HttpExchange::clientGone, [&] { clientWentAway = true; });
    });
    CancellationToken cancel;
    rpc::OutgoingRPCMessage request;
    auto pending = client->post<rpc::OutgoingRPCResponse>(client->endpoints().sendMessageURL(),
                                                          GMHTTPClient::Encoding::pblite, request,
                                                          "*/*", cancel);
    // Cancelling before the request has arrived would test a different case, the one at the end of
    // this test.
    ASSERT_TRUE(server.waitForRequests(1));
    cancel.cancel();
    EXPECT_TRUE(runTaskExpecting<CancelledError>(std::move(pending)).has_value());
    // The connection is closed rather than left waiting for the answer.
    EXPECT_TRUE(LoopbackHttpServer::waitUntil([&] { return clientWentAway; }));

    answerNext(200, samplePBLite(), "application/json+protobuf");
    EXPECT_EQ(runTask(postSample()).timestamp(), "123");

    // A token cancelled beforehand sends nothing.
    const int before = server.requestCount();
    // The token used above stays cancelled, so passing it again must fail the call at once.
    EXPECT_TRUE(runTaskExpecting<CancelledError>(
                    client->post<rpc::OutgoingRPCResponse>(client->endpoints().sendMessageURL(),
                                                           GMHTTPClient::Encoding::pblite, request,
                                                           "*/*", cancel))
                    .has_value());
    // An unchanged count proves that the request was stopped before it reached the server, not
    // aborted afterwards.
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(HttpClientFixture, AWholeAnswerOverTheCapIsRefusedUnread)
{
    // One byte past the cap, the smallest length that must be refused.
    const qint64 over = GMHTTPClient::maxReplyBytes + 1;
    struct Case
    {
        const char *name;
        LoopbackHttpServer::Handler answer;
    };
    const Case cases[] = {
        // Declared too long: refused at the head, before any body is held.
        {"declared",
         [over](HttpExchange *e) {
             // Only 1,024 bytes follow the declared length, so a client that waited for the rest
             // would not report the size but run into a time limit.
             e->sendRaw("HTTP/1.1 200 OK\r\nContent-Type: application/x-protobuf\r\n"
                        "Content-Length: " +
                        QByteArray::number(over) + "\r\n\r\n" + QByteArray(1024, 'x'));
         }},
        // No length given: refused once the body grows past the cap.
        {"streamed",
         [over](HttpExchange *e) {
             e->beginStream(200, {{"Content-Type", "application/x-protobuf"}});
             const QByteArray megabyte(1 << 20, 'x');
             // Whole megabytes are sent until the total reaches the cap plus one byte, so the last
             // chunk may overshoot it.
             for (qint64 sent = 0; sent < over; sent += megabyte.size())
                 e->sendChunk(megabyte);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.answer);
        const auto error = runTaskExpecting<GMHTTPError>(postSample(), 30000);
        ASSERT_TRUE(error.has_value());
        // An oversized answer is an HTTP error with its own kind, so a caller can tell it from a
        // lost connection or a timeout.
        EXPECT_EQ(error->kind(), GMHTTPError::Kind::responseTooLarge);
        EXPECT_STREQ(error->what(), "HTTP response too large");
    }
}
