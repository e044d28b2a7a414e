// PBLite encode/decode against protobuf's binary form for three typical payloads. Prints, after
// the usual table, PBLite's speed as a fraction of binary's (binary time / PBLite time), measured
// in the same run. Goals: decode >= 0.33x, encode >= 0.5x. Times are CPU times; with
// --benchmark_repetitions the ratios use the medians.
#include "QuickRun.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "authentication.pb.h"
#include "client.pb.h"
#include "conversations.pb.h"
#include "pblite/PBLite.h"
#include "rpc.pb.h"

namespace {

using namespace palomet;

// Fills a string from a linear congruential generator, so the same size and seed give the same
// bytes in every run and timings stay comparable. The unsigned state wraps modulo 2^32 by design.
// With seed 5 the first state is 1222621274, and its bits 16 to 23 give the byte 0xDF; the lowest
// bits are passed over because they repeat with short periods.
std::string filler(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 16);
    }
    return bytes;
}

// Gives a fixed 36-character id per n, which fits the buffer with its terminator. For n = 1 it is
// 00005a18-4c1d-4e2a-9b3f-000000abcdef.
std::string uuid(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08x-4c1d-4e2a-9b3f-%012x", 0x5a17u + n, 0xabcdefu * n);
    return text;
}

// Makes message n of the list from n alone. Odd n is an incoming message from participant 3, even
// n an outgoing one from participant 1; the remainders by 10 and 7 decide which messages also
// carry an image or a reaction, so the list mixes short and long elements.
void fillMessage(conversations::Message &message, int n)
{
    message.set_messageid(std::to_string(4100 + n));
    message.mutable_msgtype()->set_type(n % 3);
    auto *status = message.mutable_messagestatus();
    status->set_status(n % 2 ? conversations::INCOMING_COMPLETE : conversations::OUTGOING_COMPLETE);
    // The cast keeps the product in 64 bits: from n = 36 on, n * 61000000 (2196000000) no longer
    // fits a 32-bit int.
    message.set_timestamp(1730000000000000 + int64_t(n) * 61000000);
    message.set_conversationid("87");
    message.set_participantid(std::to_string(n % 2 ? 3 : 1));
    auto *text = message.add_messageinfo();
    // The dash takes three UTF-8 bytes and the double quotes have to be escaped in JSON, so the
    // text codec does more here than copy plain ASCII.
    text->mutable_messagecontent()->set_content(
        "Sounds good \xe2\x80\x94 see you at \"the usual place\" around 7? Message number " +
        std::to_string(n));
    // For the 75 messages of listMessages this holds for n = 0, 10, ... 70, eight in all. The
    // image goes into a second messageinfo, after the text.
    if (n % 10 == 0) {
        auto *media = message.add_messageinfo();
        media->set_actionmessageid(uuid(n));
        auto *content = media->mutable_mediacontent();
        content->set_format(conversations::IMAGE_JPEG);
        content->set_mediaid("MEDIA-" + uuid(n) + uuid(n + 1));
        content->set_medianame("IMG_20241031.jpg");
        content->set_size(1843200);
        content->mutable_dimensions()->set_width(4032);
        content->mutable_dimensions()->set_height(3024);
        content->set_decryptionkey(filler(32, n + 1));
        content->set_mimetype("image/jpeg");
    }
    message.set_type(n % 2 ? 2 : 1);
    message.set_tmpid("tmp_" + std::to_string(100000000000 + n));
    // True for eleven of the 75 messages; n = 0 and n = 70 get both an image and a reaction. The
    // reaction comes from the participant who did not send the message: message 7 is from 3, its
    // reaction from 1.
    if (n % 7 == 0) {
        auto *reaction = message.add_reactions();
        reaction->mutable_data()->set_unicode("\xf0\x9f\x91\x8d");
        reaction->mutable_data()->set_type(conversations::LIKE);
        reaction->add_participantids(std::to_string(n % 2 ? 1 : 3));
    }
    message.mutable_somekindofgroupid()->set_conversationid("87");
    message.mutable_anothermessageid()->set_messageid(std::to_string(4100 + n));
}

client::ListMessagesResponse listMessages()
{
    client::ListMessagesResponse response;
    for (int n = 0; n < 75; ++n) {
        fillMessage(*response.add_messages(), n);
    }
    response.set_somebytes(filler(16, 9));
    response.set_totalmessages(1200);
    // The cursor names message 0 of the list: fillMessage gives it the id 4100 and this same
    // timestamp. Change the base values in both places together.
    response.mutable_cursor()->set_lastitemid("4100");
    response.mutable_cursor()->set_lastitemtimestamp(1730000000000000);
    return response;
}

