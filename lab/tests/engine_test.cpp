#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>

#include "deepest.h"
#include "engine.h"
#include "lab_memory.h"
#include "move_list.h"
#include "parallel_tours.h"
#include "plain_counts.h"
#include "plan.h"
#include "speed.h"
#include "stream_tours.h"
#include "tour_stream.h"

namespace {

// A stop never asked.
const stop_request no_stop;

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

run_setup setup_of(const std::vector<std::string>& names, key_kind key, int bits, uint64_t every, int workers,
                   int parts)
{
    run_setup s;
    for (const std::string& n : names) s.hashes.push_back(*find_hash(n));
    s.key = key;
    s.bits = bits;
    s.every = every;
    s.workers = workers;
    s.parts = parts;
    return s;
}

// The given tours in blocks of a few each, every record from the first
// square that changed, always ready: many more blocks than the queue holds.
class path_stream final : public tour_stream {
public:
    path_stream(const std::vector<tour_path>& tours, size_t per_block) : tours_(tours), per_block_(per_block) {}

    bool next(tour_block& block) override
    {
        fresh += block.bytes.capacity() == 0;
        block.bytes.clear();
        block.tours = 0;
        for (; block.tours < per_block_ && at_ < tours_.size(); ++at_, ++block.tours) {
            const tour_path& t = tours_[at_];
            int f = 0;
            if (at_ > 0)
                while (f < 63 && t[f] == tours_[at_ - 1][f]) ++f;
            block.bytes.push_back(static_cast<uint8_t>(f));
            block.bytes.insert(block.bytes.end(), t.begin() + f, t.end());
            std::copy(t.begin(), t.end(), block.last);
        }
        if (block.tours > 0) ++handed;
        return block.tours > 0;
    }
    bool ready() override { return true; }
    size_t block_bytes() const override { return per_block_ * (SQUARES + 1); }

    std::atomic<uint64_t> handed{0};  // blocks handed over
    uint64_t fresh = 0;               // blocks written into a buffer never used before

private:
    const std::vector<tour_path>& tours_;
    const size_t per_block_;
    size_t at_ = 0;
};

// Wide values with many repeats in each 32-bit window at a few thousand
// keys: a few bits of FNV-1a and CRC32 spread over 64 and 128 bits.
uint64_t weak_word(const void* key, size_t length)
{
    const uint64_t f = find_hash("FNV-1a")->fn(key, length), c = find_hash("CRC32")->fn(key, length);
    return (f & 0xFFFFF) | (c & 0xFFF000FF) << 32;
}
void weak_64(const void* key, size_t length, uint64_t, void* out)
{
    const uint64_t v = weak_word(key, length);
    std::memcpy(out, &v, 8);
}
void weak_128(const void* key, size_t length, uint64_t, void* out)
{
    const uint64_t v[2] = {weak_word(key, length) ^ 0x5555, weak_word(key, length) * 0x9E3779B97F4A7C15 >> 11};
    std::memcpy(out, v, 16);
}
// A good 128-bit value but for bits 60 to 67, each 1 a quarter of the
// time: its worst 8-bit window is the one across its two halves.
uint64_t mixed(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
}
void skewed_128(const void* key, size_t length, uint64_t, void* out)
{
    const uint64_t f = find_hash("FNV-1a")->fn(key, length);
    const uint64_t r = mixed(f + 2), skew = r & (r >> 8) & 0xFF;
    const uint64_t v[2] = {(mixed(f) & ~(uint64_t{0xF} << 60)) | (skew & 0xF) << 60,
                           (mixed(f + 1) & ~uint64_t{0xF}) | skew >> 4};
    std::memcpy(out, v, 16);
}
hash_entry wide_entry(const char* name, int width, wide_fn fn)
{
    hash_entry e;
    e.name = name;
    e.width = width;
    e.wide = fn;
    return e;
}

}  // namespace

// How a run's threads are laid out, and where its tours come from.
struct layout {
    std::string name;
    int workers, parts;
    int search_workers;  // 0: the search on a thread; -1: in turns with the caller; -2: blocks of 97 tours
    int page_threads = 0;
};

