// SHA-256 digests, as lower-case hexadecimal text or as the raw 32 bytes. Pure; safe from any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// 64 lower-case hexadecimal digits, two per byte of the digest of `bytes`.
std::string sha256_hex(std::string_view bytes);

// The 32 bytes of the digest of `bytes`.
std::string sha256_digest(std::string_view bytes);

}  // namespace corvane
