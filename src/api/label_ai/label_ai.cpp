/*
 * Serves the AI routes around a team's label catalogue: a classification test, bulk relabelling of
 * mail, onboarding data, label suggestions, and a chat that proposes catalogue changes together
 * with the route that publishes them. A handler typically parses the body leniently, passes the
 * role gate and in most routes the smart inbox gate, reads catalogue and mail through the gateway,
 * calls an AI workflow or the classifier, and trims what comes back before replying. Nothing is
 * kept between requests: paging lives in the offset or cursor the page sends back, and a plan
 * travels from the chat to the apply route through the page. That is why the apply route checks
 * the plan again against the live catalogue. Relabelling alone starts threads here, and they share
 * one work record that lives on the caller's stack.
 */
#include "api/label_ai/label_ai.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "api/emails/event_writers.h"
#include "api/guidance/guidance.h"
#include "api/feedback/feedback.h"
#include "api/inbox/feed.h"
#include "api/label_ai/label_adjust_plan.h"
#include "api/labels/ai_labels.h"
#include "api/labels/visibility.h"
#include "api/label_ai/label_suggestions.h"
#include "api/label_ai/orl.h"
#include "api/label_ai/orl_reclassify.h"
#include "api/remote/parallel_reads.h"
#include "gateway/request_context.h"
#include "api/screening/analyze.h"
#include "api/screening/smart_inbox.h"
#include "api/feedback/team_feedback.h"
#include "base/json_record.h"
#include "base/logging.h"
#include "base/row_order.h"
#include "base/text_filters.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "gateway/failures.h"
#include "runtime/named_thread.h"

