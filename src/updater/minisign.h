// Verifying a package's minisign signature against the public key compiled into the build.
// Both the signature (from the feed) and the package come from outside; the key is ours. Every
// text is read with bounded sizes, and a verified signature must name exactly the version the
// feed announced, so a validly signed older package cannot be offered as a newer one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": over the package's BLAKE2b-512; "Ed": over the package itself
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The base64 of a whole public-key file (an untrusted comment line, then the key line).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_file);
// The base64 of a whole .minisig file (untrusted comment, signature, trusted comment, global
// signature).
Result<MinisignSignature> parse_minisign_signature(std::string_view base64_file);
// The one "version:<v>" among the trusted comment's tab-separated fields; fails when there is
// none or more than one.
Result<std::string> trusted_comment_version(std::string_view trusted_comment);

// In this order: the key ids are equal; the signature over the package (or its BLAKE2b-512);
// the global signature over signature ‖ trusted comment; the version field equals `version`
// byte for byte.
Result<void> verify_package_signature(std::string_view package, std::string_view base64_signature,
                                      std::string_view base64_key, std::string_view version);

}  // namespace corvane