// The layouts that the plans make of a few numbers of threads, for three
// hashes that cost what they cost here, and beside them: the caller with
// its counts in parts; a worker per hash; many parts (empty ones too at 9
// bits: 8 words a table); the search split across threads; small blocks;
// the pages taken first.
// The other keys differ only in how a key is made: a few layouts for them.
std::vector<layout> layouts(const std::vector<std::string>& names, key_kind key)
{
    if (key != key_kind::text)
        return {{"one thread", 0, 1, -1}, {"split search, workers", 3, 2, 2}, {"small blocks, many parts", 6, 10, -2}};
    std::vector<layout> all = {
        {"the caller, counts in four parts", 0, 4, 0},
        {"a worker per hash", 3, 1, 0},
        {"many parts", 5, 10, 0},
        {"split search, the caller", 0, 1, 2},
        {"small blocks, the caller", 0, 3, -2},
        {"small blocks, two workers", 2, 1, -2},
        {"small blocks, many parts", 6, 10, -2},
        {"small blocks, the caller, pages first", 0, 3, -2, 2},
    };
    std::vector<hash_entry> hashes;
    for (const std::string& n : names) hashes.push_back(*find_hash(n));
    const alone_speeds alone = time_alone(hashes, key, no_stop);
    std::vector<double> costs;
    for (size_t h = 0; h < hashes.size(); ++h) costs.push_back(hash_cost_ns(hashes[h], key, alone.of[h].ns_per_key));
    for (int threads : {1, 2, 3, 5, 15}) {
        const thread_plan p = plan_threads(threads, costs);
        // The search on the plan's workers, or on a thread; with one thread,
        // in turns with the caller. As many threads as the run has take the
        // pages first.
        all.push_back({"the plan of " + std::to_string(threads) + " threads", p.workers, p.parts,
                       threads == 1 ? -1 : p.search_workers, threads > 1 ? threads : 0});
    }
    return all;
}

