// The whole-body exchanges of media and page fetches: size caps (declared or streamed), only web
// addresses, transport failures as GMTransportError, and no cookies kept between exchanges.

#include "ClientTestSupport.h"
#include "LoopbackHttpServer.h"

#include "client/BrowserFetch.h"
#include "transport/GMTransportError.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace palomet;
using namespace palomet::test;

namespace {

// An error type of its own, so that a test can tell a refused body from a failed transport.
struct TooLarge : std::runtime_error
{
    TooLarge() : std::runtime_error("too large") {}
};

class BrowserFetchTest : public ::testing::Test
{
protected:
    BrowserFetch::Request get(const QByteArray &path, qint64 cap = 1024)
    {
        BrowserFetch::Request request;
        request.url = QUrl(server.baseUrl().toString() + QString::fromLatin1(path));
        request.verb = "GET";
        request.maxBodyBytes = cap;
        // The caller supplies the error for a body over the cap, and perform() fails with just
        // that one.
        request.badBody = []() { return std::make_exception_ptr(TooLarge()); };
        return request;
    }

    LoopbackHttpServer server;
    // One session serves all exchanges of a test; a cookie kept in it would show up in the next
    // request.
    std::shared_ptr<QNetworkAccessManager> session = std::make_shared<QNetworkAccessManager>();
};

TEST_F(BrowserFetchTest, AnswersOfAnyStatusComeBackWhole)
{
    server.setHandler([](HttpExchange *e) {
        e->respond(404, "missing", {{"X-Thing", "1"}, {"Set-Cookie", "a=b"}});
    });
    // A 404 is an ordinary reply and not an error. Its header is found under "x-thing" although it
    // was sent as "X-Thing".
    const auto reply = runTask(BrowserFetch::perform(session, get("/x")));
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "missing");
    EXPECT_EQ(reply.header("x-thing"), "1");
    // A cookie an answer sets is not sent with the next exchange.
    server.setHandler([](HttpExchange *e) { e->respond(200, "ok"); });
    runTask(BrowserFetch::perform(session, get("/y")));
    EXPECT_FALSE(server.lastRequest().hasHeader("cookie"));
}

TEST_F(BrowserFetchTest, BodiesOverTheCapAreRefusedDeclaredOrStreamed)
{
    server.setHandler([](HttpExchange *e) { e->respond(200, QByteArray(4096, 'x')); });
    EXPECT_TRUE(runExpectingError<TooLarge>(BrowserFetch::perform(session, get("/declared"))));

    server.setHandler([](HttpExchange *e) {
        e->beginStream(200);
        // 8 chunks of 512 bytes make 4096. The cap of 1024 is reached by the second and passed by
        // the third, so it has to be enforced while the body arrives.
        for (int i = 0; i < 8; ++i)
            e->sendChunk(QByteArray(512, 'y'));
        e->endStream();
    });
    EXPECT_TRUE(runExpectingError<TooLarge>(BrowserFetch::perform(session, get("/chunked"))));

    // A body of exactly the cap is still accepted; the limit is inclusive.
    server.setHandler([](HttpExchange *e) { e->respond(200, QByteArray(1024, 'z')); });
    EXPECT_EQ(runTask(BrowserFetch::perform(session, get("/exact"))).body.size(), 1024);
}

TEST_F(BrowserFetchTest, NoAnswerIsATransportError)
{
    // The connection ends without any answer, so there is no status to return and the exchange has
    // to fail.
    server.setHandler([](HttpExchange *e) { e->drop(); });
    EXPECT_TRUE(runExpectingError<GMTransportError>(BrowserFetch::perform(session, get("/drop"))));
}

TEST(BrowserFetchURL, OnlyAbsoluteWebAddresses)
{
    for (const char *good : {"http://127.0.0.1:1/x", "https://example.com/a?b=c"})
        EXPECT_TRUE(BrowserFetch::isWebURL(QUrl(QString::fromLatin1(good)))) << good;
    for (const char *bad : {"file:///etc/passwd", "qrc:/x.qml", "data:text/plain,hi", "/relative",
                            "ftp://example.com/", "http:///nohost", ""})
        EXPECT_FALSE(BrowserFetch::isWebURL(QUrl(QString::fromLatin1(bad)))) << bad;
}

} // namespace
