// AI plan texts and mail subjects are outside input. Beyond "no crash": a cleaned plan text is
// valid UTF-8 of at most its limit, with no two white-space characters in a row and no reserved
// marker left; a normalised subject holds no ASCII digit, no upper case and no white space; the
// similarity of two texts lies in [0, 1] and does not depend on their order; reading positions
// from any parsed JSON never throws.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/feedback/matching.h"
#include "api/feedback/pieces.h"
#include "api/guidance/guidance.h"
#include "base/json_record.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace {

using namespace corvane;

void check_clean(const std::string& text, std::size_t limit) {
    const std::string cleaned = clean_plan_text(text, limit);
    if (!is_valid_utf8(cleaned) || char_count(cleaned) > limit) std::abort();
    if (strip_reserved_markers(cleaned) != cleaned) std::abort();
    bool previous_space = false;
    std::size_t pos = 0;
    while (pos < cleaned.size()) {
        const bool space = is_unicode_space(utf8_next(cleaned, pos));
        if (space && previous_space) std::abort();
        previous_space = space;
    }
}

void check_normalized(const std::string& text) {
    const std::string normalized = normalize_match_text(text);
    if (unicode_lower(normalized) != normalized) std::abort();
    std::size_t pos = 0;
    while (pos < normalized.size()) {
        const char32_t cp = utf8_next(normalized, pos);
        if ((cp >= U'0' && cp <= U'9') || is_unicode_space(cp)) std::abort();
    }
}

void read_positions(const nlohmann::json& value) {
    json_non_negative_integer(value);
    if (value.is_structured())
        for (const auto& element : value) read_positions(element);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = to_valid_utf8(bytes);
    check_clean(text, 300);
    check_clean(text, 200);
    check_normalized(text);

    const std::size_t half = text.size() / 2;
    const std::string a = to_valid_utf8(std::string_view(text).substr(0, half));
    const std::string b = to_valid_utf8(std::string_view(text).substr(half));
    const double ab = text_similarity(a, b);
    if (!(ab >= 0.0 && ab <= 1.0) || ab != text_similarity(b, a)) std::abort();

    if (auto parsed = parse_json_text(bytes)) read_positions(parsed->value);
    return 0;
}
