#include "program.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::string slurp(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

program_run run_program(const std::vector<std::string>& args, unsigned long address_space_limit, output_to where)
{
    char out_path[] = "/tmp/leaptrail-out-XXXXXX";
    char err_path[] = "/tmp/leaptrail-err-XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);
    if (out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot make temporary files");

    std::vector<std::string> all{LEAPTRAIL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (address_space_limit != 0) {
            rlimit rl{address_space_limit, address_space_limit};
            setrlimit(RLIMIT_AS, &rl);
        }
        if (where == output_to::capture) dup2(out_fd, 1);
        else if (where == output_to::dev_full) dup2(open("/dev/full", O_WRONLY), 1);
        else close(1);
        dup2(err_fd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    close(out_fd);
    close(err_fd);

    program_run r{slurp(out_path), slurp(err_path),
                  WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus)};
    unlink(out_path);
    unlink(err_path);
    return r;
}

std::string golden(const std::string& name) { return slurp((std::string(GOLDEN_DIR) + "/" + name).c_str()); }
