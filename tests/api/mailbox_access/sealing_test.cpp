#include "api/mailbox_access/sealing.h"

#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"
#include "support/standin.h"

namespace corvane {
namespace {

// Reads two digits per byte, so "a5" becomes the byte 165. A trailing odd digit is dropped, and
// text that does not start with a hex digit makes std::stoi throw. Writing the bound as i + 1
// keeps empty input from wrapping around.
std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return out;
}

// Expects 64 hex digits, which give the 32 bytes of an X25519 key. The copy takes its length from
// the input, not from the key, and shorter input leaves zeros at the end.
X25519Key key_from_hex(std::string_view hex) {
    std::string bytes = from_hex(hex);
    X25519Key key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a byte of 0x80 or more in a signed char would be negative and
    // index before the start of `digits`. For 0xa5 the two lookups are 10 and 5.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string hex(const X25519Key& key) {
    return hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

// Throws instead of using ASSERT because gtest's fatal assertions work only in functions returning
// void. The exception fails the calling test.
ClientKeyPair fresh_pair() {
    auto pair = ClientKeyPair::generate();
    if (!pair) throw std::runtime_error(pair.error().message);
    return std::move(*pair);
}

// Folds success and failure into one text, so a single EXPECT_EQ covers both, and an unexpected
// success shows up as "ok".
std::string sealing_error_of(const Result<std::string>& r) { return r ? "ok" : r.error().message; }

TEST(Sealing, Rfc7748X25519Vectors) {
    // Section 5.2, first vector: scalar times a u-coordinate.
    auto scalar = ClientKeyPair::from_secret(
        key_from_hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"));
    ASSERT_TRUE(scalar);
    // This scalar is not clamped: its first byte, a5, has low bits set that X25519 clears, giving
    // a0. The expected result therefore also proves that from_secret or agree does the clamping.
    auto out = scalar->agree(
        key_from_hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
    ASSERT_TRUE(out);
    EXPECT_EQ(hex(*out), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
    // Section 6.1: both public keys and the shared secret.
    auto alice = ClientKeyPair::from_secret(
        key_from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    auto bob = ClientKeyPair::from_secret(
        key_from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    ASSERT_TRUE(alice && bob);
    EXPECT_EQ(hex(alice->public_key()),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex(bob->public_key()),
              "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    auto shared = alice->agree(bob->public_key());
    ASSERT_TRUE(shared);
    EXPECT_EQ(hex(*shared), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

TEST(Sealing, Rfc5869HkdfVectors) {
    // Arguments are salt, input key, info and output length. Asking for 42 bytes is more than one
    // SHA-256 block of 32, so the expand step has to run twice and cut the second block to 10
    // bytes.
    auto one = hkdf_sha256(from_hex("000102030405060708090a0b0c"), std::string(22, '\x0b'),
                           from_hex("f0f1f2f3f4f5f6f7f8f9"), 42);
    ASSERT_TRUE(one);
    EXPECT_EQ(hex(*one),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // The RFC's third case, with salt and info both empty.
    auto three = hkdf_sha256("", std::string(22, '\x0b'), "", 42);
    ASSERT_TRUE(three);
    EXPECT_EQ(hex(*three),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

// Only the lengths are pinned, so a change of wording that keeps the length would pass here.
TEST(Sealing, PurposeLabelsHaveTheirLengths) {
    EXPECT_EQ(seal_purpose_label(SealPurpose::mailbox_save).size(), 31u);
    EXPECT_EQ(seal_purpose_label(SealPurpose::mailbox_credentials).size(), 38u);
    EXPECT_EQ(seal_purpose_label(SealPurpose::attachment_save).size(), 42u);
    EXPECT_EQ(seal_purpose_label(SealPurpose::attachment_candidates).size(), 48u);
}

TEST(Sealing, PublicKeyTexts) {
    ClientKeyPair gateway = fresh_pair();
    std::string text = gateway.public_key_text();
    // 32 bytes are 256 bits, which take 43 base64 characters of 6 bits. Padding to a multiple of
    // four adds one "=", and the parser accepts the text with or without it.
    ASSERT_EQ(text.size(), 43u);
    auto plain = parse_server_public_key(text);
    auto padded = parse_server_public_key(text + "=");
    ASSERT_TRUE(plain && padded);
    EXPECT_EQ(*plain, gateway.public_key());
    EXPECT_EQ(*padded, *plain);
    // Refused as badly formed: the two characters that belong to plain base64 and not to
    // base64url, keys one byte too short or too long, empty text, and padding in the middle.
    const std::string refused[] = {
        "+" + text.substr(1),
        "/" + text.substr(1),
        base64url_encode(std::string(31, 'k')),
        base64url_encode(std::string(33, 'k')),
        "",
        text.substr(0, 20) + "=" + text.substr(20),
    };
    for (const std::string& key : refused) {
        auto r = parse_server_public_key(key);
        ASSERT_FALSE(r) << key;
        EXPECT_EQ(r.error().message, "服务端加密公钥格式不对");
    }
    ClientKeyPair client = fresh_pair();
    std::string zero_key = base64url_encode(std::string(32, '\0'));
    // A key that parses can still be refused, with a message of its own that says the key is
    // invalid, not that its format is wrong.
    EXPECT_EQ(sealing_error_of(seal_text(client, zero_key, SealPurpose::mailbox_save, "x")),
              "服务端加密公钥无效");
    // "a.b" is no proper sealed text either, yet the expected message is about the key, so a bad
    // key is reported first.
    EXPECT_EQ(
        sealing_error_of(open_sealed_text(client, zero_key, SealPurpose::mailbox_save, "a.b")),
        "服务端加密公钥无效");
}

// The gateway's half is played by a second key pair: sealing to it is opened with the roles
// swapped, since both sides derive from the same two public keys in the same order.
TEST(Sealing, SealedTextsOpenOnlyAsSealed) {
    ClientKeyPair client = fresh_pair();
    ClientKeyPair gateway = fresh_pair();
    std::string gateway_key = gateway.public_key_text();
    auto sealed = seal_text(client, gateway_key, SealPurpose::mailbox_credentials, "秘密 secret");
    ASSERT_TRUE(sealed);
    auto again = seal_text(client, gateway_key, SealPurpose::mailbox_credentials, "秘密 secret");
    // Each call to seal_text uses a new nonce, so the same text sealed twice must not look the
    // same.
    EXPECT_NE(*sealed, *again);
    EXPECT_EQ(sealed->find('='), std::string::npos);
    // The 12-byte nonce encodes to exactly 16 characters, which puts the dot at index 16 and the
    // body at 17.
    EXPECT_EQ(sealed->find('.'), 16u);

    // Same derivation from both sides: the key the client seals with opens with its own pair.
    auto opened = open_sealed_text(client, gateway_key, SealPurpose::mailbox_credentials, *sealed);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, "秘密 secret");

    std::string nonce = sealed->substr(0, 16);
    std::string body = sealed->substr(17);
    std::string flipped = body;
    // The first character is changed because all its 6 bits count, while the last one of an
    // unpadded text can carry unused bits. Choosing between A and B guarantees a real change.
    flipped[0] = flipped[0] == 'A' ? 'B' : 'A';
    struct Row {
        std::string sealed;
        SealPurpose purpose;
        std::string outcome;
    };
    // Two failures are told apart. A text that does not split into a 12-byte nonce and a valid
    // body gives the format message; one that is well formed but fails decryption gives the
    // message that it cannot be opened. Unlike public keys, neither half may carry padding.
    const Row rows[] = {
        {*sealed, SealPurpose::mailbox_save, "密文解不开"},
        {*sealed, SealPurpose::attachment_candidates, "密文解不开"},
        {nonce + "." + flipped, SealPurpose::mailbox_credentials, "密文解不开"},
        {base64url_encode(std::string(11, 'n')) + "." + body, SealPurpose::mailbox_credentials,
         "密文格式不对"},
        {base64url_encode(std::string(13, 'n')) + "." + body, SealPurpose::mailbox_credentials,
         "密文格式不对"},
        {nonce + body, SealPurpose::mailbox_credentials, "密文格式不对"},
        {nonce + "." + body + "=", SealPurpose::mailbox_credentials, "密文格式不对"},
        {nonce + "==." + body, SealPurpose::mailbox_credentials, "密文格式不对"},
        {*sealed + ".", SealPurpose::mailbox_credentials, "密文格式不对"},
        {*sealed + "." + body, SealPurpose::mailbox_credentials, "密文格式不对"},
        {nonce + "." + body.substr(0, 8), SealPurpose::mailbox_credentials, "密文解不开"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(sealing_error_of(open_sealed_text(client, gateway_key, row.purpose, row.sealed)),
                  row.outcome)
            << row.sealed;
    }
    // Another client pair agrees on another shared secret with the same gateway key, so the text
    // stays closed.
    ClientKeyPair other = fresh_pair();
    EXPECT_EQ(sealing_error_of(
                  open_sealed_text(other, gateway_key, SealPurpose::mailbox_credentials, *sealed)),
              "密文解不开");
}

TEST(Sealing, FixedNonceIsDeterministicAndEmptyTextIsOnlyTheTag) {
    auto client = ClientKeyPair::from_secret(key_from_hex(
        "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"));
    ASSERT_TRUE(client);
    // The gateway's secret half is dropped at once. The client can open what it sealed using only
    // its own secret and this public key.
    std::string gateway_key = fresh_pair().public_key_text();
    std::array<std::uint8_t, 12> nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // With keys, purpose, text and nonce all fixed, nothing random is left and the two results
    // must be equal.
    auto a = seal_text_with_nonce(*client, gateway_key, SealPurpose::attachment_save, "pw", nonce);
    auto b = seal_text_with_nonce(*client, gateway_key, SealPurpose::attachment_save, "pw", nonce);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    auto empty = seal_text(*client, gateway_key, SealPurpose::attachment_save, "");
    ASSERT_TRUE(empty);
    // Nonce, dot and tag: the 16 bytes of the tag are 128 bits, which take 22 characters without
    // padding. No ciphertext is added for an empty text.
    EXPECT_EQ(empty->size(), 16u + 1u + 22u);
    auto opened = open_sealed_text(*client, gateway_key, SealPurpose::attachment_save, *empty);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, "");
}

// The stand-in implements the gateway's half on node:crypto; both directions, every purpose.
TEST(Sealing, InteroperatesWithTheStandin) {
    test_support::Standin standin;
    std::string seal_key = standin.control("GET", "sealing")["seal_key"];
    const std::pair<SealPurpose, const char*> purposes[] = {
        {SealPurpose::mailbox_save, "mailbox-save"},
        {SealPurpose::mailbox_credentials, "mailbox-credentials"},
        {SealPurpose::attachment_save, "attachment-save"},
        {SealPurpose::attachment_candidates, "attachment-candidates"},
    };
    // The non-ASCII characters check that UTF-8 bytes survive sealing and the JSON transport
    // unchanged.
    const std::string text = R"({"passwords":{"a":"密码 p@ss"}})";
    for (auto [purpose, name] : purposes) {
        // Adds the purpose's name to any failure inside the loop.
        SCOPED_TRACE(name);
        ClientKeyPair client = fresh_pair();
        auto sealed = seal_text(client, seal_key, purpose, text);
        ASSERT_TRUE(sealed);
        auto opened = standin.control("POST", "sealing/open",
                                      {{"client_key", client.public_key_text()},
                                       {"purpose", name},
                                       {"sealed", *sealed}});
        EXPECT_EQ(opened["plaintext"], text);

        auto reply = standin.control("POST", "sealing/seal",
                                     {{"client_key", client.public_key_text()},
                                      {"purpose", name},
                                      {"plaintext", text}});
        // Opens with the key that came with the reply rather than the one fetched at the start, so
        // the text and its key belong together.
        auto back = open_sealed_text(client, reply["seal_key"].get<std::string>(), purpose,
                                     reply["sealed"].get<std::string>());
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, text);
    }
    // A wrong purpose on the other side does not open either.
    ClientKeyPair client = fresh_pair();
    auto sealed = seal_text(client, seal_key, SealPurpose::mailbox_save, text);
    ASSERT_TRUE(sealed);
    EXPECT_THROW(standin.control("POST", "sealing/open",
                                 {{"client_key", client.public_key_text()},
                                  {"purpose", "attachment-save"},
                                  {"sealed", *sealed}}),
                 std::runtime_error);
}

}  // namespace
}  // namespace corvane
