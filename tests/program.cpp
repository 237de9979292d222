/*
 * Starts the Leaptrail executable in a child process and gathers its output and status. Both ways
 * of running it go through spawn, which forks, lets the caller rearrange descriptors and limits,
 * and turns a failed exec into an exception. run_program waits for the end and then reads two
 * temporary files. piped_run takes the output through a pipe while the child runs: read_line and
 * read_to_end loop over fill, and running reaps the child once and keeps its status for later
 * calls.
 */
#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The argument vector of the program with args, as strings that outlive it.
struct arg_vector {
    explicit arg_vector(const std::vector<std::string>& args) : all{LEAPTRAIL_PATH}
    {
        all.insert(all.end(), args.begin(), args.end());
        // The pointers are taken only once all is complete, since growing the vector can move its
        // strings.
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
    }
    std::vector<std::string> all;
    std::vector<char*> argv;
};

int status_of(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : killed_by(WTERMSIG(wstatus)); }

// Starts the program in a child that first runs prepare (which may only make
// system calls). The child starts with no signal blocked, whatever the test
// runner blocks. Throws if the program cannot be started.
template <typename Prepare>
pid_t spawn(const arg_vector& a, Prepare prepare)
{
    int report[2];  // carries the errno of a failed exec; closes at a good one
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        prepare();
        execv(a.argv[0], a.argv.data());
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    // If the parent kept its own writing end, the read below would never see the end of the pipe.
    // That read returns 0 when a good exec closes the child's end, so prepare has finished by the
    // time spawn returns.
    close(report[1]);
    int error = 0;
    const ssize_t n = read(report[0], &error, sizeof error);
    close(report[0]);
    if (pid < 0 || n > 0) {
        if (pid > 0) waitpid(pid, nullptr, 0);
        throw std::runtime_error(std::string("cannot start ") + a.argv[0] + ": " +
                                 std::strerror(pid < 0 ? errno : error));
    }
    return pid;
}

}  // namespace

program_run run_program(const std::vector<std::string>& args, unsigned long address_space_limit, output_to where)
{
    char out_path[] = "/tmp/leaptrail-out-XXXXXX";
    char err_path[] = "/tmp/leaptrail-err-XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);
    if (out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot make temporary files");
    const pid_t pid = spawn(arg_vector(args), [&] {
        if (address_space_limit != 0) {
            rlimit rl{address_space_limit, address_space_limit};
            setrlimit(RLIMIT_AS, &rl);
        }
        if (where == output_to::capture) dup2(out_fd, 1);
        else if (where == output_to::dev_full) dup2(open("/dev/full", O_WRONLY), 1);
        else close(1);
        dup2(err_fd, 2);
    });
    int wstatus = 0;
    // Waiting before reading works because the output goes to files; a pipe could fill up and
    // block the child.
    waitpid(pid, &wstatus, 0);
    close(out_fd);
    close(err_fd);

    program_run r{slurp(out_path), slurp(err_path), status_of(wstatus)};
    unlink(out_path);
    unlink(err_path);
    return r;
}

unsigned long address_space_before_tables()
{
    // The program flushes its start-up lines before it asks for the first
    // table. Into a pipe that is already full, that flush waits, and the
    // child's size can be read while it waits.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    // Non-blocking mode lets the parent fill the pipe without getting stuck. The mode belongs to
    // the open pipe end, not to one descriptor, so it is cleared before the child inherits it;
    // otherwise the child's write would fail instead of waiting.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const char block[4096] = {};
    while (write(fds[1], block, sizeof block) > 0) {}
    while (write(fds[1], block, 1) > 0) {}
    fcntl(fds[1], F_SETFL, 0);

    const pid_t pid = spawn(arg_vector({"a8", "1"}), [&] {
        dup2(fds[1], 1);
        dup2(open("/dev/null", O_WRONLY), 2);
    });
    // fds[0] stays open until the child is gone, because a write to a pipe without a reader brings
    // SIGPIPE instead of a wait.
    close(fds[1]);

    const std::string proc = "/proc/" + std::to_string(pid);
    unsigned long bytes = 0;
    for (int tries = 0; tries < 1000 && bytes == 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Blocked in write(1, ...), or at least asleep in a pipe write.
        const std::string call = slurp((proc + "/syscall").c_str());
        const std::string wchan = slurp((proc + "/wchan").c_str());
        if (call.rfind("1 0x1 ", 0) != 0 && wchan != "pipe_write") continue;
        std::istringstream status(slurp((proc + "/status").c_str()));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) bytes = std::stoul(line.substr(7)) * 1024;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    if (bytes == 0) throw std::runtime_error("the program never waited on its first write");
    return bytes;
}

piped_run::piped_run(const std::vector<std::string>& args, bool ignore_sigpipe)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    char err_path[] = "/tmp/leaptrail-err-XXXXXX";
    const int err_fd = mkstemp(err_path);
    if (err_fd < 0) throw std::runtime_error("cannot make a temporary file");
    err_path_ = err_path;
    pid_ = spawn(arg_vector(args), [&] {
        // Both dispositions survive exec, unlike a handler function.
        std::signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
        // The reading end closes at exec, so that only the test reads.
        dup2(fds[1], 1);
        dup2(err_fd, 2);
    });
    close(fds[1]);
    close(err_fd);
    reader_ = fds[0];
}

piped_run::~piped_run()
{
    // running also reaps a child that has ended, so the kill goes only to one not yet reaped,
    // whose pid cannot have been reused.
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close_reader();
    unlink(err_path_.c_str());
}

bool piped_run::fill(clock::time_point deadline)
{
    if (reader_ < 0) return false;
    for (;;) {
        // Worked out anew after each interruption, so signals cannot stretch the wait. Less than a
        // millisecond left rounds down to 0 and counts as the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) return false;
        pollfd p{reader_, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buf[65536];
        const ssize_t n = read(reader_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the end of the output
        received_.append(buf, static_cast<size_t>(n));
        return true;
    }
}

bool piped_run::read_line(std::string& line, clock::time_point deadline)
{
    for (;;) {
        // With "ab\ncd" received, this yields ab and moves line_start_ to 3; cd stays in received_
        // until its newline comes.
        const size_t end = received_.find('\n', line_start_);
        if (end != std::string::npos) {
            line = received_.substr(line_start_, end - line_start_);
            line_start_ = end + 1;
            return true;
        }
        if (!fill(deadline)) return false;
    }
}

bool piped_run::read_to_end(clock::time_point deadline)
{
    while (fill(deadline)) {}
    // fill returns false for the end and for a timeout alike, so the clock decides which it was.
    return clock::now() < deadline;
}

bool piped_run::running()
{
    // waitpid can report an end only once, so the stored status answers later calls.
    if (status_ != -1) return false;
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) != pid_) return true;
    status_ = status_of(wstatus);
    return false;
}

void piped_run::close_reader()
{
    if (reader_ >= 0) close(reader_);
    // The -1 makes a second call do nothing and lets fill fail at once; what was received stays.
    reader_ = -1;
}

void piped_run::send(int signal) const { kill(pid_, signal); }

int piped_run::wait_until(clock::time_point deadline)
{
    // The child is looked at before the clock, so one that has ended is reported even past the
    // deadline.
    while (running()) {
        if (clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

std::string piped_run::err() const { return slurp(err_path_.c_str()); }

std::string golden(const std::string& name) { return slurp((std::string(GOLDEN_DIR) + "/" + name).c_str()); }
