// Micro-benchmarks of the parts a run spends its time in. Run with
// --benchmark_format=json for figures to keep.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "census.h"
#include "first_tour.h"
#include "hash.h"
#include "remembered.h"
#include "search.h"

namespace {

int tour_square(int i) { return squares_of(first_tour_a8)[i]; }

// Keeps the program's own lines (allocation lines, reports) off the
// benchmark's report while it lives.
class quiet_stdout {
public:
    quiet_stdout()
    {
        std::fflush(stdout);
        saved_ = stdout;
        stdout = null_;
    }
    ~quiet_stdout()
    {
        std::fflush(stdout);
        stdout = saved_;
    }
    quiet_stdout(const quiet_stdout&) = delete;
    quiet_stdout& operator=(const quiet_stdout&) = delete;

private:
    static inline std::FILE* null_ = std::fopen("/dev/null", "w");
    std::FILE* saved_;
};

void start_census_once()
{
    static const bool started = [] {
        quiet_stdout quiet;
        census_start();
        return true;
    }();
    (void)started;
}

// Every tour below a partial path of the first tour from A8, from a cold
// start, handed to a sink that counts them, and the calls of the plain
// recursion counted once the search has found them all, as a run's totals
// are: calls accounted per second.
void BM_SearchSubtree(benchmark::State& state)
{
    const int length = static_cast<int>(state.range(0));
    const auto tour = squares_of(first_tour_a8);
    uint64_t free = ~uint64_t{0};
    for (int i = 0; i < length; ++i) free &= ~(uint64_t{1} << bit_of(tour[i]));
    const auto search = std::make_unique<tour_search<remembered::own_states>>();
    uint64_t calls = 0, found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        search->forget();
        state.ResumeTiming();
        uint64_t tours = 0;
        search->run(tour.data(), length, [&](const int*) {
            ++tours;
            return true;
        });
        calls += calls_below(tour[length - 1], free);
        found += tours;
    }
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
    state.counters["tours/s"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kIsRate);
    state.counters["calls"] = static_cast<double>(calls / state.iterations());
    state.counters["tours"] = static_cast<double>(found / state.iterations());
}
BENCHMARK(BM_SearchSubtree)->Arg(40)->Arg(38)->Arg(36)->Unit(benchmark::kMillisecond);

// The count alone, for the same subtrees: what the search adds on its way
// back.
void BM_CallsBelow(benchmark::State& state)
{
    const int length = static_cast<int>(state.range(0));
    uint64_t free = ~uint64_t{0};
    for (int i = 0; i < length; ++i) free &= ~(uint64_t{1} << (tour_square(i) - 1));
    uint64_t calls = 0;
    for (auto _ : state) {
        calls = calls_below(tour_square(length - 1), free);
        benchmark::DoNotOptimize(calls);
    }
    state.counters["calls"] = static_cast<double>(calls);
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(calls) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CallsBelow)->Arg(40)->Arg(38)->Arg(36)->Unit(benchmark::kMillisecond);

void BM_FNV1AVelmora128(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(FNV1A_Velmora(first_tour_a8, 128));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 128);
}
BENCHMARK(BM_FNV1AVelmora128);

void BM_CRC32Slice4_128(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(crc32_slice4(first_tour_a8, 128));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 128);
}
BENCHMARK(BM_CRC32Slice4_128);

// How many squares a tour changes from the one before, over the first
// 100,000,000 tours from A8 (tours per count, counts 0..38; one tour in all
// changes more). Never fewer than 3; 29% change 8 or fewer, 81% 16 or fewer.
constexpr double changed_squares[] = {
    0,       0,       0,       9545486, 0,       7303101, 974382,  8626323, 2538067, 9223661, 3794879, 9231802, 4600889,
    8614363, 4724982, 7208982, 4180361, 5425638, 3189508, 3563251, 2061045, 1990526, 1105287, 922057,  482091,  344355,
    166018,  101413,  44154,   22883,   8716,    3830,    1263,    479,     143,     48,      12,      3,       1,
};

// Paths whose last `changed` squares differ from the path before, as
// consecutive tours do (the census does not need them to be tours); with
// changed 0, the number of squares is drawn for each path from the counts of
// a real run.
std::vector<std::vector<int>> path_stream(int changed, size_t count)
{
    std::mt19937 rng(static_cast<unsigned>(changed));
    std::discrete_distribution<int> real(std::begin(changed_squares), std::end(changed_squares));
    std::vector<int> path(64);
    for (int i = 0; i < 64; ++i) path[i] = i + 1;
    std::vector<std::vector<int>> paths;
    for (size_t n = 0; n < count; ++n) {
        const int m = changed != 0 ? changed : real(rng);
        // The first of the squares changes: that is where hashing starts again.
        const int before = path[64 - m];
        do std::shuffle(path.end() - m, path.end(), rng);
        while (path[64 - m] == before);
        paths.push_back(path);
    }
    return paths;
}

// One tour through the census: text, both hashes from the first changed
// square on, and a count in each table. The stream's prefix changes each time
// round, so that the counts keep going to new slots as a real run's do. Arg
// 0 is the mix of a real run.
void BM_CensusTour(benchmark::State& state)
{
    start_census_once();
    quiet_stdout quiet;
    const auto paths = path_stream(static_cast<int>(state.range(0)), 1 << 16);
    int path[SQUARES];
    int prefix[8];
    std::memcpy(prefix, paths[0].data(), sizeof prefix);
    size_t i = 0;
    for (auto _ : state) {
        std::memcpy(path, paths[i].data(), sizeof path);
        std::memcpy(path, prefix, sizeof prefix);
        census_tour(path);
        if (++i == paths.size()) {
            i = 0;
            std::next_permutation(prefix, prefix + 8);
        }
    }
    census_sync();
}
BENCHMARK(BM_CensusTour)->Arg(0)->Arg(3)->Arg(11)->Arg(21)->Arg(64);

// A report: the kept figures of both tables, formatted and printed.
void BM_Report(benchmark::State& state)
{
    start_census_once();
    quiet_stdout quiet;
    for (auto _ : state) census_report();
}
BENCHMARK(BM_Report);

// The start-up of a run: both tables reserved, then every page of them
// touched once, which is when the system hands each page over zeroed. Runs
// once: tables are never given back, so every iteration costs 1 GiB.
void BM_StartUp(benchmark::State& state)
{
    quiet_stdout quiet;
    for (auto _ : state) {
        census_start();
        for (size_t j = 0; j < SLOT_COUNT; j += 4096 / sizeof(uint32_t)) {
            fnv_slots[j] = 0;
            crc_slots[j] = 0;
            benchmark::ClobberMemory();
        }
    }
}
BENCHMARK(BM_StartUp)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
