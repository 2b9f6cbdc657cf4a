/*
 * Turns one label and a short chat into a proposed routing rule. `handle_workflow_suggest` checks
 * the request and hands the kept turns to `suggest_mail_workflow`, which reads labels and rules
 * first, then apps, members and recent mail, so that a covered label ends the work early and a
 * usable cache row spares the AI call. The `SuggestionContext` built on the way is the yardstick
 * for a cached proposal, the page's draft and the AI's answer alike, while `SuggestionMaterial`
 * collects what the reply is built from. Failures travel back as `ApiError` and are reworded last;
 * refusals made as JSON replies pass through unchanged.
 */
#include "api/mail_workflows/suggest.h"

#include <algorithm>
#include <fmt/format.h>
#include <unordered_set>

#include "api/emails/event_writers.h"
#include "api/integrations/im_apps.h"
#include "api/labels/catalogue.h"
#include "api/labels/visibility.h"
#include "api/mail_workflows/list.h"
#include "api/mail_workflows/members.h"
#include "api/mail_workflows/records.h"
#include "api/mail_workflows/suggest_cache.h"
#include "api/mail_workflows/suggest_material.h"
#include "api/mail_workflows/workflow_record.h"
#include "api/remote/parallel_reads.h"
#include "api/team_assign/rules.h"
#include "core/app_state.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "gateway/ai_workflow.h"
#include "gateway/table_client.h"

