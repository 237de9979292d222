#include <gtest/gtest.h>

#include <string>

#include "engine.h"
#include "lab_memory.h"
#include "move_list.h"
#include "parallel_tours.h"
#include "plain_counts.h"
#include "stream_tours.h"
#include "tour_stream.h"

namespace {

// A tour's key made from scratch.
std::string plain_key(const tour_path& t, key_kind kind)
{
    std::string k;
    for (int i = 0; i < 64; ++i) switch (kind) {
        case key_kind::text:
            k.push_back(file_letter(t[i]));
            k.push_back(rank_digit(t[i]));
            break;
        case key_kind::squares:
            k.push_back(static_cast<char>(t[i]));
            break;
        case key_kind::moves:
            if (i < 63) {
                int place = 0;
                while (list[t[i]][place] != t[i + 1]) ++place;
                k.push_back(static_cast<char>(place));
            }
            break;
        }
    return k;
}

run_setup setup_of(const std::vector<std::string>& names, key_kind key, int bits, uint64_t every, uint64_t tours,
                   int threads)
{
    run_setup s;
    for (const std::string& n : names) s.hashes.push_back(*find_hash(n));
    s.key = key;
    s.bits = bits;
    s.every = every;
    s.tours = tours;
    s.threads = threads;
    return s;
}

}  // namespace

// How a run's threads are laid out, and where its tours come from.
struct layout {
    const char* name;
    int threads, stage_threads;
    int search_workers;  // 0: the search on a thread; -1: in turns with the caller
};

// Every layout: one thread, a worker per hash or fewer, and the staged form
// with a part per hash or several (empty ones too at 9 bits: 8 words a
// table; 40 threads cut each hash's counts in 10), fed by the search on one
// thread or split across processes.
constexpr layout LAYOUTS[] = {
    {"one thread", 1, 0, -1},          {"two workers", 3, 0, 0},           {"a worker per hash", 4, 0, 0},
    {"staged, two threads", 0, 2, 0},  {"staged, five threads", 0, 5, 0},  {"staged, many parts", 0, 40, 0},
    {"split search, staged", 0, 6, 3}, {"split search, workers", 3, 0, 2},
};

std::unique_ptr<tour_stream> stream_of(const layout& l, const int* prefix, uint64_t tours)
{
    if (l.search_workers < 0) return lockstep_tours(prefix, 1, tours);
    if (l.search_workers == 0) return sequential_tours(prefix, 1, tours);
    // Small pieces, so that the tours of one block come from many of them.
    parallel_tuning tuning;
    tuning.first_budget = 16;
    tuning.max_budget = 256;
    tuning.piece_bytes = 2048;
    tuning.pieces_per_worker = 4;
    return parallel_tours(prefix, 1, tours, l.search_workers, tuning);
}

