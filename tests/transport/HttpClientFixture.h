/*
 * Gives a test a GMHTTPClient whose endpoints all lead to a loopback HTTP server, together with
 * sample messages and helpers for comparing headers. SetUp() creates the client once the server
 * listens. A test first queues an answer with answerNext() or server.enqueue(), then runs a client
 * call and inspects what the server recorded. Client and test share auth, so cookies set by the
 * test go out with the requests and cookies from an answer can be read back.
 */
#pragma once

#include "GMHTTPClient.h"
#include "LoopbackHttpServer.h"
#include "TransportTestSupport.h"

#include "rpc.pb.h"

#include <gtest/gtest.h>

namespace palomet::test {

// A client whose every address points at a loopback server.
class HttpClientFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The base URL is only usable once the server listens, hence the fatal check before the
        // client is made.
        ASSERT_TRUE(server.isListening());
        client =
            std::make_unique<GMHTTPClient>(auth, std::nullopt, Endpoints::allAt(server.baseUrl()));
    }

    // The header fields the client chose, without those Qt's HTTP layer adds on the wire.
    static HttpHeaders clientHeaders(const RecordedRequest &request)
    {
        HttpHeaders out;
        for (const auto &field : request.headers) {
            const QByteArray name = field.first.toLower();
            if (name == "host" || name == "connection" || name == "accept-encoding" ||
                name == "content-length") {
                continue;
            }
            out.append(field);
        }
        return out;
    }

    static HttpHeaders names(std::initializer_list<const char *> list)
    {
        HttpHeaders out;
        for (const char *name : list) {
            out.append(qMakePair(QByteArray(name), QByteArray()));
        }
        return out;
    }

    static rpc::OutgoingRPCResponse sampleResponse()
    {
        rpc::OutgoingRPCResponse response;
        response.mutable_someidentifier()->set_somenumber("42");
        response.set_timestamp("123");
        return response;
    }

    static QByteArray binary(const google::protobuf::Message &message)
    {
        const std::string bytes = message.SerializeAsString();
        return QByteArray(bytes.data(), qsizetype(bytes.size()));
    }

    // The PBLite form of sampleResponse().
    static QByteArray samplePBLite() { return QByteArrayLiteral("[[null,\"42\"],\"123\"]"); }

    // An answer with that content type (none when null) and body.
    void answerNext(int status, const QByteArray &body, const QByteArray &contentType,
                    HttpHeaders extra = {})
    {
        // Null and empty differ here: only a null content type omits the header. The type goes
        // before any extra fields.
        if (!contentType.isNull()) {
            extra.prepend(qMakePair(QByteArray("Content-Type"), contentType));
        }
        server.enqueue(HttpResponse{status, body, extra, {}});
    }

    QCoro::Task<rpc::OutgoingRPCResponse>
    postSample(GMHTTPClient::Encoding encoding = GMHTTPClient::Encoding::pblite)
    {
        rpc::OutgoingRPCMessage request;
        request.mutable_data()->set_requestid("req-1");
        return client->post<rpc::OutgoingRPCResponse>(client->endpoints().sendMessageURL(),
                                                      encoding, request);
    }

    // Declared before the client and so destroyed after it.
    LoopbackHttpServer server;
    std::shared_ptr<AuthData> auth = sharedFixedAuthData();
    std::unique_ptr<GMHTTPClient> client;
};

} // namespace palomet::test
