// The progress line a run draws on a terminal, and when its reader is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// The line's text: the tours counted of the total and, once the rate is
// known (tours a second), the rate and the time left at it.
std::string progress_text(uint64_t done, uint64_t total, std::optional<double> rate);

// The rate of a run, once it can be told: taken from the first sight of a
// counted tour, not from the start, since the counts take their memory
// first and count nothing meanwhile; known after a second of counting.
class progress_rate {
public:
    using clock = std::chrono::steady_clock;
    void saw(uint64_t done, clock::time_point now);
    std::optional<double> rate() const { return rate_; }

private:
    std::optional<std::pair<uint64_t, clock::time_point>> first_;
    std::optional<double> rate_;
};

// On a terminal, one line on standard error, written over itself. When
// the reports go to the same terminal, the line is cleared for each and
// drawn again after it; otherwise it stays between them.
class progress_line {
public:
    explicit progress_line(uint64_t total);
    void show(uint64_t done);
    // As show, unless the reader of standard output has gone: then the line
    // is cleared, and the run ends as a write to that reader would.
    void show_or_end(uint64_t done);
    void before_report() const;
    void after_report();
    void clear() const;

private:
    void draw();
    bool on_, under_reports_;
    uint64_t total_, done_ = 0;
    progress_rate rate_;
    bool shown_ = false;
};

// Whether the reader of out has gone (a closed pipe or socket), found
// without a write.
bool reader_gone(std::FILE* out);

// Ends the run as a write to the gone reader would: by SIGPIPE, or where
// that is ignored, with the write error and status 74.
[[noreturn]] void end_for_gone_reader();

// While the tours are read again, nothing is written for a long time: a
// thread looks for a gone reader of standard output meanwhile, as the
// progress calls do while the reports are made.
class reader_watch {
public:
    reader_watch();
    reader_watch(const reader_watch&) = delete;
    reader_watch& operator=(const reader_watch&) = delete;
    ~reader_watch();

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool done_ = false;
    std::thread watch_;  // last, so that it starts once the rest is made
};
