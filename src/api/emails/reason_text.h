// The handling reasons this program writes (screening verdicts, confirmations) as the English
// page reads them. They are stored once, in Chinese, with the mail's state and its events; the
// page's language is known only when a request reads them. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane {

// `reason` in English when `lang` is "en" and it is one of the program's own reasons (fixed or
// with a label or rule name in it); anything else (a person's own words, other languages)
// unchanged.
std::string handling_reason_text(std::string_view reason, std::string_view lang);

// A handling notice ("已标为已完成", with the works follow-up's end such as "，所属工作一起完成了")
// in English when `lang` is "en" and it is one of the program's own; anything else unchanged.
std::string handling_notice_text(std::string_view notice, std::string_view lang);

// The same for a JSON member: text is translated, anything else (null, missing) kept.
nlohmann::json handling_reason_json(const nlohmann::json& reason, std::string_view lang);

}  // namespace corvane
