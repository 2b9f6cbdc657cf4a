/*
 * Runs a single-threaded poll loop that forks a child for each usable request record and reports
 * its start and its end on that document's status socket. The list of children ties process ids to
 * status sockets; an entry stays until its child is reaped, even after a kill or after the program
 * let go. Child ends arrive through a signalfd, so the list changes only inside the loop and needs
 * no lock. Each round reaps first, then answers status sockets, then takes one new request, an
 * order that keeps descriptor numbers unambiguous.
 */
#include "docs/extract_parent_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "docs/extract_channel.h"

namespace corvane::docs {
namespace {

constexpr std::string_view kForkMagic = "cvfork1\n";
// Magic, memory limit and CPU seconds: 20 bytes, at offsets 0, 8 and 16.
constexpr std::size_t kForkRequestSize = 8 + 8 + 4;

// Lowest byte first: 300 in 4 bytes is 2C 01 00 00.
void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Does no bounds check; the caller has verified the record's size. The cast to unsigned char keeps
// a byte such as 0xFF from sign-extending over the higher bits.
std::uint64_t get_le(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= std::uint64_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return value;
}

struct Child {
    pid_t pid = -1;
    int status_fd = -1;  // -1 once the program let go of the child
};

// Never waits, so a program that does not read its status socket cannot stall the other documents.
bool send_status(int fd, char kind, std::uint32_t value) {
    const std::string record = encode_status_record(kind, value);
    return ::send(fd, record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(record.size());
}

// Lowers a limit; a hard limit already below the one asked for stays, so that a program run
// under a tighter limit of its user's still reads documents, under that limit.
void lower_limit(int resource, rlim_t soft, rlim_t hard) {
    rlimit now{};
    if (::getrlimit(resource, &now) == 0 && now.rlim_max != RLIM_INFINITY && now.rlim_max < hard)
        hard = now.rlim_max;
    // setrlimit refuses a soft limit above the hard one, so the soft limit follows when the hard
    // one was reduced.
    rlimit next{std::min(soft, hard), hard};
    ::setrlimit(resource, &next);
}

// The sanitizer's own resident-size limit lives in a helper thread that a forked child does not
// have; this one stands in for it, ending the child as the sanitizer would.
void watch_resident_size(std::uint64_t limit_bytes) {
    // Detached because nothing joins it: the child leaves through _exit, which ends this thread
    // too.
    std::thread([limit_bytes] {
        const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        for (;;) {
            char text[128];
            ssize_t n = -1;
            const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                n = ::read(fd, text, sizeof text);
                ::close(fd);
            }
            if (n > 0) {
                std::string_view fields(text, static_cast<std::size_t>(n));
                // The second field of statm is the resident size in pages; with 4096-byte pages,
                // 131072 of them make 512 MiB. A failed read or parse leaves the check to the next
                // round.
                const std::size_t space = fields.find(' ');
                std::uint64_t resident = 0;
                if (space != std::string_view::npos)
                    std::from_chars(fields.data() + space + 1, fields.data() + fields.size(), resident);
                if (resident * page > limit_bytes) ::_exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }).detach();
}

[[noreturn]] void become_child(int data_fd, const ChildLimits& limits, pid_t parent,
                               int (*read_document)()) {
    // A child whose parent is gone has nobody to report its end nor to stop it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Covers a parent that died between fork and prctl, for which no death signal would come.
    if (::getppid() != parent) ::_exit(4);
    // The parent's blocked SIGCHLD is inherited across fork, so the mask is cleared before reader
    // code runs.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Must precede the closing below, which drops the received descriptor itself.
    if (::dup2(data_fd, 0) < 0 || ::dup2(data_fd, 1) < 0) ::_exit(4);
    // Standard error is the parent's /dev/null; the control channel and the other documents'
    // status channels go.
    ::close_range(3, ~0u, 0);
    if (!kUnderAddressSanitizer) lower_limit(RLIMIT_AS, limits.memory_bytes, limits.memory_bytes);
    // With 30 seconds, SIGXCPU comes at 30 and SIGKILL at 31. Widening before the addition keeps
    // the largest 32-bit value from wrapping to 0.
    lower_limit(RLIMIT_CPU, limits.cpu_seconds, rlim_t(limits.cpu_seconds) + 1);
    if (kUnderAddressSanitizer) watch_resident_size(limits.memory_bytes);
    ::_exit(read_document());
}

// Pending SIGCHLDs merge, so one may stand for several ended children; hence the waitpid loop.
// Draining the signalfd first means a child that ends meanwhile raises a fresh signal and wakes
// the next poll.
void reap(int signals, std::vector<Child>& children) {
    signalfd_siginfo info;
    while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    int status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        auto it = std::find_if(children.begin(), children.end(), [&](const Child& c) { return c.pid == pid; });
        if (it == children.end()) continue;
        if (it->status_fd >= 0) {
            send_status(it->status_fd, kChildEnded, static_cast<std::uint32_t>(status));
            ::close(it->status_fd);
        }
        children.erase(it);
    }
}

void answer_program(int status_fd, std::vector<Child>& children) {
    auto it = std::find_if(children.begin(), children.end(),
                           [&](const Child& c) { return c.status_fd == status_fd; });
    // The poll list predates this round's reaping, which may have closed this socket and erased
    // its child.
    if (it == children.end()) return;
    char record[kStatusRecordSize];
    const ssize_t n = ::recv(status_fd, record, sizeof record, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // The child is still ours until reaped, so its process id cannot have gone to another.
    ::kill(it->pid, SIGKILL);
    if (n > 0 && record[0] == kKillChild) return;  // its end is still reported
    // The program let go: nobody waits for this child's outcome.
    ::close(status_fd);
    // The entry stays so that reap can still collect the child, but its socket is no longer
    // polled.
    it->status_fd = -1;
}

// False once the control channel closed.
bool take_request(int control, pid_t self, int (*read_document)(), std::vector<Child>& children) {
    char record[64];
    // Room for four descriptors, so a record with one too many is still received whole and
    // rejected by count.
    alignas(cmsghdr) char fds_space[CMSG_SPACE(sizeof(int) * 4)];
    iovec iov{record, sizeof record};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = fds_space;
    msg.msg_controllen = sizeof fds_space;
    const ssize_t n = ::recvmsg(control, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;

    // Owned from the start, so each early return below closes whatever arrived.
    std::vector<Fd> received;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // Two 4-byte descriptors leave 8 bytes after the header, so count is 2.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            received.emplace_back(fd);
        }
    }
    const auto limits = decode_fork_request(std::string_view(record, static_cast<std::size_t>(n)));
    // Anything else is dropped with its sockets closed, which the program reads as this parent
    // failing the document.
    if (!limits || received.size() != 2 || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) return true;

    const pid_t pid = ::fork();
    if (pid == 0) become_child(received[0].fd, *limits, self, read_document);
    // A failed fork costs this document only; its sockets close on return and the loop goes on.
    if (pid < 0) return true;
    // The child must hold the only remaining copy of this end, or the program would not see end of
    // stream when the child exits.
    received[0].reset();
    Child child{pid, received[1].fd};
    // Ownership has passed to the Child entry; without this the status socket would be closed on
    // return.
    received[1].fd = -1;
    if (!send_status(child.status_fd, kChildStarted, static_cast<std::uint32_t>(pid))) {
        ::kill(pid, SIGKILL);
        ::close(child.status_fd);
        // Still added to the list below, so that the killed child is reaped.
        child.status_fd = -1;
    }
    children.push_back(child);
    return true;
}

}  // namespace

std::string encode_fork_request(const ChildLimits& limits) {
    std::string out(kForkMagic);
    put_le(out, limits.memory_bytes, 8);
    put_le(out, limits.cpu_seconds, 4);
    return out;
}

std::optional<ChildLimits> decode_fork_request(std::string_view record) {
    // The exact size check is what keeps the fixed offsets below in range.
    if (record.size() != kForkRequestSize || !record.starts_with(kForkMagic)) return std::nullopt;
    ChildLimits limits;
    limits.memory_bytes = get_le(record, 8, 8);
    limits.cpu_seconds = static_cast<std::uint32_t>(get_le(record, 16, 4));
    return limits;
}

std::string encode_status_record(char kind, std::uint32_t value) {
    std::string out(1, kind);
    put_le(out, value, 4);
    return out;
}

int serve_extract_parent(int control_fd, int (*read_document)()) {
    // Blocked before the first fork, so that SIGCHLD stays pending for the signalfd and no child's
    // end is missed.
    sigset_t child_ended;
    sigemptyset(&child_ended);
    sigaddset(&child_ended, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child_ended, nullptr);
    const Fd signals(::signalfd(-1, &child_ended, SFD_NONBLOCK | SFD_CLOEXEC));
    if (signals.fd < 0) return 1;
    const pid_t self = ::getpid();
    std::vector<Child> children;
    std::vector<pollfd> watched;
    for (;;) {
        // Rebuilt each round because children come and go; slots 0 and 1 are fixed, and status
        // sockets start at 2.
        watched.assign({pollfd{control_fd, POLLIN, 0}, pollfd{signals.fd, POLLIN, 0}});
        for (const Child& c : children)
            if (c.status_fd >= 0) watched.push_back({c.status_fd, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[1].revents != 0) reap(signals.fd, children);
        for (std::size_t i = 2; i < watched.size(); ++i)
            if (watched[i].revents != 0) answer_program(watched[i].fd, children);
        // Last, because accepting descriptors could reuse a number just closed above, and a stale
        // poll result would then hit the new child.
        if (watched[0].revents != 0 && !take_request(control_fd, self, read_document, children)) break;
    }
    // All are killed before any is waited for, so they end side by side. Unreaped entries still
    // own their process ids.
    for (const Child& c : children) ::kill(c.pid, SIGKILL);
    for (const Child& c : children) {
        while (::waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    return 0;
}

}  // namespace corvane::docs