std::unique_ptr<tour_stream> stream_of(const layout& l, const int* prefix, uint64_t tours,
                                       const std::vector<tour_path>& all)
{
    if (l.search_workers == -2) return std::make_unique<path_stream>(all, 97);
    if (l.search_workers == -1) return lockstep_tours(prefix, 1, tours);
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
// values, counts, the 8-bit windows of every 16th tour, looks at every
// boundary and at the last tour) against the plain count of full keys
// hashed from scratch, for every key and every layout of the threads:
// whatever the plan, the same looks.
TEST(Engine, EveryLookEqualsThePlainCountOfTheTours)
{
    const int a8[1] = {1};
    const uint64_t tours = 30000, every = 7000;
    const std::vector<tour_path> all = plain_tours(a8, 1, tours);
    const std::vector<std::string> names = {"FNV1A_Velmora", "CRC32", "FNV-1a"};
    // Beside them, values of 64 and 128 bits, counted as two windows each.
    const std::vector<hash_entry> wide = {wide_entry("weak-64", 64, weak_64), wide_entry("weak-128", 128, weak_128),
                                          wide_entry("skewed-128", 128, skewed_128)};
    std::vector<hash_entry> hashes;
    for (const std::string& n : names) hashes.push_back(*find_hash(n));
    hashes.insert(hashes.end(), wide.begin(), wide.end());
    for (key_kind key : {key_kind::text, key_kind::squares, key_kind::moves}) {
        SCOPED_TRACE(key_length(key));
        std::vector<std::vector<hash_value>> values(hashes.size());
        for (const tour_path& t : all) {
            const std::string k = plain_key(t, key);
            ASSERT_EQ(k.size(), static_cast<size_t>(key_length(key)));
            for (size_t h = 0; h < hashes.size(); ++h) values[h].push_back(value_of(hashes[h], k.data(), k.size()));
        }
        for (const layout& l : layouts(names, key)) {
            SCOPED_TRACE(l.name);
            run_setup s = setup_of(names, key, 9, every, l.workers, l.parts);
            s.hashes = hashes;
            s.page_threads = l.page_threads;
            auto stream = stream_of(l, a8, tours, all);
            // Small blocks in five slots, which come round again and again.
            if (l.search_workers == -2) s.queue_bytes = 5 * stream->block_bytes();
            lab_memory memory(memory_needed(s)), memory_repeated(repeated_needed(s));
            lab_engine engine(s, memory.get(), memory_repeated.get());
            // The plain state advanced to each report as it comes.
            std::vector<plain_counts> plain;
            std::vector<plain_windows> windows;
            for (const hash_entry& e : hashes) {
                plain.emplace_back(9, e.width);
                windows.emplace_back(e.width);
            }
            size_t next_tour = 0;
            size_t reports = 0;
            const run_result r = engine.run(
                *stream, no_stop,
                [&](const report_looks& looks) {
                    ASSERT_EQ(looks.size(), hashes.size());
                    const uint64_t at = looks.front().tours;
                    EXPECT_EQ(at, std::min<uint64_t>((reports + 1) * every, tours));
                    for (; next_tour < at; ++next_tour)
                        for (size_t h = 0; h < hashes.size(); ++h) {
                            plain[h].add(values[h][next_tour]);
                            windows[h].add(values[h][next_tour]);
                        }
                    for (size_t h = 0; h < hashes.size(); ++h) {
                        SCOPED_TRACE(hashes[h].name);
                        expect_same(looks[h], plain[h]);
                        expect_same_windows(looks[h], windows[h]);
                    }
                    ++reports;
                },
                [](uint64_t) {});
            EXPECT_EQ(r.tours, tours);
            EXPECT_FALSE(r.interrupted);
            EXPECT_EQ(reports, (tours + every - 1) / every);
        }
    }
}

namespace {

// A hash that holds up its threads until the stream has handed over
// `wanted` blocks, then says how many it had.
std::atomic<const path_stream*> held_stream{nullptr};
std::atomic<uint64_t> held_until{0}, handed_when_free{0};

uint32_t held_hash(const void* key, size_t length)
{
    if (const path_stream* s = held_stream.load()) {
        const auto start = std::chrono::steady_clock::now();
        while (s->handed < held_until && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        handed_when_free = s->handed.load();
        held_stream = nullptr;
    }
    return find_hash("FNV-1a")->fn(key, length);
}

}  // namespace

// While the values and counts are held up, the search goes on into the
// queue, as far as its room and no further, with the caller counting or
// with workers; the buffers of the blocks counted are filled again, so that
// no more are taken than the queue has held blocks at once.
TEST(Engine, TheQueueTakesTheSearchsBlocksWhileTheCountsAreHeldUp)
{
    const int a8[1] = {1};
    const std::vector<tour_path> all = plain_tours(a8, 1, 20000);
    constexpr size_t PER_BLOCK = 50, ROOM = 40;  // 400 blocks
    for (int workers : {0, 3}) {
        SCOPED_TRACE(workers);
        run_setup s = setup_of({"FNV-1a"}, key_kind::squares, 16, 6000, workers, 2);
        s.hashes.front().fn = held_hash;
        s.queue_bytes = ROOM * PER_BLOCK * (SQUARES + 1);
        lab_memory memory(memory_needed(s)), memory_repeated(repeated_needed(s));
        lab_engine engine(s, memory.get(), memory_repeated.get());
        path_stream stream(all, PER_BLOCK);
        held_until = ROOM;
        held_stream = &stream;
        std::vector<look> looks;
        const run_result r = engine.run(
            stream, no_stop, [&](const report_looks& l) { looks.push_back(l.front()); }, [](uint64_t) {});
        EXPECT_EQ(handed_when_free, ROOM);
        EXPECT_EQ(stream.handed, all.size() / PER_BLOCK);
        EXPECT_EQ(stream.fresh, ROOM);
        // The looks are those of the hash it stands for.
        plain_counts plain(16);
        for (const tour_path& t : all) {
            const std::string k = plain_key(t, key_kind::squares);
            plain.add(find_hash("FNV-1a")->fn(k.data(), k.size()));
        }
        EXPECT_EQ(r.tours, all.size());
        ASSERT_EQ(looks.size(), 4u);
        expect_same(looks.back(), plain);
    }
}

// With page threads every page of the counts is backed by the end of even
// the shortest run, the caller counting or workers; without, only those
// the counts touched. The looks are the same.
TEST(Engine, PageThreadsTakeEveryPageOfTheCountsFirst)
{
    const int a8[1] = {1};
    const std::vector<tour_path> all = plain_tours(a8, 1, 300);
    struct page_case {
        int workers, page_threads;
    };
    std::vector<look> first;
    for (const page_case c : {page_case{0, 0}, page_case{0, 2}, page_case{3, 5}}) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.page_threads) + " page threads");
        run_setup s = setup_of({"CRC32", "FNV-1a"}, key_kind::text, 9, 100, c.workers, 2);
        s.page_threads = c.page_threads;
        const size_t bytes = memory_needed(s);
        lab_memory memory(bytes);
        lab_engine engine(s, memory.get(), nullptr);
        path_stream stream(all, 40);
        std::vector<look> looks;
        engine.run(
            stream, no_stop, [&](const report_looks& l) { looks.push_back(l.back()); }, [](uint64_t) {});
        const long page = sysconf(_SC_PAGESIZE);
        std::vector<unsigned char> resident((bytes + static_cast<size_t>(page) - 1) / static_cast<size_t>(page));
        ASSERT_EQ(mincore(memory.get(), bytes, resident.data()), 0);
        const auto backed = static_cast<size_t>(
            std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }));
        if (c.page_threads > 0) EXPECT_EQ(backed, resident.size());
        else EXPECT_LT(backed, resident.size() / 2);
        ASSERT_EQ(looks.size(), 3u);
        if (first.empty()) first = looks;
        for (size_t i = 0; i < looks.size(); ++i) {
            EXPECT_EQ(looks[i].collisions, first[i].collisions);
            EXPECT_EQ(looks[i].histogram_low, first[i].histogram_low);
            EXPECT_EQ(looks[i].histogram_high, first[i].histogram_high);
        }
    }
}

