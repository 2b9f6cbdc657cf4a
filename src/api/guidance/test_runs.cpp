/*
 * Lists mails an administrator can try the guidance on, and runs one trial step: one mail is
 * judged under the guidance in force and under a candidate, and the comparison is merged into the
 * draft row's `test_summary`. A step checks the stored run with `plan_step`, judges, rereads the
 * draft, plans again on the fresh row and only then writes, so the second plan decides what is
 * stored. A run for one draft item lives under `itemTests`, and a run for the whole draft is the
 * summary itself; either write has to carry the other kind along. The counts are rebuilt from the
 * stored results at each step.
 */
#include "api/guidance/test_runs.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/emails/event_writers.h"
#include "api/emails/source.h"
#include "api/guidance/guidance.h"
#include "api/guidance/guidance_page.h"
#include "api/guidance/looser.h"
#include "api/labels/catalogue.h"
#include "api/labels/visibility.h"
#include "api/screening/preview.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "gateway/request_context.h"

namespace corvane {

namespace {

constexpr std::string_view kTestRunsVersionsTable = "ai_guidance_versions";
// More rows are read than shown because label visibility and content availability are checked
// after the read. If more than 20 of the 40 rows drop out, the list is shorter than 20 even when
// older mails would match.
constexpr std::size_t kListRead = 40;
constexpr std::size_t kListShown = 20;
constexpr std::size_t kTestRunsSearchChars = 80;
constexpr const char* kTestRunsNoSubject = "（无主题）";
constexpr const char* kJudgementFailed = "AI 这次没跑成，请稍后再试这封";
constexpr const char* kChangedDuringStep = "草稿在试的过程中被改过或已经发布，请重新开始试一试";

// Several refusals share status 409; the code tells them apart, `run_expired` for a replaced run
// and `changed_during_test` for a draft that moved on.
ApiError test_runs_coded(int status, std::string_view message, std::string_view code) {
    ApiError error = api_error_with_status(status, message);
    error.code = std::string(code);
    return error;
}

// The placeholder stands in for a subject that is not a string. An empty string is kept as it is.
std::string subject_of(const nlohmann::json& row) {
    const nlohmann::json& subject = json_member(row, "subject");
    return subject.is_string() ? subject.get<std::string>() : std::string(kTestRunsNoSubject);
}

// A step without failure stores `error` as null, which must not count as a failure here.
bool has_error_text(const nlohmann::json& result) {
    const nlohmann::json& error = json_member(result, "error");
    return error.is_string() && !error.get_ref<const std::string&>().empty();
}

bool has_looser_reasons(const nlohmann::json& result) {
    const nlohmann::json& reasons = json_member(result, "looserReasons");
    return reasons.is_array() && !reasons.empty();
}

// A member that is a JSON string, else "" (absent, null or another type count as absent).
std::string test_runs_body_text(const nlohmann::json& body, const char* key) {
    const nlohmann::json& value = json_member(body, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

nlohmann::ordered_json optional_text_json(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// These are the fields `looser_reasons` compares and the run stores, so a field added here also
// ends up in the draft row.
nlohmann::ordered_json screening_json(const TrialRun& run) {
    nlohmann::ordered_json out;
    out["actionType"] = optional_text_json(run.action_type);
    out["importance"] = run.importance;
    out["labels"] = run.labels;
    return out;
}

// Used for the reply only; summary and destination are not written to the draft.
nlohmann::ordered_json screening_details_json(const TrialRun& run) {
    nlohmann::ordered_json out = screening_json(run);
    out["summary"] = run.summary;
    out["destination"] = run.state_label;
    return out;
}

// A failed side keeps its shape with a null `screening`, so a reader can tell "no judgement" from
// a judgement with empty fields.
nlohmann::ordered_json side_json(const ApiResult<TrialRun>& run, bool details) {
    nlohmann::ordered_json out;
    if (run) out["screening"] = details ? screening_details_json(*run) : screening_json(*run);
    else out["screening"] = nullptr;
    out["finance"] = nullptr;
    return out;
}

nlohmann::ordered_json trial_email_item(const nlohmann::json& row) {
    nlohmann::ordered_json item;
    item["id"] = json_member(row, "id");
    item["subject"] = subject_of(row);
    item["senderName"] = json_member(row, "sender_name");
    item["senderAddress"] = json_member(row, "sender_address");
    item["receivedAt"] = json_member(row, "received_at");
    item["actionType"] = json_member(row, "action_type");
    item["importance"] = json_member(row, "importance");
    item["handlingState"] = json_member(row, "handling_state");
    return item;
}

// The search over subjects: the characters that are the gateway's pattern or list syntax taken
// out, so what the administrator types can only ever be matched literally.
std::string test_runs_search_text(const ApiRequest& request) {
    std::string raw = query_param(request, "q").value_or("");
    // Removal comes before trimming and cutting, so the 80 characters are counted on what is left:
    // "50%_off" becomes "50off". The removed characters are all ASCII, so no multi-byte UTF-8
    // character is torn. A text made only of them ends up empty, and the list is then not filtered
    // by subject.
    std::erase_if(raw, [](char c) { return c == '%' || c == '*' || c == ',' || c == '\\' || c == '_'; });
    return first_chars(trim_unicode_space(raw), kTestRunsSearchChars);
}

// `test_summary` of a draft row when it is an object, else an empty object.
nlohmann::json test_summary_of(const nlohmann::json& draft) {
    const nlohmann::json& summary = json_member(draft, "test_summary");
    return summary.is_object() ? summary : nlohmann::json::object();
}

// The run state a step continues or replaces: the item's entry of `itemTests`, or the whole
// summary for a draft test.
nlohmann::json previous_state(const nlohmann::json& summary, const std::optional<std::string>& item_key) {
    if (!item_key) return summary;
    const nlohmann::json& tests = json_member(summary, "itemTests");
    const nlohmann::json& entry = json_member(tests, item_key->c_str());
    return entry;
}

// What a step takes over from the stored run: `others` is followed by the new result, while
// `carried` passes through `drop_current_looser` before it is stored as `looserCarried`.
struct StepPlan {
    nlohmann::json others = nlohmann::json::array();  // the run's results for other mails
    nlohmann::json carried = nlohmann::json::array();
};

// The checks a step makes of the stored run before it may add its result; run before the
// judgements and again on the draft as it is just before the write.
ApiResult<StepPlan> plan_step(const nlohmann::json& previous, const std::string& email_id,
                              const std::string& run_id, bool new_run, std::int64_t revision) {
    StepPlan plan;
    // A new run skips these checks and leaves `others` empty, which is how its first write
    // replaces the earlier results.
    if (!new_run) {
        const nlohmann::json& stored = json_member(previous, "runId");
        // Starting a run stores a new id in the same place, so a step still holding the former id
        // is refused instead of mixing its result into the newer run.
        if (!stored.is_string() || stored.get_ref<const std::string&>() != run_id) {
            return refuse(test_runs_coded(
                409, "这一轮试一试已经过期（可能有人重新开始了），请重新开始", "run_expired"));
        }
        // Results judged on different revisions cannot be counted together, since they tried
        // different texts.
        if (!json_integer_equals(json_member(previous, "testedRevision"), revision)) {
            return refuse(test_runs_coded(409, "草稿在试的过程中被改过，请重新开始试一试",
                                          "changed_during_test"));
        }
        const nlohmann::json& results = json_member(previous, "results");
        if (results.is_array()) {
            for (const auto& result : results) {
                const nlohmann::json& id = json_member(result, "emailId");
                // Trying a mail again replaces its earlier result, so it does not use up another
                // place in the run.
                if (id.is_string() && id.get_ref<const std::string&>() == email_id) continue;
                plan.others.push_back(result);
            }
        }
        // One place is kept for the result to come. With five stored mails, repeating one leaves
        // four others and passes; a sixth mail leaves five others and is refused.
        if (plan.others.size() > kGuidanceTestMails - 1) {
            return refuse(api_error_with_status(
                400, fmt::format("一次最多试 {} 封，请重新开始一轮", kGuidanceTestMails)));
        }
    }
    // Done for a new run too, with the state about to be replaced, so earlier looser findings can
    // outlive a restart.
    plan.carried = collect_carried_looser(previous, revision, new_run);
    return plan;
}

// `current` stays empty when no version is active; the candidate is there in either case.
struct TestRunCandidate {
    std::optional<GuidanceContent> current;
    GuidanceContent candidate;
};

// Without an item key the whole draft is the candidate. With one, only that rule is taken from the
// draft and added to the active content, so other edits in the draft do not affect the trial.
ApiResult<TestRunCandidate> candidate_guidance(const std::optional<nlohmann::json>& active,
                                               const nlohmann::json& draft,
                                               const std::optional<std::string>& item_key) {
    TestRunCandidate out;
    if (active) out.current = parse_guidance_content(json_member(*active, "content"));
    GuidanceContent draft_content = parse_guidance_content(json_member(draft, "content"));
    if (!item_key) {
        out.candidate = std::move(draft_content);
        return out;
    }
    const GuidanceRule* item = nullptr;
    for (const GuidanceRule& rule : draft_content.examples) {
        if (guidance_rule_key(rule) == *item_key) {
            item = &rule;
            break;
        }
    }
    if (item == nullptr) return refuse(api_error_with_status(404, "没找到这条草稿"));
    // Without an active version the base is an empty content, and the item becomes the candidate's
    // only rule.
    const GuidanceContent base = out.current.value_or(GuidanceContent{});
    std::vector<GuidanceRule> rules = base.examples;
    for (const GuidanceRule& rule : rules) {
        // A rule already in the active guidance would be on both sides of the comparison, so the
        // trial would show nothing about adding it.
        if (guidance_rule_key(rule) == *item_key) return refuse(api_error_with_status(409, "这条已经发布了"));
    }
    rules.push_back(*item);
    out.candidate = guidance_with_rules(base, std::move(rules));
    return out;
}

// The reply and the stored result carry one general failure text; the actual error message of a
// side goes to the log only.
void log_failed_side(const std::string& email_id, const char* side, const ApiResult<TrialRun>& run) {
    if (run) return;
    log_line(fmt::format("[AI-GUIDANCE] 试一试 {} {}没跑成：{}", email_id, side, run.error().message));
}

// The draft as it is now, read with the filter of the write to come: none when its revision or
// status moved on since the step began.
ApiResult<std::optional<nlohmann::json>> reread_draft(const RequestContext& context,
                                                      const nlohmann::json& draft) {
    // The filter is built from the draft loaded at the start, not from a newer row. That is what
    // makes a changed draft come back as none.
    GatewayQuery query = guidance_draft_filter(context, draft);
    query.query_param("select", kGuidanceVersionColumns).query_param_number("limit", 1);
    return select_one_or_reply(context, kTestRunsVersionsTable, query);
}

// Gives 0 for a missing or non-integer member, so callers can add the counts without checking.
std::int64_t json_count(const nlohmann::ordered_json& state, const char* key) {
    auto it = state.find(key);
    return it != state.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

}  // namespace

// Three results, one with an error text and another with looser reasons, give `tested` 2, `failed`
// 1, `looserCount` 1 and `looser` true. Input that is not an array gives zero counts and an empty
// `results`.
nlohmann::ordered_json summarize_test_run(const nlohmann::json& results, std::int64_t revision,
                                          SysTime now) {
    std::int64_t looser = 0;
    std::int64_t failed = 0;
    std::int64_t all = 0;
    nlohmann::ordered_json kept = nlohmann::ordered_json::array();
    if (results.is_array()) {
        kept.get_ref<nlohmann::ordered_json::array_t&>().reserve(
            std::min(results.size(), kGuidanceTestMails));
        for (const auto& result : results) {
            ++all;
            if (has_looser_reasons(result)) ++looser;
            if (has_error_text(result)) ++failed;
            // Only the kept list is cut at the limit; the counters go on over the remaining
            // results.
            if (kept.size() < kGuidanceTestMails) kept.push_back(nlohmann::ordered_json(result));
        }
    }
    // Appended in order without the ordered map's search for each key (none is there yet), with
    // room for the two members a step adds.
    nlohmann::ordered_json state = nlohmann::ordered_json::object();
    auto& members = state.get_ref<nlohmann::ordered_json::object_t&>();
    members.reserve(9);
    const auto add = [&members](const char* key, nlohmann::ordered_json value) {
        // Calling the vector's own function skips the check for an existing key, so a key added
        // twice would be stored twice. Each name below must appear once.
        members.std::vector<std::pair<const std::string, nlohmann::ordered_json>>::emplace_back(key, std::move(value));
    };
    add("looser", looser > 0);
    add("tested", all - failed);
    add("looserCount", looser);
    add("failed", failed);
    add("testedRevision", revision);
    add("testedAt", format_rfc3339_millis(now));
    add("results", std::move(kept));
    return state;
}

ApiReply list_guidance_test_emails(const AppState& state, const ApiRequest& request) {
    auto context = require_guidance_admin(state);
    if (!context) return std::move(context.error());
    const std::string search = test_runs_search_text(request);
    GatewayQuery query = scope_filter(*context);
    query.query_param("select",
                      "id,subject,sender_name,sender_address,received_at,action_type,importance,"
                      "handling_state,ai_labels,mailbox_gone_at")
        .query_filter("deleted_at", "is", "null")
        .query_order("received_at.desc")
        .query_param_number("limit", kListRead);
    if (!search.empty()) query.query_filter_owned("subject", "like", "%" + search + "%");
    auto rows = select_or_reply(*context, "email_messages", query);
    if (!rows) return std::move(rows.error());
    auto labels = fetch_team_labels(*context);
    if (!labels) return std::move(labels.error());
    nlohmann::ordered_json emails = nlohmann::ordered_json::array();
    for (const auto& row : *rows) {
        // Stops before the visibility and availability checks, so no content is looked up for rows
        // that would not be shown.
        if (emails.size() >= kListShown) break;
        if (!labels_visible_to(*labels, json_member(row, "ai_labels"), context->profile_id)) continue;
        // A mail gone from its mailbox is listed only while its content can still be had. The
        // check comes after visibility, so it is made only for mails the caller may see.
        if (!json_member(row, "mailbox_gone_at").is_null()) {
            const nlohmann::json& id = json_member(row, "id");
            if (!id.is_string() || !email_content_available(state, id.get<std::string>(), true)) continue;
        }
        emails.push_back(trial_email_item(row));
    }
    nlohmann::ordered_json reply;
    reply["emails"] = std::move(emails);
    reply["limit"] = kGuidanceTestMails;
    return ApiReply::json_record(std::move(reply));
}

ApiReply run_guidance_test(const AppState& state, const ApiRequest& request,
                           const std::function<SysTime()>& now) {
    // Parsing is told not to throw: malformed JSON gives a discarded value, which is no object and
    // is treated as an empty body. It then fails as a missing `emailId` with 400.
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) body = nlohmann::json::object();
    const std::string email_id(trim_unicode_space(test_runs_body_text(body, "emailId")));
    // The length is tested as well, so only the 36-character form is accepted; `plan_step`
    // compares mail ids as plain text.
    if (email_id.size() != 36 || !is_uuid(email_id)) return api_error_with_status(400, "请选择要试的邮件");
    const std::string given_run(trim_unicode_space(test_runs_body_text(body, "runId")));
    std::optional<std::string> item_key;
    // The key is not trimmed as the two ids are, because it is compared exactly with
    // `guidance_rule_key`. An empty key means the whole draft is tried.
    if (std::string key = test_runs_body_text(body, "itemKey"); !key.empty())
        item_key = std::move(key);

    auto context = require_guidance_admin(state);
    if (!context) return std::move(context.error());
    auto loaded_draft = load_guidance_version(*context, "draft");
    if (!loaded_draft) return std::move(loaded_draft.error());
    if (!*loaded_draft) return api_error_with_status(409, "还没有草稿：先改一改、保存成草稿再试");
    // This row fixes the revision of the whole step. The reread and the writes are all filtered by
    // it, even after a fresher row has been loaded.
    const nlohmann::json draft = std::move(**loaded_draft);
    auto active = load_guidance_version(*context, "active");
    if (!active) return std::move(active.error());
    auto labels = fetch_team_labels(*context);
    if (!labels) return std::move(labels.error());

    GatewayQuery mail_query = scope_filter(*context);
    mail_query.query_param("select", "id,subject,ai_labels")
        .query_filter("id", "eq", email_id)
        .query_filter("deleted_at", "is", "null");
    auto mail = select_one_or_reply(*context, "email_messages", mail_query);
    if (!mail) return std::move(mail.error());
    // A mail the caller may not see gets the same 404 as one that does not exist, so the answer
    // does not reveal it.
    if (!*mail || !labels_visible_to(*labels, json_member(**mail, "ai_labels"), context->profile_id)) {
        return api_error_with_status(404, "没找到这封邮件");
    }
    const std::string subject = subject_of(**mail);

    const std::int64_t revision = guidance_version_revision(draft);
    const bool new_run = given_run.empty();
    const std::string run_id = new_run ? new_uuid_v4() : given_run;
    // This early plan only serves to refuse an expired or full run before the slow judgements are
    // paid for. Its contents are replaced by the second plan.
    auto plan = plan_step(previous_state(test_summary_of(draft), item_key), email_id, run_id,
                          new_run, revision);
    if (!plan) return std::move(plan.error());
    auto guidance = candidate_guidance(*active, draft, item_key);
    if (!guidance) return std::move(guidance.error());

    auto trial = load_trial_email(state, *context, email_id, guidance->current, guidance->candidate);
    // An error here means there are no two sides to compare, and nothing is stored. A failure of a
    // single side does not end the step: it is recorded as a failed result.
    if (!trial) return std::move(trial.error());
    const ApiResult<TrialRun>& before = trial->first;
    const ApiResult<TrialRun>& after = trial->second;
    log_failed_side(email_id, "现在的判断", before);
    log_failed_side(email_id, "加上这一条", after);

    const nlohmann::ordered_json before_side = side_json(before, false);
    const nlohmann::ordered_json after_side = side_json(after, false);
    std::vector<std::string> reasons;
    // With one side missing there is nothing to compare, so the reasons stay empty and a failed
    // mail never counts as looser.
    if (before && after) {
        reasons = looser_reasons(nlohmann::json(before_side["screening"]),
                                 nlohmann::json(after_side["screening"]));
    }
    nlohmann::ordered_json result;
    result["emailId"] = email_id;
    result["subject"] = subject;
    result["before"] = before_side;
    result["after"] = after_side;
    result["looserReasons"] = reasons;
    // This text is what `summarize_test_run` counts as a failure, and one failed side is enough.
    result["error"] = before && after ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(kJudgementFailed);

    // The judgements took seconds: another administrator may have written the draft's test
    // columns meanwhile. The write goes onto the draft as it is now, replacing only this step's
    // entry, after the run's checks are made again on it.
    auto fresh_read = reread_draft(*context, draft);
    if (!fresh_read) return std::move(fresh_read.error());
    if (!*fresh_read) return test_runs_coded(409, kChangedDuringStep, "changed_during_test");
    const nlohmann::json fresh = std::move(**fresh_read);
    // Building on the fresh summary keeps what others stored meanwhile. If two steps of one run
    // start from mail A and the first stores B, the second finds A and B here and adds C to both.
    nlohmann::json summary = test_summary_of(fresh);
    plan = plan_step(previous_state(summary, item_key), email_id, run_id, new_run, revision);
    if (!plan) return std::move(plan.error());

    // The new result goes last, so a mail tried again moves to the end. At most four others plus
    // this one fit the limit, so the summary cuts nothing off.
    nlohmann::json results = plan->others;
    results.push_back(nlohmann::json(result));
    nlohmann::ordered_json run = summarize_test_run(results, revision, now());
    const nlohmann::json carried = drop_current_looser(std::move(plan->carried), results);
    // Carried findings make the run looser even when none of its present results is. The stored
    // `looserCount` still covers the present results alone.
    if (!carried.empty()) {
        run["looser"] = true;
        run["looserCarried"] = nlohmann::ordered_json(carried);
    }
    run["runId"] = run_id;
    const std::int64_t tested = json_count(run, "tested");

    // The mark is kept in its own column so that it outlasts the run that found it; the reply
    // reads it back below. No updated row is not treated as an error here, because the main write
    // uses the same filter and reports it.
    if (!item_key && !reasons.empty()) {
        GatewayQuery seen = guidance_draft_filter(*context, draft);
        seen.query_param("select", "id");
        auto marked = update_or_reply(*context, kTestRunsVersionsTable, seen,
                                      {{"looser_seen_revision", revision}});
        if (!marked) return std::move(marked.error());
    }
    nlohmann::json write;
    if (item_key) {
        // Indexing creates a null member when there is none yet, hence the change to an object.
        // Entries of other items stay as they are.
        nlohmann::json& tests = summary["itemTests"];
        if (!tests.is_object()) tests = nlohmann::json::object();
        tests[*item_key] = nlohmann::json(run);
        write["test_summary"] = std::move(summary);
    } else {
        nlohmann::json whole(run);
        const nlohmann::json& tests = json_member(summary, "itemTests");
        // The new state replaces the whole summary, so without this copy the runs of single items
        // would be lost.
        if (tests.is_object()) whole["itemTests"] = tests;
        write["test_summary"] = std::move(whole);
        // A run in which every mail failed has `tested` 0 and sets both columns to null, clearing
        // an earlier success. Item runs leave these columns alone.
        write["tested_at"] = tested >= 1 ? nlohmann::json(run["testedAt"]) : nlohmann::json(nullptr);
        write["tested_revision"] = tested >= 1 ? nlohmann::json(revision) : nlohmann::json(nullptr);
    }
    auto written = update_or_reply(*context, kTestRunsVersionsTable,
                                   guidance_draft_filter(*context, draft), write);
    if (!written) return std::move(written.error());
    // No row matched the filter: the draft changed or was published after the reread, and the
    // result was not stored.
    if (written->empty()) return test_runs_coded(409, kChangedDuringStep, "changed_during_test");

    // Reached only after the result is stored, so a refused step leaves no entry.
    write_audit_log(*context, "ai_guidance.test", "ai_guidance_version",
                    json_text(json_member(draft, "id")).value_or(""),
                    {{"team_id", context->team_id},
                     {"version_no", json_member(draft, "version_no")},
                     {"revision", revision},
                     {"run_id", run_id},
                     {"email_message_id", email_id},
                     {"looser_reasons", reasons},
                     {"failed", !(before && after)}});

    bool looser = run["looser"] == true;
    if (!item_key && !looser) {
        // Even if this run found nothing looser, an earlier whole-draft run may have done so at
        // this revision. Comparing with the revision makes an older mark lapse once the draft
        // changes.
        looser = json_integer_equals(json_member(written->front(), "looser_seen_revision"), revision);
    }
    nlohmann::ordered_json reply_result = result;
    // The fuller sides go into a copy made for the reply; the `result` already stored lacks them.
    reply_result["details"] = {{"before", side_json(before, true)}, {"after", side_json(after, true)}};
    reply_result["looser"] = !reasons.empty();
    const std::size_t count = run["results"].size();
    nlohmann::ordered_json step_summary;
    step_summary["count"] = count;
    step_summary["tested"] = tested;
    step_summary["failed"] = run["failed"];
    step_summary["looser"] = looser;
    // Unlike the stored count, this one includes carried findings: one present and two carried
    // give 3.
    step_summary["looserCount"] =
        json_count(run, "looserCount") + static_cast<std::int64_t>(carried.size());
    // The stored list never exceeds the limit, so this unsigned subtraction cannot wrap.
    step_summary["remaining"] = kGuidanceTestMails - count;
    step_summary["testedAt"] = tested >= 1 ? run["testedAt"] : nlohmann::ordered_json(nullptr);
    // One successfully judged mail is enough, whether or not looser findings exist; those are
    // reported separately in `looser`.
    step_summary["canPublish"] = tested >= 1;
    // The revision this step judged on: the page keeps its results when its next read of the
    // draft shows that revision, and starts over only for a later change.
    step_summary["testedRevision"] = revision;
    nlohmann::ordered_json reply;
    reply["runId"] = run_id;
    reply["result"] = std::move(reply_result);
    reply["summary"] = std::move(step_summary);
    reply["hasActive"] = active->has_value();
    return ApiReply::json_record(std::move(reply));
}

}  // namespace corvane
