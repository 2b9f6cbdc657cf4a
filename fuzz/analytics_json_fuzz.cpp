// Reads arbitrary text as analytics.json. Beyond "no crash, no sanitizer report": whatever reads
// writes back to a text that reads as the same state, and the written form is a fixed point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "analytics/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    auto read = parse_analytics_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read) return 0;
    const std::string written = analytics_json(*read);
    auto again = parse_analytics_json(written);
    if (!again || !(*again == *read) || analytics_json(*again) != written) std::abort();
    return 0;
}