// The second reading finds exactly the tours that share each hash's deepest
// slot.
TEST(Engine, TheDeepestSlotsToursAreThoseThatPickIt)
{
    const int a8[1] = {1};
    const uint64_t tours = 20000;
    const int bits = 16;
    const run_setup s = setup_of({"FNV1A_Velmora", "CRC32"}, key_kind::text, bits, 1000000, 0, 1);
    lab_memory memory(memory_needed(s)), memory_repeated(repeated_needed(s));
    lab_engine engine(s, memory.get(), memory_repeated.get());
    {
        auto stream = sequential_tours(a8, 1, tours);
        engine.run(
            *stream, no_stop, [](const report_looks&) {}, [](uint64_t) {});
    }
    const auto deepest = engine.deepest();
    // Counted in parts, the deepest slot is the same: the lowest holding the
    // highest count, whichever part holds it.
    // Whole tables to each part, or ranges of every table.
    for (int parts : {2, 4, 10, 40}) {
        SCOPED_TRACE(parts);
        const run_setup parted = setup_of({"FNV1A_Velmora", "CRC32"}, key_kind::text, bits, 1000000, 4, parts);
        lab_memory parted_memory(memory_needed(parted)), parted_memory_repeated(repeated_needed(parted));
        lab_engine parted_engine(parted, parted_memory.get(), parted_memory_repeated.get());
        auto stream = sequential_tours(a8, 1, tours);
        parted_engine.run(
            *stream, no_stop, [](const report_looks&) {}, [](uint64_t) {});
        EXPECT_EQ(parted_engine.deepest(), deepest);
    }
    std::vector<uint32_t> slots;
    slots.reserve(deepest.size());
    for (const auto& [slot, count] : deepest) slots.push_back(slot);
    auto second = sequential_tours(a8, 1, tours);
    const auto found = find_deepest(s, *second, tours, slots, 1000, no_stop);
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

// Every plan uses exactly the threads it is given: the search's (one, or
// two worker threads or more) and those that hash and count (the
// caller's, or workers), two threads with the search split being the one
// plan with a thread more; no more parts than threads to count them.
TEST(Engine, EveryPlanUsesEveryThread)
{
    const std::vector<std::vector<double>> sets = {{10}, {10, 10}, {10, 10, 90, 33, 12}, std::vector<double>(9, 30)};
    for (const auto& hash_ns : sets) {
        for (int threads = 1; threads <= 64; ++threads) {
            SCOPED_TRACE(std::to_string(hash_ns.size()) + " hashes, " + std::to_string(threads) + " threads");
            const thread_plan p = plan_threads(threads, hash_ns);
            EXPECT_NE(p.search_workers, 1);
            EXPECT_NE(p.workers, 1);
            EXPECT_GE(p.parts, 1);
            EXPECT_LE(p.parts, std::max(1, p.workers));
            const int search = std::max(1, p.search_workers), counting = std::max(1, p.workers);
            // One thread: the search in turns with the caller.
            if (threads == 1) EXPECT_EQ(search + counting, 2);
            else if (threads == 2 && p.search_workers == 2) EXPECT_EQ(counting, 1);
            else EXPECT_EQ(search + counting, threads);
        }
    }
}

// The second reading's split leaves a thread to hash beside the search,
// and costlier wide hashes take threads from the search, never give them.
TEST(Engine, TheSecondReadingSplitsTheThreadsByTheWideHashesCost)
{
    for (int threads = 1; threads <= 64; ++threads) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        int before = threads;
        for (const std::vector<double>& wide_ns : {std::vector<double>{10}, std::vector<double>{30, 30},
                                                   std::vector<double>{300}, std::vector<double>(8, 300)}) {
            const int search = second_reading_workers(threads, wide_ns);
            if (threads <= 2) {
                EXPECT_EQ(search, 0);
                continue;
            }
            EXPECT_GE(search, 2);
            EXPECT_LE(search, threads - 1);
            EXPECT_LE(search, before);
            before = search;
        }
    }
    EXPECT_LT(second_reading_workers(15, {300, 300}), second_reading_workers(15, {10}));
}

