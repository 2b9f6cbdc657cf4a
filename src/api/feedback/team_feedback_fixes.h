// Two strands of a confirmed team feedback fix: the importance/action strand becomes one example
// in the team's guidance draft (written only while the draft's revision is the one read, tried
// twice, an example already there reported as saved), and the classification strand corrects the
// mail's labels through the gateway procedure that also records the correction as evidence.
// Blocking (gateway calls): the blocking pool.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/guidance/guidance.h"
#include "base/api_result.h"
#include "gateway/request_context.h"

namespace corvane {

struct LabelCorrectionResult {
    bool changed = false;
    std::vector<std::string> previous_label_keys;
    std::optional<std::vector<std::string>> target_label_keys;  // none when the answer has no list
    std::int64_t evidence_count = 0;
};

// Two examples are the same when their sender domain, subject and note are equal byte for byte.
bool same_guidance_example(const GuidanceRule& a, const GuidanceRule& b);

// True when the example is in the draft (added now or found there), false when there is no
// draft, it is full (20) or it changed twice while this ran; gateway failures are errors.
ApiResult<bool> save_feedback_guidance_example(const RequestContext& context, const GuidanceRule& example);

// Posts the "ai_guidance_version" audit row of `draft_id`; `changes` is the metadata with "team_id"
// and "source" "feedback_chat" set. A failure is the `map_gateway_error` reply.
ApiResult<> write_guidance_draft_audit(const RequestContext& context, std::string_view draft_id,
                                       nlohmann::json metadata);

// Sets the mail's labels to `label_keys` (repeats dropped) with the instruction (trimmed, 500
// UTF-16 units) as evidence. An answer without "ok" true is logged and answers 500
// "邮件分类纠错写入失败".
ApiResult<LabelCorrectionResult> apply_feedback_label_correction(const RequestContext& context,
                                                                 std::string_view mail_id,
                                                                 const std::vector<std::string>& label_keys,
                                                                 std::string_view instruction);

// The answer's "evidence_count" when it is a whole number in range, else 0.
std::int64_t evidence_count_of(const nlohmann::json& outcome);

}  // namespace corvane
