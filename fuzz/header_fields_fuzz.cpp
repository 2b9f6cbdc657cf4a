// Reads arbitrary bytes as a References value and as a raw message's header block. Beyond "no
// crash, no sanitizer report": the id list holds at most 50 distinct, non-empty, valid UTF-8 ids
// without surrounding brackets or white space, and reads back as itself; the header test agrees
// with itself whatever the case of the name asked for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "mail/header_fields.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto ids = parse_message_id_list(text);
    if (ids.size() > 50) std::abort();
    std::set<std::string> seen;
    for (const std::string& id : ids) {
        if (id.empty() || !is_valid_utf8(id) || !seen.insert(id).second) std::abort();
        if (id.front() == '<' || id.back() == '>' || trim_unicode_space(id) != id) std::abort();
    }
    std::string joined;
    for (const std::string& id : ids) joined += "<" + id + "> ";
    // Ids that hold white space or brackets of their own do not survive a second reading whole.
    const bool plain = std::all_of(ids.begin(), ids.end(), [](const std::string& id) {
        if (id.find_first_of("<>") != std::string::npos) return false;
        for (std::size_t p = 0; p < id.size();) {
            if (is_unicode_space(utf8_next(id, p))) return false;
        }
        return true;
    });
    if (plain && !ids.empty() && parse_message_id_list(joined) != ids) std::abort();

    if (raw_has_header(text, "X-Corvane-Origin") != raw_has_header(text, "x-corvane-origin")) {
        std::abort();
    }
    raw_has_header(text, "");
    return 0;
}
