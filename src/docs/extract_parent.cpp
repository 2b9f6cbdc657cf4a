#include "docs/extract_parent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "docs/extract_parent_loop.h"

namespace corvane::docs {
namespace {

using Clock = std::chrono::steady_clock;

// How long a parent may take to fork a child, or to report the end of a child whose socket has
// closed. Far beyond what a loaded machine needs; a parent that misses it is taken for wedged.
constexpr auto kParentAnswerWait = std::chrono::seconds(5);

// How long a parent whose control channel closed has to kill its children and end.
constexpr int kParentEndWaitMs = 2000;

struct Parent {
    pid_t pid = -1;
    Fd control;
};

struct Parents {
    std::mutex lock;
    std::map<std::string, Parent> running;  // by the extraction program's path
};

Parents& parents() {
    static Parents all;
    static const bool stops_at_exit = std::atexit(&stop_extract_parents) == 0;
    (void)stops_at_exit;
    return all;
}

std::optional<Parent> start_parent(const std::string& program) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return std::nullopt;
    Fd ours(pair[0]);
    Fd theirs(pair[1]);
    SpawnActions spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, theirs.fd, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
    std::string arg0 = "corvane-extract";
    std::string arg1 = "--parent";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    // The parent itself reads nothing; each child sets its own memory limit.
    std::vector<std::string> env = reader_environment(0);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &spawn.actions, nullptr, argv, envp.data()) != 0)
        return std::nullopt;
    Parent parent;
    parent.pid = pid;
    parent.control = std::move(ours);
    return parent;
}

// The parent is this process's child until reaped here, so its process id is still its own.
void end_parent(Parent& parent) {
    parent.control.reset();
    ::kill(parent.pid, SIGKILL);
    while (::waitpid(parent.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool send_fork_request(int control, const std::string& record, int data_fd, int status_fd) {
    const int fds[2] = {data_fd, status_fd};
    alignas(cmsghdr) char fds_space[CMSG_SPACE(sizeof fds)] = {};
    iovec iov{const_cast<char*>(record.data()), record.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = fds_space;
    msg.msg_controllen = sizeof fds_space;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    // Not waiting: a parent that lets its queue fill is not serving.
    return ::sendmsg(control, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(record.size());
}

// Hands a document's sockets to the parent of `program`, starting it when none runs, and once
// more on a fresh parent when the running one is gone. The parent's process id, or none.
std::optional<pid_t> hand_to_parent(const std::string& program, const std::string& record, int data_fd,
                                    int status_fd) {
    Parents& all = parents();
    std::lock_guard hold(all.lock);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto it = all.running.find(program);
        if (it == all.running.end()) {
            auto started = start_parent(program);
            if (!started) return std::nullopt;
            it = all.running.emplace(program, std::move(*started)).first;
        }
        if (send_fork_request(it->second.control.fd, record, data_fd, status_fd)) return it->second.pid;
        end_parent(it->second);
        all.running.erase(it);
    }
    return std::nullopt;
}

// Gives up the parent `pid` of `program` unless another thread already replaced it.
void give_up(const std::string& program, pid_t pid) {
    Parents& all = parents();
    std::lock_guard hold(all.lock);
    auto it = all.running.find(program);
    if (it == all.running.end() || it->second.pid != pid) return;
    end_parent(it->second);
    all.running.erase(it);
}

struct StatusRecord {
    char kind = 0;
    std::uint32_t value = 0;
};

// The next record of a status channel; none when it closed, held something else, or the
// deadline passed.
std::optional<StatusRecord> next_status(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return std::nullopt;
        if (ready <= 0) continue;
        unsigned char record[kStatusRecordSize];
        const ssize_t n = ::recv(fd, record, sizeof record, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n != static_cast<ssize_t>(kStatusRecordSize)) return std::nullopt;
        StatusRecord r;
        r.kind = static_cast<char>(record[0]);
        for (int i = 0; i < 4; ++i) r.value |= std::uint32_t(record[1 + i]) << (8 * i);
        return r;
    }
}

}  // namespace

std::optional<ReadingRun> read_in_forked_child(const std::string& program, std::string_view request,
                                               const ExtractLimits& limits) {
    int data_pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, data_pair) != 0) return std::nullopt;
    Fd data(data_pair[0]);
    Fd child_data(data_pair[1]);
    int status_pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, status_pair) != 0) return std::nullopt;
    Fd status(status_pair[0]);
    Fd parent_status(status_pair[1]);

    ChildLimits child_limits;
    child_limits.memory_bytes = limits.memory_bytes;
    child_limits.cpu_seconds = limits.cpu_seconds;
    const auto parent = hand_to_parent(program, encode_fork_request(child_limits), child_data.fd,
                                       parent_status.fd);
    if (!parent) return std::nullopt;
    // From here the parent holds the only other copies: its end closes the status channel.
    child_data.reset();
    parent_status.reset();

    const auto started = next_status(status.fd, Clock::now() + kParentAnswerWait);
    if (!started || started->kind != kChildStarted) {
        give_up(program, *parent);
        return std::nullopt;
    }
    if (limits.on_started) limits.on_started(static_cast<pid_t>(started->value));

    ReadingRun run;
    run.exchange = exchange(data.fd, request, run.reply, Clock::now() + limits.timeout);
    if (run.exchange != Exchange::Done) {
        const std::string kill = encode_status_record(kKillChild, 0);
        ::send(status.fd, kill.data(), kill.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    const auto ended = next_status(status.fd, Clock::now() + kParentAnswerWait);
    if (!ended || ended->kind != kChildEnded) {
        // Giving the parent up ends this child too, if it still runs.
        give_up(program, *parent);
        // A time-out or an overlong reply is known without the child's end; anything else is
        // read again, since the child may have been cut short with its parent.
        if (run.exchange != Exchange::Done) return run;
        return std::nullopt;
    }
    run.wait_status = static_cast<int>(ended->value);
    return run;
}

std::optional<pid_t> extract_parent_pid(const std::string& program) {
    Parents& all = parents();
    std::lock_guard hold(all.lock);
    auto it = all.running.find(program);
    if (it == all.running.end()) return std::nullopt;
    return it->second.pid;
}

void stop_extract_parents() {
    Parents& all = parents();
    std::lock_guard hold(all.lock);
    for (auto& [program, parent] : all.running) {
        parent.control.reset();
        // Through syscall(): glibc 2.36's header declares pidfd_open without C linkage.
        const Fd ended(static_cast<int>(::syscall(SYS_pidfd_open, parent.pid, 0)));
        if (ended.fd >= 0) {
            pollfd p{ended.fd, POLLIN, 0};
            while (::poll(&p, 1, kParentEndWaitMs) < 0 && errno == EINTR) {
            }
        }
        end_parent(parent);
    }
    all.running.clear();
}

}  // namespace corvane::docs
