// The client side of the ORL classifier, the server function "desktop-orl-classify" that reads one
// mail and names the one label of the team's catalogue that fits it. The catalogue itself is not
// sent: the request id carries a hash of its enabled labels, so one mail under one catalogue
// always asks with the same id and any edit of an enabled label asks afresh. An answer counts
// only when its score reaches the threshold the server sends with it and it names an enabled
// label the user may see. No state between calls: no cache, no retry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "api/labels/catalogue.h"
#include "core/app_state.h"

namespace corvane {

inline constexpr const char* kOrlClassifyFunction = "desktop-orl-classify";

// The mail as the caller has it; every text is borrowed and must outlive the call.
struct OrlClassifyInput {
    std::string_view request_id;          // from `build_orl_request_id` over the same catalogue
    std::string_view sender;              // may be empty
    std::string_view subject;             // may be empty
    std::string_view body;                // any length; the first 30,000 characters are sent
    std::string_view attachment_summary;  // may be empty
};

// An accepted answer: the key of the catalogue label it resolved to (never the reply's raw text),
// and the reply's probability and confidence where they were finite numbers.
struct OrlClassification {
    std::string key;
    std::optional<double> probability;
    std::optional<double> confidence;
};

// The enabled labels, in catalogue order.
std::vector<EmailLabel> clone_enabled_labels(const std::vector<EmailLabel>& catalogue);

// "desktop:" + mail id + ":" + 16 lower-case hex digits of SipHash-1-3 (zero key) over the enabled
// labels sorted by key bytes (stable), each fed as key, name, description and examples, every one
// followed by 0xFF, then whether it has a parent (0 or 1, 8 bytes little-endian) and the parent
// key with 0xFF when it has one; cut to its first 200 characters. Never fails.
std::string build_orl_request_id(std::string_view mail_id, const std::vector<EmailLabel>& labels);

// The key of the first label whose key is the text trimmed of Unicode white space, else of the
// first whose name, in full Unicode lower case, equals the trimmed text in lower case; none for a
// blank text or no match. Searches the labels as given.
std::optional<std::string> resolve_label_key(const std::vector<EmailLabel>& labels,
                                             std::string_view text);

// One call of the classifier for the signed-in user; `labels` is the catalogue the request id was
// built from (disabled labels may be in it: only enabled ones are accepted) and `profile_id` the
// user whose view of the labels decides. Fails with a message text, never throws:
// "没配网关", "调用失败：{}" (also logged "[ORL] {request id} 调用失败：{}"), "ORL 没给出结果（{code}）",
// "ORL 没有返回分类", "ORL 概率 {score} 低于阈值 {threshold}", "ORL 给的分类不在启用的分类里",
// "ORL 给的分类本人看不到". Blocking for one HTTP request: the blocking pool or a background thread.
tl::expected<OrlClassification, std::string> orl_classify_email(const AppState& state,
                                                                 const OrlClassifyInput& input,
                                                                 const std::vector<EmailLabel>& labels,
                                                                 std::string_view profile_id);

}  // namespace corvane
