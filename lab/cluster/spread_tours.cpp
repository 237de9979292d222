#include "spread_tours.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "move_list.h"
#include "parallel_tours.h"
#include "squares.h"
#include "tour_record.h"

namespace {

using u8 = uint8_t;

// Tours a process has ready before each exchange: enough that an exchange
// costs little beside them, and a round of every process's a few MiB.
uint64_t round_tours(int ranks)
{
    return std::clamp<uint64_t>((uint64_t{1} << 22) / static_cast<uint64_t>(ranks), uint64_t{1} << 12,
                                uint64_t{1} << 18);
}
// Rounds merged ahead of the reader at most.
constexpr size_t ROUNDS_AHEAD = 4;
// Blocks handed over from a round's tours.
constexpr size_t BLOCK_TARGET = size_t{1} << 20;

void check(int status, const char* what)
{
    if (status != MPI_SUCCESS) throw std::runtime_error(std::string("MPI failed to ") + what);
}

// Place of each target in each square's row of the move list.
struct move_places {
    std::array<std::array<int, SQUARES + 1>, SQUARES + 1> at{};
    move_places()
    {
        for (int s = 1; s <= SQUARES; ++s)
            for (int i = 0; list[s][i] != 0; ++i) at[static_cast<size_t>(s)][static_cast<size_t>(list[s][i])] = i;
    }
};
const move_places places;

// Whether tour a comes before tour b in the search's order (both of 64
// squares from the same start).
bool before(const u8* a, const u8* b)
{
    int i = 0;
    while (i < SQUARES && a[i] == b[i]) ++i;
    if (i == SQUARES || i == 0) return false;
    const auto& row = places.at[a[i - 1]];
    return row[a[i]] < row[b[i]];
}

// A run: the tours of one subtree, in a row of the process's share; its
// first record holds its whole tour.
struct run {
    size_t offset = 0, bytes = 0;
    uint64_t tours = 0;
};

// What each process says before an exchange.
struct frontier {
    u8 last[SQUARES] = {};  // its last tour so far
    int32_t ended = 0;      // its share has no more
    int32_t signal = 0;     // a stop asked there
};

class spread_stream final : public tour_stream {
public:
    spread_stream(MPI_Comm comm, int square, uint64_t count, int workers, const stop_request& signals,
                  stop_request& agreed, int depth)
        : comm_(comm), count_(count), signal_(signals), agreed_(agreed)
    {
        MPI_Comm_rank(comm, &rank_);
        MPI_Comm_size(comm, &ranks_);
        depth_ = ranks_ > 1 ? depth : 0;
        parallel_tuning tuning;
        tuning.share = {depth_, rank_, ranks_};
        const int prefix[1] = {square};
        // Its share has no count of its own: which of its tours are among
        // the first count is known only once they are merged.
        share_ = parallel_tours(prefix, 1, UINT64_MAX, std::max(1, workers), tuning);
        producer_ = std::thread([this] { produce(); });
    }

    ~spread_stream() override
    {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        if (producer_.joinable()) producer_.join();
    }
    spread_stream(const spread_stream&) = delete;
    spread_stream& operator=(const spread_stream&) = delete;

    bool next(tour_block& block) override
    {
        block.bytes.clear();
        block.tours = 0;
        while (at_ == current_.size()) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !rounds_.empty() || produced_ || failure_; });
            if (failure_) std::rethrow_exception(failure_);
            if (rounds_.empty()) return false;
            current_ = std::move(rounds_.front());
            rounds_.pop_front();
            at_ = 0;
            lock.unlock();
            changed_.notify_all();
        }
        // A block ends at the first record past its target.
        const u8* p = current_.data() + at_;
        const u8* const end = current_.data() + current_.size();
        const u8* q = p;
        while (q < end && static_cast<size_t>(q - p) < BLOCK_TARGET) {
            int f = 0;
            q = tour_record::get(q, end, path_, f);
            ++block.tours;
        }
        block.bytes.assign(p, q);
        std::memcpy(block.last, path_, SQUARES);
        at_ += static_cast<size_t>(q - p);
        return true;
    }

    // Ready once a round is merged, or the rounds are over.
    bool ready() override
    {
        if (at_ < current_.size()) return true;
        const std::lock_guard lock(mutex_);
        return !rounds_.empty() || produced_ || failure_;
    }
    size_t block_bytes() const override { return BLOCK_TARGET + tour_record::MOST; }

