#include "base/uuid.h"

#include <openssl/rand.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "base/error.h"
#include "base/unicode.h"

namespace corvane {

namespace {

bool uuid_is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// The CSPRNG's bytes are drawn for 256 ids at a time into a buffer of each thread: one call per
// id cost more than the rest of storing a small mail row (locking and reseed checks on each).
// Every id still takes 16 bytes of that output that no other id took.
constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kBufferedIds = 256;

// A forked child inherits its parent's buffers, and would hand out the very ids its parent
// hands out next; the child drops them and draws afresh (OpenSSL reseeds itself after a fork).
std::atomic<unsigned> fork_generation{0};

struct RandomBuffer {
    std::array<unsigned char, kIdBytes * kBufferedIds> bytes{};
    std::size_t used = kIdBytes * kBufferedIds;  // empty until the first id
    unsigned generation = 0;
};

std::array<unsigned char, kIdBytes> next_random_id_bytes() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        ::pthread_atfork(nullptr, nullptr,
                         [] { fork_generation.fetch_add(1, std::memory_order_relaxed); });
    });
    thread_local RandomBuffer buffer;
    const unsigned generation = fork_generation.load(std::memory_order_relaxed);
    if (buffer.used == buffer.bytes.size() || buffer.generation != generation) {
        if (RAND_bytes(buffer.bytes.data(), int(buffer.bytes.size())) != 1) {
            throw Panic("随机数来源不可用");
        }
        buffer.used = 0;
        buffer.generation = generation;
    }
    std::array<unsigned char, kIdBytes> out{};
    unsigned char* taken = buffer.bytes.data() + buffer.used;
    std::memcpy(out.data(), taken, kIdBytes);
    std::memset(taken, 0, kIdBytes);  // an id handed out is not left behind in the buffer
    buffer.used += kIdBytes;
    return out;
}

}  // namespace

std::string new_uuid_v4() {
    std::array<unsigned char, kIdBytes> bytes = next_random_id_bytes();
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant

    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

bool is_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_hyphen_position(i) ? text[i] != '-' : !uuid_is_hex_digit(text[i])) return false;
    }
    return true;
}

std::optional<std::string> parse_uuid(std::string_view text) {
    if (text.size() == 45 && ascii_lower(text.substr(0, 9)) == "urn:uuid:") {
        text.remove_prefix(9);
        if (!is_uuid(text)) return std::nullopt;
    } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, text.size() - 2);
    }
    std::string digits;
    if (is_uuid(text)) {
        for (char c : text) {
            if (c != '-') digits += c;
        }
    } else if (text.size() == 32 && std::all_of(text.begin(), text.end(), uuid_is_hex_digit)) {
        digits = text;
    } else {
        return std::nullopt;
    }
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        char c = digits[i];
        out += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

}  // namespace corvane
