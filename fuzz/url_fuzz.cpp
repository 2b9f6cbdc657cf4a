// Feeds arbitrary text as a link the page asks to open. Beyond "no crash", it checks that a parsed
// address keeps its promises: a lower-case scheme, a normalised text that parses again to the same
// scheme and origin, and a route that starts with "/" whenever there is a host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto url = corvane::parse_url(text);
    if (!url) return 0;
    for (char c : url->scheme)
        if (c >= 'A' && c <= 'Z') std::abort();
    if (url->host && !corvane::route_of(*url).starts_with("/")) std::abort();
    const auto again = corvane::parse_url(url->text);
    if (!again || again->scheme != url->scheme || !corvane::same_origin(*again, *url)) std::abort();
    return 0;
}
