// The streamed send used by the long poll: bytes reach the reader as they arrive.
#include "HttpClientFixture.h"

#include "GMHTTPError.h"
#include "GMTransportError.h"

#include <QElapsedTimer>

using namespace palomet;
using namespace palomet::test;
using namespace std::chrono_literals;

namespace {

class StreamTest : public HttpClientFixture
{
protected:
    // Opens a stream whose server side waits, head sent, for the test to feed it.
    GMStreamedResponse open(double timeoutSeconds = 5.0, int status = 200)
    {
        server.enqueue([this, status](HttpExchange *e) {
            exchange = e;
            e->beginStream(status, {{"Content-Type", "application/json+protobuf"},
                                    {"Set-Cookie", "STREAM=1"}});
        });
        rpc::OutgoingRPCMessage request;
        return runTask(client->openStream(client->endpoints().receiveMessagesURL(),
                                          GMHTTPClient::Encoding::pblite, request, "*/*",
                                          timeoutSeconds));
    }

    // Waits for the pending read and returns what it yielded.
    std::optional<QByteArray> await(QCoro::Task<std::optional<QByteArray>> read)
    {
        return runTask(std::move(read), 5000);
    }

    QPointer<HttpExchange> exchange;
};

} // namespace

TEST_F(StreamTest, BytesArriveAsTheyAreSentAndTheEndIsReported)
{
    GMStreamedResponse stream = open();
    EXPECT_EQ(stream.response.statusCode, 200);
    EXPECT_EQ(stream.response.contentType(),
              std::optional<QByteArray>("application/json+protobuf"));
    EXPECT_EQ(auth->cookies().value("STREAM"), "1");
    ASSERT_TRUE(exchange);

    // A read waits for the server, and gets each chunk while the exchange is still open.
    for (const QByteArray &chunk : {QByteArray("[["), QByteArray("[1,2]"), QByteArray("]")}) {
        auto read = stream.body->next();
        QCoreApplication::processEvents();
        exchange->sendChunk(chunk);
        QByteArray got = await(std::move(read)).value_or("<end>");
        // A chunk may be split by the network, never merged with a later one.
        while (got.size() < chunk.size()) {
            got += await(stream.body->next()).value_or("<end>");
        }
        EXPECT_EQ(got, chunk);
        EXPECT_TRUE(exchange->isOpen());
    }
    exchange->endStream();
    EXPECT_EQ(await(stream.body->next()), std::nullopt);
}

// Megabytes that arrived at once are still handed over in bounded pieces, whole and in order:
// the reader works through one piece per step and may give the event loop a turn between them.
TEST_F(StreamTest, ALargeBodyIsHandedOverInBoundedPieces)
{
    const qsizetype kPieceSize = 64 * 1024; // what one read of the stream hands over at most
    GMStreamedResponse stream = open();
    ASSERT_TRUE(exchange);
    QByteArray body(1024 * 1024 + 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char('a' + i % 23);
    exchange->sendChunk(body);
    exchange->endStream();
    // All of it reaches the client before the first read.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    QByteArray got;
    while (const auto piece = await(stream.body->next())) {
        EXPECT_FALSE(piece->isEmpty());
        EXPECT_LE(piece->size(), kPieceSize);
        got += *piece;
    }
    EXPECT_EQ(got, body);
}

TEST_F(StreamTest, ErrorStatusClosesTheExchangeUnreadWithoutBody)
{
    auth->setCookies({{"SAPISID", "s"}});
    bool gone = false;
    server.enqueue([&gone](HttpExchange *e) {
        QObject::connect(e, &HttpExchange::clientGone, [&gone] { gone = true; });
        e->beginStream(500, {{"Set-Cookie", "AFTER500=1"}});
        e->sendChunk("error details");
    });
    const auto error = runTaskExpecting<GMHTTPError>(
        client->openStream(client->endpoints().receiveMessagesURL(), GMHTTPClient::Encoding::pblite,
                           rpc::OutgoingRPCMessage(), "*/*", 5.0));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->statusCode(), 500);
    EXPECT_FALSE(error->body().has_value());
    EXPECT_EQ(auth->cookies().value("AFTER500"), "1");
    EXPECT_TRUE(LoopbackHttpServer::waitUntil([&gone] { return gone; }));
}

