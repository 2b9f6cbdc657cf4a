// SipHash-1-3 with a 128-bit key, fed piece by piece: one compression round per 8-byte block and
// three finalisation rounds, the total length modulo 256 in the top byte of the last block. The
// ORL request id's own streaming hasher is built from the same rounds and must give the same value,
// which must never change between releases.
// Pure; one hasher per thread.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvane {

// The rounds and word loads, for a hasher specialised to one stream that keeps its state in
// registers across many short fields (the ORL request id's).
namespace siphash {

[[gnu::always_inline]] inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

[[gnu::always_inline]] inline std::uint64_t load_le(const unsigned char* p) {
    std::uint64_t value;
    std::memcpy(&value, p, 8);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    return value;
}

[[gnu::always_inline]] inline std::uint64_t load_le32(const unsigned char* p) {
    std::uint32_t value;
    std::memcpy(&value, p, 4);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
    return value;
}

// The first n (< 8) bytes at p, little-endian, without reading past them: two overlapping
// 4-byte loads, or three single bytes; overlapping bytes land on the same places, so the OR
// is exact. Fewer branches than a byte loop over lengths that change with every field.
[[gnu::always_inline]] inline std::uint64_t load_le_partial(const unsigned char* p, std::size_t n) {
    if (n >= 4) return load_le32(p) | load_le32(p + n - 4) << (8 * (n - 4));
    if (n == 0) return 0;
    return std::uint64_t{p[0]} | std::uint64_t{p[n / 2]} << (8 * (n / 2)) |
           std::uint64_t{p[n - 1]} << (8 * (n - 1));
}

}  // namespace siphash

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
