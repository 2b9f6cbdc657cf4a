// Attachment bytes for the benchmarks: seeded random files and their base64 body as a mail
// carries it (76-character lines).
#pragma once

#include <random>
#include <string>
#include <string_view>

#include "base/base64.h"

namespace corvane::bench {

inline std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(random() & 0xff);
    return bytes;
}

inline std::string base64_lines(std::string_view bytes) {
    const std::string encoded = base64_encode(bytes);
    std::string out;
    out.reserve(encoded.size() + encoded.size() / 38);
    for (std::size_t at = 0; at < encoded.size(); at += 76) out.append(encoded, at, 76).append("\r\n");
    return out;
}

}  // namespace corvane::bench