namespace {
QStringList g_messages;
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages.append(message);
}
} // namespace

TEST_F(StreamTest, AnErrorStatusIsDroppedWithoutAQtComplaint)
{
    // Aborting a reply that Qt is about to fail for its status makes Qt record a second error,
    // which it refuses with a warning.
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    for (int round = 0; round < 30; ++round) {
        // The head first, the rest a moment later: the client sees the status while Qt's
        // network thread is still busy with the end of the answer.
        server.enqueue([round](HttpExchange *e) {
            e->beginStream(503);
            QPointer<HttpExchange> exchange(e);
            QTimer::singleShot(round % 3, [exchange] {
                if (exchange) {
                    exchange->sendChunk("try later");
                    exchange->endStream();
                }
            });
        });
        const auto error = runTaskExpecting<GMHTTPError>(client->openStream(
            client->endpoints().receiveMessagesURL(), GMHTTPClient::Encoding::pblite,
            rpc::OutgoingRPCMessage(), "*/*", 5.0));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->statusCode(), 503);
    }
    LoopbackHttpServer::waitUntil([] { return false; }, 100);
    qInstallMessageHandler(previous);
    for (const QString &message : std::as_const(g_messages))
        EXPECT_FALSE(message.contains(QStringLiteral("Internal problem"))) << message.toStdString();
}

TEST_F(StreamTest, AStreamLivesLongerThanTheWholeExchangeLimitOfOrdinaryRequests)
{
    client->setTimeouts({5000ms, 200ms});
    GMStreamedResponse stream = open(1.0);
    QByteArray received;
    for (int i = 0; i < 6; ++i) {
        QTimer::singleShot(60, exchange, [this] { exchange->sendChunk("x"); });
        received += await(stream.body->next()).value_or(QByteArray());
    }
    EXPECT_EQ(received, "xxxxxx"); // more than 300 ms after the head: not cut
}

TEST_F(StreamTest, SilenceLongerThanTheStreamTimeoutEndsTheRead)
{
    GMStreamedResponse stream = open(0.2);
    exchange->sendChunk("[");
    EXPECT_EQ(await(stream.body->next()), std::optional<QByteArray>("["));
    const auto error = runTaskExpecting<GMTransportError>(stream.body->next());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), GMTransportError::Kind::timedOut);
}

TEST_F(StreamTest, DroppingTheConnectionMidStreamEndsTheRead)
{
    // Qt does not always tell a reset inside a chunked body from its end: when the socket is
    // already closed as it reads, it finishes the reply cleanly. The reader must learn either
    // way that no more bytes will come; the long poll treats an unterminated array as a failure.
    GMStreamedResponse stream = open();
    exchange->sendChunk("[[");
    EXPECT_EQ(await(stream.body->next()), std::optional<QByteArray>("[["));
    auto read = stream.body->next();
    exchange->drop();
    try {
        EXPECT_EQ(await(std::move(read)), std::nullopt);
    } catch (const GMTransportError &error) {
        EXPECT_EQ(error.kind(), GMTransportError::Kind::networkConnectionLost);
    }
}

TEST_F(StreamTest, DroppingTheStreamEndsTheExchangeAndAPendingRead)
{
    GMStreamedResponse stream = open();
    bool gone = false;
    QObject::connect(exchange, &HttpExchange::clientGone, [&gone] { gone = true; });
    auto read = stream.body->next();
    stream.body.reset();
    const auto error = runTaskExpecting<GMTransportError>(std::move(read));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), GMTransportError::Kind::cancelled);
    EXPECT_TRUE(LoopbackHttpServer::waitUntil([&gone] { return gone; }));
}
