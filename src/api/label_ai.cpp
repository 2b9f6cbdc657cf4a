/*
 * Puts mail under the team's labels with the help of AI, and serves the routes around that: a
 * trial on typed text, relabelling of stored mail, progress counts, onboarding data and label
 * suggestions. Request bodies are read leniently, then a role gate and, except for the onboarding
 * data, the smart-inbox gate decide whether the work starts. Both relabelling routes meet in
 * relabel_email_batch, which classifies on worker threads and then writes one mail at a time under
 * filters that spare hand-edited mail. Paging state is not kept here between calls: the offset or
 * cursor comes with each request.
 */
#include "api/label_ai.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "api/event_writers.h"
#include "api/guidance.h"
#include "api/inbox/feed.h"
#include "api/labels/ai_labels.h"
#include "api/labels/visibility.h"
#include "api/label_suggestions.h"
#include "api/orl.h"
#include "api/orl_reclassify.h"
#include "api/remote/parallel_reads.h"
#include "api/request_context.h"
#include "api/screening/analyze.h"
#include "api/screening/smart_inbox.h"
#include "api/team_feedback.h"
#include "base/json_record.h"
#include "base/text_filters.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "gateway/failures.h"
#include "runtime/named_thread.h"

namespace corvane {

// --- The frame ---

nlohmann::json labels_to_prompt_json(const std::vector<EmailLabel>& labels) {
    nlohmann::json out = nlohmann::json::array();
    for (const EmailLabel& label : labels) out.push_back(label_to_prompt_json(label));
    return out;
}

// Keeps the more specific labels: a key whose child is also in the list is dropped. Each key is
// tested against the full original list and not against the shrinking result, so the outcome does
// not depend on the order of the keys. With "work" and its child "invoices" listed, only
// "invoices" stays.
std::vector<std::string> drop_parent_label_keys(const std::vector<std::string>& keys,
                                                const std::vector<EmailLabel>& catalogue) {
    // A single key cannot have a child beside it, so the link table is not built.
    if (keys.size() < 2) return keys;
    std::vector<LabelLink> links;
    links.reserve(catalogue.size());
    for (const EmailLabel& label : catalogue) links.push_back(LabelLink{label.key, label.parent_key});
    std::vector<std::string> kept;
    for (const std::string& key : keys)
        if (no_listed_child_of_label(keys, links, key)) kept.push_back(key);
    return kept;
}

// Parents go first, so the overlap rule works on the keys that remain and a parent that is dropped
// anyway cannot influence it.
std::vector<std::string> narrow_label_keys(const std::vector<std::string>& keys,
                                           const std::vector<EmailLabel>& catalogue) {
    return enforce_label_overlap(drop_parent_label_keys(keys, catalogue), catalogue);
}

// Builds the part of a mail row that goes into the suggestion prompt. Columns not named here, such
// as ai_labels, stay out of it. A missing field becomes null, except the subject, which is ""
// whenever it is not a text.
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

// Trimming comes before the cut, so leading blanks do not use up the allowance: "  abc" cut to 2
// gives "ab". Invalid UTF-8 is repaired before both steps. The cut can still leave a blank at the
// end, as "ab cd" cut to 3 does.
std::string trim_cut_chars(std::string_view text, std::size_t count) {
    if (!is_valid_utf8(text)) {
        const std::string valid = to_valid_utf8(text);
        return first_chars(trim_unicode_space(valid), count);
    }
    return first_chars(trim_unicode_space(text), count);
}

// Text that does not parse becomes a null value, in which the readers below find nothing. A
// malformed body therefore behaves like one without fields and is not an error in itself.
LabelAiBody read_label_ai_body(std::string_view body) {
    auto parsed = parse_json_text(body);
    if (!parsed) return LabelAiBody{nullptr};
    return LabelAiBody{std::move(parsed->value)};
}

namespace {

// Returns null both for a missing key and for a value that is not an object, so callers can look
// into AI replies and rows without checking the type first. A key that holds JSON null gives a
// pointer to that null. The pointer refers into the value, which must outlive it unchanged.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

}  // namespace

// The text is not copied: the pointer stays valid as long as this body does, which is why the
// routes keep the body in a local variable.
const std::string* LabelAiBody::text(std::string_view key) const {
    const nlohmann::json* found = member(value, key);
    return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

const nlohmann::json* LabelAiBody::list(std::string_view key) const {
    const nlohmann::json* found = member(value, key);
    return found != nullptr && found->is_array() ? found : nullptr;
}

// Texts such as "5" count as absent, and so does a number that is not finite, so callers may floor
// and compare the result directly. Integers pass through a double, which is exact up to 2^53.
std::optional<double> LabelAiBody::number(std::string_view key) const {
    const nlohmann::json* found = member(value, key);
    if (found == nullptr || !found->is_number()) return std::nullopt;
    const double n = found->get<double>();
    if (!std::isfinite(n)) return std::nullopt;
    return n;
}

// A failed context lookup is returned as it is; the 403 is for a known caller whose role is
// anything other than "team_admin".
ApiResult<RequestContext> require_label_ai_role(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) return context;
    if (context->role != "team_admin") return refuse(api_error_with_status(403, kLabelAiRoleRefusal));
    return context;
}

// A failed read of the setting is passed on as its own error and is not taken as "off".
ApiResult<> require_smart_inbox(const RequestContext& context) {
    auto enabled = smart_inbox_enabled(context);
    if (!enabled) return refuse(std::move(enabled.error()));
    if (!*enabled) return refuse(api_error_with_status(403, kSmartInboxOffRefusal));
    return {};
}

ApiResult<nlohmann::json> run_label_ai_workflow(const GatewayAccess& access,
                                                const RequestContext& context,
                                                const AiWorkflowSpec& spec, std::string_view mode,
                                                std::string_view resource_type,
                                                std::string_view resource_id,
                                                nlohmann::json input) {
    // Without a gateway there is nothing to call, so the caller gets the mapped "service
    // unavailable" error before a workflow is started.
    if (!access.gateway) return refuse(map_ai_error("AI_SERVICE_UNAVAILABLE", std::nullopt));
    auto data = run_ai_workflow(access, context, spec,
                                AiCallFields{context.team_id, std::string(mode),
                                             std::string(resource_type), std::string(resource_id),
                                             context.profile_id},
                                std::move(input), std::nullopt);
    if (!data) return refuse(std::move(data.error()));
    return std::move(*data);
}

namespace {

// Both gates, in their order.
ApiResult<RequestContext> label_ai_gates(const AppState& state) {
    // The role comes first: a caller without it gets the role refusal, and the smart-inbox setting
    // is not read for them.
    auto context = require_label_ai_role(state);
    if (!context) return context;
    if (auto on = require_smart_inbox(*context); !on) return refuse(std::move(on.error()));
    return context;
}

// Accepts the null pointer that member() gives for a missing key, so the two can be nested.
std::string text_or_empty(const nlohmann::json* value) {
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

// --- Classification test ---

namespace {

constexpr AiWorkflowSpec kClassifyWorkflow{"tessaline-label-classify", "label_classify"};
// The first two limits bound what is sent to the AI, the last two what is taken from its answer.
// All four count characters and are applied after trimming.
constexpr std::size_t kTestSubjectChars = 500;
constexpr std::size_t kTestBodyChars = 5000;
constexpr std::size_t kTestReasonChars = 200;
constexpr std::size_t kTestNoteChars = 300;

struct ChosenLabel {
    std::string key;
    std::string reason;
};

}  // namespace

// Runs the classifier on text from the request and writes no label to a mail. The AI's answer
// passes through three steps: its keys are resolved to enabled labels, duplicates are removed, and
// the rest is narrowed by the parent and overlap rules.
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
    const std::vector<EmailLabel> enabled = clone_enabled_labels(*catalogue);
    // With no enabled label the AI would have nothing to choose from, so the reply is an ordinary
    // one with an empty list and an explaining note, and no workflow is run.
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
    // The shape of the AI's answer is not relied on. If "labels" is missing or not a list, nothing
    // is chosen and the reply is still built.
    if (const nlohmann::json* listed = member(*data, "labels"); listed != nullptr && listed->is_array()) {
        for (const nlohmann::json& entry : *listed) {
            // An entry whose key does not resolve to an enabled label is skipped, so the reply
            // cannot name a label the team does not have. A key that is not a text is tried as "".
            auto key = resolve_label_key(enabled, text_or_empty(member(entry, "key")));
            if (!key) continue;
            // Compares resolved keys and not the AI's own wording, so two entries that resolve to
            // one label count once, and the first one's reason is kept.
            const bool seen = std::any_of(chosen.begin(), chosen.end(),
                                          [&](const ChosenLabel& c) { return c.key == *key; });
            if (seen) continue;
            chosen.push_back({std::move(*key),
                              trim_cut_chars(text_or_empty(member(entry, "reason")), kTestReasonChars)});
        }
    }
    std::vector<std::string> keys;
    for (const ChosenLabel& c : chosen) keys.push_back(c.key);
    // Narrowing works on keys alone, so the reasons stay in `chosen` and are looked up again by
    // key below.
    keys = narrow_label_keys(keys, enabled);

    nlohmann::json labels = nlohmann::json::array();
    for (const std::string& key : keys) {
        auto label = std::find_if(enabled.begin(), enabled.end(),
                                  [&](const EmailLabel& l) { return l.key == key; });
        auto reason = std::find_if(chosen.begin(), chosen.end(),
                                   [&](const ChosenLabel& c) { return c.key == key; });
        nlohmann::ordered_json item;
        item["key"] = key;
        item["name"] = label == enabled.end() ? std::string() : label->name;
        item["reason"] = reason == chosen.end() ? std::string() : reason->reason;
        // The plain JSON type sorts object keys by name. "key", "name" and "reason" are already in
        // that order, so the conversion does not change it.
        labels.push_back(nlohmann::json(std::move(item)));
    }
    std::string note = trim_cut_chars(text_or_empty(member(*data, "note")), kTestNoteChars);
    // The default note needs both conditions: an explanation from the AI is kept even without
    // labels, and a result with labels may have an empty note.
    if (note.empty() && labels.empty()) note = "不属于任何现有分类";
    nlohmann::ordered_json reply;
    reply["labels"] = std::move(labels);
    reply["note"] = std::move(note);
    return ApiReply::json_record(std::move(reply));
}

// --- Relabelling ---

namespace {

// Shared by both relabelling routes. Entries of the untagged run carry a "mode"; those of the
// offset run carry just a "total".
constexpr const char* kRelabelAuditAction = "onboarding.relabel";
// Besides the mail's text this holds the columns that decide its treatment: labels_edited_at for
// eligibility, processing_status and ai_processed_at for the choice between relabelling and a full
// analysis. A column removed here would read as missing, which counts as null, and mail would be
// sorted into the wrong group without an error.
constexpr const char* kRelabelRowColumns =
    "id,sender_name,sender_address,subject,ai_summary,body_preview,ai_labels,labels_edited_at,"
    "processing_status,ai_processed_at";
constexpr const char* kRescreenTitle = "批量补分类：之前没分析成功，交给 AI 分析";
constexpr std::size_t kInboxQueryChars = 2000;
constexpr std::size_t kAuditFiltersChars = 500;
// The status read asks for 100 ids per request, so no request needs more rows than that.
constexpr std::uint64_t kStatusRowsPerRead = 100;

bool is_null_or_missing(const nlohmann::json& row, const char* key) {
    const nlohmann::json* value = member(row, key);
    return value == nullptr || value->is_null();
}

bool has_text(const nlohmann::json& row, const char* key, std::string_view text) {
    const nlohmann::json* value = member(row, key);
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

// The classifier's work of one engine call: one slot per eligible mail.
struct RelabelWork {
    // The four pointers are borrowed from the caller of the batch. They, and this struct, must
    // stay in place until the workers are joined.
    const AppState* state;
    const RequestContext* context;
    const std::vector<EmailLabel>* labels;
    const std::vector<const nlohmann::json*>* rows;
    // The next index to hand out. It may run past the number of rows, since each worker takes one
    // index too many before it stops.
    std::atomic<std::size_t> next{0};
    std::mutex slots_lock;
    // An empty optional means that no labels outcome arrived for the mail; an empty list means
    // that the classifier answered with no label. Sized before the threads start, because resizing
    // while they run would move the elements under them.
    std::vector<std::optional<std::vector<std::string>>> slots;
};

// Workers share one counter in place of fixed portions, so a slow mail does not hold up the rest.
// With 3 mails and 2 workers the indexes 0, 1 and 2 go to whichever worker is free, and each
// worker ends when it draws 3 or more.
void relabel_worker(RelabelWork& work) {
    for (;;) {
        const std::size_t index = work.next.fetch_add(1);
        if (index >= work.rows->size()) return;
        OrlReclassifyOutcome outcome =
            classify_email_with_orl(*work.state, *work.context, *work.labels, *(*work.rows)[index]);
        // Another kind of outcome leaves the slot empty and the worker goes on, so one mail that
        // fails does not end the batch.
        if (outcome.kind != OrlReclassifyOutcome::Kind::labels) continue;
        // Taken after the classifier has answered: the calls run in parallel and just the store
        // into the slots is serialized.
        std::lock_guard lock(work.slots_lock);
        work.slots[index] = std::move(outcome.keys);
    }
}

void classify_on_workers(RelabelWork& work) {
    // Never more threads than mails; a batch of 2 starts at most 2.
    const std::size_t wanted = std::min(work.rows->size(), kRelabelWorkers);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < wanted; ++i) {
        auto started = spawn_named_thread(fmt::format("relabel-{}", i), [&work] { relabel_worker(work); });
        if (!started) break;
        threads.push_back(std::move(*started));
    }
    // A thread that could not start leaves its share to this one.
    if (threads.size() < wanted) relabel_worker(work);
    // The threads hold a reference to `work`, which lives in the caller's frame, so returning
    // before the join would leave them with a dangling reference. The join also makes the slots
    // readable without the lock afterwards.
    for (auto& thread : threads) thread.join();
}

std::string row_id_text(const nlohmann::json& row) {
    const nlohmann::json* id = member(row, "id");
    return id != nullptr && id->is_string() ? id->get<std::string>() : std::string();
}

// Passes the id on with the JSON type it has, for replies, whereas row_id_text turns anything but
// a text into "" for use in filters.
nlohmann::json id_or_null(const nlohmann::json& row) {
    const nlohmann::json* id = member(row, "id");
    return id == nullptr ? nlohmann::json() : *id;
}

}  // namespace

// Reads the label catalogue once, classifies the eligible mails in parallel, then writes from the
// calling thread in row order. An update that fails ends the batch with its error, and the mails
// written before it keep their new labels.
ApiResult<RelabelOutcome> relabel_email_batch(const AppState& state, const RequestContext& context,
                                              const std::vector<const nlohmann::json*>& rows,
                                              bool only_untagged) {
    auto catalogue = fetch_team_labels(context);
    if (!catalogue) return refuse(std::move(catalogue.error()));
    const std::vector<EmailLabel> enabled = clone_enabled_labels(*catalogue);

    std::vector<const nlohmann::json*> eligible;
    // Mail labelled by hand is left out before the AI is asked. It appears in neither `updated`
    // nor `unmatched`.
    for (const nlohmann::json* row : rows)
        if (is_null_or_missing(*row, "labels_edited_at")) eligible.push_back(row);
    RelabelOutcome outcome;
    if (eligible.empty()) return outcome;
    // Without enabled labels no mail can match, so the eligible ones are counted as unmatched
    // without an AI call.
    if (enabled.empty()) {
        outcome.unmatched = eligible.size();
        return outcome;
    }

    RelabelWork work{&state, &context, &enabled, &eligible, {}, {}, {}};
    work.slots.resize(eligible.size());
    classify_on_workers(work);

    for (std::size_t i = 0; i < eligible.size(); ++i) {
        const auto& keys = work.slots[i];
        // A failed classification and an answer without labels are counted alike. Nothing is
        // written in either case, so the mail keeps the labels it had.
        if (!keys || keys->empty()) {
            ++outcome.unmatched;
            continue;
        }
        GatewayQuery query = scope_filter(context);
        // The update asks for the ids it changed, which is how the code below learns whether the
        // filters still matched the row.
        query.query_param("select", "id")
            .query_filter("id", "eq", row_id_text(*eligible[i]))
            .query_filter("labels_edited_at", "is", "null");
        // The guards keep what another writer set meanwhile: a hand-set label always, and under
        // `only_untagged` any label at all.
        if (only_untagged) query.query_filter("ai_labels", "eq", "[]");
        auto written = update_or_reply(context, "email_messages", query, {{"ai_labels", *keys}});
        if (!written) return refuse(std::move(written.error()));
        // No row came back: the mail changed or went away while it was being classified. It counts
        // as neither updated nor unmatched.
        if (written->empty()) continue;
        ++outcome.updated;
        // Counts per label, so a mail with two labels adds to both. One mail with "a" and "b" and
        // another with "a" give a 2, b 1 and `updated` 2.
        for (const std::string& key : *keys)
            outcome.counts[key] = outcome.counts.value(key, std::uint64_t{0}) + 1;
    }
    return outcome;
}

namespace {

// A finite number, floored and kept within 0 and the largest unsigned 64-bit integer; else 0.
std::uint64_t relabel_offset(const LabelAiBody& body) {
    const nlohmann::json* raw = member(body.value, "offset");
    // Unsigned integers are taken directly, since a detour through double would round those above
    // 2^53. The code below deals with the rest: 12.9 gives 12, -3 gives 0, and a text gives 0.
    if (raw != nullptr && raw->is_number_unsigned()) return raw->get<std::uint64_t>();
    const auto number = body.number("offset");
    if (!number || *number <= 0) return 0;
    const double floored = std::floor(*number);
    // 2^64 is the first double beyond the range.
    if (floored >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    // In range after the checks above; converting a double outside the target's range would be
    // undefined behaviour.
    return static_cast<std::uint64_t>(floored);
}

// The count and the page are built from the same filters, so an offset refers to the same set of
// mails as the total it is compared with.
GatewayQuery analysed_mail_query(const RequestContext& context) {
    GatewayQuery query = scope_filter(context);
    query.query_filter("deleted_at", "is", "null").query_filter("processing_status", "eq", "completed");
    return query;
}

// The pointers refer into `rows`, which must not be resized or destroyed while they are in use.
std::vector<const nlohmann::json*> row_refs(const std::vector<nlohmann::json>& rows) {
    std::vector<const nlohmann::json*> refs;
    refs.reserve(rows.size());
    for (const nlohmann::json& row : rows) refs.push_back(&row);
    return refs;
}

}  // namespace

// Relabels analysed mail one page per call, newest first, and replaces existing AI labels where
// the classifier finds new ones. "processed" in the reply is the position reached and can be sent
// as the next offset.
ApiReply relabel_onboarding_emails(const AppState& state, const ApiRequest& request) {
    const std::uint64_t offset = relabel_offset(read_label_ai_body(request.body));
    auto context = label_ai_gates(state);
    if (!context) return std::move(context.error());

    GatewayQuery count_query = analysed_mail_query(*context);
    count_query.query_param("select", "id");
    auto counted = gateway_select_with_total(*context->tables, context->access_token,
                                             "email_messages", count_query);
    if (!counted) return map_gateway_error(std::move(counted.error()));
    // The cap bounds the whole run and not just a page. As the pages start with the newest mail,
    // older mail beyond the cap is left alone.
    const std::uint64_t total = std::min(*counted, kRelabelMaxMails);

    RelabelOutcome outcome;
    // Stays at the total when the offset is at or past it; in that case no page is read and the AI
    // is not asked.
    std::uint64_t processed = total;
    if (offset < total) {
        // The id breaks ties between mails received at the same moment. Without it their order
        // could differ from one request to the next, and a page could repeat or miss one. The
        // limit keeps the last page within the cap: with total 130 and offset 100 it is at most
        // 30.
        GatewayQuery page = analysed_mail_query(*context);
        page.query_param("select", fmt::format("{},received_at", kRelabelRowColumns))
            .query_order("received_at.desc,id.desc")
            .query_param_number("limit", std::min<std::uint64_t>(total - offset, kRelabelPageSize))
            .query_param_number("offset", offset);
        auto rows = select_or_reply(*context, "email_messages", page);
        if (!rows) return std::move(rows.error());
        auto relabelled = relabel_email_batch(state, *context, row_refs(*rows), false);
        if (!relabelled) return std::move(relabelled.error());
        outcome = std::move(*relabelled);
        // Advances by the rows read and not by those updated, so mail that matched no label does
        // not hold the run in place.
        processed = offset + rows->size();
    }
    // One audit entry per run, written with its first page, also when the total is 0. It comes
    // after the batch, so a first page that failed leaves none.
    if (offset == 0)
        write_audit_log(*context, kRelabelAuditAction, "team", context->team_id, {{"total", total}});

    nlohmann::ordered_json reply;
    reply["total"] = total;
    reply["processed"] = processed;
    reply["updated"] = outcome.updated;
    reply["counts"] = std::move(outcome.counts);
    return ApiReply::json_record(std::move(reply));
}

// Pages by "id greater than the cursor" and not by offset, because the run shrinks its own set: a
// mail that gets a label no longer matches. With pages of 3, once the first three are labelled,
// offset 3 would jump over the next three unseen mails, while the last id does not.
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

bool is_mail_analysing(const nlohmann::json& row) {
    return has_text(row, "processing_status", "pending") || has_text(row, "processing_status", "processing");
}

// Tells mail that needs labels alone from mail that still needs a full analysis. A failed mail
// with ai_processed_at set is relabelled, and one without it is analysed again. Test
// is_mail_analysing first: a pending mail that was analysed earlier would also pass here.
bool needs_relabel(const nlohmann::json& row) {
    return !is_null_or_missing(row, "ai_processed_at") || has_text(row, "processing_status", "completed");
}

// Must have the same eight keys as the result of relabel_untagged_page, because page_reply reads
// them with `at`, which throws when a key is missing.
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

ApiResult<nlohmann::json> relabel_untagged_page(const AppState& state,
                                                const RequestContext& context,
                                                const std::vector<std::string>& ids) {
    if (ids.empty()) return nlohmann::json(empty_page_result());

    // Applies the untagged filters to the given ids once more, so mail that was labelled, edited
    // or deleted since the ids were collected drops out and is counted as skipped.
    GatewayQuery query = untagged_mail_query(context, std::nullopt);
    query.query_param("select", kRelabelRowColumns)
        .query_in_strings("id", ids)
        .query_param_number("limit", ids.size());
    auto rows = select_or_reply(context, "email_messages", query);
    if (!rows) return refuse(std::move(rows.error()));

    // Each row goes into exactly one group: under analysis already, to be relabelled now, or to be
    // handed over for analysis. The pointers refer into `rows`, which lives to the end of the
    // function.
    std::vector<const nlohmann::json*> analysing, relabel, analysis;
    for (const nlohmann::json& row : *rows) {
        if (is_mail_analysing(row)) analysing.push_back(&row);
        else if (needs_relabel(row)) relabel.push_back(&row);
        else analysis.push_back(&row);
    }

    RelabelOutcome outcome;
    if (!relabel.empty()) {
        auto relabelled = relabel_email_batch(state, context, relabel, true);
        if (!relabelled) return refuse(std::move(relabelled.error()));
        outcome = std::move(*relabelled);
    }
    std::size_t queued = 0;
    if (!analysis.empty()) {
        std::vector<std::string> rescreen;
        for (const nlohmann::json* row : analysis) rescreen.push_back(row_id_text(*row));
        auto handed = rescreen_emails(state, context, rescreen, kRescreenTitle, std::nullopt, {});
        if (!handed) return refuse(std::move(handed.error()));
        // The number that rescreen_emails reports, which is not assumed to equal the number of ids
        // handed to it.
        queued = *handed;
    }

    // The ids without a row are what remains: 50 ids with 46 rows found give 4 skipped. The
    // comparison below protects the unsigned subtraction from wrapping around.
    const std::size_t classified = relabel.size() + analysing.size() + analysis.size();
    // Lists the mails whose result comes later, both those just handed over and those already
    // under analysis. Relabelled mail is finished and is not listed. The status route accepts
    // these ids.
    nlohmann::json wait_ids = nlohmann::json::array();
    for (const nlohmann::json* row : analysis) wait_ids.push_back(id_or_null(*row));
    for (const nlohmann::json* row : analysing) wait_ids.push_back(id_or_null(*row));
    nlohmann::ordered_json result;
    result["processed"] = ids.size();
    result["updated"] = outcome.updated;
    result["unmatched"] = outcome.unmatched;
    result["queued"] = queued;
    result["analyzing"] = analysing.size();
    result["skipped"] = ids.size() > classified ? ids.size() - classified : 0;
    result["counts"] = std::move(outcome.counts);
    result["waitIds"] = std::move(wait_ids);
    // The plain JSON type sorts its keys, so the order set above is lost in this conversion and
    // page_reply sets it again.
    return nlohmann::json(std::move(result));
}

namespace {

// The page result in its declared key order, with the route's two keys after it.
nlohmann::ordered_json page_reply(const nlohmann::json& page, const std::optional<std::string>& next,
                                  bool done) {
    nlohmann::ordered_json reply;
    for (const char* key :
         {"processed", "updated", "unmatched", "queued", "analyzing", "skipped", "counts", "waitIds"})
        reply[key] = page.at(key);
    reply["nextCursor"] = next ? nlohmann::json(*next) : nlohmann::json();
    reply["done"] = done;
    return reply;
}

// The short form for the audit log: "queued" is called "queued_analysis" there, and the list of
// ids to wait for is left out.
nlohmann::json first_batch_of(const nlohmann::json& page) {
    return {{"processed", page.at("processed")},
            {"updated", page.at("updated")},
            {"unmatched", page.at("unmatched")},
            {"queued_analysis", page.at("queued")},
            {"counts", page.at("counts")}};
}

}  // namespace

// Handles one page per call, over either the team's untagged mail or the mail of an inbox filter.
// The caller repeats the request with the returned nextCursor until done is true.
ApiReply start_relabel_untagged(const AppState& state, const ApiRequest& request) {
    const LabelAiBody body = read_label_ai_body(request.body);
    std::optional<std::string> cursor;
    // A cursor of blanks counts as none and starts from the beginning, which also makes the call a
    // first page for the audit log.
    if (const std::string* given = body.text("cursor")) {
        const std::string_view trimmed = trim_unicode_space(*given);
        if (!trimmed.empty()) cursor = std::string(trimmed);
    }
    // The presence of the text selects the branch, so an empty "inbox" still means the inbox
    // filter. The pointer refers into `body`.
    const std::string* inbox = body.text("inbox");

    auto context = label_ai_gates(state);
    if (!context) return std::move(context.error());

    nlohmann::json page;
    // Starts as the given cursor, so a page without ids returns the caller's position and does not
    // reset it.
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
            if (const nlohmann::json* id = member(row, "id"); id != nullptr && id->is_string())
                ids.push_back(id->get<std::string>());
        // Nothing left: no work and, also on a first page, no audit entry.
        if (ids.empty()) return ApiReply::json_record(page_reply(empty_page_result(), cursor, true));
        auto worked = relabel_untagged_page(state, *context, ids);
        if (!worked) return std::move(worked.error());
        page = std::move(*worked);
        // Looks for one more mail beyond this page, so the last page can report done without an
        // extra empty request. Mail of this page that stayed unlabelled has an id at or below the
        // cursor and does not count as remaining.
        auto ahead = select_one_or_reply(*context, "email_messages",
                                         untagged_mail_query(*context, ids.back()));
        if (!ahead) return std::move(ahead.error());
        next = ids.back();
        done = !ahead->has_value();
    } else {
        inbox_text = first_chars(*inbox, kInboxQueryChars);
        auto resolved = resolve_inbox_filter(*context, inbox_text, cursor, kRelabelPageSize);
        if (!resolved) return std::move(resolved.error());
        auto worked = relabel_untagged_page(state, *context, resolved->ids);
        if (!worked) return std::move(worked.error());
        page = std::move(*worked);
        // Can be empty while `done` is false, so the end of the run is taken from the resolver and
        // not from the size of the page.
        if (!resolved->ids.empty()) next = resolved->ids.back();
        done = resolved->done;
    }