void fillDevice(authentication::Device &device, int64_t user, const char *network)
{
    device.set_userid(user);
    device.set_sourceid(uuid(int(user)));
    device.set_network(network);
}

rpc::LongPollingPayload longPollElement()
{
    rpc::LongPollingPayload payload;
    auto *data = payload.mutable_data();
    data->set_responseid(uuid(1));
    data->set_bugleroute(rpc::DataEvent);
    data->set_startexecute(1730000000123456);
    data->set_messagetype(rpc::BUGLE_MESSAGE);
    data->set_finishexecute(1730000000124456);
    // Agrees with the two times set above: 1730000000124456 - 1730000000123456 = 1000.
    data->set_microsecondstaken(1000);
    fillDevice(*data->mutable_mobile(), 1, "Bugle");
    fillDevice(*data->mutable_browser(), 2, "Bugle");
    data->set_messagedata(filler(900, 5));
    data->set_signatureid(uuid(3));
    data->set_timestamp("1730000000124456");
    return payload;
}

// Builds an envelope whose payload is opaque bytes and whose small fields sit in nested messages.
// The request id is the same uuid(4) in data and auth.
rpc::OutgoingRPCMessage outgoingEnvelope()
{
    rpc::OutgoingRPCMessage envelope;
    fillDevice(*envelope.mutable_mobile(), 1, "Bugle");
    auto *data = envelope.mutable_data();
    data->set_requestid(uuid(4));
    data->set_bugleroute(rpc::DataEvent);
    data->set_messagedata(filler(420, 6));
    // Calling the mutable accessor is enough to mark the submessage as present, though no field in
    // it is set, so the codecs also meet an empty nested message.
    data->mutable_messagetypedata()->mutable_emptyarr();
    data->mutable_messagetypedata()->set_messagetype(rpc::BUGLE_MESSAGE);
    auto *auth = envelope.mutable_auth();
    auth->set_requestid(uuid(4));
    auth->set_tachyonauthtoken(filler(180, 7));
    auth->mutable_configversion()->set_year(2025);
    auth->mutable_configversion()->set_month(11);
    auth->mutable_configversion()->set_day(6);
    auth->mutable_configversion()->set_v1(4);
    auth->mutable_configversion()->set_v2(6);
    envelope.set_ttl(3600000000);
    envelope.add_destregistrationids(uuid(8));
    return envelope;
}

// The result is built and destroyed within the timed loop, so its allocation counts as part of
// encoding. DoNotOptimize keeps the compiler from dropping a result nobody reads.
template <class T> void binaryEncode(benchmark::State &state, const T &message)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(message.SerializeAsString());
    }
}

template <class T> void pbliteEncode(benchmark::State &state, const T &message)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(PBLite::encode(message));
    }
}

template <class T> void binaryDecode(benchmark::State &state, const T &message)
{
    // Serialized once before the loop, so the time covers parsing only.
    const std::string bytes = message.SerializeAsString();
    for (auto _ : state) {
        // A new object for each pass: reusing one would let protobuf keep its allocated memory and
        // make later passes cheaper than the first.
        T decoded;
        if (!decoded.ParseFromString(bytes)) {
            state.SkipWithError("binary decode failed");
        }
        benchmark::DoNotOptimize(decoded);
    }
    // Counts encoded bytes, and the two forms of a message differ in size. The bytes-per-second
    // columns of binary and PBLite therefore cannot be compared directly; printRatios uses the
    // time per iteration instead.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

template <class T> void pbliteDecode(benchmark::State &state, const T &message)
{
    const QByteArray json = PBLite::encode(message);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PBLite::decode<T>(json));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(json.size()));
}

// Parses the JSON text before the loop, so only the step from JSON value to message is timed. The
// gap to pbliteDecode shows roughly what the text parsing costs.
template <class T> void pbliteDecodeArray(benchmark::State &state, const T &message)
{
    const nlohmann::json parsed = nlohmann::json::parse(PBLite::encode(message).toStdString());
    for (auto _ : state) {
        benchmark::DoNotOptimize(PBLite::decodeArray<T>(parsed));
    }
}