namespace corvane {

// --- The frame ---

nlohmann::json labels_to_prompt_json(const std::vector<EmailLabel>& labels) {
    // Starting from an explicit array makes an empty catalogue serialize as [] and not as null.
    nlohmann::json out = nlohmann::json::array();
    for (const EmailLabel& label : labels) out.push_back(label_to_prompt_json(label));
    return out;
}

// Each key is judged against the full given list, not against what has been kept so far, so the
// result does not depend on the order of the keys. With a parent "work" and its child "invoices"
// both listed, "invoices" stays and "work" goes. The order of the surviving keys is unchanged.
std::vector<std::string> drop_parent_label_keys(const std::vector<std::string>& keys,
                                                const std::vector<EmailLabel>& catalogue) {
    // A lone key cannot have a child in the list, so the links need not be built.
    if (keys.size() < 2) return keys;
    std::vector<LabelLink> links;
    links.reserve(catalogue.size());
    for (const EmailLabel& label : catalogue) links.push_back(LabelLink{label.key, label.parent_key});
    std::vector<std::string> kept;
    for (const std::string& key : keys)
        if (no_listed_child_of_label(keys, links, key)) kept.push_back(key);
    return kept;
}

std::vector<std::string> narrow_label_keys(const std::vector<std::string>& keys,
                                           const std::vector<EmailLabel>& catalogue) {
    // Parents go first, so the overlap rule is applied to the keys that remain and a parent about
    // to be dropped cannot influence it.
    return enforce_label_overlap(drop_parent_label_keys(keys, catalogue), catalogue);
}

// The fixed shape in which a mail row is handed to the AI. A missing column becomes null, so the
// keys are present for any row; subject is the exception and becomes "" whenever it is not a text.
nlohmann::json label_ai_mail_context(const nlohmann::json& row) {
    const auto copied = [&](const char* key) -> nlohmann::json {
        if (!row.is_object()) return nullptr;
        auto it = row.find(key);
        return it == row.end() ? nlohmann::json() : *it;
    };
    nlohmann::json subject = copied("subject");
    return {{"id", copied("id")},
            {"sender_name", copied("sender_name")},
            {"sender_address", copied("sender_address")},
            {"subject", subject.is_string() ? std::move(subject) : nlohmann::json("")},
            {"ai_summary", copied("ai_summary")},
            {"body_preview", copied("body_preview")}};
}

// Trimming comes before cutting, so leading blanks do not use up the count, but the cut itself may
// leave a blank at the end: "  ab cd" cut to 3 gives "ab ". A text of blanks gives an empty
// string, which callers use as their test for "nothing entered".
std::string trim_cut_chars(std::string_view text, std::size_t count) {
    if (!is_valid_utf8(text)) {
        // The repaired copy needs a name because the trimmed text is taken from it and must stay
        // readable until first_chars has made its own.
        const std::string valid = to_valid_utf8(text);
        return first_chars(trim_unicode_space(valid), count);
    }
    return first_chars(trim_unicode_space(text), count);
}

// A body that does not parse becomes a null value instead of an error. The accessors below then
// find no field, so each route treats it like a body with nothing in it and gives its own refusal
// or default.
LabelAiBody read_label_ai_body(std::string_view body) {
    auto parsed = parse_json_text(body);
    if (!parsed) return LabelAiBody{nullptr};
    return LabelAiBody{std::move(parsed->value)};
}

namespace {

// Looks a key up without throwing, whatever type the value has: anything but an object counts as
// having no such key. The pointer refers into the given value, so it must not outlive it or be
// used after the value is changed.
const nlohmann::json* label_ai_member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

}  // namespace

// The pointer belongs to the body and stays good only as long as the body does. A field of another
// type is reported exactly like a missing one.
const std::string* LabelAiBody::text(std::string_view key) const {
    const nlohmann::json* found = label_ai_member(value, key);
    return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

const nlohmann::json* LabelAiBody::list(std::string_view key) const {
    const nlohmann::json* found = label_ai_member(value, key);
    return found != nullptr && found->is_array() ? found : nullptr;
}

// Only JSON numbers count; a numeric text such as "5" gives none.
std::optional<double> LabelAiBody::number(std::string_view key) const {
    const nlohmann::json* found = label_ai_member(value, key);
    if (found == nullptr || !found->is_number()) return std::nullopt;
    const double n = found->get<double>();
    if (!std::isfinite(n)) return std::nullopt;
    return n;
}

// Hands the request context on to the caller, so a route that passes this gate need not build it
// again.
ApiResult<RequestContext> require_label_ai_role(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) return context;
    if (context->role != "team_admin") return refuse(api_error_with_status(403, kLabelAiRoleRefusal));
    return context;
}

// A failure to read the setting is passed on as its own error; the 403 is kept for a setting that
// was read and is off.
ApiResult<> require_smart_inbox(const RequestContext& context) {
    auto enabled = smart_inbox_enabled(context);
    if (!enabled) return refuse(std::move(enabled.error()));
    if (!*enabled) return refuse(api_error_with_status(403, kSmartInboxOffRefusal));
    return {};
}

// The common path to the AI workflows here. The acting profile comes from the context and never
// from the request body. Without a gateway it answers with the mapped "AI_SERVICE_UNAVAILABLE"
// error before anything is sent.
ApiResult<nlohmann::json> run_label_ai_workflow(const GatewayAccess& access,
                                                const RequestContext& context,
                                                const AiWorkflowSpec& spec, std::string_view mode,
                                                std::string_view resource_type,
                                                std::string_view resource_id,
                                                nlohmann::json input) {
    if (!access.gateway) return refuse(map_ai_error("AI_SERVICE_UNAVAILABLE", std::nullopt));
    auto data = run_ai_workflow(access, context, spec,
                                AiCallFields{context.team_id, std::string(mode),
                                             std::string(resource_type), std::string(resource_id),
                                             context.profile_id},
                                std::move(input), std::nullopt);
    if (!data) return refuse(std::move(data.error()));
    return std::move(*data);
}

// The team scope without deleted mail. It selects no columns and sets no limit, so callers add
// both as they need.
GatewayQuery team_mail_filter(const RequestContext& context) {
    GatewayQuery query = scope_filter(context);
    query.query_filter("deleted_at", "is", "null");
    return query;
}

namespace {

// Both gates, in their order.
ApiResult<RequestContext> label_ai_gates(const AppState& state) {
    // The role is checked first, so a caller who fails both gates gets the role refusal and the
    // inbox setting is not looked up.
    auto context = require_label_ai_role(state);
    if (!context) return context;
    if (auto on = require_smart_inbox(*context); !on) return refuse(std::move(on.error()));
    return context;
}

// Turns "missing", "null" and "wrong type" into one empty text, which lets the readers of AI
// output and page input go without type checks of their own.
std::string label_ai_text_or_empty(const nlohmann::json* value) {
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

// --- Classification test ---

namespace {

constexpr AiWorkflowSpec kClassifyWorkflow{"tessaline-label-classify", "label_classify"};
constexpr std::size_t kTestSubjectChars = 500;
constexpr std::size_t kTestBodyChars = 5000;
constexpr std::size_t kTestReasonChars = 200;
constexpr std::size_t kTestNoteChars = 300;

// One label the AI picked, under its resolved catalogue key. The reason is kept beside it because
// narrowing works on bare keys and the reply needs the reason back afterwards.
struct ChosenLabel {
    std::string key;
    std::string reason;
};

}  // namespace

// Runs the classifier on a text the user typed and stores nothing. The AI's answer is taken as a
// proposal: keys are resolved against the enabled labels, repeated ones are dropped, and the rest
// is narrowed by the label rules before names and reasons are joined on again.
ApiReply test_label_classification(const AppState& state, const ApiRequest& request) {
    const LabelAiBody body = read_label_ai_body(request.body);
    const auto field = [&](const char* key) {
        const std::string* text = body.text(key);
        return text == nullptr ? std::string() : *text;
    };
    const std::string subject = trim_cut_chars(field("subject"), kTestSubjectChars);
    const std::string text = trim_cut_chars(field("body"), kTestBodyChars);
    // Refused before the gates: an empty test is the same mistake for every user.
    if (text.empty()) return api_error_with_status(400, "请填写邮件正文");

    auto context = label_ai_gates(state);
    if (!context) return std::move(context.error());
    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());
    // Only enabled labels are offered to the AI, and the same list resolves its answer, so a
    // disabled label cannot come back as a result.
    const std::vector<EmailLabel> enabled = clone_enabled_labels(*catalogue);
    // With nothing to choose from the AI is not called; the reply has its usual shape with a note
    // that says why it is empty.
    if (enabled.empty()) {
        nlohmann::ordered_json empty;
        empty["labels"] = nlohmann::json::array();
        empty["note"] = "还没有启用的分类，请先创建或让 AI 建议分类";
        return ApiReply::json_record(std::move(empty));
    }

    nlohmann::json input{{"subject", subject}, {"body", text}, {"labels", labels_to_prompt_json(enabled)}};
    auto data = run_label_ai_workflow(state.access, *context, kClassifyWorkflow, "preview", "team",
                                      context->team_id, std::move(input));
    if (!data) return std::move(data.error());

    std::vector<ChosenLabel> chosen;
    if (const nlohmann::json* listed = label_ai_member(*data, "labels");
        listed != nullptr && listed->is_array()) {
        for (const nlohmann::json& entry : *listed) {
            // The AI may return a key that matches no enabled label. Such an entry is skipped and
            // does not fail the test.
            auto key =
                resolve_label_key(enabled, label_ai_text_or_empty(label_ai_member(entry, "key")));
            if (!key) continue;
            // Duplicates are compared after resolving, so two spellings that resolve to one key
            // count once, and the first entry's reason is the one kept.
            const bool seen = std::any_of(chosen.begin(), chosen.end(),
                                          [&](const ChosenLabel& c) { return c.key == *key; });
            if (seen) continue;
            chosen.push_back({std::move(*key), trim_cut_chars(label_ai_text_or_empty(
                                                                  label_ai_member(entry, "reason")),
                                                              kTestReasonChars)});
        }
    }
    std::vector<std::string> keys;
    for (const ChosenLabel& c : chosen) keys.push_back(c.key);
    // Narrowing needs the whole choice at once, since whether a key may stay depends on the
    // others, so it runs after the loop.
    keys = narrow_label_keys(keys, enabled);

    nlohmann::json labels = nlohmann::json::array();
    // Follows the narrowed keys, so a label dropped there takes its reason with it. The fallbacks
    // to an empty text keep the lookups from dereferencing end().
    for (const std::string& key : keys) {
        auto label = std::find_if(enabled.begin(), enabled.end(),
                                  [&](const EmailLabel& l) { return l.key == key; });
        auto reason = std::find_if(chosen.begin(), chosen.end(),
                                   [&](const ChosenLabel& c) { return c.key == key; });
        nlohmann::ordered_json item;
        item["key"] = key;
        item["name"] = label == enabled.end() ? std::string() : label->name;
        item["reason"] = reason == chosen.end() ? std::string() : reason->reason;
        labels.push_back(nlohmann::json(std::move(item)));
    }
    std::string note =
        trim_cut_chars(label_ai_text_or_empty(label_ai_member(*data, "note")), kTestNoteChars);
    // The stock note appears only when there is neither a label nor a note from the AI. If labels
    // are present and the note is empty, it stays empty.
    if (note.empty() && labels.empty()) note = "不属于任何现有分类";
    nlohmann::ordered_json reply;
    reply["labels"] = std::move(labels);
    reply["note"] = std::move(note);
    return ApiReply::json_record(std::move(reply));
}

// --- Relabelling ---

namespace {

constexpr const char* kRelabelAuditAction = "onboarding.relabel";
constexpr const char* kRelabelRowColumns =
    "id,sender_name,sender_address,subject,ai_summary,body_preview,ai_labels,labels_edited_at,"
    "processing_status,ai_processed_at";
constexpr const char* kRescreenTitle = "批量补分类：之前没分析成功，交给 AI 分析";
constexpr std::size_t kInboxQueryChars = 2000;
constexpr std::size_t kAuditFiltersChars = 500;
// The status read asks for 100 ids per request, so no request needs more rows than that.
constexpr std::uint64_t kStatusRowsPerRead = 100;

// Treats a column that is null and one that was not selected alike, so a caller must have selected
// the column for the answer to mean anything.
bool label_ai_is_null_or_missing(const nlohmann::json& row, const char* key) {
    const nlohmann::json* value = label_ai_member(row, key);
    return value == nullptr || value->is_null();
}

// Compares by reference without copying; a missing or non-text column equals no text, not even the
// empty one.
bool label_ai_has_text(const nlohmann::json& row, const char* key, std::string_view text) {
    const nlohmann::json* value = label_ai_member(row, key);
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

// The classifier's work of one engine call: one slot per eligible mail.
struct RelabelWork {
    // These four point to objects owned by relabel_email_batch. They stay valid because the
    // workers are joined before that function goes on.
    const AppState* state;
    const RequestContext* context;
    const std::vector<EmailLabel>* labels;
    const std::vector<const nlohmann::json*>* rows;
    // The next row nobody has taken. Each fetch_add gives a different index, so no mail is
    // classified twice and a slow mail does not hold up a fixed share of others.
    std::atomic<std::size_t> next{0};
    std::mutex slots_lock;
    // Slot i belongs to row i. An empty optional means the classifier gave no labels outcome, an
    // empty list means it chose none; the batch counts both as unmatched.
    std::vector<std::optional<std::vector<std::string>>> slots;
};

// Takes rows until the index runs past the end. The counter keeps growing by one for each worker
// that finishes, which does no harm because it is compared and never used as a count.
void relabel_worker(RelabelWork& work) {
    for (;;) {
        const std::size_t index = work.next.fetch_add(1);
        if (index >= work.rows->size()) return;
        OrlReclassifyOutcome outcome =
            classify_email_with_orl(*work.state, *work.context, *work.labels, *(*work.rows)[index]);
        // Any other outcome leaves the slot empty and the worker moves on, so one mail that cannot
        // be classified does not stop the rest.
        if (outcome.kind != OrlReclassifyOutcome::Kind::labels) continue;
        // Taken after the classification, so the slow call runs outside the lock and workers wait
        // for each other only while storing a result.
        std::lock_guard lock(work.slots_lock);
        work.slots[index] = std::move(outcome.keys);
    }
}

// Starts at most one thread per mail and at most kRelabelWorkers. It returns only when every row
// has been taken and finished, so the slots can then be read without the lock.
void classify_on_workers(RelabelWork& work) {
    const std::size_t wanted = std::min(work.rows->size(), kRelabelWorkers);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < wanted; ++i) {
        auto started = spawn_named_thread(fmt::format("relabel-{}", i), [&work] { relabel_worker(work); });
        // After one failed start no more are tried. If 4 were wanted and 2 run, this thread
        // becomes a third worker below; if none runs, it does all the work alone.
        if (!started) break;
        threads.push_back(std::move(*started));
    }
    // A thread that could not start leaves its share to this one.
    if (threads.size() < wanted) relabel_worker(work);
    // A joinable std::thread ends the process when destroyed, and the workers still use the
    // caller's RelabelWork, so each one is waited for.
    for (auto& thread : threads) thread.join();
}

std::string row_id_text(const nlohmann::json& row) {
    const nlohmann::json* id = label_ai_member(row, "id");
    return id != nullptr && id->is_string() ? id->get<std::string>() : std::string();
}

// Keeps the id as the JSON value it came as, for replies; row_id_text is the counterpart for
// places that need a text.
nlohmann::json id_or_null(const nlohmann::json& row) {
    const nlohmann::json* id = label_ai_member(row, "id");
    return id == nullptr ? nlohmann::json() : *id;
}

}  // namespace

// Classification runs in parallel, writing runs afterwards one mail at a time in row order. A
// gateway failure during the writes ends the batch with that error, and rows written before it
// keep their new labels. Hand-labelled rows are left out of every count; a row that is classified
// but refused by the write guards is counted neither as updated nor as unmatched.
ApiResult<RelabelOutcome> relabel_email_batch(const AppState& state, const RequestContext& context,
                                              const std::vector<const nlohmann::json*>& rows,
                                              bool only_untagged) {
    auto catalogue = fetch_team_labels(context);
    if (!catalogue) return refuse(std::move(catalogue.error()));
    const std::vector<EmailLabel> enabled = clone_enabled_labels(*catalogue);

    std::vector<const nlohmann::json*> eligible;
    for (const nlohmann::json* row : rows)
        if (label_ai_is_null_or_missing(*row, "labels_edited_at")) eligible.push_back(row);
    RelabelOutcome outcome;
    if (eligible.empty()) return outcome;
    // Without an enabled label nothing can match, so no classifier call is made and the mails keep
    // whatever labels they have.
    if (enabled.empty()) {
        outcome.unmatched = eligible.size();
        return outcome;
    }

    RelabelWork work{&state, &context, &enabled, &eligible, {}, {}, {}};
    // The slots must have their full size before a worker starts, since workers assign by index
    // and the vector may not grow under them.
    work.slots.resize(eligible.size());
    classify_on_workers(work);

    for (std::size_t i = 0; i < eligible.size(); ++i) {
        const auto& keys = work.slots[i];
        // Nothing is written for such a mail: labels it already had are kept and not cleared.
        if (!keys || keys->empty()) {
            ++outcome.unmatched;
            continue;
        }
        GatewayQuery query = scope_filter(context);
        query.query_param("select", "id")
            .query_filter("id", "eq", row_id_text(*eligible[i]))
            .query_filter("labels_edited_at", "is", "null");
        // The guards keep what another writer set meanwhile: a hand-set label always, and under
        // `only_untagged` any label at all.
        if (only_untagged) query.query_filter("ai_labels", "eq", "[]");
        auto written = update_or_reply(context, "email_messages", query, {{"ai_labels", *keys}});
        if (!written) return refuse(std::move(written.error()));
        // An empty result means the guards matched no row: between reading and writing somebody
        // labelled the mail by hand, or it no longer fits the filter.
        if (written->empty()) continue;
        ++outcome.updated;
        // Counts are per label, so a mail given two labels adds one to each. The sum of the counts
        // can therefore be larger than the number of updated mails.
        for (const std::string& key : *keys)
            outcome.counts[key] = outcome.counts.value(key, std::uint64_t{0}) + 1;
    }
    return outcome;
}

namespace {

// A finite number, floored and kept within 0 and the largest unsigned 64-bit integer; else 0.
std::uint64_t relabel_offset(const LabelAiBody& body) {
    const nlohmann::json* raw = label_ai_member(body.value, "offset");
    // Read directly as an integer, because going through double would round values above 2^53.
    if (raw != nullptr && raw->is_number_unsigned()) return raw->get<std::uint64_t>();
    const auto number = body.number("offset");
    // Negative numbers, zero and a missing or non-numeric offset all start at the first page; 2.7
    // becomes 2 further down.
    if (!number || *number <= 0) return 0;
    const double floored = std::floor(*number);
    // 2^64 is the first double beyond the range.
    if (floored >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(floored);
}

// The rows that the total and the page are both taken from. They must share this filter, or the
// offset would count in a different list than the total.
GatewayQuery analysed_mail_query(const RequestContext& context) {
    GatewayQuery query = scope_filter(context);
    query.query_filter("deleted_at", "is", "null").query_filter("processing_status", "eq", "completed");
    return query;
}

// The pointers refer to the elements of rows, which must neither be destroyed nor resized while
// the batch runs.
std::vector<const nlohmann::json*> row_refs(const std::vector<nlohmann::json>& rows) {
    std::vector<const nlohmann::json*> refs;
    refs.reserve(rows.size());
    for (const nlohmann::json& row : rows) refs.push_back(&row);
    return refs;
}

}  // namespace

// Relabels one page of analysed mail per request, and the page calls again with the returned
// "processed" as its next offset. This mode also replaces labels the AI set earlier; mail labelled
// by hand is left alone.
ApiReply relabel_onboarding_emails(const AppState& state, const ApiRequest& request) {
    const std::uint64_t offset = relabel_offset(read_label_ai_body(request.body));
    auto context = label_ai_gates(state);
    if (!context) return std::move(context.error());

    GatewayQuery count_query = analysed_mail_query(*context);
    count_query.query_param("select", "id");
    auto counted = gateway_select_with_total(*context->tables, context->access_token,
                                             "email_messages", count_query);
    if (!counted) return map_gateway_error(std::move(counted.error()));
    // The cap applies to the whole run and not to one page, so later pages stop at the same end as
    // the first.
    const std::uint64_t total = std::min(*counted, kRelabelMaxMails);

    RelabelOutcome outcome;
    // An offset at or past the end does no work and reports the full total, which tells the page
    // that the run is complete.
    std::uint64_t processed = total;
    if (offset < total) {
        GatewayQuery page = analysed_mail_query(*context);
        // Ordering by id after received_at gives mails of the same time a fixed order; without it
        // such mails could change places between two pages and be skipped or done twice. The limit
        // shrinks on the last page: with a total of 120 and an offset of 100, at most 20 rows are
        // read.
        page.query_param("select", fmt::format("{},received_at", kRelabelRowColumns))
            .query_order("received_at.desc,id.desc")
            .query_param_number("limit", std::min<std::uint64_t>(total - offset, kRelabelPageSize))
            .query_param_number("offset", offset);
        auto rows = select_or_reply(*context, "email_messages", page);
        if (!rows) return std::move(rows.error());
        auto relabelled = relabel_email_batch(state, *context, row_refs(*rows), false);
        if (!relabelled) return std::move(relabelled.error());
        outcome = std::move(*relabelled);
        // Advances by the rows actually read, labelled or not, so mail that matched nothing does
        // not hold the run back.
        processed = offset + rows->size();
    }
    // One audit entry per run, written with the first page and only after that page's work has
    // succeeded.
    if (offset == 0)
        write_audit_log(*context, kRelabelAuditAction, "team", context->team_id, {{"total", total}});

    nlohmann::ordered_json reply;
    reply["total"] = total;
    reply["processed"] = processed;
    reply["updated"] = outcome.updated;
    reply["counts"] = std::move(outcome.counts);
    return ApiReply::json_record(std::move(reply));
}

// Pages by id and not by offset: mail that receives a label leaves this filter, so an offset would
// jump over as many rows as the previous page labelled. Mail that stays unlabelled lies behind the
// cursor and is not met again in the same run.
GatewayQuery untagged_mail_query(const RequestContext& context,
                                 const std::optional<std::string>& cursor) {
    GatewayQuery query = scope_filter(context);
    query.query_filter("deleted_at", "is", "null")
        .query_filter("ai_labels", "eq", "[]")
        .query_filter("labels_edited_at", "is", "null")
        .query_param("select", "id")
        .query_order("id.asc");
    if (cursor) query.query_filter("id", "gt", *cursor);
    return query;
}

namespace {

// Mail whose analysis is waiting or running. The page is told to wait for it, because relabelling
// now could collide with the labels that analysis sets.
bool is_mail_analysing(const nlohmann::json& row) {
    return label_ai_has_text(row, "processing_status", "pending") ||
           label_ai_has_text(row, "processing_status", "processing");
}

// True for mail the AI has analysed at some time, even if its present status is "failed". The
// remaining mail has no analysis to classify from and is sent through a full one.
bool needs_relabel(const nlohmann::json& row) {
    return !label_ai_is_null_or_missing(row, "ai_processed_at") ||
           label_ai_has_text(row, "processing_status", "completed");
}

// The complete set of keys a page result has. page_reply and first_batch_of read them with at(),
// which throws on a missing key, so a key added or renamed there must also exist here.
nlohmann::ordered_json empty_page_result() {
    nlohmann::ordered_json result;
    result["processed"] = 0;
    result["updated"] = 0;
    result["unmatched"] = 0;
    result["queued"] = 0;
    result["analyzing"] = 0;
    result["skipped"] = 0;
    result["counts"] = nlohmann::json::object();
    result["waitIds"] = nlohmann::json::array();
    return result;
}

}  // namespace

// Works on the ids its caller found. The rows are read again under the untagged filter, so ids
// that were labelled, edited or deleted in between drop out and are reported as skipped.
ApiResult<nlohmann::json> relabel_untagged_page(const AppState& state,
                                                const RequestContext& context,
                                                const std::vector<std::string>& ids) {
    if (ids.empty()) return nlohmann::json(empty_page_result());

    GatewayQuery query = untagged_mail_query(context, std::nullopt);
    query.query_param("select", kRelabelRowColumns)
        .query_in_strings("id", ids)
        .query_param_number("limit", ids.size());
    auto rows = select_or_reply(context, "email_messages", query);
    if (!rows) return refuse(std::move(rows.error()));

    std::vector<const nlohmann::json*> analysing, relabel, analysis;
    for (const nlohmann::json& row : *rows) {
        // The running state is tested first: a mail under a new analysis may still carry an older
        // ai_processed_at and would otherwise be relabelled in the middle of it.
        if (is_mail_analysing(row)) analysing.push_back(&row);
        else if (needs_relabel(row)) relabel.push_back(&row);
        else analysis.push_back(&row);
    }

    RelabelOutcome outcome;
    if (!relabel.empty()) {
        // With only_untagged set, each write also requires the labels to be still empty, so labels
        // set since the read are not overwritten.
        auto relabelled = relabel_email_batch(state, context, relabel, true);
        if (!relabelled) return refuse(std::move(relabelled.error()));
        outcome = std::move(*relabelled);
    }
    std::size_t queued = 0;
    // Mail that was never analysed cannot be finished within this request. It is queued, and its
    // ids go into waitIds so the page can ask the status route about them.
    if (!analysis.empty()) {
        std::vector<std::string> rescreen;
        for (const nlohmann::json* row : analysis) rescreen.push_back(row_id_text(*row));
        auto handed = rescreen_emails(state, context, rescreen, kRescreenTitle, std::nullopt, {});
        if (!handed) return refuse(std::move(handed.error()));
        queued = *handed;
    }

    // The number of rows the read returned, as each one fell into exactly one of the three groups.
    const std::size_t classified = relabel.size() + analysing.size() + analysis.size();
    nlohmann::json wait_ids = nlohmann::json::array();
    for (const nlohmann::json* row : analysis) wait_ids.push_back(id_or_null(*row));
    for (const nlohmann::json* row : analysing) wait_ids.push_back(id_or_null(*row));
    nlohmann::ordered_json result;
    result["processed"] = ids.size();
    result["updated"] = outcome.updated;
    result["unmatched"] = outcome.unmatched;
    result["queued"] = queued;
    result["analyzing"] = analysing.size();
    // Ids that were asked for but no longer came back. With 50 ids and 47 rows, 3 are skipped. The
    // comparison keeps the unsigned subtraction from wrapping around.
    result["skipped"] = ids.size() > classified ? ids.size() - classified : 0;
    result["counts"] = std::move(outcome.counts);
    result["waitIds"] = std::move(wait_ids);
    return nlohmann::json(std::move(result));
}

namespace {

// The page result in its declared key order, with the route's two keys after it.
nlohmann::ordered_json page_reply(const nlohmann::json& page, const std::optional<std::string>& next,
                                  bool done) {
    // A plain nlohmann::json object sorts its keys, so the order laid down in empty_page_result is
    // lost on the way here and is restored by naming the keys again.
    nlohmann::ordered_json reply;
    for (const char* key :
         {"processed", "updated", "unmatched", "queued", "analyzing", "skipped", "counts", "waitIds"})
        reply[key] = page.at(key);
    reply["nextCursor"] = next ? nlohmann::json(*next) : nlohmann::json();
    reply["done"] = done;
    return reply;
}

nlohmann::json first_batch_of(const nlohmann::json& page) {
    return {{"processed", page.at("processed")},
            {"updated", page.at("updated")},
            {"unmatched", page.at("unmatched")},
            {"queued_analysis", page.at("queued")},
            {"counts", page.at("counts")}};
}

}  // namespace

// Does one page of a run over unlabelled mail, either the whole team's or the part an inbox filter
// selects. The page repeats the call with nextCursor until done is true. Both modes hand their ids
// to relabel_untagged_page and differ in how they find the ids and the end of the list.
ApiReply start_relabel_untagged(const AppState& state, const ApiRequest& request) {
    const LabelAiBody body = read_label_ai_body(request.body);
    std::optional<std::string> cursor;
    if (const std::string* given = body.text("cursor")) {
        const std::string_view trimmed = trim_unicode_space(*given);
        // A blank cursor counts as none, which makes the request a first page and so also writes
        // the audit entry.
        if (!trimmed.empty()) cursor = std::string(trimmed);
    }
    const std::string* inbox = body.text("inbox");

    auto context = label_ai_gates(state);
    if (!context) return std::move(context.error());

    nlohmann::json page;
    // Starts as the given cursor, so a page without ids returns the caller's own position and does
    // not reset it to null.
    std::optional<std::string> next = cursor;
    bool done = true;
    std::string inbox_text;
    if (inbox == nullptr) {
        GatewayQuery query = untagged_mail_query(*context, cursor);
        query.query_param_number("limit", kRelabelPageSize);
        auto rows = select_or_reply(*context, "email_messages", query);
        if (!rows) return std::move(rows.error());
        std::vector<std::string> ids;
        for (const nlohmann::json& row : *rows)
            if (const nlohmann::json* id = label_ai_member(row, "id");
                id != nullptr && id->is_string())
                ids.push_back(id->get<std::string>());
        // Nothing left: no work and, also on a first page, no audit entry.
        if (ids.empty()) return ApiReply::json_record(page_reply(empty_page_result(), cursor, true));
        auto worked = relabel_untagged_page(state, *context, ids);
        if (!worked) return std::move(worked.error());
        page = std::move(*worked);
        // Looks one row past the page so that done is already true on the last page with work,
        // without an extra empty request. Mail that stayed unlabelled does not count, as its id is
        // not greater than the last one.
        auto ahead = select_one_or_reply(*context, "email_messages",
                                         untagged_mail_query(*context, ids.back()));
        if (!ahead) return std::move(ahead.error());
        next = ids.back();
        done = !ahead->has_value();
    } else {
        // The filter text is cut before it is resolved, and the audit entry takes its shorter
        // excerpt from this cut text.
        inbox_text = first_chars(*inbox, kInboxQueryChars);
        auto resolved = resolve_inbox_filter(*context, inbox_text, cursor, kRelabelPageSize);
        if (!resolved) return std::move(resolved.error());
        auto worked = relabel_untagged_page(state, *context, resolved->ids);
        if (!worked) return std::move(worked.error());
        page = std::move(*worked);
        if (!resolved->ids.empty()) next = resolved->ids.back();
        done = resolved->done;
    }

    // Only the request without a cursor is logged, so a run of many pages leaves one entry holding
    // the numbers of its first batch.
    if (!cursor) {
        nlohmann::json changes;
        if (inbox == nullptr) {
            changes = {{"mode", "untagged"}, {"first_batch", first_batch_of(page)}};
        } else {
            changes = {{"mode", "untagged_inbox"},
                       {"filters", first_chars(inbox_text, kAuditFiltersChars)},
                       {"first_batch", first_batch_of(page)}};
        }
        write_audit_log(*context, kRelabelAuditAction, "team", context->team_id, changes);
    }
    return ApiReply::json_record(page_reply(page, next, done));
}

// Answers the page's polling for the waitIds of a run. An id that finds no row, because the mail
// is gone or outside the caller's scope, appears in none of the numbers, so they may add up to
// less than the ids sent.
ApiReply get_relabel_untagged_status(const AppState& state, const ApiRequest& request) {
    const LabelAiBody body = read_label_ai_body(request.body);
    std::vector<std::string> ids;
    if (const nlohmann::json* listed = body.list("ids")) {
        // Only ids of the one shape mail ids have reach the unquoted "in" list: a comma or a
        // parenthesis in a text would change the query. Other texts count nowhere, as ids
        // without a row do.
        std::vector<std::string> given = unique_trimmed_strings(*listed);
        // The cap is applied before the shape check, so texts that are not ids use up places as
        // well.
        if (given.size() > kRelabelStatusMaxIds) given.resize(kRelabelStatusMaxIds);
        for (std::string& id : given)
            if (is_uuid(id)) ids.push_back(std::move(id));
    }

    auto context = label_ai_gates(state);
    if (!context) return std::move(context.error());

    nlohmann::json pending = nlohmann::json::array();
    std::uint64_t labeled = 0, unmatched = 0, failed = 0;
    // Without a usable id no read is made, and the reply is an empty list with zeros.
    if (!ids.empty()) {
        GatewayQuery base = scope_filter(*context);
        base.query_filter("deleted_at", "is", "null")
            .query_param("select", "id,processing_status,ai_labels")
            .query_param_number("limit", kStatusRowsPerRead);
        auto rows = gateway_get_by_ids(*context, "email_messages", "id", ids, base);
        if (!rows) return std::move(rows.error());
        for (const nlohmann::json& row : *rows) {
            // The order of these tests decides the count: a running mail is pending even if it has
            // labels, and a failed one is failed even if it has labels. Only what is left is
            // divided by whether the label list holds something.
            if (is_mail_analysing(row)) {
                pending.push_back(id_or_null(row));
            } else if (label_ai_has_text(row, "processing_status", "failed")) {
                ++failed;
            } else if (const nlohmann::json* labels = label_ai_member(row, "ai_labels");
                       labels != nullptr && labels->is_array() && !labels->empty()) {
                ++labeled;
            } else {
                ++unmatched;
            }
        }
    }
    nlohmann::ordered_json reply;
    reply["pendingIds"] = std::move(pending);
    reply["labeled"] = labeled;
    reply["unmatched"] = unmatched;
    reply["failed"] = failed;
    return ApiReply::json_record(std::move(reply));
}

// --- Onboarding labels data ---

std::string onboarding_sample_subject(const nlohmann::json& row) {
    // Runs of white space are collapsed before the cut, so line breaks and padding do not use up
    // the characters shown. A missing subject gives an empty text, which the caller leaves out.
    const nlohmann::json* subject = label_ai_member(row, "subject");
    if (subject == nullptr || !subject->is_string()) return {};
    return first_chars(collapse_white_space(subject->get_ref<const std::string&>()),
                       kOnboardingSubjectChars);
}

nlohmann::json onboarding_label_item(const EmailLabel& label) {
    return {{"key", label.key}, {"name", label.name}, {"color", label.color}};
}

namespace {

// Packs one count for the parallel run. The query is moved into the job, but the context is held
// by reference and must live until the jobs have finished. The lambda is mutable because it
// completes its own copy of the query.
ParallelJob<std::uint64_t> count_job(const RequestContext& context, GatewayQuery query) {
    return [&context, query = std::move(query)]() mutable -> ApiResult<std::uint64_t> {
        query.query_param("select", "id");
        auto total = gateway_select_with_total(*context.tables, context.access_token,
                                               "email_messages", query);
        if (!total) return refuse(map_gateway_error(std::move(total.error())));
        return *total;
    };
}

}  // namespace

// Asks for the role alone, since it also has to serve a team whose smart inbox is off; that state
// is part of the reply as sortingEnabled.
ApiReply get_onboarding_labels(const AppState& state) {
    auto context = require_label_ai_role(state);
    if (!context) return std::move(context.error());

    GatewayQuery completed = team_mail_filter(*context);
    completed.query_filter("processing_status", "eq", "completed");
    GatewayQuery untagged = team_mail_filter(*context);
    untagged.query_filter("ai_labels", "eq", "[]").query_filter("labels_edited_at", "is", "null");
    // Copied while untagged is still whole, because that query is moved into its job further down.
    GatewayQuery to_analyse = untagged;
    to_analyse.query_filter("ai_processed_at", "is", "null")
        .query_in("processing_status", {"failed", "ignored"});
    std::vector<ParallelJob<std::uint64_t>> jobs;
    // The order of these jobs is the meaning of n[0] to n[3] in the reply: all mail, completed,
    // untagged, and untagged mail still to be analysed. A new count belongs at the end, or the
    // indexes must change with it.
    jobs.push_back(count_job(*context, team_mail_filter(*context)));
    jobs.push_back(count_job(*context, std::move(completed)));
    jobs.push_back(count_job(*context, std::move(untagged)));
    jobs.push_back(count_job(*context, std::move(to_analyse)));
    auto counts = run_parallel_counts(std::move(jobs));
    if (!counts) return std::move(counts.error());

    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());
    auto sorting = smart_inbox_enabled(*context);
    if (!sorting) return std::move(sorting.error());

