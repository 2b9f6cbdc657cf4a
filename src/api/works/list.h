// GET works: one page of the space's works by status, due segment, app, owner and search text,
// each as its item with owner name, scene name, the scene's own wording and the AI summary of the
// work's latest mail; and GET works/summaries, those summaries alone for works already listed.
// The owner filter and the mail summaries serve the works summary too.
// Blocking: call from the blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

struct OwnerFilter {
    enum class Kind { none, me, unassigned, member };
    Kind kind = Kind::none;
    std::string member_id;  // for `member`: a hyphenated UUID, as written
};

// "owner": absent or "all" none, "me", "unassigned", or a member's UUID; anything else 400
// "负责人只能是 me、unassigned 或成员编号".
ApiResult<OwnerFilter> parse_owner_filter(const ApiRequest& request);

// Adds the owner condition on `owner_profile_id`; nothing in the personal space or for none.
GatewayQuery& apply_owner_filter(GatewayQuery& query, const RequestContext& context,
                                 const OwnerFilter& owner);

struct WorkListQuery {
    std::string status = "todo";  // "todo", "done" or "dismissed"
    std::string due = "all";      // "all", "focus", "later" or "none"; applied to "todo" only
    std::string app = "all";      // "all", "generic", an app id or "us:" and a scene id
    OwnerFilter owner;
    std::string search;           // lower case, no "%", "\" or "_", at most 50 characters
    std::uint64_t offset = 0;     // 0 to 10,000
    std::uint64_t limit = 50;     // 1 to 50
    bool paged = true;            // false only for the full todo mode
    bool defer_summaries = false; // "summaries" = "later"
};

// The parameters in the order status, due, app, owner (the first bad one is the 400), then the
// search text, offset and limit, which never fail.
ApiResult<WorkListQuery> parse_work_list_query(const ApiRequest& request);

// The full todo mode's order: dated works first by due time, then undated ones by last change,
// newest first; equal times by id text (a row without one first).
bool compare_works_by_due(const nlohmann::json& a, const nlohmann::json& b);

// Work id → the trimmed AI summary (first 300 characters) of its most recently received linked
// mail that has one and is not deleted; on equal times the link read later wins. Reads the
// space's links (100 work ids a request) and then their mails (100 ids a request).
ApiResult<std::map<std::string, std::string>> load_work_mail_summaries(
    const RequestContext& context, std::span<const std::string> work_ids);

// 200 {"hasMore", "items", "status"}.
ApiReply list_works(const AppState& state, const ApiRequest& request,
                    const std::function<SysTime()>& now);

// 200 {"summaries": {work id: text}} for the UUIDs among "ids" (split at ",", the first 200);
// with none, that answer at once without a gateway.
ApiReply get_work_summaries(const AppState& state, const ApiRequest& request);

}  // namespace corvane
