// A program started by a test, with its standard output on a pipe. Stopped (SIGKILL if needed)
// and reaped when it goes, so no test leaves a process behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test_support {

class ChildProcess {
public:
    // Starts `argv[0]` with the remaining arguments; `env` entries replace or add variables of
    // this process's environment. Standard error is inherited. Throws std::runtime_error when
    // the program cannot be started.
    ChildProcess(const std::vector<std::string>& argv,
                 const std::vector<std::pair<std::string, std::string>>& env);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of standard output without its line feed, or none at end of output or when
    // `timeout` passes first.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);

    // Sends `signal`, waits up to `timeout` for the exit (then SIGKILL), and gives the exit status,
    // or -signal when it was ended by a signal.
    int stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Waits up to `timeout` for the program to end by itself (then SIGKILL), and gives the exit
    // status as `stop` does. For a program that is about to finish: a signal sent now could
    // still end it before its own exit.
    int wait_exit(std::chrono::milliseconds timeout);

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    std::string pending_;
};

}  // namespace corvane::test_support
