/*
 * Publishes a draft as a chain of guarded gateway writes in which each step works on the row the
 * previous one returned. publish_guidance_draft saves the new content, mark_and_swap marks that
 * row and calls the procedure, and keep_draft_items fills the next draft. The swap divides the
 * error handling: a failure before it reaches the caller, a failure after it is only logged. A
 * guarded write that matches no row means the draft has changed meanwhile, which the steps before
 * the swap report as changed_after_test.
 */
#include "api/guidance/publish.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "api/guidance/guidance_page.h"
#include "api/guidance/page_state.h"
#include "api/labels/catalogue.h"
#include "base/json_fields.h"
#include "base/logging.h"

namespace corvane {

namespace {

constexpr std::string_view kPublishVersionsTable = "ai_guidance_versions";
// Serves both as the procedure to call and as the key read_publish_result unwraps, so the two
// cannot drift apart.
constexpr std::string_view kProcedure = "publish_ai_guidance_version";

// Builds the columns that make a draft count as tested. tested_revision has to equal the row's
// revision, or publish_block would answer changed_after_test. For revision 7 with `looser` true it
// writes tested_revision 7, looserCount 1 and looser_seen_revision 7; with `looser` false the last
// key is left out.
nlohmann::json tried_mark(std::int64_t revision, const std::string& at, bool looser) {
    nlohmann::ordered_json summary;
    summary["looser"] = looser;
    summary["tested"] = 1;
    summary["looserCount"] = looser ? 1 : 0;
    summary["failed"] = 0;
    summary["testedRevision"] = revision;
    summary["testedAt"] = at;
    summary["results"] = nlohmann::ordered_json::array();
    nlohmann::json body = {{"tested_at", at}, {"tested_revision", revision},
                           {"test_summary", nlohmann::json(summary)}};
    if (looser) body["looser_seen_revision"] = revision;
    return body;
}

// Steps 4 to 6: the tried mark, the procedure and its answer, on the draft as this request stored it.
ApiResult<void> mark_and_swap(const RequestContext& context, const nlohmann::json& stored,
                              const GuidancePublication& publication, const std::function<SysTime()>& now) {
    // Taken from the row the save returned, not from the draft the request began with, whose
    // revision is out of date by now.
    const std::int64_t revision = guidance_version_revision(stored);
    GatewayQuery filter = guidance_draft_filter(context, stored);
    filter.query_param("select", "id");
    auto marked =
        update_or_reply(context, kPublishVersionsTable, filter,
                        tried_mark(revision, format_rfc3339_millis(now()), publication.looser));
    if (!marked) return refuse(std::move(marked.error()));
    // No row came back, so the filter no longer matched: the draft changed between the save and
    // this mark.
    if (marked->empty()) return refuse(guidance_block_error("changed_after_test"));
    nlohmann::ordered_json args;
    args["p_organization_id"] = context.organization_id;
    args["p_team_id"] = context.team_id;
    args["p_version_id"] = json_member(stored, "id");
    args["p_actor_profile_id"] = context.profile_id;
    args["p_confirm_looser"] = publication.confirm_looser;
    auto answer = rpc_or_reply(context, kProcedure, nlohmann::json(args));
    if (!answer) return refuse(std::move(answer.error()));
    // A call that went through can still carry a refusal, so its answer decides.
    return read_publish_result(*answer);
}

// Once the swap stood: the fresh draft gets the content that stays in draft.
ApiResult<void> keep_draft_items(const RequestContext& context, const GuidanceContent& to_keep) {
    // The published row is no longer a draft, so a new one has to exist before it can be loaded,
    // and it has to be loaded because the save is guarded by its revision.
    if (auto ensured = ensure_guidance_draft(context); !ensured) return ensured;
    auto fresh = load_guidance_version(context, "draft");
    if (!fresh) return refuse(std::move(fresh.error()));
    if (!*fresh) return refuse(api_error_with_status(409, "发布后没有找到新的草稿"));
    auto kept = save_guidance_draft_content(context, **fresh, to_keep);
    if (!kept) return refuse(std::move(kept.error()));
    if (!*kept) return refuse(api_error_with_status(409, "新的草稿刚被改过"));
    return {};
}

}  // namespace

ApiResult<void> read_publish_result(const nlohmann::json& answer) {
    // Held by value because `ok` and `code` below refer into it.
    const nlohmann::json result = take_json_field(answer, kProcedure);
    const nlohmann::json& ok = json_member(result, "ok");
    if (ok.is_boolean() && ok.get<bool>()) return {};
    const nlohmann::json& code = json_member(result, "code");
    return refuse(guidance_block_error(code.is_string() ? code.get_ref<const std::string&>() : "not_found"));
}

ApiResult<void> publish_guidance_draft(const RequestContext& context, const nlohmann::json& draft_row,
                                       const GuidancePublication& publication,
                                       const std::function<SysTime()>& now) {
    // Parsed before the save overwrites the draft, since this is what a failed swap restores from.
    const GuidanceContent previous = parse_guidance_content(json_member(draft_row, "content"));
    auto stored = save_guidance_draft_content(context, draft_row, publication.to_publish);
    if (!stored) return refuse(std::move(stored.error()));
    // Nothing was stored in this case, so there is nothing to put back.
    if (!*stored) return refuse(guidance_block_error("changed_after_test"));

    if (auto swapped = mark_and_swap(context, **stored, publication, now); !swapped) {
        // Back onto the row this request stored, filtered on its revision: a draft someone else
        // has saved since stays as its editor left it.
        auto back = save_guidance_draft_content(context, **stored, previous);
        // Only a failed call is logged; an empty result means the row has moved on. The caller
        // gets the error of the swap either way.
        if (!back) log_line("[AI-GUIDANCE] 发布没成，草稿内容没能改回去：" + back.error().message);
        return swapped;
    }

    // The rule is live now: whatever happens to the draft-only items, the answer is success.
    auto kept = keep_draft_items(context, publication.to_keep);
    // The second try loads the draft again, so it works with the new revision if the first one
    // lost to another save.
    if (!kept) kept = keep_draft_items(context, publication.to_keep);
    if (!kept) {
        log_line(fmt::format("[AI-GUIDANCE] 发布成了，草稿里其余的资料没能留下：{}（{} 条）", kept.error().message,
                             publication.to_keep.examples.size()));
    }
    return {};
}

}  // namespace corvane
