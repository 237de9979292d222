#include <gtest/gtest.h>

#include <string>

#include "engine.h"
#include "lab_memory.h"
#include "plain_counts.h"
#include "producer.h"
#include "search.h"
#include "stream_tours.h"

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

// The whole pipeline (records, keys from their first changed square,
// values, counts, looks at every boundary and at the last tour) against the
// plain count of full keys hashed from scratch, for every key and any
// number of threads.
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
        for (int threads : {1, 2, 4}) {
            SCOPED_TRACE(threads);
            const run_setup s = setup_of(names, key, 9, every, tours, threads);
            lab_memory memory(memory_needed(s));
            lab_engine engine(s, memory.get());
            auto stream = threads == 1 ? lockstep_tours(a8, 1, tours) : sequential_tours(a8, 1, tours);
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
    for (bool first : {false, true}) {
        run_setup s = setup_of({"CRC32"}, key_kind::text, 8, 7000, tours, 2);
        s.take_memory_first = first;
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
    ASSERT_EQ(runs[1].size(), runs[0].size());
    for (size_t i = 0; i < runs[0].size(); ++i) {
        EXPECT_EQ(runs[1][i].tours, runs[0][i].tours);
        EXPECT_EQ(runs[1][i].free_low, runs[0][i].free_low);
        EXPECT_EQ(runs[1][i].max_high, runs[0][i].max_high);
        EXPECT_EQ(runs[1][i].collisions, runs[0][i].collisions);
        EXPECT_EQ(runs[1][i].neighbour_collisions, runs[0][i].neighbour_collisions);
        EXPECT_EQ(runs[1][i].histogram_low, runs[0][i].histogram_low);
    }
}