    GatewayQuery sample = team_mail_filter(*context);
    sample.query_param("select", "subject,ai_labels")
        .query_order("received_at.desc")
        .query_param_number("limit", kOnboardingSampleRows);
    auto rows = select_or_reply(*context, "email_messages", sample);
    if (!rows) return std::move(rows.error());

    nlohmann::json subjects = nlohmann::json::array();
    for (const nlohmann::json& row : *rows) {
        // A mail that carries a label hidden from the caller is hidden from them everywhere.
        const nlohmann::json* labels = label_ai_member(row, "ai_labels");
        // A row without the column is passed as null. Subjects are filtered here, while the four
        // counts cover the team's mail whoever may see its labels.
        if (!labels_visible_to(*catalogue, labels == nullptr ? nlohmann::json() : *labels,
                               context->profile_id))
            continue;
        std::string subject = onboarding_sample_subject(row);
        if (!subject.empty()) subjects.push_back(std::move(subject));
    }
    nlohmann::json labels = nlohmann::json::array();
    for (const EmailLabel& label : *catalogue)
        if (label.enabled) labels.push_back(onboarding_label_item(label));

    const std::vector<std::uint64_t>& n = *counts;
    nlohmann::ordered_json reply;
    reply["synced"] = n[0];
    // The number of recent mails looked at, not of subjects shown; sampleSubjects is shorter when
    // some mails are hidden from the caller or have no subject.
    reply["sample"] = std::min<std::uint64_t>(n[0], kOnboardingSampleRows);
    reply["sampleSubjects"] = std::move(subjects);
    reply["relabelTotal"] = std::min(n[1], kRelabelMaxMails);
    reply["untaggedTotal"] = n[2];
    reply["untaggedAnalyzeTotal"] = n[3];
    reply["sortingEnabled"] = *sorting;
    reply["labels"] = std::move(labels);
    return ApiReply::json_record(std::move(reply));
}

// --- Catalogue suggestions ---

namespace {

constexpr AiWorkflowSpec kSuggestionWorkflow{"tessaline-label-suggestion", "label_suggestion"};
constexpr std::size_t kRequirementsChars = 500;
constexpr const char* kSuggestionSampleColumns =
    "id,sender_name,sender_address,subject,ai_summary,body_preview,ai_labels";

}  // namespace

// Proposes labels from the most recent mail and stores nothing. It repeats the role check itself
// instead of using label_ai_gates because its refusal has a wording of its own.
ApiReply suggest_onboarding_labels(const AppState& state, const ApiRequest& request) {
    const LabelAiBody body = read_label_ai_body(request.body);
    std::optional<std::string> requirements;
    if (const std::string* given = body.text("requirements")) {
        // Text of blanks only counts as no requirements, and the key is then left out of the AI's
        // input and not sent empty.
        std::string cut = trim_cut_chars(*given, kRequirementsChars);
        if (!cut.empty()) requirements = std::move(cut);
    }

    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    if (context->role != "team_admin")
        return api_error_with_status(403, "只有本团队管理者或账户管理员可以生成分类");
    if (auto on = require_smart_inbox(*context); !on) return std::move(on.error());

    GatewayQuery total_query = team_mail_filter(*context);
    total_query.query_param("select", "id");
    auto total = gateway_select_with_total(*context->tables, context->access_token,
                                           "email_messages", total_query);
    if (!total) return map_gateway_error(std::move(total.error()));
    GatewayQuery sample_query = team_mail_filter(*context);
    sample_query.query_param("select", kSuggestionSampleColumns)
        .query_order("received_at.desc")
        .query_param_number("limit", kOnboardingSampleRows);
    auto rows = select_or_reply(*context, "email_messages", sample_query);
    if (!rows) return std::move(rows.error());

    // Mail that carries a label hidden from the caller is hidden from them everywhere, so it is
    // neither sent to the AI nor counted as sampled.
    nlohmann::json mails = nlohmann::json::array();
    // The catalogue serves only to decide which rows are visible, so it is not read when there are
    // none.
    if (!rows->empty()) {
        auto catalogue = fetch_team_labels(*context);
        if (!catalogue) return std::move(catalogue.error());
        for (const nlohmann::json& row : *rows) {
            const nlohmann::json* labels = label_ai_member(row, "ai_labels");
            if (labels_visible_to(*catalogue, labels == nullptr ? nlohmann::json() : *labels,
                                  context->profile_id))
                mails.push_back(label_ai_mail_context(row));
        }
    }
    nlohmann::ordered_json reply;
    reply["total"] = *total;
    // Taken before the mails are moved into the input; total covers the team's mail, sample the
    // mails the AI really gets.
    reply["sample"] = mails.size();
    reply["suggestions"] = nlohmann::ordered_json::array();
    // Without mail there is nothing to derive labels from, so the reply goes out with an empty
    // list and the AI is not called.
    if (mails.empty()) return ApiReply::json_record(std::move(reply));

    nlohmann::json input{{"language", request.lang}, {"sample_emails", std::move(mails)}};
    if (requirements) input["requirements"] = *requirements;
    auto data = run_label_ai_workflow(state.access, *context, kSuggestionWorkflow, "preview", "team",
                                      context->team_id, std::move(input));
    if (!data) return std::move(data.error());
    auto suggestions = parse_label_suggestions(*data);
    if (!suggestions) return std::move(suggestions.error());
    for (const LabelSuggestion& suggestion : *suggestions)
        reply["suggestions"].push_back(label_suggestion_json(suggestion));
    return ApiReply::json_record(std::move(reply));
}

// --- Catalogue adjustment chat ---

namespace {

constexpr AiWorkflowSpec kCatalogAdjustWorkflow{"tessaline-label-catalog-adjust", "label_catalog_adjust"};
constexpr const char* kAdjustResourceType = "email_label_catalog";
constexpr const char* kConversationRefusal = "请先输入调整要求；一轮对话最多 8 次";
constexpr const char* kMailIdRefusal = "当前邮件参数无效";
constexpr const char* kMailHidden = "当前邮件不存在或你看不到";
// Counts messages of both roles. The user's own messages have the lower limit below, and a
// conversation must keep to both.
constexpr std::size_t kAdjustMaxMessages = 18;
constexpr std::size_t kAdjustMaxUserMessages = 8;
constexpr std::size_t kAdjustMessageChars = 500;
constexpr std::size_t kAdjustSampleMails = 40;
constexpr std::size_t kAdjustSuggestionsRead = 80;
constexpr std::size_t kSuggestionKeyChars = 60;
constexpr std::size_t kAdjustReplyChars = 500;
constexpr std::size_t kAdjustQuickReplies = 4;
constexpr std::size_t kAdjustQuickReplyChars = 30;

// The conversation with each message reduced to its role and trimmed content; none when it breaks
// a rule of the chat.
std::optional<nlohmann::json> clean_conversation(const nlohmann::json* messages) {
    if (messages == nullptr || messages->empty() || messages->size() > kAdjustMaxMessages)
        return std::nullopt;
    nlohmann::json cleaned = nlohmann::json::array();
    std::size_t from_user = 0;
    for (const nlohmann::json& message : *messages) {
        const nlohmann::json* role = label_ai_member(message, "role");
        const nlohmann::json* content = label_ai_member(message, "content");
        if (role == nullptr || !role->is_string() || (*role != "user" && *role != "assistant"))
            return std::nullopt;
        if (content == nullptr || !content->is_string()) return std::nullopt;
        std::string text = trim_cut_chars(content->get_ref<const std::string&>(), kAdjustMessageChars);
        if (text.empty()) return std::nullopt;
        if (*role == "user") ++from_user;
        cleaned.push_back({{"role", *role}, {"content", std::move(text)}});
    }
    // The last message must be the user's, because it is the request being answered and also
    // serves as the instruction for the focus mail. back() has an element here, as an empty list
    // was refused at the start.
    if (from_user > kAdjustMaxUserMessages || cleaned.back()["role"] != "user") return std::nullopt;
    return cleaned;
}

// Tests the ASCII ranges directly, so the result does not depend on the locale and every byte of a
// multi-byte character is refused.
bool suggestion_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// The onboarding wizard's drafts as catalogue objects: usable keys once each, names cleaned, and
// only top-level entries and children of those.
nlohmann::json accepted_suggestions(const nlohmann::json& suggestions) {
    std::vector<nlohmann::json> entries;
    std::set<std::string> keys;
    if (suggestions.is_array()) {
        // Limits the entries read, not those kept: unusable entries among the first 80 are not
        // made up for by later ones.
        const std::size_t read = std::min(suggestions.size(), kAdjustSuggestionsRead);
        for (std::size_t i = 0; i < read; ++i) {
            const nlohmann::json& entry = suggestions[i];
            if (!entry.is_object()) continue;
            // The text read from the entry is a temporary that ends with this statement, so the
            // trimmed key is copied into a string of its own here.
            const std::string key(
                trim_unicode_space(label_ai_text_or_empty(label_ai_member(entry, "key"))));
            // Size is in bytes, which equals characters for any key that passes the character
            // test. Of entries with the same key the first usable one wins.
            if (key.empty() || key.size() > kSuggestionKeyChars ||
                !std::all_of(key.begin(), key.end(), suggestion_key_char) || keys.count(key) != 0)
                continue;
            std::string name =
                clean_label_name(label_ai_text_or_empty(label_ai_member(entry, "name")));
            if (name.empty()) continue;
            // Recorded only after the name has passed, so an entry without a usable name does not
            // block a later one with the same key.
            keys.insert(key);
            const std::string parent(
                trim_unicode_space(label_ai_text_or_empty(label_ai_member(entry, "parentKey"))));
            // Only a literal false disables a draft; a missing value or one of another type leaves
            // it enabled.
            const nlohmann::json* enabled = label_ai_member(entry, "enabled");
            entries.push_back(
                {{"key", key},
                 {"name", std::move(name)},
                 {"description",
                  trim_cut_chars(label_ai_text_or_empty(label_ai_member(entry, "description")),
                                 kAdjustDescriptionChars)},
                 {"examples", ""},
                 {"enabled", !(enabled != nullptr && *enabled == false)},
                 {"allowOverlap", true},
                 {"parentKey", parent.empty() ? nlohmann::json() : nlohmann::json(parent)}});
        }
    }
    // With A at the top, B under A and C under B, roots holds A alone, so A and B stay and C is
    // dropped. An entry that names itself as its parent is dropped in the same way.
    std::set<std::string> roots;
    for (const nlohmann::json& entry : entries)
        if (entry["parentKey"].is_null()) roots.insert(entry["key"].get<std::string>());
    nlohmann::json kept = nlohmann::json::array();
    for (nlohmann::json& entry : entries)
        if (entry["parentKey"].is_null() || roots.count(entry["parentKey"].get<std::string>()) != 0)
            kept.push_back(std::move(entry));
    return kept;
}

// A row without a label column is judged with null labels, as in the other visibility checks here.
bool mail_visible(const std::vector<EmailLabel>& catalogue, const nlohmann::json& row,
                  const RequestContext& context) {
    const nlohmann::json* labels = label_ai_member(row, "ai_labels");
    return labels_visible_to(catalogue, labels == nullptr ? nlohmann::json() : *labels, context.profile_id);
}

// Gives an array in every case, so the page need not handle null. It stops at four replies or when
// no further text is found, whichever comes first, and each pass relies on the helper having moved
// the iterator on.
nlohmann::json quick_replies(const nlohmann::json* replies) {
    nlohmann::json out = nlohmann::json::array();
    if (replies == nullptr || !replies->is_array()) return out;
    auto it = replies->cbegin();
    while (out.size() < kAdjustQuickReplies) {
        auto next = next_trimmed_json_string(it, replies->cend());
        if (!next) break;
        out.push_back(first_chars(*next, kAdjustQuickReplyChars));
    }
    return out;
}

}  // namespace

// One turn of the adjustment chat. The page sends the whole conversation and the current draft
// plan each time, and nothing is published here. There are two modes: with "suggestions" in the
// body the chat works on the wizard's drafts, otherwise on the team's catalogue.
ApiReply chat_label_catalog_adjust(const AppState& state, const ApiRequest& request) {
    const LabelAiBody body = read_label_ai_body(request.body);
    auto context = label_ai_gates(state);
    if (!context) return std::move(context.error());

    auto messages = clean_conversation(body.list("messages"));
    if (!messages) return api_error_with_status(400, kConversationRefusal);
    const std::string* focus_text = body.text("focusEmailId");
    // A missing or blank id means no mail is in focus; any other text must have the form of an id
    // before it reaches a query.
    const std::string focus_id(focus_text == nullptr ? std::string_view() : trim_unicode_space(*focus_text));
    if (!focus_id.empty() && !is_uuid(focus_id)) return api_error_with_status(400, kMailIdRefusal);

    const nlohmann::json* suggestions = label_ai_member(body.value, "suggestions");
    std::optional<nlohmann::json> drafts;
    // The presence of the key selects the draft mode, even when its value is null or of another
    // type. Such a value yields no drafts and is refused, and does not fall back to the team's
    // catalogue.
    if (suggestions != nullptr) {
        drafts = accepted_suggestions(*suggestions);
        if (drafts->empty()) return api_error_with_status(400, "分类建议为空，请先让 AI 归纳分类");
    }

    // The team's catalogue comes first in either mode: mail carrying a label hidden from the
    // caller is hidden from them everywhere, the AI's input included.
    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());

