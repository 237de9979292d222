// How fast the tours from A8 arrive: from parallel_tours with a number of
// worker threads, drained block by block, or from the search alone on this
// thread with a sink that only counts them (workers 0). Each measurement is a
// run of its own, so that no run starts with the remembered states of another.
//
//   parallel_tours_bench TOURS WORKERS [first-budget piece-bytes pieces-per-worker merge-depth]
//   parallel_tours_bench TOURS WORKERS share RANKS
//
// The second form is the share of one of RANKS processes of a search split
// across processes (its subtrees at depth 36): its first TOURS / RANKS tours,
// about its part of the first TOURS. Set beside the whole search, it gives
// what the top of the tree, which every process searches, costs.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <memory>

#include "parallel_tours.h"
#include "remembered.h"
#include "search.h"

namespace {

uint64_t wanted;

uint64_t single_search()
{
    const auto search = std::make_unique<tour_search<remembered::own_states>>();
    const int a8 = 1;
    uint64_t counted = 0;
    search->run(&a8, 1, [&](const int*) { return ++counted != wanted; });
    return counted;
}

long peak_kib()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss;
}

double cpu_seconds()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool share = argc == 5 && std::string(argv[3]) == "share";
    if (argc != 3 && argc != 7 && !share) {
        std::fprintf(stderr,
                     "usage: %s TOURS WORKERS [first-budget piece-bytes pieces-per-worker merge-depth]\n"
                     "       %s TOURS WORKERS share RANKS\n",
                     argv[0], argv[0]);
        return 2;
    }
    wanted = std::stoull(argv[1]);
    const int workers = std::stoi(argv[2]);
    parallel_tuning tuning;
    if (share) {
        tuning.share = {SPREAD_DEPTH, 0, std::stoi(argv[4])};
        wanted /= static_cast<uint64_t>(tuning.share.ranks);
    }
    if (argc == 7) {
        tuning.first_budget = std::stoull(argv[3]);
        tuning.piece_bytes = std::stoull(argv[4]);
        tuning.pieces_per_worker = std::stoi(argv[5]);
        tuning.merge_depth = std::stoi(argv[6]);
    }

    const auto start = std::chrono::steady_clock::now();
    uint64_t tours = 0, bytes = 0, blocks = 0;
    if (workers == 0) {
        tours = single_search();
    } else {
        const int a8 = 1;
        auto stream = parallel_tours(&a8, 1, wanted, workers, tuning);
        tour_block block;
        while (stream->next(block)) {
            tours += block.tours;
            bytes += block.bytes.size();
            ++blocks;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("workers %2d: %llu tours in %.3f s, %.1f M tours/s", workers, static_cast<unsigned long long>(tours),
                seconds, static_cast<double>(tours) / seconds / 1e6);
    if (workers != 0)
        std::printf(", %.2f bytes a tour, %llu blocks", static_cast<double>(bytes) / static_cast<double>(tours),
                    static_cast<unsigned long long>(blocks));
    const double cpu = cpu_seconds();
    std::printf(", %ld MiB; processor time %.2f s, %.0f ns a tour\n", peak_kib() / 1024, cpu,
                cpu / static_cast<double>(tours) * 1e9);
    return tours == wanted ? 0 : 1;
}
