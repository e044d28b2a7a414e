#pragma once

// A quick run (PALOMET_BENCH_QUICK=1 in the environment): every benchmark once, at its smallest
// size, to show that it still runs to its end and prints its counters. The test suite's "bench"
// label runs each program so (bench/CheckQuickRun.cmake). Its times mean nothing; a full run
// (the variable unset) is what measures.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace palomet::bench {

// Read from the environment, so that it holds already while benchmarks register themselves
// before main() and in the child processes a benchmark starts.
inline bool isQuickRun()
{
    static const bool quick = [] {
        const char *value = std::getenv("PALOMET_BENCH_QUICK");
        return value && std::strcmp(value, "1") == 0;
    }();
    return quick;
}

// The sizes to run: all of them, or in a quick run the smallest.
inline std::vector<std::int64_t> sizes(std::initializer_list<std::int64_t> all)
{
    if (!isQuickRun() || all.size() == 0)
        return all;
    return {std::min(all)};
}

// The sizes to run, or in a quick run one smaller than any of them, for a benchmark whose
// smallest size alone takes minutes in a sanitizer build.
inline std::vector<std::int64_t> sizesOr(std::initializer_list<std::int64_t> all,
                                         std::int64_t quick)
{
    if (!isQuickRun())
        return all;
    return {quick};
}

// A fixed iteration count: as given, or one in a quick run.
inline std::int64_t iterations(std::int64_t full)
{
    return isQuickRun() ? 1 : full;
}

// A minimum measuring time in seconds: as given, or a moment in a quick run.
inline double minTime(double full)
{
    return isQuickRun() ? 0.001 : full;
}

// A value for the full run, another for a quick one (a shorter idle phase, fewer rows).
template <typename T> T fullOrQuick(T full, T quick)
{
    return isQuickRun() ? quick : full;
}

// Google Benchmark's own arguments, with a quick run's: every benchmark without a fixed
// iteration count measures for a moment only.
inline void initialize(int *argc, char **argv)
{
    static std::vector<char *> arguments;
    static char quickMinTime[] = "--benchmark_min_time=0.001";
    arguments.assign(argv, argv + *argc);
    if (isQuickRun())
        arguments.push_back(quickMinTime);
    arguments.push_back(nullptr);
    int count = int(arguments.size()) - 1;
    benchmark::Initialize(&count, arguments.data());
    // Google Benchmark takes its own arguments out, the one added here among them: what is left
    // fits where the program's arguments were.
    count = std::min(count, *argc);
    std::copy_n(arguments.data(), count, argv);
    argv[count] = nullptr;
    *argc = count;
}

} // namespace palomet::bench