// The whole pipeline (records, keys from their first changed square,
// values, counts, looks at every boundary and at the last tour) against the
// plain count of full keys hashed from scratch, for every key and every
// layout of the threads.
TEST(Engine, EveryLookEqualsThePlainCountOfTheTours)
{
    const int a8[1] = {1};
    const uint64_t tours = 30000, every = 7000;
    const std::vector<tour_path> all = plain_tours(a8, 1, tours);
    const std::vector<std::string> names = {"FNV1A_Velmora", "CRC32", "FNV-1a"};
    for (key_kind key : {key_kind::text, key_kind::squares, key_kind::moves}) {
        SCOPED_TRACE(key_length(key));
        // The plain looks.
        std::vector<std::vector<look>> expected(names.size());
        for (size_t h = 0; h < names.size(); ++h) {
            const hash_entry& e = *find_hash(names[h]);
            plain_counts plain(9);
            for (const tour_path& t : all) {
                const std::string k = plain_key(t, key);
                ASSERT_EQ(k.size(), static_cast<size_t>(key_length(key)));
                plain.add(e.fn(k.data(), k.size()));
                if (plain.keys % every == 0 || plain.keys == tours) {
                    look l;
                    l.tours = plain.keys;
                    expected[h].push_back(l);
                    // Compared below through expect_same on the live plain state.
                }
            }
        }
        for (const layout& l : LAYOUTS) {
            // The other keys differ only in how a key is made: in the layouts
            // that make a block's first key whole.
            if (key != key_kind::text && l.stage_threads == 0 && l.search_workers >= 0) continue;
            SCOPED_TRACE(l.name);
            run_setup s = setup_of(names, key, 9, every, tours, l.threads);
            s.stage_threads = l.stage_threads;
            // Many threads cut the counts in more parts than a table has words.
            if (l.stage_threads == 40) {
                ASSERT_GT(count_parts(l.stage_threads, names.size()), 8);
            }
            lab_memory memory(memory_needed(s));
            lab_engine engine(s, memory.get());
            auto stream = stream_of(l, a8, tours);
            // The plain state advanced to each report as it comes.
            std::vector<plain_counts> plain(names.size(), plain_counts(9));
            size_t next_tour = 0;
            size_t reports = 0;
            const run_result r = engine.run(
                *stream,
                [&](const report_looks& looks) {
                    ASSERT_EQ(looks.size(), names.size());
                    const uint64_t at = looks.front().tours;
                    EXPECT_EQ(at, std::min<uint64_t>((reports + 1) * every, tours));
                    for (; next_tour < at; ++next_tour)
                        for (size_t h = 0; h < names.size(); ++h) {
                            const std::string k = plain_key(all[next_tour], key);
                            plain[h].add(find_hash(names[h])->fn(k.data(), k.size()));
                        }
                    for (size_t h = 0; h < names.size(); ++h) {
                        SCOPED_TRACE(names[h]);
                        expect_same(looks[h], plain[h]);
                    }
                    ++reports;
                },
                [](uint64_t) {});
            EXPECT_EQ(r.tours, tours);
            EXPECT_FALSE(r.interrupted);
            EXPECT_EQ(reports, expected[0].size());
        }
    }
}

// The second pass finds exactly the tours that share each hash's deepest
// slot.
TEST(Engine, TheDeepestSlotsToursAreThoseThatPickIt)
{
    const int a8[1] = {1};
    const uint64_t tours = 20000;
    const int bits = 16;
    const run_setup s = setup_of({"FNV1A_Velmora", "CRC32"}, key_kind::text, bits, 1000000, tours, 3);
    lab_memory memory(memory_needed(s));
    lab_engine engine(s, memory.get());
    {
        auto stream = sequential_tours(a8, 1, tours);
        engine.run(
            *stream, [](const report_looks&) {}, [](uint64_t) {});
    }
    const auto deepest = engine.deepest();
    // Counted in parts, the deepest slot is the same: the lowest holding the
    // highest count, whichever part holds it.
    // Whole tables to each part, or ranges of every table.
    for (int staged : {4, 10, 40}) {
        SCOPED_TRACE(staged);
        run_setup parted = s;
        parted.stage_threads = staged;
        ASSERT_GT(count_parts(staged, 2), 1);
        lab_memory parted_memory(memory_needed(parted));
        lab_engine parted_engine(parted, parted_memory.get());
        auto stream = sequential_tours(a8, 1, tours);
        parted_engine.run(
            *stream, [](const report_looks&) {}, [](uint64_t) {});
        EXPECT_EQ(parted_engine.deepest(), deepest);
    }
    std::vector<uint32_t> slots;
    slots.reserve(deepest.size());
    for (const auto& [slot, count] : deepest) slots.push_back(slot);
    auto second = sequential_tours(a8, 1, tours);
    const auto found = find_deepest(s, *second, tours, slots, 1000);
    const std::vector<tour_path> all = plain_tours(a8, 1, tours);
    for (size_t h = 0; h < 2; ++h) {
        std::vector<deep_tour> expected;
        for (size_t t = 0; t < all.size(); ++t) {
            const std::string k = plain_key(all[t], key_kind::text);
            if ((s.hashes[h].fn(k.data(), k.size()) & ((1u << bits) - 1)) == slots[h]) expected.push_back({t + 1, k});
        }
        ASSERT_EQ(found[h].size(), expected.size());
        EXPECT_EQ(found[h].size(), deepest[h].second);
        EXPECT_GE(deepest[h].second, 2u);
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(found[h][i].number, expected[i].number);
            EXPECT_EQ(found[h][i].text, expected[i].text);
        }
    }
}