namespace corvane {

namespace {

constexpr AiWorkflowSpec kSuggestWorkflow{"tessaline-mail-workflow-suggest", "mail_workflow_suggest"};
constexpr std::string_view kSuggestMailColumns =
    "id,subject,ai_summary,ai_labels,action_type,importance,processing_status";
constexpr std::string_view kOpeningMessage = "请根据这个分类的邮件情况，建议一条邮件工作流。";
// The first cap counts turns of both roles, the second the user's alone. Eight questions with the
// seven answers between them make 15 turns, so a strictly alternating chat meets the user cap
// first; nothing requires the roles to alternate.
constexpr std::size_t kSuggestMostMessages = 18;
constexpr std::size_t kSuggestMostUserMessages = 8;
constexpr std::size_t kSuggestContentUnits = 500;
constexpr std::size_t kHandlingMails = 300;
constexpr std::size_t kErrorMessageUnits = 200;

const LocalizedText kNoCategory{"这个分类不存在或已停用", "This category does not exist or is disabled"};
const LocalizedText kBadConversation{"对话内容无效，一次最多沟通 8 轮",
                                     "The conversation is invalid. You can send up to 8 messages."};
const LocalizedText kNoActiveMember{"还没有在职成员，无法建议负责人",
                                    "There are no active members to suggest as the assignee"};
const LocalizedText kSuggestFailed{"AI 暂时没能生成工作流建议，请稍后再试",
                                   "AI could not suggest a workflow right now. Try again later."};

// The checked turns, or none for a conversation that breaks a rule.
std::optional<nlohmann::json> read_conversation(const nlohmann::json& body) {
    // A missing "messages" is a first ask and gives an empty array. A "messages" that is present
    // but null is not an array and is refused below. The `contains` test must come first: `[]` on
    // a const object needs the key to exist.
    nlohmann::json kept = nlohmann::json::array();
    if (!body.contains("messages")) return kept;
    const nlohmann::json& messages = body["messages"];
    if (!messages.is_array() || messages.size() > kSuggestMostMessages) return std::nullopt;
    std::size_t from_user = 0;
    for (const nlohmann::json& message : messages) {
        const nlohmann::json& role = json_member(message, "role");
        if (role != "user" && role != "assistant") return std::nullopt;
        const nlohmann::json& content = json_member(message, "content");
        if (!content.is_string()) return std::nullopt;
        const std::string_view trimmed = trim_space_and_bom(content.get_ref<const std::string&>());
        if (trimmed.empty()) return std::nullopt;
        if (role == "user") ++from_user;
        // Too long a text is shortened to 500 UTF-16 units, not refused; the trimmed text is what
        // is measured and kept.
        kept.push_back(
            {{"role", role}, {"content", first_utf16_units(trimmed, kSuggestContentUnits)}});
    }
    // The AI is to answer the user, so a chat ending with an assistant turn is refused. An empty
    // list passes.
    if (!kept.empty() && kept.back()["role"] != "user") return std::nullopt;
    if (from_user > kSuggestMostUserMessages) return std::nullopt;
    return kept;
}

// "ready" is false for missing, null, false, the integer 0 and the empty text.
bool ready_flag(const nlohmann::json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer() || value.is_number_unsigned()) return value.get<std::int64_t>() != 0;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    // Reached by floats, 0.0 included, and by arrays and objects, even empty ones. A text counts
    // by its length alone, so "false" is ready too.
    return true;
}

// A personal context has its workflow rows turned into match entries here, so the coverage check,
// the fingerprint and the AI input read one list whichever source it came from.
ApiResult<std::vector<nlohmann::json>> load_routing_entries(const RequestContext& context) {
    if (!context.is_personal) return load_team_assign_rules(context);
    auto rows = load_team_workflows(context);
    if (!rows) return refuse(std::move(rows.error()));
    std::vector<nlohmann::json> entries;
    entries.reserve(rows->size());
    for (const nlohmann::json& row : *rows) entries.push_back(workflow_match_entry(row));
    return entries;
}

// Per member id, how many of the label's mails they marked done and were assigned.
struct HandlingCounts {
    std::unordered_map<std::string, std::size_t> handled;
    std::unordered_map<std::string, std::size_t> assigned;
};

ApiResult<HandlingCounts> load_handling_counts(const RequestContext& context,
                                               const std::vector<const nlohmann::json*>& label_mails) {
    std::vector<std::string> ids;
    // The cap is on places looked at, not on ids kept: of 450 label mails the first 300 are
    // visited, and one without a text id still uses up its place.
    for (std::size_t i = 0; i < label_mails.size() && i < kHandlingMails; ++i) {
        const nlohmann::json& id = json_member(*label_mails[i], "id");
        if (id.is_string()) ids.push_back(id.get<std::string>());
    }
    HandlingCounts counts;
    // Without ids both maps stay empty and no read is made; every member then goes out with counts
    // of 0.
    if (ids.empty()) return counts;
    std::vector<ParallelJob<JsonRows>> reads;
    // Both jobs borrow `ids` and `context` by reference, so they have to be joined before this
    // function returns.
    reads.emplace_back([&]() -> ApiResult<JsonRows> {
        GatewayQuery query;
        // Only a change to done made by a user is read, which keeps automatic state changes out of
        // a member's figure.
        query.query_param("select", "actor_profile_id")
            .query_filter("event_kind", "eq", "state")
            .query_filter("to_state", "eq", "done")
            .query_filter("actor_type", "eq", "user")
            .query_param_number("limit", 1000);
        auto rows = gateway_select_in_chunks(*context.tables, context.access_token, "email_handling_events",
                                             "email_message_id", ids, query);
        return rows ? std::move(*rows) : JsonRows{};
    });
    reads.emplace_back([&]() -> ApiResult<JsonRows> {
        GatewayQuery query;
        // There is no filter on the run's status, so pending, finished and cancelled assignments
        // weigh the same.
        query.query_param("select", "assignee_profile_id")
            .query_filter("team_id", "eq", context.team_id)
            .query_param_number("limit", 1000);
        auto rows =
            gateway_select_in_chunks(*context.tables, context.access_token, "mail_workflow_runs", "email_id", ids, query);
        return rows ? std::move(*rows) : JsonRows{};
    });
    auto read = join_all_boxed(std::move(reads));
    if (!read) return refuse(std::move(read.error()));
    // Each read already stands in for its own failure with no rows.
    if (read->size() != 2) return refuse(api_error_with_status(500, "读取成员处理记录出错"));
    // Results are picked by position, in the order the jobs were added above; reordering the jobs
    // means changing these indexes.
    counts.handled = tally_by_field((*read)[0], "actor_profile_id");
    counts.assigned = tally_by_field((*read)[1], "assignee_profile_id");
    return counts;
}

// `find` is used since `[]` does not exist on a const map; a member without any tallied row counts
// as 0.
std::size_t count_of(const std::unordered_map<std::string, std::size_t>& counts, const std::string& id) {
    const auto found = counts.find(id);
    return found == counts.end() ? 0 : found->second;
}

// Lists the busiest members first, then cuts the list at `kSuggestMemberLimit`. The cut narrows
// only what the AI is shown: `context.notify_options` still holds the candidates left out.
nlohmann::json member_entries(const std::vector<const nlohmann::json*>& candidates, const SuggestionContext& context,
                              const HandlingCounts& counts) {
    struct Entry {
        nlohmann::json json;
        std::size_t weight;
    };
    std::vector<Entry> entries;
    for (const nlohmann::json* member : candidates) {
        // `get` throws on anything but a text; the caller lets only members with a text id become
        // candidates.
        const std::string id = json_member(*member, "id").get<std::string>();
        const auto options = context.notify_options.find(id);
        const std::size_t handled = count_of(counts.handled, id);
        const std::size_t assigned = count_of(counts.assigned, id);
        // A member whose channel list is absent or empty is sent with the single option "auto", so
        // none reaches the AI without an option. The weight is the plain sum: 3 handled and 5
        // assigned give 8 and rank above 7 handled and 0 assigned.
        entries.push_back({{{"id", id},
                            {"name", json_member(*member, "name")},
                            {"role", json_member(*member, "role")},
                            {"notify_options", options == context.notify_options.end() || options->second.empty()
                                                   ? std::vector<std::string>{"auto"}
                                                   : options->second},
                            {"handled_count", handled},
                            {"assigned_count", assigned}},
                           handled + assigned});
    }
    // Sorting has to precede the cut, or busy members late in the list would be lost. Stability
    // keeps equal weights in candidate order, as when all counts are 0.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.weight > b.weight; });
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < entries.size() && i < kSuggestMemberLimit; ++i) list.push_back(std::move(entries[i].json));
    return list;
}

