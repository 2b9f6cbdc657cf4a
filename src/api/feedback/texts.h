// The language and error rules every personal feedback route shares: one half of a bilingual
// message for the page's language, the one error mapping of the feedback routes, and the handling
// an AI action type stands for. Pure but for the log line of `feedback_error_reply`; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/api_error.h"

namespace corvane {

// A message as a Chinese and English pair; a reply carries one half, never both.
struct LocalizedText {
    std::string zh;
    std::string en;
};

// The English half when `language` (the "x-ui-lang" value as sent) is exactly "en", else the
// Chinese half; "en-US", "EN" and a missing header all read Chinese.
std::string pick_localized_text(std::string_view language, const LocalizedText& text);

// The error a feedback route answers:
// - with a code: a known AI code's text in the page language (status, code and request id kept);
//   other codes (rules_changed, schema_missing, mailbox_gone, …) keep their message;
// - status below 500, no code: unchanged;
// - otherwise logs "[FEEDBACK] {fallback zh}：{message}" and answers 502 with the fallback in the
//   page language, no code, no request id: the gateway's own text never reaches the page.
ApiError feedback_error_reply(ApiError error, std::string_view language,
                              const LocalizedText& fallback);

// "fyi" and "noise" give "skip", "reply_required" and "action_required" give "handle"; any other
// text (compared exactly) or none gives none.
std::optional<std::string_view> handling_of_action_type(std::optional<std::string_view> action_type);

}  // namespace corvane
