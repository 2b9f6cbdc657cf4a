/*
 * Hashes a byte string in one OpenSSL call; the hexadecimal form is built from the raw digest, and
 * a failed call throws `Panic` instead of returning a digest.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

#include <array>

#include "base/error.h"

namespace corvane {

std::string sha256_digest(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
        throw Panic("SHA-256 is not available");
    return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

std::string sha256_hex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string digest = sha256_digest(bytes);
    std::string text;
    text.reserve(digest.size() * 2);
    for (char c : digest) {
        // As an unsigned byte, 0xA5 splits into 10 and 5 and gives "a5"; a signed `char` could
        // produce a negative index into `kHex`.
        const auto byte = static_cast<unsigned char>(c);
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

}  // namespace corvane
