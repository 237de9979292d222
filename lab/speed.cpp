#include "speed.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "squares.h"
#include "tour_record.h"
#include "tour_stream.h"

namespace {

using clock_type = std::chrono::steady_clock;

// What one hash may take: enough for every round of the slowest hash of the
// catalog, little beside a run.
constexpr auto BUDGET = std::chrono::milliseconds(200);
// The clock is read between batches that double up to this many keys, so
// that reading it costs a fast hash nothing and a slow one is stopped soon.
constexpr uint64_t BATCH_MOST = 512;

// The keys of the first ALONE_KEYS tours from a8, one after the other.
std::vector<uint8_t> fixed_keys(key_kind key)
{
    const auto length = static_cast<size_t>(key_length(key));
    const int prefix[1] = {parse_square("a8")};
    const std::unique_ptr<tour_stream> stream = lockstep_tours(prefix, 1, ALONE_KEYS);
    const hash_entry whole;  // any hash that reads the key whole
    key_hasher keys(whole, key);
    std::vector<uint8_t> all;
    all.reserve(ALONE_KEYS * length);
    uint8_t path[2 * SQUARES] = {};  // the tour, and room for a record's fixed-size copy
    tour_block block;
    while (stream->next(block)) {
        const uint8_t* p = block.bytes.data();
        const uint8_t* const end = p + block.bytes.size();
        for (uint64_t t = 0; t < block.tours; ++t) {
            int first = 0;
            p = tour_record::get(p, end, path, first);
            const uint8_t* k = keys.key_of_path(path);
            all.insert(all.end(), k, k + length);
        }
    }
    return all;
}

double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

alone_speed time_one(const hash_entry& e, const std::vector<uint8_t>& keys, size_t length, const stop_request& stop)
{
    const uint64_t count = keys.size() / length;
    const auto until = clock_type::now() + BUDGET;
    std::vector<double> rounds;
    uint64_t first_keys = 0;
    uint64_t sink = 0;
    for (int r = 0; r < ALONE_ROUNDS && !stop.asked() && (r == 0 || clock_type::now() < until); ++r) {
        const auto start = clock_type::now();
        uint64_t done = 0;
        for (uint64_t batch = 1; done < count; batch = std::min(2 * batch, BATCH_MOST)) {
            const uint64_t end = std::min(count, done + batch);
            for (; done < end; ++done) {
                const hash_value v = value_of(e, keys.data() + done * length, length);
                sink += v.low ^ v.high;
            }
            if (done < count && (stop.asked() || clock_type::now() >= until)) break;
        }
        const std::chrono::duration<double, std::nano> took = clock_type::now() - start;
        // A round cut short stands only where it is the one there is.
        if (done < count && r > 0) break;
        if (done == 0) break;
        if (r == 0) first_keys = done;
        rounds.push_back(took.count() / static_cast<double>(done));
        if (done < count) break;
    }
    // Kept, so that the calls are made.
    volatile uint64_t keep = sink;
    (void)keep;
    alone_speed s;
    if (rounds.empty()) return s;
    s.ns_per_key = median_of(rounds);
    s.low = *std::min_element(rounds.begin(), rounds.end());
    s.high = *std::max_element(rounds.begin(), rounds.end());
    s.rounds = static_cast<int>(rounds.size());
    s.keys = first_keys;
    return s;
}

// The calling thread pinned to the processor it runs on, which the system
// chose for it (an idle one, where there is one: two runs at once are not
// timed on one processor); -1 where it cannot be.
int pin_to_one()
{
    const int cpu = sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE) return -1;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0 ? cpu : -1;
}

}  // namespace

alone_speeds time_alone(const std::vector<hash_entry>& hashes, key_kind key, const stop_request& stop)
{
    alone_speeds out;
    out.of.resize(hashes.size());
    if (hashes.empty()) return out;
    const std::vector<uint8_t> keys = fixed_keys(key);
    const auto length = static_cast<size_t>(key_length(key));
    // A thread of its own, so that the caller keeps the processors it had.
    std::exception_ptr failure;
    std::thread timing([&] {
        try {
            out.cpu = pin_to_one();
            for (size_t h = 0; h < hashes.size() && !stop.asked(); ++h)
                out.of[h] = time_one(hashes[h], keys, length, stop);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    timing.join();
    if (failure) std::rethrow_exception(failure);
    return out;
}
