// Reads arbitrary text as a stored guidance document and builds the guidance text from it.
// Beyond "no crash, no sanitizer report": the reader never throws, its output reads back as
// itself from the second reading on (a text cut at its limit may end in white space that the next
// reading trims), no cleaned text holds a reference marker, and every guidance text is at most
// 3000 characters between its two markers. The same value read as a version row, as its
// `test_summary` and as the publishing procedure's answer never throws, and the version view always
// has all of its keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "api/guidance/guidance.h"
#include "api/guidance/page_state.h"
#include "api/guidance/publish.h"
#include "base/json_record.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace {

using namespace corvane;

constexpr std::string_view kOpen = "【参考资料·开始】\n";
constexpr std::string_view kClose = "\n【参考资料·结束】";

void check_prompt(const GuidanceContent& content, std::string_view sender, GuidancePurpose purpose) {
    const std::string text = build_guidance_prompt(content, sender, purpose);
    if (text.empty()) return;
    if (char_count(text) > 3000 || !text.starts_with(kOpen) || !text.ends_with(kClose)) std::abort();
    const std::string_view inner =
        std::string_view(text).substr(kOpen.size(), text.size() - kOpen.size() - kClose.size());
    if (inner.find("【参考资料·开始】") != std::string_view::npos ||
        inner.find("【参考资料·结束】") != std::string_view::npos) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string cleaned = clean_guidance_text(std::string(to_valid_utf8(text)));
    if (strip_reserved_markers(cleaned) != cleaned) std::abort();

    auto parsed = parse_json_text(text);
    if (!parsed) return 0;
    const GuidanceContent content = parse_guidance_content(parsed->value);
    const nlohmann::json once = guidance_content_to_json(content);
    const nlohmann::json twice = guidance_content_to_json(parse_guidance_content(once));
    if (guidance_content_to_json(parse_guidance_content(twice)) != twice) std::abort();
    for (std::string_view sender : {"a@example.com", "example.com", ""}) {
        check_prompt(content, sender, GuidancePurpose::Screening);
        check_prompt(content, sender, GuidancePurpose::Attachment);
    }
    guidance_rule_from_input(parsed->value);

    try {
        const GuidanceMemberNames names = {{"p", "Ann"}};
        const nlohmann::json as_summary = {{"status", "draft"}, {"revision", 1}, {"tested_at", "t"},
                                           {"tested_revision", 1}, {"test_summary", parsed->value}};
        for (const nlohmann::json* row : std::initializer_list<const nlohmann::json*>{&parsed->value, &as_summary}) {
            if (guidance_version_view(*row, names).size() != 19) std::abort();
        }
        (void)read_publish_result(parsed->value);
    } catch (...) {
        std::abort();
    }
    return 0;
}
