/*
 * Decodes text of unknown encoding to UTF-8. A UTF-16 byte order mark decides at once; otherwise
 * UTF-8 is tried, and if it yields replacement characters a second decoding competes with it on
 * their number.
 */
#include "docs/text_decode.h"

#include "base/text_decode.h"

namespace corvane::docs {
namespace {

std::size_t replacement_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t at = text.find("\xEF\xBF\xBD"); at != std::string_view::npos;
         at = text.find("\xEF\xBF\xBD", at + 3)) {
        ++n;
    }
    return n;
}

}  // namespace

std::string decode_text_bytes(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE")) return decode_text_as(bytes.substr(2), "UTF-16LE");
    if (bytes.starts_with("\xFE\xFF")) return decode_text_as(bytes.substr(2), "UTF-16BE");

    std::string utf8 = decode_text_as(bytes, "UTF-8");
    const std::size_t k = replacement_count(utf8);
    if (k == 0) {
        // Removes repeated marks at the start, not just one; marks further inside stay.
        std::size_t marks = 0;
        while (std::string_view(utf8).substr(marks).starts_with("\xEF\xBB\xBF")) marks += 3;
        utf8.erase(0, marks);
        return utf8;
    }
    // Only the mark-free UTF-16 forms remain here, since FF FE and FE FF returned above.
    std::string second = bytes.starts_with("\xEF\xBB\xBF") ? decode_text_as(bytes.substr(3), "UTF-8")
                                                           : decode_text_as(bytes, "GBK");
    // Strictly fewer is required, so a tie keeps UTF-8: 3 against 3 returns the first decoding.
    return replacement_count(second) < k ? second : utf8;
}

}  // namespace corvane::docs
