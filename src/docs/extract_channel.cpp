/*
 * Builds the environment strings for a reading process and runs the conversation with it over one
 * socket. Sending and receiving share a single poll loop, so a peer that answers before taking the
 * whole request cannot leave both sides stuck on full buffers. Done says only that the stream
 * ended or failed; judging the reply is left to the caller.
 */
#include "docs/extract_channel.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

namespace corvane::docs {

std::vector<std::string> reader_environment(std::uint64_t memory_limit_bytes) {
    std::vector<std::string> env{"LC_ALL=C.UTF-8"};
    if (kUnderAddressSanitizer) {
        // Address-space limits cannot work beside the sanitizer's shadow memory; its own
        // resident-size limit stands in for them. Leaks are looked for where the readers run
        // inside the tests themselves, not in a child that the limits may cut short.
        std::string asan = "ASAN_OPTIONS=";
        if (const char* own = std::getenv("ASAN_OPTIONS")) asan += std::string(own) + ":";
        // Bytes become MiB: 536870912 >> 20 gives 512.
        if (memory_limit_bytes != 0) asan += fmt::format("hard_rss_limit_mb={}:", memory_limit_bytes >> 20);
        asan += "detect_leaks=0";
        env.push_back(asan);
        for (const char* name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    }
    return env;
}

Exchange exchange(int fd, std::string_view request, std::string& reply,
                  std::chrono::steady_clock::time_point deadline) {
    std::size_t sent = 0;
    bool writing = true;
    char buffer[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Exchange::TimedOut;
        // Writability is polled only while request bytes remain; an idle socket is nearly always
        // writable and would make the loop spin.
        pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        // Capped so the cast to int cannot overflow; a later deadline just takes another round.
        int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        if (writing && (p.revents & POLLOUT)) {
            ssize_t n = ::send(fd, request.data() + sent, std::min<std::size_t>(request.size() - sent, 1u << 20),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
            // Reading goes on, since a reply may already be queued.
            if (n < 0 && errno != EAGAIN && errno != EINTR) writing = false;  // the child is gone
            if (sent == request.size()) {
                writing = false;
                ::shutdown(fd, SHUT_WR);
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) return Exchange::Done;
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return Exchange::Done;
            }
            reply.append(buffer, static_cast<std::size_t>(n));
            // Checked after appending, so the string can pass the limit by up to one buffer.
            if (reply.size() > kMaxExtractOutputBytes + 64) return Exchange::TooLarge;
        }
    }
}

}  // namespace corvane::docs
