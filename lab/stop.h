// A request to stop the run, handed to everything that stops on it: the
// counts, the timing, the readings of the tours. A signal handler may set
// it, so it is a lock-free atomic, read by any thread.
#pragma once

#include <atomic>

class stop_request {
public:
    // The signal that asks the run to stop (not 0); safe in a signal handler.
    void ask(int signal) noexcept { signal_.store(signal, std::memory_order_relaxed); }
    bool asked() const noexcept { return signal_.load(std::memory_order_relaxed) != 0; }
    // The signal that asked, or 0 while none has.
    int signal() const noexcept { return signal_.load(std::memory_order_relaxed); }

private:
    static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets it");
    std::atomic<int> signal_{0};
};
