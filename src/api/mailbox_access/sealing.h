// Sealing secrets between this program and the gateway. Mailbox and attachment passwords never
// travel readable: the client seals to the gateway's X25519 public key, and the gateway seals
// its replies to a key pair the client makes for that one request.
//
// One scheme for both directions: X25519 between the client's key pair and the peer's public
// key; HKDF-SHA256 with the salt client public key || peer public key (client first either way)
// and the purpose's label as info, giving a 32-byte key; AES-256-GCM with a random 12-byte
// nonce, no associated data. A sealed text is base64url(nonce) "." base64url(ciphertext || tag),
// both unpadded. Keys travel as unpadded base64url (trailing "=" tolerated on keys only).
//
// Errors are fixed texts that never quote a key, a nonce or a secret, so callers may log them.
// Everything here is pure apart from the system's random source; any thread may call it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane {

using X25519Key = std::array<std::uint8_t, 32>;

enum class SealPurpose { mailbox_save, mailbox_credentials, attachment_save, attachment_candidates };

// The HKDF info of a purpose; the gateway holds the same four texts.
std::string_view seal_purpose_label(SealPurpose purpose);

// A key pair made for one exchange. The secret stays inside, is wiped when the pair dies, and is
// never written anywhere; only the public key leaves.
class ClientKeyPair {
public:
    // A fresh secret from OpenSSL's CSPRNG. Fails only when the random source does.
    static Result<ClientKeyPair> generate();
    // A given secret (clamped when used), for tests with fixed vectors.
    static Result<ClientKeyPair> from_secret(const X25519Key& secret);

    ClientKeyPair(const ClientKeyPair&) = delete;
    ClientKeyPair& operator=(const ClientKeyPair&) = delete;
    ClientKeyPair(ClientKeyPair&& other) noexcept;
    ClientKeyPair& operator=(ClientKeyPair&& other) noexcept;
    ~ClientKeyPair();

    const X25519Key& public_key() const { return public_; }
    // The "client_key" the gateway is sent: 43 characters of unpadded base64url.
    std::string public_key_text() const;
    // X25519(secret, peer); nothing when the library refuses the peer key.
    Result<X25519Key> agree(const X25519Key& peer) const;

private:
    ClientKeyPair() = default;
    X25519Key secret_{};
    X25519Key public_{};
};

// An AES-256-GCM key for one exchange and purpose.
struct SealCipher {
    std::array<std::uint8_t, 32> key{};
    ~SealCipher();
};

// Unpadded base64url of 32 bytes after dropping trailing "=": else "服务端加密公钥格式不对".
Result<X25519Key> parse_server_public_key(std::string_view text);

// The key derivation above. "服务端加密公钥无效" for a low-order peer key (all-zero shared
// secret), "密钥派生失败" when HKDF reports an error.
Result<SealCipher> derive_seal_cipher(const ClientKeyPair& pair, const X25519Key& peer,
                                      SealPurpose purpose);

// Seals `plaintext` to `gateway_key_text`. Errors: the two key texts above, "密钥派生失败",
// "加密失败".
Result<std::string> seal_text(const ClientKeyPair& pair, std::string_view gateway_key_text,
                              SealPurpose purpose, std::string_view plaintext);
// As `seal_text` with a given nonce instead of a random one (deterministic; tests only).
Result<std::string> seal_text_with_nonce(const ClientKeyPair& pair,
                                         std::string_view gateway_key_text, SealPurpose purpose,
                                         std::string_view plaintext,
                                         const std::array<std::uint8_t, 12>& nonce);

// Opens a text the gateway sealed with its key `seal_key_text` to `pair`. Errors: the two key
// texts, "密钥派生失败", "密文格式不对" (no ".", a field that is not unpadded base64url, a
// nonce other than 12 bytes), "密文解不开" (the tag does not verify).
Result<std::string> open_sealed_text(const ClientKeyPair& pair, std::string_view seal_key_text,
                                     SealPurpose purpose, std::string_view sealed);

// The concatenation of the slices (the HKDF salt is built with it).
std::string join_byte_slices(std::initializer_list<std::string_view> slices);

// HKDF-SHA256 (extract, then expand to `length` bytes); exposed for the RFC 5869 vectors.
Result<std::string> hkdf_sha256(std::string_view salt, std::string_view ikm,
                                std::string_view info, std::size_t length);

}  // namespace corvane
