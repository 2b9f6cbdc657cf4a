/*
 * Turns stored example rules into the text lines that a prompt can quote, and hands them out one
 * at a time. next_matching_example picks the rule and format_guidance_example words it. All
 * progress lives in the caller's cursor, so one cursor belongs to one mail and one unchanged list
 * of examples.
 */
#include "api/screening/screening.h"

#include <fmt/format.h>

#include <vector>

namespace corvane {

std::optional<std::string> format_guidance_example(const GuidanceRule& example, bool note_only) {
    std::vector<std::string> parts;
    if (!note_only && example.action_type) {
        parts.push_back(fmt::format("要不要处理应为 {}（{}）", *example.action_type,
                                    vocabulary_label(Vocabulary::ActionType, *example.action_type)));
    }
    if (!note_only && example.importance) {
        parts.push_back(fmt::format("重要性应为 {}（{}）", *example.importance,
                                    vocabulary_label(Vocabulary::Importance, *example.importance)));
    }
    if (!example.note.empty()) parts.push_back(fmt::format("说明：{}", example.note));
    // A rule with nothing to teach gives no line, rather than a bare sender and subject.
    if (parts.empty()) return std::nullopt;
    std::string line = example.sender_domain.empty()
                           ? std::string("任意发件域")
                           : fmt::format("发件域 {}", example.sender_domain);
    if (!example.subject.empty()) line += fmt::format("，主题像“{}”", example.subject);
    line += "：";
    line += fmt::format("{}", fmt::join(parts, "；"));
    return line;
}

std::optional<std::string> next_matching_example(std::span<const GuidanceRule> examples,
                                                 std::string_view sender_domain, bool note_only,
                                                 ExampleCursor& cursor) {
    // The index resets only when a pass ends, and it moves on before the example is looked at, so
    // the next call resumes behind the line just returned. Once the pass reaches 2, further calls
    // give none.
    for (; cursor.pass < 2; ++cursor.pass, cursor.index = 0) {
        while (cursor.index < examples.size()) {
            const GuidanceRule& example = examples[cursor.index++];
            const bool fits = cursor.pass == 0
                                  ? !example.sender_domain.empty() &&
                                        domain_matches(sender_domain, example.sender_domain)
                                  : example.sender_domain.empty();
            if (!fits) continue;
            if (auto line = format_guidance_example(example, note_only)) return line;
        }
    }
    return std::nullopt;
}

}  // namespace corvane
