/*
 * Draws a run's count, speed and time left on standard error, and ends the process once standard
 * output has lost its reader. Each show stores the count, feeds the rate and redraws, so that
 * after_report can restore the line from what is stored. The reader is looked for in show_or_end
 * and, while a reader_watch lives, on its own thread.
 */
#include "progress.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "count_text.h"
#include "shown_text.h"

std::string progress_text(uint64_t done, uint64_t total, std::optional<double> rate)
{
    std::string text = grouped(done) + " of " + grouped(total) + " tours";
    if (!rate || *rate <= 0) return text;
    // The min keeps the unsigned difference from wrapping when done passes total: the time left is
    // then 0.
    const double left = static_cast<double>(total - std::min(done, total)) / *rate;
    // Beyond a 64-bit count of seconds no run lasts; held there.
    const auto l = left < 1.8e19 ? static_cast<unsigned long long>(left) : ~0ULL;
    char buf[96];
    std::snprintf(buf, sizeof buf, ", %.2f M tours/s, %llu:%02llu:%02llu left", *rate / 1e6, l / 3600, l / 60 % 60,
                  l % 60);
    return text + buf;
}

void progress_rate::saw(uint64_t done, clock::time_point now)
{
    if (!first_) {
        if (done > 0) first_.emplace(done, now);
        return;
    }
    const double seconds = std::chrono::duration<double>(now - first_->second).count();
    // An average since the first sight: 5 M tours then and 25 M four seconds later give 5 M a
    // second.
    if (seconds >= 1 && done > first_->first) rate_ = static_cast<double>(done - first_->first) / seconds;
}

progress_line::progress_line(uint64_t total)
    : on_(isatty(STDERR_FILENO) != 0), under_reports_(on_ && isatty(STDOUT_FILENO) != 0), total_(total)
{
}

void progress_line::show(uint64_t done)
{
    done_ = done;
    rate_.saw(done, progress_rate::clock::now());
    draw();
}

void progress_line::show_or_end(uint64_t done)
{
    if (reader_gone(stdout)) {
        clear();
        end_for_gone_reader();
    }
    show(done);
}

void progress_line::before_report() const
{
    if (under_reports_) clear();
}

void progress_line::after_report()
{
    if (under_reports_ && shown_) draw();
}

void progress_line::clear() const
{
    // shown_ stays set, so that after_report draws the line again.
    if (!shown_) return;
    std::fprintf(stderr, "\r\x1b[K");
    std::fflush(stderr);
}

void progress_line::draw()
{
    if (!on_) return;
    std::fprintf(stderr, "\r%s \x1b[K", progress_text(done_, total_, rate_.rate()).c_str());
    std::fflush(stderr);
    shown_ = true;
}

bool reader_gone(std::FILE* out)
{
    // No events are asked for: poll reports errors and hang-ups regardless, and the zero timeout
    // keeps it from waiting.
    pollfd p{fileno(out), 0, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

void end_for_gone_reader()
{
    std::raise(SIGPIPE);
    const std::string line = std::string("write error: ") + std::strerror(EPIPE);
    std::fprintf(stderr, "leaptrail-lab: %s\n", shown(line).c_str());
    std::fflush(stderr);
    std::_Exit(74);
}

reader_watch::reader_watch()
    : watch_([this] {
          std::unique_lock lock(mutex_);
          while (!done_) {
              if (reader_gone(stdout)) end_for_gone_reader();
              // The wait releases the mutex, so the destructor can set done_ and wake the thread
              // early.
              woken_.wait_for(lock, std::chrono::milliseconds(200));
          }
      })
{
}

reader_watch::~reader_watch()
{
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    woken_.notify_one();
    watch_.join();
}
