// Our SipHash-1-3 against OpenSSL's on random byte streams fed in random pieces: the ORL request
// id must stay the value the classifier service computes, so any slip in the rounds, the tail or
// the length byte shows here.
#include "base/siphash.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/openssl_siphash.h"

namespace corvane {
namespace {

TEST(SipHash13, AgreesWithOpenSslOnRandomStreamsFedInPieces) {
    test_support::OpenSslSipHash13 reference;
    std::mt19937_64 random(20261217);
    for (int round = 0; round < 2000; ++round) {
        // Lengths around the block size matter most; a few long streams cover the length byte's wrap.
        const std::size_t length = round < 1500 ? round % 40 : random() % 1200;
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>(random() & 0xFF);

        SipHasher13 ours;
        std::size_t at = 0;
        while (at < bytes.size()) {
            const std::size_t piece = std::min<std::size_t>(random() % 11, bytes.size() - at);
            ours.write(std::string_view(bytes).substr(at, piece));
            at += piece;
        }
        ASSERT_EQ(ours.finish(), reference.hash(bytes)) << "length " << length;
    }
}

TEST(SipHash13, ByteAndNumberWritesAtAnyOffsetAreTheirBytes) {
    test_support::OpenSslSipHash13 reference;
    std::mt19937_64 random(7);
    for (int round = 0; round < 1000; ++round) {
        SipHasher13 ours;
        std::string stream;
        const int pieces = static_cast<int>(random() % 12);
        for (int i = 0; i < pieces; ++i) {
            switch (random() % 3) {
                case 0: {
                    std::string bytes(random() % 20, '\0');
                    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
                    ours.write(bytes);
                    stream += bytes;
                    break;
                }
                case 1: {
                    const auto byte = static_cast<std::uint8_t>(random() & 0xFF);
                    ours.write_u8(byte);
                    stream += static_cast<char>(byte);
                    break;
                }
                default: {
                    const std::uint64_t value = random();
                    ours.write_u64_le(value);
                    for (int b = 0; b < 8; ++b) stream += static_cast<char>((value >> (8 * b)) & 0xFF);
                }
            }
        }
        ASSERT_EQ(ours.finish(), reference.hash(stream)) << "round " << round;
    }
}

TEST(SipHash13, ByteAndNumberWritesAreTheirBytes) {
    SipHasher13 pieces;
    pieces.write("ab");
    pieces.write_u8(0xFF);
    pieces.write_u64_le(0x0807060504030201ULL);
    const std::string whole = std::string("ab\xFF") + "\x01\x02\x03\x04\x05\x06\x07\x08";
    test_support::OpenSslSipHash13 reference;
    EXPECT_EQ(pieces.finish(), reference.hash(whole));
    // finish leaves the hasher usable: more bytes extend the same stream.
    pieces.write("z");
    EXPECT_EQ(pieces.finish(), reference.hash(whole + "z"));
    EXPECT_EQ(SipHasher13().finish(), 0xd1fba762150c532cULL);
}

}  // namespace
}  // namespace corvane