    // A request without a cursor is the first page, so a run is logged once however many pages
    // follow. The entry comes after the work because it includes the first page's counts.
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

ApiReply get_relabel_untagged_status(const AppState& state, const ApiRequest& request) {
    const LabelAiBody body = read_label_ai_body(request.body);
    std::vector<std::string> ids;
    if (const nlohmann::json* listed = body.list("ids")) {
        // Only ids of the one shape mail ids have reach the unquoted "in" list: a comma or a
        // parenthesis in a text would change the query. Other texts count nowhere, as ids
        // without a row do.
        std::vector<std::string> given = unique_trimmed_strings(*listed);
        // The cut happens before the UUID check, so texts that are not ids use up places in the
        // limit too.
        if (given.size() > kRelabelStatusMaxIds) given.resize(kRelabelStatusMaxIds);
        for (std::string& id : given)
            if (is_uuid(id)) ids.push_back(std::move(id));
    }

    auto context = label_ai_gates(state);
    if (!context) return std::move(context.error());

    nlohmann::json pending = nlohmann::json::array();
    std::uint64_t labeled = 0, unmatched = 0, failed = 0;
    // Without a usable id no mail is read, and the reply has an empty list and three zeros. The
    // gates above apply all the same.
    if (!ids.empty()) {
        GatewayQuery base = scope_filter(*context);
        base.query_filter("deleted_at", "is", "null")
            .query_param("select", "id,processing_status,ai_labels")
            .query_param_number("limit", kStatusRowsPerRead);
        auto rows = gateway_get_by_ids(*context, "email_messages", "id", ids, base);
        if (!rows) return std::move(rows.error());
        for (const nlohmann::json& row : *rows) {
            // The order of the tests decides: a mail under analysis is pending even if it carries
            // older labels, and a failed one is failed even with labels. What remains is labeled
            // or unmatched by its label list, whatever its status.
            if (is_mail_analysing(row)) {
                pending.push_back(id_or_null(row));
            } else if (has_text(row, "processing_status", "failed")) {
                ++failed;
            } else if (const nlohmann::json* labels = member(row, "ai_labels");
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
    const nlohmann::json* subject = member(row, "subject");
    if (subject == nullptr || !subject->is_string()) return {};
    // White space is collapsed before the cut, so line breaks and runs of blanks do not use up the
    // characters allowed for the subject.
    return first_chars(collapse_white_space(subject->get_ref<const std::string&>()),
                       kOnboardingSubjectChars);
}

nlohmann::json onboarding_label_item(const EmailLabel& label) {
    return {{"key", label.key}, {"name", label.name}, {"color", label.color}};
}

namespace {

GatewayQuery live_team_mail(const RequestContext& context) {
    GatewayQuery query = scope_filter(context);
    query.query_filter("deleted_at", "is", "null");
    return query;
}

// The job owns its query but keeps a reference to the context, so it has to run while the context
// still exists. The lambda is mutable because it adds the select to its own query.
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

// Applies the role gate alone. The smart-inbox setting is reported as sortingEnabled and does not
// refuse the request, so the data can be read while the feature is off.
ApiReply get_onboarding_labels(const AppState& state) {
    auto context = require_label_ai_role(state);
    if (!context) return std::move(context.error());

    GatewayQuery completed = live_team_mail(*context);
    completed.query_filter("processing_status", "eq", "completed");
    GatewayQuery untagged = live_team_mail(*context);
    untagged.query_filter("ai_labels", "eq", "[]").query_filter("labels_edited_at", "is", "null");
    // A copy taken before `untagged` is moved into its job below. The extra filters make this a
    // part of the untagged mail: failed or ignored, and never analysed.
    GatewayQuery to_analyse = untagged;
    to_analyse.query_filter("ai_processed_at", "is", "null")
        .query_in("processing_status", {"failed", "ignored"});
    // The order of these jobs fixes the meaning of the counts: n[0] live mail, n[1] completed,
    // n[2] untagged, n[3] untagged and still to be analysed. A job inserted in between would shift
    // the reply's fields.
    std::vector<ParallelJob<std::uint64_t>> jobs;
    jobs.push_back(count_job(*context, live_team_mail(*context)));
    jobs.push_back(count_job(*context, std::move(completed)));
    jobs.push_back(count_job(*context, std::move(untagged)));
    jobs.push_back(count_job(*context, std::move(to_analyse)));
    auto counts = run_parallel_counts(std::move(jobs));
    if (!counts) return std::move(counts.error());

    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());
    auto sorting = smart_inbox_enabled(*context);
    if (!sorting) return std::move(sorting.error());

    GatewayQuery sample = live_team_mail(*context);
    sample.query_param("select", "subject,ai_labels")
        .query_order("received_at.desc")
        .query_param_number("limit", kOnboardingSampleRows);
    auto rows = select_or_reply(*context, "email_messages", sample);
    if (!rows) return std::move(rows.error());

    nlohmann::json subjects = nlohmann::json::array();
    for (const nlohmann::json& row : *rows) {
        // A mail that carries a label hidden from the caller is hidden from them everywhere.
        const nlohmann::json* labels = member(row, "ai_labels");
        if (!labels_visible_to(*catalogue, labels == nullptr ? nlohmann::json() : *labels,
                               context->profile_id))
            continue;
        std::string subject = onboarding_sample_subject(row);
        if (!subject.empty()) subjects.push_back(std::move(subject));
    }
    // Disabled labels are left out here, whereas the visibility check above gets the whole
    // catalogue.
    nlohmann::json labels = nlohmann::json::array();
    for (const EmailLabel& label : *catalogue)
        if (label.enabled) labels.push_back(onboarding_label_item(label));

    const std::vector<std::uint64_t>& n = *counts;
    nlohmann::ordered_json reply;
    reply["synced"] = n[0];
    reply["sample"] = std::min<std::uint64_t>(n[0], kOnboardingSampleRows);
    reply["sampleSubjects"] = std::move(subjects);
    // Capped like the total of relabel_onboarding_emails, so the number announced is one that run
    // can reach. The untagged totals have no cap, since that run follows a cursor to the end.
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

// Has the AI propose labels from recent mail and returns the proposals without saving them as
// labels. The sample is filtered by what the caller may see before it goes into the prompt.
ApiReply suggest_onboarding_labels(const AppState& state, const ApiRequest& request) {
    const LabelAiBody body = read_label_ai_body(request.body);
    // Stays unset when the text is missing or blank after trimming, and the prompt then has no
    // "requirements" key at all.
    std::optional<std::string> requirements;
    if (const std::string* given = body.text("requirements")) {
        std::string cut = trim_cut_chars(*given, kRequirementsChars);
        if (!cut.empty()) requirements = std::move(cut);
    }

    // The same two gates in the same order as label_ai_gates, written out because the role refusal
    // has its own text here.
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    if (context->role != "team_admin")
        return api_error_with_status(403, "只有本团队管理者或账户管理员可以生成分类");
    if (auto on = require_smart_inbox(*context); !on) return std::move(on.error());

    GatewayQuery total_query = live_team_mail(*context);
    total_query.query_param("select", "id");
    auto total = gateway_select_with_total(*context->tables, context->access_token,
                                           "email_messages", total_query);
    if (!total) return map_gateway_error(std::move(total.error()));
    GatewayQuery sample_query = live_team_mail(*context);
    sample_query.query_param("select", kSuggestionSampleColumns)
        .query_order("received_at.desc")
        .query_param_number("limit", kOnboardingSampleRows);
    auto rows = select_or_reply(*context, "email_messages", sample_query);
    if (!rows) return std::move(rows.error());

    // Mail that carries a label hidden from the caller is hidden from them everywhere, so it is
    // neither sent to the AI nor counted as sampled.
    nlohmann::json mails = nlohmann::json::array();
    // The catalogue serves just the visibility check, so it is not read when there is no mail.
    if (!rows->empty()) {
        auto catalogue = fetch_team_labels(*context);
        if (!catalogue) return std::move(catalogue.error());
        for (const nlohmann::json& row : *rows) {
            const nlohmann::json* labels = member(row, "ai_labels");
            if (labels_visible_to(*catalogue, labels == nullptr ? nlohmann::json() : *labels,
                                  context->profile_id))
                mails.push_back(label_ai_mail_context(row));
        }
    }
    nlohmann::ordered_json reply;
    reply["total"] = *total;
    // Taken before `mails` is moved into the prompt below; a moved-from list no longer has a
    // reliable size.
    reply["sample"] = mails.size();
    reply["suggestions"] = nlohmann::ordered_json::array();
    // With no visible mail there is nothing to base a proposal on, so the reply has an empty list
    // and the AI is not asked.
    if (mails.empty()) return ApiReply::json_record(std::move(reply));

    nlohmann::json input{{"language", request.lang}, {"sample_emails", std::move(mails)}};
    if (requirements) input["requirements"] = *requirements;
    auto data = run_label_ai_workflow(state.access, *context, kSuggestionWorkflow, "preview", "team",
                                      context->team_id, std::move(input));
    if (!data) return std::move(data.error());
    // An answer that cannot be parsed into suggestions ends the request with that error and not
    // with an empty list.
    auto suggestions = parse_label_suggestions(*data);
    if (!suggestions) return std::move(suggestions.error());
    for (const LabelSuggestion& suggestion : *suggestions)
        reply["suggestions"].push_back(label_suggestion_json(suggestion));
    return ApiReply::json_record(std::move(reply));
}

}  // namespace corvane
