// Feeds arbitrary bytes to the minisign readers: as the base64 of a signature file, of a key file
// and as a trusted comment, and through the whole verification. Beyond "no crash": nothing made
// of random bytes verifies, and a parsed signature's comment never holds a line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string encoded = corvane::base64_encode(input);
    if (auto signature = corvane::parse_minisign_signature(encoded)) {
        if (signature->trusted_comment.find('\n') != std::string::npos) std::abort();
    }
    (void)corvane::parse_minisign_public_key(encoded);
    (void)corvane::trusted_comment_version(input);
    // The input as both signature and key (ids agree), over an empty package: Ed25519 forgeries
    // do not come out of a fuzzer.
    if (corvane::verify_package_signature("", encoded, encoded, "0.2.0")) std::abort();
    return 0;
}
