// What confirming a personal handling rule relies on and the context loader shares: reading the
// space's guidance version of a status, reading the work a mail belongs to, telling a shared
// to-do work, and composing rule lists and the content they are written into.
//
// The two loads block on gateway reads (any thread; the context loader runs the work read on a
// worker thread); everything else is pure.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/guidance/guidance.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

// One ai_guidance_versions row of the context's organization and team with `status` ("active" or
// "draft"), selecting "id,version_no,revision,content"; none without a row.
ApiResult<std::optional<nlohmann::json>> load_feedback_guidance_version(const RequestContext& context,
                                                                        std::string_view status);

// The mail's works row (the columns the feedback routes read), through its work_emails link:
// none without a link, with a "work_id" that is not a text (no second read), or without the row.
ApiResult<std::optional<nlohmann::json>> load_work_of_mail(const RequestContext& context,
                                                           std::string_view mail_id);

// The work when its "status" is exactly "todo" and its "email_count" an integer above 1.
std::optional<nlohmann::json> shared_todo_work(const std::optional<nlohmann::json>& work);

// A copy of the content (an empty object for anything but an object) whose "examples" are the
// rules, every other field kept.
nlohmann::json content_with_examples(const nlohmann::json& content,
                                     const std::vector<GuidanceRule>& rules);

// Copies of the rules at the positions (from 0), in rule order, each once; positions past the
// end are ignored.
std::vector<GuidanceRule> rules_at_positions(const std::vector<GuidanceRule>& rules,
                                             const std::vector<std::uint64_t>& positions);

// Copies of the rules whose `guidance_rule_key` is not among `keys`, in order.
std::vector<GuidanceRule> rules_without_keys(const std::vector<GuidanceRule>& rules,
                                             const std::vector<std::string>& keys);

// The keys of the rules in order, then that of `extra` when given.
std::vector<std::string> rule_keys(const std::vector<GuidanceRule>& rules,
                                   const std::optional<GuidanceRule>& extra);

}  // namespace corvane