// The workers may take their memory first while the search runs ahead: the
// looks are the same.
TEST(Engine, TakingTheMemoryFirstChangesNoLook)
{
    const int a8[1] = {1};
    const uint64_t tours = 30000;
    std::vector<std::vector<look>> runs;
    for (int run = 0; run < 6; ++run) {
        // A worker thread for the hash; the staged form, its counts in
        // parts, with threads of their own taking pages too; the caller
        // counting the hash, a thread of its own taking the memory.
        run_setup s = setup_of({"CRC32"}, key_kind::text, 8, 7000, tours, run < 4 ? 2 : 1);
        s.take_memory_first = run % 2 == 1;
        s.stage_threads = run == 2 || run == 3 ? 5 : 0;
        s.page_threads = run == 3 ? 9 : 0;  // four threads of their own beside them
        lab_memory memory(memory_needed(s));
        lab_engine engine(s, memory.get());
        auto stream = sequential_tours(a8, 1, tours);
        std::vector<look> looks;
        const run_result r = engine.run(
            *stream, [&](const report_looks& l) { looks.push_back(l.front()); }, [](uint64_t) {});
        EXPECT_EQ(r.tours, tours);
        runs.push_back(looks);
    }
    ASSERT_EQ(runs[0].size(), 5u);
    for (size_t run = 1; run < runs.size(); ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(runs[run].size(), runs[0].size());
        for (size_t i = 0; i < runs[0].size(); ++i) {
            EXPECT_EQ(runs[run][i].tours, runs[0][i].tours);
            EXPECT_EQ(runs[run][i].free_low, runs[0][i].free_low);
            EXPECT_EQ(runs[run][i].max_high, runs[0][i].max_high);
            EXPECT_EQ(runs[run][i].collisions, runs[0][i].collisions);
            EXPECT_EQ(runs[run][i].neighbour_collisions, runs[0][i].neighbour_collisions);
            EXPECT_EQ(runs[run][i].histogram_low, runs[0][i].histogram_low);
        }
    }
}

// On two cores, a caller with less than a core's work beside the search
// (two of Leaptrail's hashes) leaves the search split across two workers;
// one with more (the default set) leaves it on a thread of its own.
TEST(Engine, TwoThreadsSplitTheSearchOnlyWhenTheCallerHasRoom)
{
    const thread_plan two = plan_threads(2, {10, 10});
    EXPECT_EQ(two.search_workers, 2);
    EXPECT_EQ(two.threads, 1);
    EXPECT_EQ(two.stage_threads, 0);
    const thread_plan five = plan_threads(2, {10, 10, 90, 38, 17});
    EXPECT_EQ(five.search_workers, 0);
    EXPECT_EQ(five.threads, 1);
}

// Every plan uses the threads it is given and no more, a thread at least
// for each stage it has; one thread stays one. Two threads may split the
// search in two beside the caller, as the one plan with a thread more.
TEST(Engine, ThePlanOfTheThreadsUsesThemAll)
{
    EXPECT_EQ(plan_threads(1, {17, 17}).threads, 1);
    EXPECT_EQ(plan_threads(1, {17, 17}).search_workers, 0);
    const std::vector<std::vector<double>> sets = {{17}, {17, 17}, {17, 17, 170, 40, 10}, std::vector<double>(9, 30)};
    for (const auto& hash_ns : sets) {
        for (int threads = 2; threads <= 64; ++threads) {
            SCOPED_TRACE(std::to_string(hash_ns.size()) + " hashes, " + std::to_string(threads) + " threads");
            const thread_plan p = plan_threads(threads, hash_ns);
            const int search = std::max(1, p.search_workers);
            EXPECT_NE(p.search_workers, 1);
            if (p.stage_threads > 0) {
                EXPECT_GE(p.stage_threads, 2);
                EXPECT_LE(search + p.stage_threads, threads);
            } else {
                EXPECT_GE(p.threads, 1);
                EXPECT_LE(search + std::max(1, p.threads - 1), threads == 2 ? 3 : threads);
            }
        }
    }
}
