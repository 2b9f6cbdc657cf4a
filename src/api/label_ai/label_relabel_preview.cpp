/*
 * Works out which labels a few mails would get under a chosen, partly reworded set of labels, and
 * can do the same for the current wording on a second thread. The main path narrows the catalogue,
 * reads the mail rows, leaves out mail hidden from the caller and sends the rest to the workflow
 * in one call. The answer names mails by their 1-based place among those sent, so each mail
 * carries its place in the result along. Labels matched by an example line and labels chosen by
 * the AI are then merged, narrowed and cut.
 */
#include "api/label_ai/label_relabel_preview.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "api/label_ai/label_ai.h"
#include "api/labels/catalogue.h"
#include "api/labels/visibility.h"
#include "api/label_ai/orl.h"
#include "api/screening/screening_answer.h"
#include "base/logging.h"
#include "base/uuid.h"
#include "gateway/ai_workflow.h"
#include "runtime/named_thread.h"

namespace corvane {

namespace {

constexpr AiWorkflowSpec kRelabelWorkflow{"tessaline-label-relabel", "label_relabel"};
constexpr const char* kPreviewMailColumns =
    "id,sender_name,sender_address,subject,ai_summary,body_preview,ai_labels";

// Null for a value that is not an object as well as for a missing key, so a malformed workflow
// answer can be probed without an exception. The pointer lives as long as `value`.
const nlohmann::json* label_relabel_preview_member(const nlohmann::json& value,
                                                   std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// The enabled labels named in `keys`, in catalogue order, with the replaced descriptions.
std::vector<EmailLabel> preview_label_set(const std::vector<EmailLabel>& catalogue,
                                          const std::vector<std::string>& keys,
                                          const std::map<std::string, std::string>& overrides) {
    std::vector<EmailLabel> set;
    for (const EmailLabel& label : catalogue) {
        if (!label.enabled) continue;
        if (std::find(keys.begin(), keys.end(), label.key) == keys.end()) continue;
        EmailLabel& kept = set.emplace_back(label);
        if (auto replaced = overrides.find(label.key); replaced != overrides.end())
            kept.description = replaced->second;
    }
    return set;
}

// A counted id and the mail row it found, with the id's position among the counted ids.
struct PreviewPair {
    // Index into the result, not into the pairs: with ids A, B, C where A has no row, B is pair 0
    // with position 1.
    std::size_t position;
    const nlohmann::json* row;
};

bool row_has_id(const nlohmann::json& row, std::string_view id) {
    const nlohmann::json* value = label_relabel_preview_member(row, "id");
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == id;
}

// The label keys of each item of `results`, filed by the position it names (1-based); a later
// item for the same position replaces the earlier one.
std::map<std::uint64_t, std::vector<std::string>> file_result_keys(
    const nlohmann::json& results, std::size_t pairs, const std::vector<EmailLabel>& labels) {
    std::map<std::uint64_t, std::vector<std::string>> filed;
    for (const nlohmann::json& item : results) {
        const nlohmann::json* n = label_relabel_preview_member(item, "n");
        const auto position = n == nullptr ? std::nullopt : relabel_item_position(*n);
        // Positions run from 1 to the number of mails sent; with 3 pairs, 0 and 4 are skipped, and
        // so is an item whose number cannot be read.
        if (!position || *position < 1 || *position > pairs) continue;
        const nlohmann::json* named = label_relabel_preview_member(item, "labels");
        if (named == nullptr || !named->is_array()) continue;
        std::vector<std::string> keys;
        for (const nlohmann::json& text : *named) {
            if (!text.is_string()) continue;
            auto key = resolve_label_key(labels, text.get_ref<const std::string&>());
            if (key && std::find(keys.begin(), keys.end(), *key) == keys.end())
                keys.push_back(std::move(*key));
        }
        // An empty list is filed too: it records that the AI answered for this mail and chose
        // nothing, which the merge in preview_relabel keeps apart from no answer.
        filed[*position] = std::move(keys);
    }
    return filed;
}

}  // namespace

std::optional<std::uint64_t> relabel_item_position(const nlohmann::json& n) {
    // The unsigned test comes first because is_number_integer is also true for unsigned values,
    // and reading one above the signed range as int64 would change it.
    if (n.is_number_unsigned()) return n.get<std::uint64_t>();
    if (n.is_number_integer()) {
        const std::int64_t value = n.get<std::int64_t>();
        if (value < 0) return std::nullopt;
        return static_cast<std::uint64_t>(value);
    }
    if (!n.is_string()) return std::nullopt;
    std::string_view text = n.get_ref<const std::string&>();
    // from_chars takes no leading plus, so one is removed by hand: "+7" gives 7, while "++7" keeps
    // a plus and fails the digit test below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    // A text of digits can still overflow: 18446744073709551616 is one past the largest value,
    // makes from_chars report an error and gives none.
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

ApiResult<nlohmann::json> run_relabel_workflow(const AppState& app, const RequestContext& ctx,
                                               std::string_view resource_id, nlohmann::json input) {
    // The input is kept for the second try; the first call takes a copy.
    auto first = run_label_ai_workflow(app.access, ctx, kRelabelWorkflow, "execute", "email_batch",
                                       resource_id, input);
    if (first) return first;
    const std::optional<std::string>& code = first.error().code;
    // An error without a code differs from both texts and is returned here, so `*code` below is
    // sure to hold a value.
    if (code != "AI_TIMEOUT" && code != "AI_SERVICE_UNAVAILABLE") return first;
    log_line(fmt::format("[AI] {} 这批失败（{}），再试一次", kRelabelWorkflow.workflow, *code));
    return run_label_ai_workflow(app.access, ctx, kRelabelWorkflow, "execute", "email_batch",
                                 resource_id, std::move(input));
}

ApiResult<RelabelPreviewResult> preview_relabel(const AppState& app, const RequestContext& ctx,
                                                const std::vector<std::string>& ids,
                                                const std::vector<std::string>& keys,
                                                const std::map<std::string, std::string>& overrides) {
    const std::size_t counted = std::min(ids.size(), kRelabelPreviewMaxMails);
    // Starts with every entry absent, so a mail skipped on the way needs no further handling to be
    // reported as not labelled.
    RelabelPreviewResult result(counted);
    if (counted == 0) return result;

    auto catalogue = fetch_team_labels(ctx);
    if (!catalogue) return refuse(std::move(catalogue.error()));
    const std::vector<EmailLabel> labels = preview_label_set(*catalogue, keys, overrides);

    // Only well-formed ids go into the id list of the query; the others stay unanswered, like ids
    // without a row.
    std::vector<std::string> asked;
    for (std::size_t i = 0; i < counted; ++i)
        if (is_uuid(ids[i])) asked.push_back(ids[i]);
    std::vector<nlohmann::json> rows;
    if (!asked.empty()) {
        GatewayQuery query = scope_filter(ctx);
        query.query_filter("deleted_at", "is", "null")
            .query_param("select", kPreviewMailColumns)
            .query_in_strings("id", asked);
        auto read = select_or_reply(ctx, "email_messages", query);
        if (!read) return refuse(std::move(read.error()));
        rows = std::move(*read);
    }

    std::vector<PreviewPair> pairs;
    // Walks the ids rather than the rows, so the pairs follow the order asked, whatever order the
    // gateway returned. An id listed twice gets two pairs on the same row.
    for (std::size_t i = 0; i < counted; ++i) {
        if (!is_uuid(ids[i])) continue;
        auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const nlohmann::json& r) { return row_has_id(r, ids[i]); });
        if (row == rows.end()) continue;
        // A mail carrying a label hidden from the caller is hidden from them everywhere, so it is
        // neither sent to the AI nor answered.
        const nlohmann::json* carried = label_relabel_preview_member(*row, "ai_labels");
        // Checked against the whole catalogue, since the hidden label may be one that is switched
        // off or not among `keys`.
        if (!labels_visible_to(*catalogue, carried == nullptr ? nlohmann::json() : *carried,
                               ctx.profile_id))
            continue;
        pairs.push_back(PreviewPair{i, &*row});
    }
    if (pairs.empty() || labels.empty()) return result;

