// Runs the Leaptrail executable in a child process and collects what it did.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct program_run {
    std::string out;  // standard output
    std::string err;  // standard error
    int status;       // exit status, or 128 + signal
};

// The status of a child that a signal ended.
constexpr int killed_by(int signal) { return 128 + signal; }

enum class output_to { capture, dev_full, closed };

// Runs the program with args; address_space_limit, when not 0, is the child's
// RLIMIT_AS in bytes.
program_run run_program(const std::vector<std::string>& args, unsigned long address_space_limit = 0,
                        output_to where = output_to::capture);

// The address space the program holds once its start-up lines are written and
// before it asks for the first table: its code, libraries and static tables.
// An RLIMIT_AS this much above it leaves exactly that much for the tables.
unsigned long address_space_before_tables();

// A run whose standard output is a pipe read here line by line; standard
// error goes to a file. The child is killed, if it still runs, when the
// object goes.
class piped_run {
public:
    using clock = std::chrono::steady_clock;

    // ignore_sigpipe starts the child with SIGPIPE ignored, as some shells and
    // services do; otherwise with its default action.
    piped_run(const std::vector<std::string>& args, bool ignore_sigpipe);
    ~piped_run();
    piped_run(const piped_run&) = delete;
    piped_run& operator=(const piped_run&) = delete;

    // The next line without its newline; false at the end of the output or
    // when no whole line has come by deadline.
    bool read_line(std::string& line, clock::time_point deadline);

    // Everything read from the pipe so far, whole lines or not.
    const std::string& received() const { return received_; }

    // Reads the rest of the output until its end or deadline; false on timeout.
    bool read_to_end(clock::time_point deadline);

    // Whether the child has not yet ended.
    bool running();

    // Closes the reading end, as a reader that stops early does.
    void close_reader();

    // Sends the child a signal, as a user's Ctrl-C or kill does.
    void send(int signal) const;

    // The child's status (exit status, or 128 + signal) once it has ended;
    // -1 if it still runs at deadline.
    int wait_until(clock::time_point deadline);

    // The child's standard error so far.
    std::string err() const;

private:
    bool fill(clock::time_point deadline);

    pid_t pid_ = -1;
    int reader_ = -1;
    int status_ = -1;
    std::string err_path_;
    std::string received_;
    size_t line_start_ = 0;
};

// The expected output files written out from the documented runs.
std::string golden(const std::string& name);

// Whether this build runs under AddressSanitizer, whose shadow memory needs far
// more address space than any RLIMIT_AS that could refuse a table.
constexpr bool sanitized_build()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}