private:
    // The rounds, on a thread of their own, a few ahead of the reader: the
    // exchanges wait on the other processes, and the readers go on meanwhile.
    void produce()
    {
        try {
            while (!over_) {
                exchange();
                if (merged_.empty()) continue;
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return rounds_.size() < ROUNDS_AHEAD || closing_; });
                if (closing_) break;
                rounds_.push_back(std::move(merged_));
                merged_ = {};
                lock.unlock();
                changed_.notify_all();
            }
        } catch (...) {
            const std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            produced_ = true;
        }
        changed_.notify_all();
    }

    // Reads the share until a round's tours are ready or it has no more.
    void fill()
    {
        tour_block b;
        while (!ended_ && pending_tours_ < round_tours(ranks_)) {
            if (!share_->next(b)) {
                ended_ = true;
                break;
            }
            const u8* p = b.bytes.data();
            const u8* const end = p + b.bytes.size();
            while (p < end) {
                const u8* record = p;
                int f = 0;
                p = tour_record::get(p, end, mine_, f);
                // A record from above the depth may begin a new subtree: it
                // goes whole, as the first of a run.
                if (runs_.empty() || f < depth_) {
                    runs_.push_back({pending_.size(), 0, 0});
                    f = 0;
                }
                const size_t from = pending_.size();
                if (f == 0 && record[0] != 0) {
                    pending_.push_back(0);
                    pending_.insert(pending_.end(), mine_, mine_ + SQUARES);
                } else {
                    pending_.insert(pending_.end(), record, p);
                }
                runs_.back().bytes += pending_.size() - from;
                ++runs_.back().tours;
                ++pending_tours_;
            }
        }
    }

    // Every process's ready runs, in the search's order, into merged_.
    void exchange()
    {
        fill();
        frontier mine;
        std::memcpy(mine.last, mine_, SQUARES);
        mine.ended = ended_;
        mine.signal = signal_.signal();
        std::vector<frontier> all(static_cast<size_t>(ranks_));
        check(MPI_Allgather(&mine, sizeof mine, MPI_BYTE, all.data(), sizeof mine, MPI_BYTE, comm_), "exchange");
        for (const frontier& f : all)
            if (f.signal != 0) {
                // Asked in any process: every one ends here.
                agreed_.ask(f.signal);
                over_ = true;
                return;
            }
        // Every tour up to the earliest last tour of a process not ended is
        // there: of the process it belongs to, all it has; of the others,
        // the subtrees before it, which hold no tour after it.
        int least = -1;
        for (int r = 0; r < ranks_; ++r)
            if (!all[static_cast<size_t>(r)].ended &&
                (least < 0 || before(all[static_cast<size_t>(r)].last, all[static_cast<size_t>(least)].last)))
                least = r;
        size_t ready = runs_.size();
        if (least >= 0 && least != rank_)
            ready = static_cast<size_t>(std::partition_point(runs_.begin(), runs_.end(),
                                                             [&](const run& x) {
                                                                 return before(pending_.data() + x.offset + 1,
                                                                               all[static_cast<size_t>(least)].last);
                                                             }) -
                                        runs_.begin());
        const size_t ready_bytes = ready == 0 ? 0 : runs_[ready - 1].offset + runs_[ready - 1].bytes;
        merge(ready, ready_bytes, least < 0);
    }

    void merge(size_t ready, size_t ready_bytes, bool all_ended)
    {
        // The sizes, then the runs and their bytes, of every process.
        const uint64_t mine[2] = {ready, ready_bytes};
        std::vector<uint64_t> sizes(2 * static_cast<size_t>(ranks_));
        check(MPI_Allgather(mine, 2, MPI_UINT64_T, sizes.data(), 2, MPI_UINT64_T, comm_), "exchange sizes");
        std::vector<int> run_counts(static_cast<size_t>(ranks_)), run_at(static_cast<size_t>(ranks_));
        std::vector<int> byte_counts(static_cast<size_t>(ranks_)), byte_at(static_cast<size_t>(ranks_));
        int runs = 0, bytes = 0;
        for (int r = 0; r < ranks_; ++r) {
            const auto i = static_cast<size_t>(r);
            run_at[i] = runs;
            run_counts[i] = static_cast<int>(2 * sizes[2 * i]);
            runs += run_counts[i];
            byte_at[i] = bytes;
            byte_counts[i] = static_cast<int>(sizes[2 * i + 1]);
            bytes += byte_counts[i];
        }
        std::vector<uint64_t> my_runs;
        for (size_t k = 0; k < ready; ++k) {
            my_runs.push_back(runs_[k].bytes);
            my_runs.push_back(runs_[k].tours);
        }
        std::vector<uint64_t> every_run(static_cast<size_t>(runs));
        check(MPI_Allgatherv(my_runs.data(), static_cast<int>(my_runs.size()), MPI_UINT64_T, every_run.data(),
                             run_counts.data(), run_at.data(), MPI_UINT64_T, comm_),
              "exchange runs");
        std::vector<u8> every_byte(static_cast<size_t>(bytes));
        check(MPI_Allgatherv(pending_.data(), static_cast<int>(ready_bytes), MPI_BYTE, every_byte.data(),
                             byte_counts.data(), byte_at.data(), MPI_BYTE, comm_),
              "exchange tours");
        // The runs of every process, each by its first tour.
        struct placed {
            const u8* bytes;
            size_t size;
            uint64_t tours;
        };
        std::vector<placed> order;
        for (size_t r = 0; r < static_cast<size_t>(ranks_); ++r) {
            const u8* p = every_byte.data() + byte_at[r];
            const uint64_t* x = every_run.data() + run_at[r];
            for (int k = 0; k < run_counts[r]; k += 2, x += 2) {
                order.push_back({p, x[0], x[1]});
                p += x[0];
            }
        }
        std::sort(order.begin(), order.end(),
                  [](const placed& a, const placed& b) { return before(a.bytes + 1, b.bytes + 1); });
        merged_.clear();
        for (const placed& x : order) {
            if (delivered_ == count_) break;
            size_t size = x.size;
            uint64_t tours = x.tours;
            if (tours > count_ - delivered_) {
                // The last run cut at the count.
                tours = count_ - delivered_;
                const u8* q = x.bytes;
                u8 path[2 * SQUARES];
                for (uint64_t t = 0; t < tours; ++t) {
                    int f = 0;
                    q = tour_record::get(q, x.bytes + x.size, path, f);
                }
                size = static_cast<size_t>(q - x.bytes);
            }
            merged_.insert(merged_.end(), x.bytes, x.bytes + size);
            delivered_ += tours;
        }
        // What went is let go.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(ready_bytes));
        runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(ready));
        for (run& x : runs_) x.offset -= ready_bytes;
        pending_tours_ = 0;
        for (const run& x : runs_) pending_tours_ += x.tours;
        // Once every share has ended, a round with no tours is the last.
        if (delivered_ == count_ || (all_ended && order.empty())) over_ = true;
    }

    MPI_Comm comm_;
    const uint64_t count_;
    const stop_request& signal_;
    stop_request& agreed_;
    int rank_ = 0, ranks_ = 1, depth_ = 0;
    std::unique_ptr<tour_stream> share_;
    // This process's share not yet merged: its records and its runs.
    std::vector<u8> pending_;
    std::vector<run> runs_;
    uint64_t pending_tours_ = 0;
    bool ended_ = false;
    alignas(64) u8 mine_[2 * SQUARES] = {};  // the share's last tour read, and room for a record's copy
    // The producer's: the round's tours of every process, in order.
    std::vector<u8> merged_;
    uint64_t delivered_ = 0;
    bool over_ = false;
    // Between the producer and the reader, under the mutex: the rounds made.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<u8>> rounds_;
    bool produced_ = false, closing_ = false;
    std::exception_ptr failure_;
    // The reader's: the round being handed over, and how far.
    std::vector<u8> current_;
    size_t at_ = 0;
    alignas(64) u8 path_[2 * SQUARES] = {};  // the last tour handed over
    std::thread producer_;                   // last, so that it starts once the rest is made
};

}  // namespace

std::unique_ptr<tour_stream> spread_tours(MPI_Comm comm, int square, uint64_t count, int workers,
                                          const stop_request& signals, stop_request& agreed, int depth)
{
    return std::make_unique<spread_stream>(comm, square, count, workers, signals, agreed, depth);
}