    nlohmann::json mails = nlohmann::json::array();
    for (const PreviewPair& pair : pairs) mails.push_back(label_ai_mail_context(*pair.row));
    auto data = run_relabel_workflow(
        app, ctx, ctx.team_id,
        nlohmann::json{{"emails", std::move(mails)}, {"labels", labels_to_prompt_json(labels)}});
    if (!data) return refuse(std::move(data.error()));
    const nlohmann::json* results = label_relabel_preview_member(*data, "results");
    if (results == nullptr || !results->is_array())
        return refuse(api_error_with_status(502, kRelabelNoResults));
    const auto filed = file_result_keys(*results, pairs.size(), labels);

    for (std::size_t j = 0; j < pairs.size(); ++j) {
        const nlohmann::json* subject = label_relabel_preview_member(*pairs[j].row, "subject");
        // Example-line labels go in first and the AI's keys follow without duplicates, so the cut
        // below, which removes from the end, drops AI choices first.
        std::vector<std::string> merged = find_labels_by_example(
            subject != nullptr && subject->is_string() ? subject->get_ref<const std::string&>()
                                                       : std::string_view(),
            labels);
        const auto chosen = filed.find(j + 1);
        // Absent only when neither source said anything. An AI item with an empty list and no
        // example match yields an empty list instead.
        if (chosen == filed.end() && merged.empty()) continue;
        if (chosen != filed.end())
            for (const std::string& key : chosen->second)
                if (std::find(merged.begin(), merged.end(), key) == merged.end()) merged.push_back(key);
        // Narrowing runs before the cut so that a dropped parent uses up no place: if all allow
        // overlap, [parent, child, a, b] becomes [child, a, b], while cutting first would leave
        // only [child, a].
        merged = narrow_label_keys(merged, labels);
        if (merged.size() > kRelabelPreviewMaxKeys) merged.resize(kRelabelPreviewMaxKeys);
        result[pairs[j].position] = std::move(merged);
    }
    return result;
}

ApiResult<RelabelPreviewResult> preview_relabel_baseline(const AppState& app,
                                                         const RequestContext& ctx,
                                                         const std::vector<std::string>& ids,
                                                         const std::vector<std::string>& keys) {
    return preview_relabel(app, ctx, ids, keys, {});
}

BaselineRelabelPreview::BaselineRelabelPreview(const AppState& app, RequestContext ctx,
                                               std::vector<std::string> ids,
                                               std::vector<std::string> keys)
    : app_(app), ctx_(std::move(ctx)), ids_(std::move(ids)), keys_(std::move(keys)) {
    // Started in the body, after all members are initialised, because the thread uses them through
    // `this`. Until the join, result_ belongs to the thread; no lock guards it.
    auto started = spawn_named_thread("relabel-base", [this] {
        result_.emplace(preview_relabel_baseline(app_, ctx_, ids_, keys_));
    });
    if (started) thread_ = std::move(*started);
}

BaselineRelabelPreview::~BaselineRelabelPreview() {
    // Needed because destroying a joinable std::thread ends the program, and the thread still uses
    // this object's members.
    if (thread_.joinable()) thread_.join();
}

ApiResult<RelabelPreviewResult> BaselineRelabelPreview::join() {
    if (thread_.joinable()) {
        thread_.join();
        // Keeps on_own_thread true after the join, when thread_ is no longer joinable.
        joined_on_thread_ = true;
        // The thread's catch-all reported what ended it early; the preview answers as any
        // request that failed unexpectedly.
        if (!result_) return refuse(internal_error_reply("基线预览意外中断"));
    }
    // No thread could start: the baseline runs here, after the caller's own preview.
    if (!result_) result_.emplace(preview_relabel_baseline(app_, ctx_, ids_, keys_));
    return std::move(*result_);
}

}  // namespace corvane