    GatewayQuery sample_query = scope_filter(*context);
    sample_query.query_filter("deleted_at", "is", "null")
        .query_param("select", kSuggestionSampleColumns)
        .query_order("received_at.desc")
        .query_param_number("limit", kAdjustSampleMails);
    auto samples = select_or_reply(*context, "email_messages", sample_query);
    if (!samples) return std::move(samples.error());

    std::optional<nlohmann::json> focus;
    if (!focus_id.empty()) {
        GatewayQuery focus_query = team_mail_filter(*context);
        focus_query.query_param("select", kSuggestionSampleColumns).query_filter("id", "eq", focus_id);
        auto row = select_one_or_reply(*context, "email_messages", focus_query);
        if (!row) return std::move(row.error());
        // A hidden mail gets the same answer as one that does not exist, so the reply does not
        // reveal that there is a mail under this id.
        if (!*row || !mail_visible(*catalogue, **row, *context)) return api_error_with_status(404, kMailHidden);
        focus = std::move(**row);
    }

    // The one list both the AI's input and the cleaning of its operations use, so an operation is
    // checked against the same labels the AI was shown. It is copied into the input because it is
    // needed again afterwards.
    const nlohmann::json labels = drafts ? *drafts : labels_to_prompt_json(*catalogue);
    if (labels.empty()) return api_error_with_status(409, "还没有分类，请先让 AI 分析邮件生成分类");

