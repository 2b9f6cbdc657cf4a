/*
 * Puts the stored Chinese reasons and notices into English when the page's language is exactly
 * "en"; any other language gets the text back as it was. Reasons are looked up whole first, then
 * matched against templates with a variable middle, while notices are split into a head and an
 * optional ending. Matching is by exact bytes, so a sentence reworded where it is written must be
 * changed in these tables too, or it stays Chinese on English pages.
 */
#include "api/emails/reason_text.h"

#include <fmt/format.h>

#include <optional>

namespace corvane {

namespace {

struct Pair {
    std::string_view zh;
    std::string_view en;
};

// Compared as whole sentences, so an entry that begins like a longer one cannot hide it and their
// order is free.
constexpr Pair kFixed[] = {
    {"平台系统通知，不建工作流", "Platform notice, no workflow made"},
    {"强制保护：有强制后果", "Protected: it has binding consequences"},
    {"AI 认为重要但无需动作，请人工判断", "The AI finds it important but needing no action: a person decides"},
    {"AI 没有给出是否需要处理", "The AI did not say whether it needs action"},
    {"确认 AI 建议：无需处理", "Confirmed the AI's suggestion: no action"},
    {"已确认无需处理", "Confirmed no action"},
    {"已确认无需处理，这组往来邮件一起处理了", "Confirmed no action for the whole conversation"},
    {"人工标为已完成（只这一封）", "Marked done by a member (this email only)"},
    {"人工标为已完成", "Marked done by a member"},
    {"人工标为无需处理（只这一封）", "Marked no action by a member (this email only)"},
    {"人工标为无需处理", "Marked no action by a member"},
    {"改为需要处理", "Changed to needs action"},
    {"改为需要处理（AI 误判）", "Changed to needs action (the AI was wrong)"},
    {"改为需要处理（没采纳 AI 的无需处理建议）", "Changed to needs action (the AI's no-action suggestion not taken)"},
    {"移回待判定", "Moved back to triage"},
};

// What a change of a mail's handling state tells the person, and the ends the works follow-up
// appends to it.
constexpr Pair kNotices[] = {
    {"已经是已完成", "It is already done"},
    {"这封已标为已完成", "This email is marked done"},
    {"已完成，这组往来邮件一起完成了", "Done, together with the whole conversation"},
    {"已标为已完成", "Marked done"},
    {"已经是无需处理", "It already needs no action"},
    {"这封已标为无需处理", "This email is marked no action"},
    {"已确认无需处理，这组往来邮件一起处理了", "Confirmed no action for the whole conversation"},
    {"已确认无需处理", "Confirmed no action"},
    {"已经在待办里", "It is already in To-do"},
    {"已改为需要处理，放进待办", "Changed to needs action and moved to To-do"},
    {"已经在待判定里", "It is already in To triage"},
    {"已移回待判定", "Moved back to To triage"},
};

// Both languages carry their leading punctuation, so an ending joins straight onto its head. No
// entry is the tail of another, which lets the lookup stop at the first match.
constexpr Pair kNoticeEnds[] = {
    {"，所属工作一起完成了", "; its work is done too"},
    {"，所属工作标为不处理了", "; its work is marked skipped"},
    {"，所属工作重新打开了", "; its work is open again"},
    {"，已记成工作", "; it is now a work"},
    {"，稍后会出现在工作台", "; it will show on the works page shortly"},
    {"，所属工作没跟着变，请到工作台处理", "; its work did not change, handle it on the works page"},
};

// The action types' names as the screening writes them into its verdicts.
constexpr Pair kActionTypes[] = {
    {"需回信", "Reply required"},
    {"需内部动作", "Internal action required"},
    {"仅知会", "For your information"},
    {"营销与自动通知", "Irrelevant"},
};

// The result points into the static table, so it stays valid after the argument is gone.
std::optional<std::string_view> action_type_en(std::string_view zh) {
    for (const Pair& pair : kActionTypes)
        if (pair.zh == zh) return pair.en;
    return std::nullopt;
}

// The text between `prefix` and `suffix` when `text` is exactly prefix + middle + suffix.
std::optional<std::string_view> between(std::string_view text, std::string_view prefix,
                                        std::string_view suffix) {
    // The length test stops prefix and suffix from sharing characters: "aba" starts with "ab" and
    // ends with "ba", but 3 < 4 rejects it, where the length 3 - 2 - 2 below would wrap around.
    if (text.size() < prefix.size() + suffix.size() || !text.starts_with(prefix) ||
        !text.ends_with(suffix)) {
        return std::nullopt;
    }
    // A view into the caller's text, empty when nothing stands between the two parts.
    return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

}  // namespace

std::string handling_reason_text(std::string_view reason, std::string_view lang) {
    if (lang != "en") return std::string(reason);
    for (const Pair& pair : kFixed)
        if (pair.zh == reason) return std::string(pair.en);
    // "AI 判定：需回信（系统自动发信地址）" yields the label "需回信" and so "AI verdict: Reply required (an
    // automatic sender address)". A label missing from the table falls through to the later forms.
    if (const auto label = between(reason, "AI 判定：", "（系统自动发信地址）")) {
        if (const auto en = action_type_en(*label))
            return fmt::format("AI verdict: {} (an automatic sender address)", *en);
    }
    // The empty suffix fits any ending, so the label is all that follows the prefix and the table
    // lookup alone decides.
    if (const auto label = between(reason, "AI 判定：", "")) {
        if (const auto en = action_type_en(*label)) return fmt::format("AI verdict: {}", *en);
    }
    if (const auto label = between(reason, "AI 建议无需处理（", "），请确认")) {
        if (const auto en = action_type_en(*label))
            return fmt::format("The AI suggests no action ({}): please confirm", *en);
    }
    // The rule's name goes in untranslated, since it is not one of the fixed labels.
    if (const auto rule = between(reason, "命中自动无需处理规则「", "」"))
        return fmt::format("Matched the automatic no-action rule \"{}\"", *rule);
    return std::string(reason);
}

// "已标为已完成，已记成工作" splits into "已标为已完成" and its ending, giving "Marked done; it is now a work".
// Without a known ending, end_en stays empty and adds nothing.
std::string handling_notice_text(std::string_view notice, std::string_view lang) {
    if (lang != "en") return std::string(notice);
    std::string_view head = notice;
    std::string_view end_en;
    for (const Pair& pair : kNoticeEnds) {
        if (head.ends_with(pair.zh)) {
            head.remove_suffix(pair.zh.size());
            end_en = pair.en;
            break;
        }
    }
    for (const Pair& pair : kNotices)
        if (pair.zh == head) return fmt::format("{}{}", pair.en, end_en);
    // An unknown head returns the whole notice, ending included, so the two languages are not
    // mixed in one sentence.
    return std::string(notice);
}

nlohmann::json handling_reason_json(const nlohmann::json& reason, std::string_view lang) {
    // Null and other non-string values pass through unchanged; get_ref below would throw on them.
    if (!reason.is_string()) return reason;
    return handling_reason_text(reason.get_ref<const std::string&>(), lang);
}

}  // namespace corvane