// Counts the page's own turns, without the opening message put before them for the AI: a first ask
// gives 0. Each turn must have a "role", as `read_conversation` ensures.
std::size_t user_turns(const nlohmann::json& messages) {
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(),
                                                  [](const nlohmann::json& m) { return m["role"] == "user"; }));
}

}  // namespace

// As the result holds no `ApiError`, `handle_workflow_suggest` returns it as it stands, with no
// log line and no change of status.
ApiReply json_error_reply(std::string_view ui_language, int status, const LocalizedText& message) {
    return ApiReply::json({{"error", pick_localized_text(ui_language, message)}}, static_cast<std::uint16_t>(status));
}

ApiReply suggest_mail_workflow(const AppState& state, const RequestContext& ctx, std::string_view ui_language,
                               const nlohmann::json& body, std::string_view label_key, const nlohmann::json& messages,
                               const std::function<SysTime()>& now) {
    // The catalogue and the rules do not depend on each other: read them side by side, the
    // catalogue's failure answered first.
    std::optional<ApiResult<std::vector<EmailLabel>>> catalog_read;
    std::optional<ApiResult<JsonRows>> workflows_read;
    std::vector<ParallelJob<void>> first_reads;
    // The job itself reports success and leaves the real result in its optional, so the order of
    // the checks below, not the timing, decides which failure is answered. The optionals may be
    // opened only once `run_parallel_writes` has succeeded.
    first_reads.emplace_back([&]() -> ApiResult<> {
        catalog_read.emplace(fetch_team_labels(ctx));
        return {};
    });
    first_reads.emplace_back([&]() -> ApiResult<> {
        workflows_read.emplace(load_routing_entries(ctx));
        return {};
    });
    if (auto ran = run_parallel_writes(std::move(first_reads)); !ran) return std::move(ran.error());
    if (!*catalog_read) return std::move(catalog_read->error());
    if (!*workflows_read) return std::move(workflows_read->error());
    // `focus`, `inputs` and the enabled label list all point into this vector, so it must not
    // change from here on; `material` gets a copy.
    std::vector<EmailLabel>* catalog = &**catalog_read;
    JsonRows* workflows = &**workflows_read;

    // A disabled label is treated like an unknown one and gets the same 404.
    const auto focus_at = std::find_if(catalog->begin(), catalog->end(),
                                       [&](const EmailLabel& label) { return label.key == label_key && label.enabled; });
    if (focus_at == catalog->end()) return json_error_reply(ui_language, 404, kNoCategory);
    const EmailLabel& focus = *focus_at;
    std::optional<std::string> parent_name;
    if (focus.parent_key) {
        const auto parent = std::find_if(catalog->begin(), catalog->end(),
                                         [&](const EmailLabel& label) { return label.key == *focus.parent_key; });
        // A parent that the catalogue lacks is named by its key. A disabled parent still gives its
        // name, as `enabled` is not tested here.
        parent_name = parent == catalog->end() ? *focus.parent_key : parent->name;
    }

    SuggestionMaterial material;
    material.coverage = suggestion_coverage(*workflows, focus.key, focus.parent_key);
    material.parent_name = parent_name;
    if (!material.coverage["workflows"].empty()) {
        // Members and mails have not been read at this point, hence the null suggestion and
        // estimate. The ordered type writes the keys in the order they are set.
        nlohmann::ordered_json answer;
        answer["coverage"] = material.coverage;
        answer["parentName"] = parent_name ? nlohmann::ordered_json(*parent_name) : nlohmann::ordered_json();
        answer["reply"] = "";
        answer["replies"] = nlohmann::ordered_json::array();
        answer["ready"] = false;
        answer["suggestion"] = nullptr;
        answer["estimate"] = nullptr;
        return ApiReply::json_record(std::move(answer));
    }

    // One instant serves both the mail window and the age test of the cache row, so the two cannot
    // disagree within a request.
    const SysTime at = now();
    std::vector<ParallelJob<JsonRows>> reads;
    // Unlike the handling counts, these jobs pass their failures on, since the proposal cannot be
    // checked without this material.
    reads.emplace_back([&]() -> ApiResult<JsonRows> { return list_org_im_apps(ctx); });
    reads.emplace_back([&]() -> ApiResult<JsonRows> {
        GatewayQuery query;
        query.query_param("select", "platform_orvia_enabled")
            .query_filter("id", "eq", ctx.organization_id)
            .query_param_number("limit", 1);
        return select_or_reply(ctx, "organizations", query);
    });
    reads.emplace_back([&]() -> ApiResult<JsonRows> {
        GatewayQuery query;
        query.query_param("select", "profile_id")
            .query_filter("team_id", "eq", ctx.team_id)
            .query_filter("status", "eq", "active")
            .query_param_number("limit", 1000);
        return select_or_reply(ctx, "team_members", query);
    });
    reads.emplace_back([&]() -> ApiResult<JsonRows> {
        return load_recent_team_mails(ctx, kSuggestMailColumns, kSuggestWindowDays, at);
    });
    auto read = join_all_boxed(std::move(reads));
    if (!read) return std::move(read.error());
    if (read->size() != 4) return api_error_with_status(500, "读取工作流建议的素材出错");
    // The indexes below follow the order of the four jobs: apps, organization, active memberships,
    // mails.
    const JsonRows& apps = (*read)[0];
    const nlohmann::json providers = enabled_im_providers(apps);
    // No organization row counts as not enabled; the emptiness test must stay first because
    // `front()` needs a row.
    const bool orvia = !(*read)[1].empty() && org_orvia_enabled((*read)[1].front());
    std::unordered_set<std::string> active;
    for (const nlohmann::json& row : (*read)[2])
        if (const nlohmann::json& id = json_member(row, "profile_id"); id.is_string()) active.insert(id.get<std::string>());

    // Cannot join the batch above, because it takes the apps that batch reads.
    auto members = load_team_members_with_accounts(ctx, apps);
    if (!members) return std::move(members.error());
    // Points into `*members`, which therefore has to stay unchanged while the candidates are in
    // use. A member qualifies only when also found among the active memberships.
    std::vector<const nlohmann::json*> candidates;
    for (const nlohmann::json& member : *members) {
        const nlohmann::json& id = json_member(member, "id");
        if (id.is_string() && active.contains(id.get<std::string>())) candidates.push_back(&member);
    }
    if (candidates.empty()) return json_error_reply(ui_language, 409, kNoActiveMember);

    SuggestionContext context{focus.key, focus.name, {}, {}};
    for (const EmailLabel& label : *catalog)
        if (label.enabled) context.enabled_keys.insert(label.key);
    // Any interface language other than "en" becomes "zh". The language is part of the
    // fingerprint, so a proposal written in one is not served to a reader of the other.
    SuggestionFingerprintInputs inputs{&focus, parent_name, &*catalog, &*workflows, {}, ui_language == "en" ? "en" : "zh"};
    for (const nlohmann::json* member : candidates) {
        const std::string id = json_member(*member, "id").get<std::string>();
        auto options = member_notify_options(*member, orvia, providers);
        // Copied here first, because the next line moves the list away.
        context.notify_options[id] = options;
        inputs.candidates.emplace_back(id, std::move(options));
    }
    // Covers the label, its parent's and children's names, the enabled labels, the rules, the
    // candidates with their channels and the language, but no mail. New mail alone therefore
    // leaves a cached proposal valid until it is too old.
    const std::string fingerprint = compute_suggestion_fingerprint(inputs);

    // A mail of a members-only label stays hidden from everyone else here too: it reaches
    // neither the AI, the counts nor the page's estimate.
    for (nlohmann::json& row : (*read)[3])
        if (labels_visible_to(*catalog, json_member(row, "ai_labels"), ctx.profile_id))
            material.emails.push_back(std::move(row));
    const auto parents = index_labels_by_key(*catalog);
    // Points into `material.emails`, so it is filled only after the last `push_back` there; later
    // growth could leave the pointers dangling.
    std::vector<const nlohmann::json*> label_mails;
    for (const nlohmann::json& row : material.emails)
        if (mail_matches_label(collect_json_strings(json_member(row, "ai_labels")), focus.key, parents))
            label_mails.push_back(&row);
    for (const nlohmann::json& entry : *workflows)
        if (const nlohmann::json& priority = json_member(entry, "priority"); priority.is_number())
            material.workflow_priorities.push_back(priority.get<double>());
    material.catalog = *catalog;
    material.members = *members;
    material.workflows = *workflows;

    // Emptiness is what marks a first ask; it decides whether the cache is read and whether the
    // AI's words are stored.
    const bool first_turn = messages.empty();
    // Only the boolean true skips the cache; 1 or "true" does not.
    if (first_turn && json_member(body, "refresh") != true) {
        if (auto row = read_suggestion_cache(ctx, focus.key)) {
            if (json_is_text(json_member(*row, "fingerprint"), fingerprint) &&
                is_suggestion_fresh(json_member(*row, "updated_at"), at)) {
                // Even a fresh row with the same fingerprint is parsed against the current
                // context. If that fails, control falls through to the AI as on any other miss.
                if (auto cached = parse_workflow_suggestion(json_member(*row, "suggestion"), context))
                    return build_suggestion_reply(material, cached, json_member(*row, "reply"),
                                                  json_member(*row, "replies"), true);
            }
        }
    }

    // Read only after the cache has missed, which saves both reads on a hit.
    auto counts = load_handling_counts(ctx, label_mails);
    if (!counts) return std::move(counts.error());

    // Stays null without a draft, and also when the draft does not pass the parser: a bad draft is
    // dropped and the chat goes on.
    nlohmann::json current_draft;
    if (body.contains("draft"))
        if (auto draft = parse_workflow_suggestion(body["draft"], context)) current_draft = suggestion_input_json(*draft);

    std::vector<const EmailLabel*> enabled_labels;
    std::vector<std::string> child_names;
    for (const EmailLabel& label : *catalog) {
        if (label.enabled) enabled_labels.push_back(&label);
        // Taken for disabled children too, whereas the "labels" list holds enabled ones only.
        if (label.parent_key == focus.key) child_names.push_back(label.name);
    }
    std::stable_sort(enabled_labels.begin(), enabled_labels.end(), [](const EmailLabel* a, const EmailLabel* b) {
        return a->sort_order != b->sort_order ? a->sort_order < b->sort_order : a->name < b->name;
    });
    // A fixed user turn opens the chat, so the AI has something to answer even when the page sent
    // no turns.
    nlohmann::json conversation = nlohmann::json::array({{{"role", "user"}, {"content", kOpeningMessage}}});
    for (const nlohmann::json& message : messages) conversation.push_back(message);
    // Anything but "completed" is pending, a missing status included.
    const std::size_t pending = static_cast<std::size_t>(std::count_if(
        label_mails.begin(), label_mails.end(),
        [](const nlohmann::json* row) { return !json_is_text(json_member(*row, "processing_status"), "completed"); }));
    nlohmann::json input = {
        {"contract_version", 1},
        {"language", inputs.language},
        {"messages", std::move(conversation)},
        {"focus_label",
         {{"key", focus.key},
          {"name", focus.name},
          {"description", focus.description},
          {"examples", focus.examples},
          {"parent_name", parent_name ? nlohmann::json(*parent_name) : nlohmann::json()},
          {"child_names", child_names}}},
        {"labels", suggest_label_entries(enabled_labels, kSuggestLabelLimit)},
        {"stats",
         {{"days", kSuggestWindowDays},
          {"total", label_mails.size()},
          {"reply_required", count_action_type(label_mails, "reply_required")},
          {"action_required", count_action_type(label_mails, "action_required")},
          {"fyi", count_action_type(label_mails, "fyi")},
          {"noise", count_action_type(label_mails, "noise")},
          {"pending", pending}}},
        {"sample_emails", suggest_sample_mails(label_mails, kSuggestSampleLimit)},
        {"workflows", workflow_ai_form(*workflows, *members)},
        {"members", member_entries(candidates, context, *counts)},
        {"current_draft", std::move(current_draft)}};

    // Tested this late so that a covered label or a cached proposal is still answered without it.
    if (!state.access.gateway) return map_ai_error("AI_SERVICE_UNAVAILABLE", std::nullopt);
    AiCallFields fields{ctx.team_id, "preview", "email_label", focus.key, ctx.profile_id};
    auto data = run_ai_workflow(state.access, ctx, kSuggestWorkflow, std::move(fields), std::move(input),
                                "mail_workflow_suggest:" + new_uuid_v4());
    if (!data) return std::move(data.error());

    std::optional<WorkflowSuggestion> suggestion;
    // A proposal needs both the flag and a successful parse. When the AI says ready but its
    // proposal fails the check, the page still gets the reply text, only without a suggestion, and
    // nothing is audited or cached.
    if (ready_flag(json_member(*data, "ready"))) suggestion = parse_workflow_suggestion(json_member(*data, "suggestion"), context);
    if (suggestion) {
        nlohmann::json metadata = suggestion_input_json(*suggestion);
        metadata["priority"] = suggestion_priority(suggestion->position, material.workflow_priorities);
        metadata["turns"] = user_turns(messages);
        // Words from a later turn answer a chat that the next first ask will not contain, so such
        // a turn stores its proposal with an empty reply and no replies.
        const std::string reply = first_turn ? suggestion_reply_text(json_member(*data, "reply")) : std::string();
        const std::vector<std::string> replies =
            first_turn ? suggestion_replies(json_member(*data, "replies")) : std::vector<std::string>{};
        // Read again after the AI call, so the row's age counts from the answer and not from the
        // start of the request.
        const SysTime written = now();
        // Both writes only log their failures, so neither waits for the other.
        std::vector<ParallelJob<void>> writes;
        writes.emplace_back([&]() -> ApiResult<> {
            write_audit_log(ctx, "mail_workflow_suggest.generate", "email_label", focus.key, metadata);
            return {};
        });
        writes.emplace_back([&]() -> ApiResult<> {
            write_suggestion_cache(ctx, focus.key, fingerprint, suggestion_page_json(*suggestion), reply, replies, written);
            return {};
        });
        (void)run_parallel_writes(std::move(writes));
    }
    return build_suggestion_reply(material, suggestion, json_member(*data, "reply"), json_member(*data, "replies"), false);
}

