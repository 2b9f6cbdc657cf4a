#include "base/siphash.h"


namespace corvane {

using siphash::load_le;
using siphash::load_le_partial;
using siphash::sip_round;

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::write(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    if (n == 0) return;
    length_ += n;
    // The state lives in locals while the bytes are read: through an unsigned char pointer the
    // compiler must assume every read may change the members and would store them each block.
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_, tail = tail_;
    const auto compress = [&](std::uint64_t block) {
        v3 ^= block;
        sip_round(v0, v1, v2, v3);
        v0 ^= block;
    };
    // Fields are short and rarely start on a block boundary, so whole input words are shifted
    // into place against the partial block instead of being copied byte by byte.
    const unsigned shift = 8 * tail_bytes_;
    if (shift == 0) {
        for (; n >= 8; n -= 8, p += 8) compress(load_le(p));
    } else {
        for (; n >= 8; n -= 8, p += 8) {
            const std::uint64_t m = load_le(p);
            compress(tail | m << shift);
            tail = m >> (64 - shift);
        }
    }
    const std::uint64_t m = load_le_partial(p, n);
    if (tail_bytes_ + n >= 8) {
        compress(tail | m << shift);
        tail = m >> (64 - shift);  // shift > 0 here: n < 8
        tail_bytes_ = static_cast<unsigned>(tail_bytes_ + n - 8);
    } else {
        tail |= m << shift;
        tail_bytes_ += static_cast<unsigned>(n);
    }
    v0_ = v0;
    v1_ = v1;
    v2_ = v2;
    v3_ = v3;
    tail_ = tail;
}

void SipHasher13::write_u8(std::uint8_t byte) {
    ++length_;
    tail_ |= std::uint64_t{byte} << (8 * tail_bytes_);
    if (++tail_bytes_ < 8) return;
    v3_ ^= tail_;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= tail_;
    tail_ = 0;
    tail_bytes_ = 0;
}

void SipHasher13::write_u64_le(std::uint64_t value) {
    length_ += 8;
    const unsigned shift = 8 * tail_bytes_;
    const std::uint64_t block = tail_ | value << shift;  // a shift by 0 keeps the whole value
    v3_ ^= block;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= block;
    tail_ = shift == 0 ? 0 : value >> (64 - shift);
}

std::uint64_t SipHasher13::finish() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    const std::uint64_t last = tail_ | (length_ & 0xFF) << 56;
    v3 ^= last;
    sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace corvane