// Names follow name/operation/form, and printRatios builds the same strings to look up the times,
// so both must change together. Each lambda holds its own copy of the message because the
// benchmarks run only later, in RunSpecifiedBenchmarks.
template <class T> void registerAll(const std::string &name, const T &message)
{
    benchmark::RegisterBenchmark((name + "/encode/binary").c_str(),
                                 [message](benchmark::State &s) { binaryEncode(s, message); });
    benchmark::RegisterBenchmark((name + "/encode/pblite").c_str(),
                                 [message](benchmark::State &s) { pbliteEncode(s, message); });
    benchmark::RegisterBenchmark((name + "/decode/binary").c_str(),
                                 [message](benchmark::State &s) { binaryDecode(s, message); });
    benchmark::RegisterBenchmark((name + "/decode/pblite").c_str(),
                                 [message](benchmark::State &s) { pbliteDecode(s, message); });
    benchmark::RegisterBenchmark((name + "/decodeArray/pblite").c_str(),
                                 [message](benchmark::State &s) { pbliteDecodeArray(s, message); });
}

// Collects the time per iteration of every run, by name, besides printing the usual table.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // CPU time: the machine may be shared, and waiting for it is not the codec's cost.
        for (const Run &run : runs) {
            // A failed run, such as one ended by SkipWithError, has no usable time. With no entry
            // stored, printRatios leaves out the ratios that need it.
            if (run.error_occurred) {
                continue;
            }
            // run_name lacks the aggregate suffix, so a median and the single runs behind it share
            // one key.
            const std::string name = run.run_name.str();
            // Once a median is stored, single runs can no longer replace it. With repetitions
            // taking 10, 14 and 11, the entry ends as the median 11; without a median the last
            // single run stands.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_nanos[name] = run.GetAdjustedCPUTime();
                m_fromMedian.insert(name);
            } else if (run.run_type == Run::RT_Iteration && !m_fromMedian.count(name)) {
                m_nanos[name] = run.GetAdjustedCPUTime();
            }
        }
    }

    void printRatios(const std::vector<std::string> &names) const
    {
        std::printf("\nPBLite speed as a fraction of binary (binary time / PBLite time):\n");
        for (const std::string &name : names) {
            // decodeArray starts from a parsed JSON value (as the long poll does); it is
            // compared with binary decoding too, for information.
            for (const char *op : {"encode", "decode", "decodeArray"}) {
                // Only "encode" is measured against binary encoding; "decode" and "decodeArray"
                // both use binary decoding.
                const std::string baseline = std::string(op) == "encode" ? "encode" : "decode";
                const auto binary = m_nanos.find(name + "/" + baseline + "/binary");
                const auto pblite = m_nanos.find(name + "/" + op + "/pblite");
                // Either side is absent when a filter left it out or it failed; the row is then
                // skipped without a message.
                if (binary == m_nanos.end() || pblite == m_nanos.end()) {
                    continue;
                }
                // Higher is better for PBLite: 200 ns for binary and 500 ns for PBLite give 0.40x,
                // which meets the decode goal but would miss the encode goal.
                const double ratio = binary->second / pblite->second;
                if (std::string(op) == "decodeArray") {
                    std::printf("  %-22s %-11s %.2fx\n", name.c_str(), op, ratio);
                    continue;
                }
                const double goal = baseline == "encode" ? 0.5 : 0.33;
                // The verdict uses the unrounded ratio, so a decode ratio of 0.328 prints as 0.33x
                // and still says NOT met.
                std::printf("  %-22s %-11s %.2fx  (goal >= %.2fx: %s)\n", name.c_str(), op, ratio,
                            goal, ratio >= goal ? "met" : "NOT met");
            }
        }
    }

private:
    std::map<std::string, double> m_nanos;
    // Names whose entry in m_nanos is a median and must not be overwritten by a single run.
    std::set<std::string> m_fromMedian;
};

} // namespace

int main(int argc, char **argv)
{
    bench::initialize(&argc, argv);
    const auto list = listMessages();
    const auto poll = longPollElement();
    const auto envelope = outgoingEnvelope();
    std::printf("sizes: ListMessagesResponse binary %zu / PBLite %lld bytes; LongPollingPayload "
                "%zu / %lld; OutgoingRPCMessage %zu / %lld\n",
                list.ByteSizeLong(), (long long)PBLite::encode(list).size(), poll.ByteSizeLong(),
                (long long)PBLite::encode(poll).size(), envelope.ByteSizeLong(),
                (long long)PBLite::encode(envelope).size());
    registerAll("ListMessagesResponse", list);
    registerAll("LongPollingPayload", poll);
    registerAll("OutgoingRPCMessage", envelope);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, which fills the reporter. The names must equal those given to
    // registerAll; a misspelled one prints no row and no error.
    reporter.printRatios({"ListMessagesResponse", "LongPollingPayload", "OutgoingRPCMessage"});
    benchmark::Shutdown();
    return 0;
}