namespace {

// Wide values that repeat whole now and then over a few thousand keys: few
// bits in each 32-bit window, and at 128 bits a middle that differs more
// often than the windows do, so that a repeat of both windows alone is no
// repeat of the value.
uint64_t few_bits(const void* key, size_t length, uint32_t mask) { return find_hash("FNV-1a")->fn(key, length) & mask; }
void repeating_64(const void* key, size_t length, uint64_t, void* out)
{
    const uint64_t v = few_bits(key, length, 0x7FF) | (few_bits(key, length, 0xFF0000) >> 16) << 32;
    std::memcpy(out, &v, 8);
}
void repeating_128(const void* key, size_t length, uint64_t, void* out)
{
    const uint64_t c = find_hash("CRC32")->fn(key, length);
    const uint64_t v[2] = {few_bits(key, length, 0x3FF) | (c & 0x3) << 40, (c >> 8 & 0x3F) << 56};
    std::memcpy(out, v, 16);
}

}  // namespace

// The spectrum of every width against a sorted copy of every value and XOR,
// whatever the layout of the threads: to 32 bits at every look, from the
// counts; above, from the windows that repeated and a second reading of the
// tours, in one range or in several.
TEST(Engine, TheSpectrumOfEveryWidthEqualsThatOfASortedCopy)
{
    const int a8[1] = {1};
    const uint64_t tours = 30000, every = 7000;
    const std::vector<uint64_t> looks = {7000, 14000, 21000, 28000, 30000};
    const std::vector<tour_path> all = plain_tours(a8, 1, tours);
    std::vector<hash_entry> hashes = {*find_hash("CRC32"), wide_entry("repeating-64", 64, repeating_64),
                                      wide_entry("repeating-128", 128, repeating_128),
                                      wide_entry("weak-64", 64, weak_64)};
    std::vector<plain_spectrum> plain;
    for (const hash_entry& e : hashes) {
        std::vector<hash_value> values;
        for (const tour_path& t : all) {
            const std::string k = plain_key(t, key_kind::text);
            values.push_back(value_of(e, k.data(), k.size()));
        }
        plain.emplace_back(values, e.width, looks);
    }
    // Enough repeats above 32 bits to tell a fault.
    for (int f = 0; f < FAMILIES; ++f) {
        EXPECT_GT(plain[1].above_32(f, 4).front(), 10u) << f;
        EXPECT_GT(plain[2].above_32(f, 4).back(), 0u) << f;
    }
    EXPECT_GT(plain[3].to_32(VALUES_BOTTOM, 4).front(), 1000u);
    const layout layouts[] = {{"the caller", 0, 1, -2}, {"workers, many parts", 5, 10, -2}, {"workers", 3, 2, 0}};
    for (const layout& l : layouts) {
        SCOPED_TRACE(l.name);
        run_setup s = setup_of({}, key_kind::text, 10, every, l.workers, l.parts);
        s.hashes = hashes;
        auto stream = stream_of(l, a8, tours, all);
        lab_memory memory(memory_needed(s)), memory_repeated(repeated_needed(s));
        lab_engine engine(s, memory.get(), memory_repeated.get());
        size_t look = 0;
        const run_result r = engine.run(
            *stream, no_stop,
            [&](const report_looks& at) {
                for (size_t h = 0; h < hashes.size(); ++h)
                    for (int f = 0; f < FAMILIES; ++f)
                        EXPECT_EQ(at[h].spectrum[f], plain[h].to_32(f, look)) << hashes[h].name << " " << f;
                ++look;
            },
            [](uint64_t) {});
        ASSERT_EQ(r.tours, tours);
        ASSERT_EQ(engine.wide_hashes(), (std::vector<size_t>{1, 2, 3}));
        for (const int ranges : {1, 3, 7}) {
            SCOPED_TRACE(std::to_string(ranges) + " ranges");
            reading_plan plan;
            plan.ranges = ranges;
            int read = 0;
            const std::vector<wide_counts> found = read_wide_spectra(
                engine.wide_readings(), key_kind::text, [&] { return sequential_tours(a8, 1, tours); }, tours, looks,
                plan, std::max(1, l.workers), 3, no_stop, [&](int) { ++read; });
            EXPECT_EQ(read, ranges);
            ASSERT_EQ(found.size(), 3u);
            for (size_t w = 0; w < found.size(); ++w)
                for (int f = 0; f < FAMILIES; ++f)
                    for (size_t i = 0; i < looks.size(); ++i)
                        EXPECT_EQ(found[w][f][i], plain[w + 1].above_32(f, i)) << hashes[w + 1].name << " " << f;
        }
    }
}

