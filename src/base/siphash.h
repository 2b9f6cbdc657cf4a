// SipHash-1-3 with a 128-bit key, fed piece by piece: one compression round per 8-byte block and
// three finalisation rounds, the total length modulo 256 in the top byte of the last block. The
// ORL request id hashes the catalogue with it, so its value must never change between releases.
// Pure; one hasher per thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane {

class SipHasher13 {
public:
    // The key as two little-endian 64-bit halves (k0 the first 8 key bytes).
    explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

    // Appends bytes to the stream; any split of one stream gives the same value.
    void write(std::string_view bytes);
    void write_u8(std::uint8_t byte);
    // The 8 bytes of `value`, least significant first.
    void write_u64_le(std::uint64_t value);

    // The value of everything written so far; the hasher may be fed further afterwards.
    std::uint64_t finish() const;

private:
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;    // the bytes of the current partial block, little-endian
    unsigned tail_bytes_ = 0;   // 0..7
    std::uint64_t length_ = 0;    // bytes written in all
};

}  // namespace corvane
