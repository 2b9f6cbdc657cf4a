// Feeds arbitrary server bytes through the response framing and the parser, with small limits so
// that the bounds are reached often, and checks what they promise: every framed response stays
// within its limits, and every parsed value tree is no deeper than allowed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "mail/imap_parser.h"
#include "mail/imap_session.h"

namespace {

using corvane::imap::ImapValue;

void check(bool ok) {
    if (!ok) std::abort();
}

std::size_t depth_of(const ImapValue& value) {
    std::size_t deepest = 0;
    for (const auto& item : value.items) deepest = std::max(deepest, depth_of(item));
    return value.is_list() ? deepest + 1 : deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    corvane::imap::ImapLimits limits;
    limits.max_line = 512;
    limits.max_literal = 1024;
    limits.max_response = 4096;
    limits.max_depth = 8;

    auto position = std::make_shared<std::size_t>(0);
    corvane::imap::ImapResponseReader reader(
        [&input, position](char* buffer, std::size_t wanted) -> corvane::Result<std::size_t> {
            // Odd chunk sizes, so that lines and literals cross buffer edges.
            const std::size_t n = std::min({wanted, input.size() - *position,
                                            std::size_t{1} + *position % 7});
            std::copy_n(input.data() + *position, n, buffer);
            *position += n;
            return n;
        },
        limits);
    for (int responses = 0; responses < 64; ++responses) {
        auto raw = reader.read_response();
        if (!raw) break;
        check(raw->size() <= limits.max_response);
        auto parsed = corvane::imap::parse_imap_response(*raw, limits);
        if (!parsed) continue;
        for (const auto& value : parsed->values) check(depth_of(value) <= limits.max_depth);
        (void)corvane::normalize_capability_line(*raw);
    }
    (void)corvane::imap::parse_imap_response(input, limits);
    return 0;
}