// A stop asked ends what it is handed to: the counts soon after, at the
// blocks handed out by then, the run marked as interrupted; and each later
// reading of the tours, and the timing of the hashes alone, before they
// begin.
TEST(Engine, AStopAskedEndsTheCountsAndEveryReading)
{
    const int a8[1] = {1};
    const uint64_t tours = 200000, every = 10000;
    run_setup s = setup_of({"CRC32"}, key_kind::text, 10, every, 0, 1);
    s.hashes.push_back(wide_entry("weak-64", 64, weak_64));
    auto stream = sequential_tours(a8, 1, tours);
    // Two blocks in the queue: the stream cannot run far ahead of the counts.
    s.queue_bytes = 2 * stream->block_bytes();
    lab_memory memory(memory_needed(s)), memory_repeated(repeated_needed(s));
    lab_engine engine(s, memory.get(), memory_repeated.get());
    stop_request stop;
    EXPECT_FALSE(stop.asked());
    size_t reports = 0;
    const run_result r = engine.run(
        *stream, stop,
        [&](const report_looks&) {
            ++reports;
            stop.ask(SIGINT);
        },
        [](uint64_t) {});
    EXPECT_EQ(stop.signal(), SIGINT);
    EXPECT_TRUE(r.interrupted);
    EXPECT_FALSE(r.failure);
    EXPECT_GE(r.tours, every);
    EXPECT_LT(r.tours, tours / 2);
    EXPECT_GE(reports, 2u);  // the first boundary's, and the last tour's

    // Slot 0 of 2^10 holds some of these tours under either hash.
    auto again = sequential_tours(a8, 1, tours);
    for (const std::vector<deep_tour>& found : find_deepest(s, *again, tours, {0, 0}, 10, stop))
        EXPECT_TRUE(found.empty());
    int ranges = 0;
    const std::vector<wide_counts> spectrum = read_wide_spectra(
        engine.wide_readings(), key_kind::text, [&] { return sequential_tours(a8, 1, tours); }, r.tours, {every},
        reading_plan{}, 1, 1, stop, [&](int) { ++ranges; });
    EXPECT_EQ(ranges, 0);
    ASSERT_EQ(spectrum.size(), 1u);
    for (const auto& family : spectrum[0])
        for (uint64_t c : family.front()) EXPECT_EQ(c, 0u);
    for (const alone_speed& a : time_alone(s.hashes, key_kind::text, stop).of) EXPECT_EQ(a.rounds, 0);
}
