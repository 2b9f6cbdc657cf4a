// The socket between the program and one reading process, shared by the two ways a reading
// process comes to be: started for the document alone, or forked by the extraction parent
// (docs/extract_parent.h). Either way the request goes out and the outcome comes back in the
// same wire form (docs/extract_process.h), and what the process left is judged the same way.
#pragma once

#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docs/extract_process.h"

namespace corvane::docs {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd = other.fd;
            other.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

enum class Exchange { Done, TimedOut, TooLarge };

// Writes `request` (then shuts the writing side) and reads the reply until the process closes
// its end, an overlong reply, or the deadline.
Exchange exchange(int fd, std::string_view request, std::string& reply,
                  std::chrono::steady_clock::time_point deadline);

// What one reading process left: how the exchange ended, its reply, and its wait status, which
// is read only when the exchange was done (a time-out or an overlong reply stand on their own).
struct ReadingRun {
    Exchange exchange = Exchange::Done;
    std::string reply;
    int wait_status = 0;
};

// The environment of a reading process: a UTF-8 locale and, in sanitizer builds, the sanitizer
// options of this process (so that a finding there is reported the same way), with a
// resident-size limit of `memory_limit_bytes` when it is not 0.
std::vector<std::string> reader_environment(std::uint64_t memory_limit_bytes);

}  // namespace corvane::docs