    nlohmann::json mails = nlohmann::json::array();
    // Null without a focus mail, and it goes in that form into both the AI's input and the audit
    // entry.
    const nlohmann::json focus_row_id = focus ? focus->value("id", nlohmann::json()) : nlohmann::json();
    // The focus mail goes first and takes one of the 40 places, so at most 39 others follow.
    if (focus) mails.push_back(label_ai_mail_context(*focus));
    for (const nlohmann::json& row : *samples) {
        if (mails.size() == kAdjustSampleMails) break;
        // The focus mail may also be among the recent ones and must not be sent twice.
        if (focus && compare_json_values(row.value("id", nlohmann::json()), focus_row_id) == 0) continue;
        if (mail_visible(*catalogue, row, *context)) mails.push_back(label_ai_mail_context(row));
    }

    nlohmann::json draft;
    if (const nlohmann::json* given = label_ai_member(body.value, "draft");
        given != nullptr && given->is_object()) {
        // Takes over at most the first 30 operations as they are, since the draft is only material
        // for the AI; the operations that come back are what gets cleaned. Without a draft object
        // the value stays null.
        nlohmann::json operations = nlohmann::json::array();
        if (const nlohmann::json* list = label_ai_member(*given, "operations");
            list != nullptr && list->is_array())
            for (std::size_t i = 0; i < std::min(list->size(), kAdjustMaxOperations); ++i)
                operations.push_back((*list)[i]);
        draft = {{"operations", std::move(operations)}};
    }
    // Copied out here because the messages are moved into the input in the next statement, while
    // the audit entry still needs this text afterwards.
    const std::string focus_instruction = focus ? messages->back()["content"].get<std::string>() : "";
    nlohmann::json input = {{"contract_version", 3},
                            {"language", request.lang},
                            {"labels", labels},
                            {"sample_emails", std::move(mails)},
                            {"focus_email_id", focus_row_id},
                            {"focus_instruction", focus_instruction},
                            {"messages", std::move(*messages)},
                            {"draft", std::move(draft)}};
    auto data = run_label_ai_workflow(state.access, *context, kCatalogAdjustWorkflow, "preview",
                                      kAdjustResourceType, context->team_id, std::move(input));
    if (!data) return std::move(data.error());

