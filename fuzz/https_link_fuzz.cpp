// Feeds arbitrary text as an invoice link the gateway sends. Beyond "no crash", a link that is
// kept must be an https address that reads back as itself, so what the page opens is exactly what
// was checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/billing/links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json link = corvane::https_link_or_null(nlohmann::json(std::move(text)));
    if (link.is_null()) return 0;
    if (!link.is_string() || !link.get_ref<const std::string&>().starts_with("https://")) std::abort();
    if (corvane::https_link_or_null(link) != link) std::abort();
    return 0;
}