ApiError workflow_suggest_error(std::string_view ui_language, ApiError failure) {
    // Failures with a code leave here before the log line.
    if (failure.code) return ai_error_message_pair(ui_language, std::move(failure));
    log_line(fmt::format("[MAIL_WORKFLOW_SUGGEST] 生成工作流建议失败：{}", first_chars(failure.message, 300)));
    // A message of 200 units is shown and one of 201 gives way to the fallback; a character
    // outside the Basic Multilingual Plane counts as two. Either way the status becomes 502, even
    // if the failure came with 500.
    const std::size_t units = utf16_length(failure.message);
    if (units >= 1 && units <= kErrorMessageUnits) return api_error_with_status(502, failure.message);
    return localized_error(ui_language, 502, kSuggestFailed);
}

ApiReply handle_workflow_suggest(const AppState& state, const ApiRequest& request, const std::function<SysTime()>& now) {
    const std::string_view lang = request.lang;
    auto context = workflow_request_context(state, request, true);
    if (!context) return std::move(context.error());
    // Parsing without exceptions yields a discarded value for malformed text. That is no object,
    // so it becomes an empty one and ends in the 400 for the missing label.
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) body = nlohmann::json::object();
    const nlohmann::json& key = json_member(body, "labelKey");
    // A view into `body`, which must stay alive and unchanged until the suggestion has been made.
    const std::string_view label_key = key.is_string() ? trim_space_and_bom(key.get_ref<const std::string&>()) : "";
    if (label_key.empty()) return localized_error(lang, 400, kNoCategory);
    const auto messages = read_conversation(body);
    if (!messages) return localized_error(lang, 400, kBadConversation);

    ApiReply reply = suggest_mail_workflow(state, *context, lang, body, label_key, *messages, now);
    // Only what `suggest_mail_workflow` returns is reworded; the context failure and the 400
    // answers above have already left with their own status and text.
    ApiError* failure = std::get_if<ApiError>(&reply.form);
    if (failure == nullptr) return reply;
    return workflow_suggest_error(lang, std::move(*failure));
}

}  // namespace corvane
