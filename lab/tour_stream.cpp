// The search on a thread of its own, its tours written into blocks.
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "remembered.h"
#include "search.h"
#include "tour_record.h"
#include "tour_stream.h"

namespace {

// Tours per block: a block of about 50 KB stays in the caches of the
// threads that read it, and a hand-over per block costs nothing per tour.
constexpr uint64_t BLOCK_TOURS = 8192;
// Blocks the search may run ahead of its caller: about 6 MB, enough for the
// search to go on while the caller waits on the first touch of its counts,
// which a few blocks are not.
constexpr size_t AHEAD = 64;

class producer_stream final : public tour_stream {
public:
    producer_stream(const int* prefix, int length, uint64_t count, bool lockstep)
        : prefix_(prefix, prefix + length), count_(count), lockstep_(lockstep)
    {
    }

    ~producer_stream() override
    {
        {
            std::lock_guard lock(mutex_);
            dropped_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    bool next(tour_block& block) override
    {
        std::unique_lock lock(mutex_);
        if (!started_) {
            started_ = true;
            thread_ = std::thread([this] { run(); });
        }
        ++wanted_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
        block.bytes.clear();
        block.tours = 0;
        if (ready_.empty()) {
            if (failure_) std::rethrow_exception(failure_);
            return false;
        }
        // The caller's old buffer goes back to the search to be filled again.
        std::swap(block.bytes, ready_.front().bytes);
        block.tours = ready_.front().tours;
        std::memcpy(block.last, ready_.front().last, SQUARES);
        spare_.push_back(std::move(ready_.front().bytes));
        ready_.pop_front();
        --wanted_;
        changed_.notify_all();
        return true;
    }

    size_t block_bytes() const override { return BLOCK_TOURS * (SQUARES + 1); }

    bool ready() override
    {
        std::lock_guard lock(mutex_);
        return started_ && (!ready_.empty() || finished_);
    }

    // One completed tour from the search: its record goes into the block
    // being made; false once the stream has what it needs, or has been
    // dropped. This runs on the search's own thread, between two of its
    // steps, so it is kept short: the path as bytes, the first changed square
    // from one comparison of all 64, and a copy of a fixed size.
    bool take(const int* path)
    {
        // last_ starts as zeros, which no square is: the first record is whole.
        const int f = tour_record::changed_from(path, now_, last_);
        used_ += tour_record::put(staging_.get() + used_, f, now_);
        std::memcpy(last_, now_, SQUARES);
        ++staged_;
        ++made_;
        if (staged_ == BLOCK_TOURS || made_ == count_) return hand_over() && made_ != count_;
        return true;
    }

private:
    void run()
    {
        try {
            {
                std::unique_lock lock(mutex_);
                if (!wait_for_room(lock)) return finish();
            }
            const auto search = std::make_unique<tour_search<remembered::own_states>>();
            const bool exhausted = count_ == 0 || search->run(prefix_.data(), static_cast<int>(prefix_.size()),
                                                              [this](const int* path) { return take(path); });
            if (exhausted && staged_ > 0) hand_over();
        } catch (...) {
            std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
        }
        finish();
    }

    void finish()
    {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
    }

    // Waits until a block may be made; false once the stream is dropped.
    bool wait_for_room(std::unique_lock<std::mutex>& lock)
    {
        changed_.wait(lock,
                      [this] { return dropped_ || (lockstep_ ? wanted_ > ready_.size() : ready_.size() < AHEAD); });
        return !dropped_;
    }

    // Queues the tours staged so far as a block; false once the stream is
    // dropped.
    bool hand_over()
    {
        std::unique_lock lock(mutex_);
        tour_block block;
        if (!spare_.empty()) {
            block.bytes = std::move(spare_.back());
            spare_.pop_back();
        }
        block.bytes.assign(staging_.get(), staging_.get() + used_);
        block.tours = staged_;
        std::memcpy(block.last, last_, SQUARES);
        used_ = 0;
        staged_ = 0;
        ready_.push_back(std::move(block));
        changed_.notify_all();
        return made_ == count_ || wait_for_room(lock);
    }

    std::vector<int> prefix_;
    const uint64_t count_;
    const bool lockstep_;

    // The search's side, the fields of every tour in one cache line: the
    // records of the block being made, in room for a whole block and the
    // fixed-size copy past its last record.
    alignas(64) std::unique_ptr<uint8_t[]> staging_{new uint8_t[BLOCK_TOURS * (SQUARES + 1) + SQUARES]};
    size_t used_ = 0;
    uint64_t staged_ = 0;
    uint64_t made_ = 0;
    alignas(64) uint8_t now_[2 * SQUARES] = {};  // the path as bytes, and room for the copy from it
    alignas(64) uint8_t last_[SQUARES] = {};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<tour_block> ready_;
    std::vector<std::vector<uint8_t>> spare_;
    size_t wanted_ = 0;  // callers waiting in next()
    bool started_ = false, finished_ = false, dropped_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<tour_stream> sequential_tours(const int* prefix, int length, uint64_t count)
{
    return std::make_unique<producer_stream>(prefix, length, count, false);
}

std::unique_ptr<tour_stream> lockstep_tours(const int* prefix, int length, uint64_t count)
{
    return std::make_unique<producer_stream>(prefix, length, count, true);
}
