/*
 * Carries out the two confirmed strands against the gateway, each through its own entry point. The
 * example strand loads the draft, looks for the example in it, saves a longer list on the row it
 * read and then posts an audit row. A lost save starts again from a fresh load. The label strand
 * makes one procedure call and turns its loose JSON answer into a typed result. Nothing is kept
 * between calls, so the draft row read in one attempt is the only state a save relies on.
 */
#include "api/feedback/team_feedback_fixes.h"

#include <fmt/format.h>

#include <algorithm>

#include "api/guidance/guidance_page.h"
#include "api/labels/catalogue.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

// Checked before the new example is added: a draft with 19 examples grows to 20, one with 20 is
// left alone.
constexpr std::size_t kTeamFeedbackFixesMostExamples = 20;
constexpr std::size_t kInstructionUnits = 500;
constexpr const char* kCorrection = "apply_email_label_correction_with_evidence";

}  // namespace

bool same_guidance_example(const GuidanceRule& a, const GuidanceRule& b) {
    return a.sender_domain == b.sender_domain && a.subject == b.subject && a.note == b.note;
}

// A negative whole number passes through as it is; a fraction such as 3.0, a string or a missing
// field gives 0.
std::int64_t evidence_count_of(const nlohmann::json& outcome) {
    const nlohmann::json& count = json_member(outcome, "evidence_count");
    // The JSON library counts unsigned numbers as integers too, and parses 3 as unsigned but -3 as
    // signed. The unsigned kind is left to the next test, because it may exceed the signed range.
    if (count.is_number_integer() && !count.is_number_unsigned()) return count.get<std::int64_t>();
    if (count.is_number_unsigned() && count.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(count.get<std::uint64_t>());
    return 0;
}

ApiResult<> write_guidance_draft_audit(const RequestContext& context, std::string_view draft_id,
                                       nlohmann::json metadata) {
    // Setting a key on an array, string or number would throw, so such metadata is replaced by an
    // empty object first.
    if (!metadata.is_object()) metadata = nlohmann::json::object();
    // These two are set last and overwrite keys of the same name in the caller's metadata.
    metadata["team_id"] = context.team_id;
    metadata["source"] = "feedback_chat";
    auto written = insert_returning(context, "audit_logs",
                                    {{"organization_id", context.organization_id},
                                     {"actor_profile_id", context.profile_id},
                                     {"action", "ai_guidance.save_draft"},
                                     {"resource_type", "ai_guidance_version"},
                                     {"resource_id", draft_id},
                                     {"changes", std::move(metadata)}});
    if (!written) return refuse(map_gateway_error(std::move(written.error())));
    return {};
}

ApiResult<bool> save_feedback_guidance_example(const RequestContext& context, const GuidanceRule& example) {
    // The second attempt reloads everything, so it builds on the draft that won over the first
    // save. If that save loses as well, the loop ends and the answer is false.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto draft = load_guidance_version(context, "draft");
        if (!draft) return refuse(std::move(draft.error()));
        if (!*draft) return false;
        const nlohmann::json& row = **draft;
        const GuidanceContent content = parse_guidance_content(json_member(row, "content"));
        const std::string draft_id = json_text(json_member(row, "id")).value_or("");
        // Looked for before the size test, so an example already in a full draft still counts as
        // saved.
        const bool present = std::any_of(content.examples.begin(), content.examples.end(),
                                         [&](const GuidanceRule& e) { return same_guidance_example(e, example); });
        // A repeated call ends here without a second copy of the example. It still leaves an audit
        // row, marked as a retry and carrying the unchanged count.
        if (present) {
            auto audited = write_guidance_draft_audit(
                context, draft_id, {{"examples", content.examples.size()}, {"idempotent_retry", true}});
            if (!audited) return refuse(std::move(audited.error()));
            return true;
        }
        if (content.examples.size() >= kTeamFeedbackFixesMostExamples) return false;
        std::vector<GuidanceRule> examples = content.examples;
        examples.push_back(example);
        // The row goes along with the new content because the save holds only for the revision
        // that was read. An empty answer means that revision is gone, and the loop reads again.
        auto saved = save_guidance_draft_content(context, row, guidance_with_rules(content, std::move(examples)));
        if (!saved) return refuse(std::move(saved.error()));
        if (!*saved) continue;
        const std::string saved_id = json_text(json_member(**saved, "id")).value_or(draft_id);
        // The new example went into a copy, so `content.examples` still has the old size and needs
        // the one added. A failed audit is returned as an error although the draft is already
        // saved; calling again then finds the example and takes the branch above.
        auto audited = write_guidance_draft_audit(context, saved_id, {{"examples", content.examples.size() + 1}});
        if (!audited) return refuse(std::move(audited.error()));
        return true;
    }
    return false;
}

ApiResult<LabelCorrectionResult> apply_feedback_label_correction(const RequestContext& context,
                                                                 std::string_view mail_id,
                                                                 const std::vector<std::string>& label_keys,
                                                                 std::string_view instruction) {
    // Repeats are dropped while the first occurrence keeps its place: a, b, a becomes a, b.
    std::vector<std::string> targets;
    for (const std::string& key : label_keys)
        if (std::find(targets.begin(), targets.end(), key) == targets.end()) targets.push_back(key);
    auto answer = rpc_or_reply(context, kCorrection,
                               {{"p_organization_id", context.organization_id},
                                {"p_team_id", context.team_id},
                                {"p_email_message_id", mail_id},
                                {"p_target_label_keys", targets},
                                {"p_instruction", first_utf16_units(trim_space_and_bom(instruction), kInstructionUnits)},
                                {"p_actor_profile_id", context.profile_id}});
    if (!answer) return refuse(std::move(answer.error()));
    const nlohmann::json outcome = take_json_field(*answer, kCorrection);
    // Only a JSON true passes; a missing "ok", the number 1 or the text "true" is a failure.
    if (json_member(outcome, "ok") != true) {
        // The replace handler matters because a strict dump throws on invalid UTF-8, which would
        // lose both the log line and the 500 reply.
        log_line(fmt::format("[AI_FEEDBACK_CONFIRM] 邮件分类纠错写入失败：{}",
                             json_member(outcome, "error").dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
        return refuse(api_error_with_status(500, "邮件分类纠错写入失败"));
    }
    LabelCorrectionResult result;
    result.changed = json_member(outcome, "changed") == true;
    result.previous_label_keys = unique_trimmed_strings(json_member(outcome, "previous_label_keys"));
    const nlohmann::json& targets_after = json_member(outcome, "target_label_keys");
    // Null leaves the optional unset, while an empty list sets it, so a caller can tell "not told"
    // from "no labels left".
    if (!targets_after.is_null()) result.target_label_keys = unique_trimmed_strings(targets_after);
    result.evidence_count = evidence_count_of(outcome);
    return result;
}

}  // namespace corvane
