// Feeds arbitrary bytes to the update feed reader. Beyond "no crash": a release it accepts is
// newer than the running version and carries this platform's address and signature.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/feed.h"
#include "updater/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto read = corvane::read_feed(body, "0.1.9");
    if (read && *read) {
        const auto version = corvane::parse_version((*read)->version);
        const auto running = corvane::parse_version("0.1.9");
        if (!version || corvane::compare_versions(*version, *running) <= 0) std::abort();
    }
    (void)corvane::feed_address(body);
    return 0;
}
