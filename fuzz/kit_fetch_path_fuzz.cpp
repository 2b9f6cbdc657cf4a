// Feeds arbitrary text as the URL of the works kit's "fetch". Beyond "no crash", an accepted URL
// must give a path that stays under the table base: a name of a-z, 0-9 and "_" (or "rpc/" and
// one), then at most a query, with nothing that ends the address or the request line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kit/kit_fetch_path.h"

namespace {

bool name_only(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Both the raw text and the text on the kit's base, so that most inputs reach the path rules.
    for (const std::string& url :
         {std::string(input), std::string(corvane::kKitDataBaseUrl) + "/" + std::string(input)}) {
        const auto path = corvane::kit_fetch_table_path(url);
        if (!path) continue;
        if (!url.starts_with(corvane::kKitDataBaseUrl)) std::abort();
        std::string_view route(*path);
        route = route.substr(0, route.find('?'));
        if (route.starts_with("rpc/")) route.remove_prefix(4);
        if (!name_only(route)) std::abort();
        for (char c : *path) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte <= 0x20 || byte == 0x7F || c == '#') std::abort();
        }
        // What goes to the gateway is exactly the end of the URL.
        if (!url.ends_with(*path)) std::abort();
    }
    return 0;
}