    const nlohmann::json* ready_value = label_ai_member(*data, "ready");
    // Only a literal true counts, so a text such as "true" or the number 1 leaves the plan empty.
    const bool ready = ready_value != nullptr && *ready_value == true;
    const nlohmann::json* operations = label_ai_member(*data, "operations");
    const nlohmann::json plan = ready && operations != nullptr ? clean_adjust_operations(*operations, labels)
                                                               : nlohmann::json::array();
    // Draft mode is not logged, as its operations concern labels that are not in the team's
    // catalogue. Otherwise the cleaned plan is logged, not the AI's raw answer.
    if (!drafts && !plan.empty())
        write_audit_log(*context, "email_label_catalog_adjust.generate", kAdjustResourceType,
                        context->team_id,
                        {{"operation_count", plan.size()},
                         {"operations", plan},
                         {"focus_email_id", focus_row_id},
                         {"focus_instruction", focus_instruction},
                         {"source", "ai_adjust"}});

    nlohmann::ordered_json reply;
    reply["reply"] =
        trim_cut_chars(label_ai_text_or_empty(label_ai_member(*data, "reply")), kAdjustReplyChars);
    reply["replies"] = quick_replies(label_ai_member(*data, "replies"));
    // Cleaning can remove everything. If the AI reports ready with two operations and neither
    // fits, the page gets ready false and an empty list, so it is never offered an empty plan to
    // publish.
    reply["ready"] = ready && !plan.empty();
    reply["operations"] = plan;
    return ApiReply::json_record(std::move(reply));
}

// --- Catalogue adjustment apply route ---

namespace {

constexpr const char* kAdjustProcedure = "apply_email_label_structure_adjustment";
constexpr const char* kPlanInvalid = "结构调整方案无效，请重新生成";
constexpr const char* kTargetsInvalid = "当前邮件的目标分类无效";
constexpr const char* kNotApplied = "结构调整没有生效，目录和当前邮件均未修改，请重试";
constexpr std::size_t kAdjustMaxTargets = 5;
constexpr std::size_t kAdjustInstructionChars = 500;

// Maps the procedure's error code to a reply. An answer without a text code is treated as an
// invalid plan; an unknown code gets the general failure message.
ApiError adjust_failure(const nlohmann::json& result) {
    const nlohmann::json* error = label_ai_member(result, "error");
    const std::string code = error != nullptr && error->is_string() ? error->get<std::string>() : "invalid_operations";
    if (code == "catalog_conflict") return api_error_with_status(409, "分类目录在发布前发生了变化，请重新生成方案");
    if (code == "label_limit") return api_error_with_status(400, "新增后将超过分类上限，请减少新增分类");
    if (code == "invalid_operations") return api_error_with_status(400, kPlanInvalid);
    if (code == "invalid_targets") return api_error_with_status(400, kTargetsInvalid);
    if (code == "permission_denied")
        return api_error_with_status(403, "分类或邮件的可见范围已经变化，请重新打开后再操作");
    return api_error_with_status(400, "结构调整方案发布失败");
}

// Null counts as missing, so the reply's fields keep the type the page expects even when the
// procedure leaves one out.
nlohmann::ordered_json result_or(const nlohmann::json& result, const char* key, nlohmann::ordered_json fallback) {
    const nlohmann::json* value = label_ai_member(result, key);
    return value == nullptr || value->is_null() ? fallback : nlohmann::ordered_json(*value);
}

}  // namespace

// Publishes a plan in one procedure call after checking it as if it came from a stranger: shape
// and tree rules, unchanged catalogue, target labels, visible mail. All these checks come before
// the call, so a refusal up to there has changed nothing. The smart inbox gate is not asked here.
ApiReply apply_label_catalog_adjustment(const AppState& state, const ApiRequest& request) {
    const LabelAiBody body = read_label_ai_body(request.body);
    auto context = require_label_ai_role(state);
    if (!context) return std::move(context.error());

    std::optional<std::string> mail_id;
    if (const std::string* given = body.text("emailId")) {
        // Unlike in the chat, a blank id is refused: once the field is a text, it has to name a
        // mail.
        mail_id = std::string(trim_unicode_space(*given));
        if (!is_uuid(*mail_id)) return api_error_with_status(400, kMailIdRefusal);
    }

    // One read serves the plan rules, the baseline comparison, the target check and the snapshot
    // sent along, so they all judge the same state of the catalogue.
    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());
    const AdjustCatalogue tree = adjust_catalogue_from_labels(*catalogue);
    const nlohmann::json* operations = label_ai_member(body.value, "operations");
    auto checked = normalize_adjust_operations(operations == nullptr ? nlohmann::json() : *operations, tree);
    if (!checked) return api_error_with_status(400, kPlanInvalid);
    // Ordering follows the check because it expects normalized operations; the procedure receives
    // them in this order, with created parents ahead of their children.
    const std::vector<nlohmann::json> ordered = order_adjust_operations(*checked);

