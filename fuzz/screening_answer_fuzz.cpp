// Reads arbitrary text as the screening workflow's answer (and as the source text of the mail).
// Beyond "no crash, no sanitizer report": a refused answer is always the one 502 reply, and an
// accepted one keeps every field inside its vocabulary and its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/screening/screening_answer.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace {

using namespace corvane;

// Built on the first call and shared by later runs. The three labels differ on purpose: a parent
// with two example lines, a child that points to it by key, and one that refuses overlap.
const std::vector<EmailLabel>& catalogue() {
    static const std::vector<EmailLabel> labels = [] {
        std::vector<EmailLabel> l(3);
        l[0].key = "billing";
        l[0].name = "账单";
        l[0].examples = "invoice\nreceipt";
        l[1].key = "tax";
        l[1].name = "Tax";
        l[1].parent_key = "billing";
        l[2].key = "solo";
        l[2].name = "solo";
        l[2].allow_overlap = false;
        return l;
    }();
    return labels;
}

bool one_of(const std::string& word, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
        if (word == w) return true;
    return false;
}

void check(const ScreeningResult& r) {
    if (!one_of(r.importance, {"urgent", "high", "medium", "low"})) std::abort();
    // Written as a negated range so that NaN aborts too: both comparisons are false for NaN, while
    // "< 0 || > 1" would let it through.
    if (!(r.importance_score >= 0.0 && r.importance_score <= 1.0)) std::abort();
    if (r.action_type && !one_of(*r.action_type, {"reply_required", "action_required", "fyi", "noise"}))
        std::abort();
    if (r.labels.size() > 3 || char_count(r.summary) > 2000 || char_count(r.reason) > 2000) std::abort();
    if (r.new_label && (r.new_label->name.empty() || char_count(r.new_label->name) > 20 ||
                        r.new_label->name.find(',') != std::string::npos ||
                        char_count(r.new_label->description) > 500)) {
        std::abort();
    }
    if (r.enforce_deadline && r.enforce_deadline->size() != 10) std::abort();
    // The object test is needed because size() also counts array elements, so an array of three
    // would otherwise pass.
    if (r.work && (!r.work->is_object() || r.work->size() != 3)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    // A view into text, cut by bytes: 10 bytes give 2, fewer than 4 give none, and the cut may
    // split a multi-byte character.
    const std::string_view source = std::string_view(text).substr(0, text.size() / 4);
    // Wraps the text as one JSON string without parsing it, so malformed JSON reaches the reader
    // as well.
    auto result = parse_screening_result(nlohmann::json(text), source, catalogue(), "mail.example.net");
    if (!result) {
        if (result.error().status != 502 || result.error().message != kInvalidAiJson) std::abort();
    } else {
        check(*result);
    }
    // Runs after refused answers too; its result is not checked.
    find_labels_by_example(text, catalogue());
    return 0;
}
