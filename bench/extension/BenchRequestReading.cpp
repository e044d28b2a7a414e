// Reading a notification request of many members, against a plain parse of the same text in the
// same run: the extension's reader (which keeps the members' order) and the writing of the
// content it hands back, against nlohmann::json::parse, the library's parse into a sorted map.
//
// Requests have one member every 12 bytes, in scrambled order: the shape that costs an ordered
// parse the most. The sizes are 8,000 and 32,000 members and the largest request the program
// accepts (just under its 1 MiB cap). Goal: at the cap, reading and writing cost at most 2x the
// plain parse. A reader that looked for each new key among the earlier ones shows as a ratio far
// above that, growing with the size: the library's own ordered parse took 36x the plain parse at
// 8,000 members, 150x at 32,000 and 500x at the cap. Both sides take somewhat more than four
// times as long for four times the members, as their data outgrows the processor's caches, and
// more so on a busy machine: which is why this is measured here and not in a test.
// Times are CPU times; with --benchmark_repetitions the ratios use the medians.
#include "ExtensionProgram.h"
#include "NotificationContent.h"

#include "QuickRun.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace palomet;
using namespace palomet::extension;

const QByteArray kHead = R"({"identifier":"wide","body":"B","userInfo":{)";
const QByteArray kTail = "}}";

// 12 bytes a member: the most members that keep the request within the cap.
std::int64_t membersAtTheCap()
{
    return (ExtensionProgram::kMaxRequestSize - kHead.size() - kTail.size() + 1) / 12;
}

QByteArray wideRequest(std::int64_t members)
{
    QByteArray request = kHead;
    for (std::int64_t i = 0; i < members; ++i) {
        const QByteArray key =
            "k" + QByteArray::number((i * 7919) % members).rightJustified(6, '0');
        request += (i ? ",\"" : "\"") + key + "\":0";
    }
    return request + kTail;
}

void BM_ReadRequest(benchmark::State &state)
{
    const QByteArray request = wideRequest(state.range(0));
    for (auto _ : state) {
        const NotificationRequest read = NotificationRequest::fromJson(request);
        const QByteArray written = read.content.toJson();
        benchmark::DoNotOptimize(written.data());
    }
    if (request.size() > ExtensionProgram::kMaxRequestSize)
        state.SkipWithError("larger than the program accepts");
    const NotificationRequest read = NotificationRequest::fromJson(request);
    if (std::int64_t(read.content.userInfo.size()) != state.range(0))
        state.SkipWithError("members lost");
    state.counters["bytes"] = double(request.size());
}

void BM_PlainParse(benchmark::State &state)
{
    const QByteArray request = wideRequest(state.range(0));
    for (auto _ : state) {
        const nlohmann::json parsed = nlohmann::json::parse(request.cbegin(), request.cend());
        benchmark::DoNotOptimize(&parsed);
    }
    state.counters["bytes"] = double(request.size());
}

const std::vector<std::int64_t> &sizes()
{
    static const std::vector<std::int64_t> all = bench::sizes({8000, 32000, membersAtTheCap()});
    return all;
}

// Collects the CPU time per iteration of every run, by name, besides printing the usual table.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_millis[name] = run.GetAdjustedCPUTime();
                m_fromMedian.insert(name);
            } else if (run.run_type == Run::RT_Iteration && !m_fromMedian.count(name)) {
                m_millis[name] = run.GetAdjustedCPUTime();
            }
        }
    }

    void printRatios() const
    {
        std::printf("\nReading a request and writing its content, against a plain parse of it "
                    "(CPU time):\n");
        for (const std::int64_t size : sizes()) {
            const auto read = m_millis.find("BM_ReadRequest/" + std::to_string(size));
            const auto plain = m_millis.find("BM_PlainParse/" + std::to_string(size));
            if (read == m_millis.end() || plain == m_millis.end() || plain->second <= 0)
                continue;
            const double ratio = read->second / plain->second;
            std::printf("  %6lld members: read %.2f ms, plain parse %.2f ms, ratio %.2fx",
                        (long long)size, read->second, plain->second, ratio);
            if (size == membersAtTheCap())
                std::printf("  (goal <= 2x: %s)", ratio <= 2.0 ? "met" : "NOT met");
            std::printf("\n");
        }
    }

private:
    std::map<std::string, double> m_millis; // CPU milliseconds per iteration
    std::set<std::string> m_fromMedian;
};

} // namespace

int main(int argc, char **argv)
{
    bench::initialize(&argc, argv);
    for (const std::int64_t size : sizes()) {
        benchmark::RegisterBenchmark("BM_ReadRequest", BM_ReadRequest)
            ->Arg(size)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_PlainParse", BM_PlainParse)
            ->Arg(size)
            ->Unit(benchmark::kMillisecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