    const std::vector<nlohmann::json> live = catalog_snapshot_entries(*catalogue);
    const nlohmann::json* baseline = body.list("baseline");
    // The plan was made for the catalogue the page saw. If a label has been renamed, moved, added
    // or removed since, the plan is refused, even if its operations would still fit. A missing
    // baseline is refused the same way, as nothing would show what the plan was based on.
    if (baseline == nullptr || !snapshots_match(baseline_snapshot_entries(*baseline), live))
        return api_error_with_status(409, "分类目录在讨论期间发生了变化，请重新生成方案");

    // The current mail's labels are set as a person sets them: a label hidden from the caller is
    // no target they may choose.
    const nlohmann::json* targets = body.list("targetLabels");
    // A mail may be given a label that this very plan creates, which the page can name only by its
    // tempId.
    const std::unordered_set<std::string> temp_ids = create_temp_ids(ordered);
    std::vector<std::string> kept;
    if (targets != nullptr) {
        for (const nlohmann::json& target : *targets) {
            if (!target.is_string()) continue;
            const std::string key(trim_unicode_space(target.get_ref<const std::string&>()));
            const auto label = std::find_if(catalogue->begin(), catalogue->end(),
                                            [&](const EmailLabel& l) { return l.key == key; });
            // A key found in the catalogue is judged by its visibility, and only an unknown one is
            // looked up among the tempIds.
            const bool known = label != catalogue->end() ? label_visible_to(*label, context->profile_id)
                                                         : temp_ids.count(key) != 0;
            if (known && std::find(kept.begin(), kept.end(), key) == kept.end()) kept.push_back(key);
        }
    }
    const std::size_t given_targets = targets == nullptr ? 0 : targets->size();
    // Any target that was dropped makes the counts differ, so the list is accepted whole or not at
    // all. Duplicates count as well: "a" given twice keeps one of two and is refused. A mail needs
    // a targetLabels list, though an empty one passes.
    if (kept.size() != given_targets || kept.size() > kAdjustMaxTargets || (mail_id && targets == nullptr))
        return api_error_with_status(400, kTargetsInvalid);

