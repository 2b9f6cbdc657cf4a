// A Node.js program of the test tools (the gateway stand-in, the update feed host) as a child
// process for one test: `node` on its entry point, started with a pipe as its standard input (it
// exits when the pipe closes, so it cannot outlive the test process); its first line of standard
// output is its address. Stopped in the destructor (SIGTERM, then SIGKILL).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test_support {

class NodeProcess {
public:
    // `node` with `args` (the entry point first). The first line is empty when it did not start.
    explicit NodeProcess(const std::vector<std::string>& args) {
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<const char*> argv{"node"};
        for (const auto& arg : args) argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        // posix_spawn rather than fork: a fork of the sanitizer build copies the page tables of its
        // ~400 MB, and the test then takes a fault on each page it writes next; the C++ tests start
        // some 1,100 Node programs.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        const int spawned = ::posix_spawnp(&pid_, "node", &actions, nullptr,
                                           const_cast<char* const*>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(to_child[1]);
            ::close(from_child[0]);
            return;  // no first line: the caller says the program did not start
        }
        stdin_ = to_child[1];
        stdout_ = from_child[0];
        first_line_ = read_first_line();
    }

    ~NodeProcess() { stop(); }
    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    const std::string& first_line() const { return first_line_; }

    void stop() {
        if (pid_ <= 0) return;
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        ::kill(pid_, SIGTERM);
        for (int waited = 0; waited < 100; ++waited) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (stdout_ >= 0) ::close(stdout_);
        stdout_ = -1;
    }

private:
    std::string read_first_line() {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{stdout_, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            char c;
            ssize_t got = ::read(stdout_, &c, 1);
            if (got <= 0) return {};
            if (c == '\n') return line;
            line += c;
        }
        return {};
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string first_line_;
};

}  // namespace corvane::test_support
