// Reads arbitrary text as the AI's proposed catalogue. Beyond "no crash, no sanitizer report":
// at most 10 labels with at most 10 sub-labels each, sub-labels without sub-labels of their own,
// every name 1 to 20 characters without a comma of either width and without white space at its
// ends, and the lower-cased names unique across the whole answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "api/label_ai/label_suggestions.h"
#include "base/json_record.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace {

using namespace corvane;

void check_name(const LabelSuggestion& item, std::unordered_set<std::string>& seen) {
    const std::size_t chars = char_count(item.name);
    if (chars < 1 || chars > kSuggestionNameChars) std::abort();
    if (item.name.find(',') != std::string::npos || item.name.find("，") != std::string::npos) std::abort();
    if (trim_unicode_space(item.name) != item.name) std::abort();
    if (!seen.insert(unicode_lower(item.name)).second) std::abort();
    if (item.examples.size() > 3) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_json_text(text);
    if (!parsed) return 0;
    auto suggestions = parse_label_suggestions(parsed->value);
    if (!suggestions) return 0;
    if (suggestions->empty() || suggestions->size() > kSuggestionMaxLabels) std::abort();
    std::unordered_set<std::string> seen;
    for (const LabelSuggestion& item : *suggestions) {
        check_name(item, seen);
        if (item.children.size() > kSuggestionMaxChildren) std::abort();
        for (const LabelSuggestion& child : item.children) {
            check_name(child, seen);
            if (!child.children.empty()) std::abort();
        }
    }
    return 0;
}