    if (mail_id) {
        GatewayQuery query = team_mail_filter(*context);
        query.query_param("select", "id,ai_labels").query_filter("id", "eq", *mail_id);
        auto row = select_one_or_reply(*context, "email_messages", query);
        if (!row) return std::move(row.error());
        // Visibility is judged by the labels the mail has now, and a hidden mail is answered like
        // a missing one.
        if (!*row || !mail_visible(*catalogue, **row, *context)) return api_error_with_status(404, kMailHidden);
    }

    const std::string* source = body.text("source");
    // The source comes from the page, so only the two listed values are taken over and anything
    // else is recorded as "ai_adjust".
    const std::string audit_source =
        source != nullptr && (*source == "rule_optimize_structure" || *source == "feedback_chat") ? *source
                                                                                                  : "ai_adjust";
    const std::string* instruction = body.text("instruction");
    // Organisation, team and actor come from the request's context and not from the body. The live
    // snapshot goes along with the plan, and a catalogue that changes after the read above can be
    // answered with "catalog_conflict".
    const nlohmann::json params = {
        {"p_organization_id", context->organization_id},
        {"p_team_id", context->team_id},
        {"p_email_message_id", mail_id ? nlohmann::json(*mail_id) : nlohmann::json()},
        {"p_actor_profile_id", context->profile_id},
        {"p_operations", ordered},
        {"p_target_label_keys", kept},
        {"p_instruction", instruction == nullptr ? std::string() : trim_cut_chars(*instruction, kAdjustInstructionChars)},
        {"p_catalog_snapshot", live},
        {"p_restrict_to_actor_visibility", false},
        {"p_audit_source", audit_source}};
    // Never sent twice: a second run would meet the first one's catalogue and report a conflict
    // for a plan that stands.
    auto answer = gateway_rpc_once(*context->tables, context->access_token, kAdjustProcedure, params);
    if (!answer) {
        log_line(fmt::format("[分类] 结构调整发布失败：{}", format_table_api_error(answer.error())));
        if (answer.error().status == 0) {
            // No answer came, so the plan may stand on the gateway: its mail is queued as if it
            // did, and the user is asked to look before acting again.
            record_reclassify_job(state, *context, reclassify_request_from_plan(ordered));
            return api_error_with_status(502, "结构调整结果未确认，请刷新分类目录查看后再操作");
        }
        return api_error_with_status(409, kNotApplied);
    }
    const nlohmann::json result = take_json_field(*answer, kAdjustProcedure);
    // An answer without "ok" is not a known result, so it is logged and reported as not applied.
    // This test must stay ahead of the next one, because operator[] on a const JSON object
    // requires the key to exist.
    if (label_ai_member(result, "ok") == nullptr) {
        log_line("[分类] 结构调整返回了无法识别的结果");
        return api_error_with_status(409, kNotApplied);
    }
    if (result["ok"] != true) return adjust_failure(result);
    // Queued only after the procedure has confirmed the plan, so that mail is classified again
    // under the new catalogue.
    record_reclassify_job(state, *context, reclassify_request_from_plan(ordered));

    nlohmann::ordered_json reply;
    reply["success"] = true;
    // Falls back to the number of checked operations when the procedure does not say how many it
    // applied.
    reply["applied"] = result_or(result, "applied", checked->size());
    reply["createdKeys"] = result_or(result, "created_keys", nlohmann::ordered_json::object());
    reply["labels"] = result_or(result, "labels", nlohmann::ordered_json::array());
    reply["emailChanged"] = result_or(result, "email_changed", false);
    reply["evidenceCount"] = result_or(result, "evidence_count", 0);
    return ApiReply::json_record(std::move(reply));
}

}  // namespace corvane
