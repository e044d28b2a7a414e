// Throughput of the realtime channel's receive path, each against a baseline from the same run:
// - the stream parser on 1 KiB payloads fed in 4 KiB chunks, against a copy-and-scan of the
//   same bytes (the least any parser must do);
// - one 10 MiB element against 10 MiB of small elements (the parser must stay linear);
// - updates per second through decryption, digest, decoding and de-duplication.
#include "pblite/PBLite.h"
#include "realtime/JsonElementReader.h"
#include "realtime/LongPollConnection.h"
#include "realtime/LongPollStreamParser.h"
#include "realtime/SessionHandler.h"
#include "support/MessageCodec.h"
#include "transport/AuthData.h"
#include "transport/GMHTTPClient.h"

#include "events.pb.h"

#include <QCoreApplication>

#include "QuickRun.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

using namespace palomet;

namespace {

// A long-poll data payload of about `size` bytes of PBLite text.
std::string payloadElement(std::size_t size, int n)
{
    const std::string head = "[null,[\"response-" + std::to_string(n) + "\",19,null,null,null," +
                             "null,null,null,null,null,null,\"";
    const std::string tail = "\"]]";
    // The filler brings the element to exactly `size` bytes, however many digits `n` has: for size
    // 1024 and n 0, head is 69 bytes and tail 3, which leaves 952 filler bytes; a two-digit `n`
    // leaves 951. A size too small for head and tail still gets four filler bytes, so the element
    // is then longer than asked.
    std::string body(size > head.size() + tail.size() ? size - head.size() - tail.size() : 4, 'Q');
    return head + body + tail;
}

std::string streamOf(std::size_t elementSize, std::size_t total)
{
    std::string stream = "[[";
    int n = 0;
    // The length is checked before each element, so the last one may run past `total`, and the
    // closing brackets come on top. With 1024-byte elements, k of them and their commas make 1025k
    // + 1 bytes: a total of 1 MiB is reached at exactly 1023 elements.
    while (stream.size() < total) {
        if (n > 0)
            stream += ',';
        stream += payloadElement(elementSize, n++);
    }
    return stream + "]]";
}

// Drains the parser after each append, so complete elements don't pile up, and also reads each one
// into a JSON value, which makes that reading part of the measured time. `chunk` must be above
// zero or the loop never advances; the last chunk may be shorter.
std::size_t parseAll(const std::string &stream, std::size_t chunk)
{
    LongPollStreamParser parser;
    std::size_t elements = 0;
    for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
        parser.append(stream.data() + pos,
                      static_cast<std::int64_t>(std::min(chunk, stream.size() - pos)));
        while (auto element = parser.next()) {
            auto value = readJsonElement(element->text);
            benchmark::DoNotOptimize(value);
            ++elements;
        }
    }
    return elements;
}

void BM_Baseline_CopyAndScan(benchmark::State &state)
{
    // The same stream as in the 1 KiB payload benchmark, so the two rates in bytes per second
    // compare directly.
    const std::string stream = streamOf(1024, bench::fullOrQuick(8 << 20, 1 << 20));
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        std::size_t closes = 0;
        for (std::size_t pos = 0; pos < stream.size(); pos += 4096) {
            const std::size_t n = std::min<std::size_t>(4096, stream.size() - pos);
            // The target offset wraps every 512 KiB, a multiple of the 4 KiB step, so a copy ends
            // at 512 KiB at the latest and stays inside the 1 MiB buffer.
            std::memcpy(buffer.data() + (pos % (1 << 19)), stream.data() + pos, n);
            for (std::size_t i = 0; i < n; ++i)
                closes += buffer[(pos % (1 << 19)) + i] == ']';
        }
        benchmark::DoNotOptimize(closes);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream.size()));
}

void BM_Parser_1KiBPayloads_4KiBChunks(benchmark::State &state)
{
    const std::string stream = streamOf(1024, bench::fullOrQuick(8 << 20, 1 << 20));
    for (auto _ : state)
        benchmark::DoNotOptimize(parseAll(stream, 4096));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream.size()));
}

void BM_Parser_SmallElements_10MiB(benchmark::State &state)
{
    // The total equals the parser's limit for one element, so this run and the single-element one
    // handle nearly the same number of bytes and differ in how these are divided.
    const std::string stream = streamOf(
        1024, bench::fullOrQuick<std::int64_t>(LongPollStreamParser::kMaxElementSize, 1 << 20));
    for (auto _ : state)
        benchmark::DoNotOptimize(parseAll(stream, 4096));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream.size()));
}

void BM_Parser_SingleElement_10MiB(benchmark::State &state)
{
    // Sixteen bytes under the limit, so the parser's size cap is not what gets measured. In a
    // quick run the element has 1,048,560 bytes and ends only in the 256th chunk; a parser that
    // scanned from the element's start again on each append would take quadratic time here.
    const std::string stream =
        "[[" +
        payloadElement(
            bench::fullOrQuick<std::int64_t>(LongPollStreamParser::kMaxElementSize, 1 << 20) - 16,
            0) +
        "]]";
    for (auto _ : state)
        benchmark::DoNotOptimize(parseAll(stream, 4096));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream.size()));
}

void BM_Updates_DecryptHashDecodeDedup(benchmark::State &state)
{
    auto auth = std::make_shared<AuthData>();
    auto http = std::make_shared<GMHTTPClient>(auth);
    auto session = SessionHandler::create(auth, http);
    auto connection = LongPollConnection::create(auth, http, session);

    // Distinct updates of about 1 KiB, each a message event with two messages.
    std::vector<rpc::IncomingRPCMessage> messages;
    for (int i = 0; i < 256; ++i) {
        events::UpdateEvents update;
        for (int k = 0; k < 2; ++k) {
            auto *m = update.mutable_messageevent()->add_data();
            m->set_messageid("message-" + std::to_string(i) + "-" + std::to_string(k));
            m->set_conversationid("conversation-" + std::to_string(i % 7));
            m->mutable_messageinfo()->Add()->mutable_messagecontent()->set_content(
                std::string(400, 'x'));
        }
        rpc::RPCMessageData data;
        data.set_sessionid("no-request");
        data.set_action(rpc::GET_UPDATES);
        // Encrypted with the keys of the same AuthData the connection was created with, so that
        // the receive path can decrypt it.
        data.set_encrypteddata(auth->requestCrypto()
                                   .encrypt(QByteArray::fromStdString(update.SerializeAsString()))
                                   .toStdString());
        rpc::IncomingRPCMessage message;
        message.set_responseid("response");
        message.set_bugleroute(rpc::DataEvent);
        message.set_messagedata(schema::encode(data));
        messages.push_back(std::move(message));
    }
    std::size_t i = 0;
    // Building and encrypting the messages stays outside the timing. The index wraps, so the 257th
    // iteration handles the first message again.
    for (auto _ : state) {
        // No event handler and no awaiting: the whole step runs synchronously.
        auto task = connection->handleDataEvent(messages[i++ % messages.size()]);
        benchmark::DoNotOptimize(task.isReady());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}

} // namespace

// None of these fixes its iteration count, so the library derives it from the minimum time, which
// bench::initialize shortens in a quick run.
BENCHMARK(BM_Baseline_CopyAndScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parser_1KiBPayloads_4KiBChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parser_SmallElements_10MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parser_SingleElement_10MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Updates_DecryptHashDecodeDedup)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Has to come before the run: it applies the command line's benchmark options and, in a quick
    // run, the shorter measuring time.
    bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
