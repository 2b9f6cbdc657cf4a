/*
 * Changes the labels of one mail at a person's request and feeds the change back into the labels'
 * example texts. The request is checked, the wanted labels are resolved and compared with the
 * mail's present ones, and a difference goes to the gateway procedure. Once that has succeeded,
 * the examples are rewritten and the reclassification job is recorded; these steps return nothing,
 * so their failures do not reach the reply. An examples text is edited as a list of lines and
 * written back only if the stored text is still the one that was read.
 */
#include "api/labels/corrections.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "api/emails/event_writers.h"
#include "api/labels/catalogue.h"
#include "api/labels/visibility.h"
#include "api/label_ai/orl_reclassify.h"
#include "gateway/request_context.h"
#include "base/logging.h"
#include "base/text_filters.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

constexpr std::string_view kCorrectionsProcedure = "apply_email_label_correction_with_evidence";
// These two limits equal kLabelExampleLinesMax and kLabelExamplesMax in field_rules.h, which clip
// the text sent in a request. Change them together, or a text built up here could be clipped when
// it is next sent through those checks.
constexpr std::size_t kExampleLinesMax = 10;
constexpr std::size_t kExamplesMaxChars = 2000;
constexpr int kLearnAttempts = 3;

// The non-empty trimmed lines of an examples text.
std::vector<std::string> example_lines(std::string_view examples) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The comparison includes the end, so a text that ends in a line break gives one last empty
    // piece, which is dropped. After the last piece start is size + 1 and the loop stops.
    while (start <= examples.size()) {
        std::size_t end = examples.find('\n', start);
        if (end == std::string_view::npos) end = examples.size();
        const std::string_view line = trim_unicode_space(examples.substr(start, end - start));
        if (!line.empty()) lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

// The inverse of example_lines: one break between lines and none at the end. The character limit
// is measured on this text, so the breaks count towards it.
std::string corrections_joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        if (!out.empty()) out.push_back('\n');
        out += line;
    }
    return out;
}

// A row that is not an object and a column that is absent, null or not text all give the empty
// string, so callers need no type checks of their own.
std::string corrections_text_column(const nlohmann::json& row, const char* column) {
    if (!row.is_object()) return {};
    auto it = row.find(column);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A failed read and a missing mail both give none, and the caller then has no line to teach. A
// mail whose subject is null gives an empty string instead.
std::optional<std::string> read_subject(const RequestContext& context, std::string_view mail_id) {
    GatewayQuery query = scope_filter(context);
    query.query_param("select", "subject").query_filter("id", "eq", mail_id);
    auto row = select_one_or_reply(context, "email_messages", query);
    if (!row || !*row) return std::nullopt;
    return corrections_text_column(**row, "subject");
}

// Rewrites one label's examples with `change`, only while they are as read.
template <class Change>
void rewrite_examples(const RequestContext& context, const std::string& key, const Change& change) {
    // Each attempt reads the row again and applies the change to the fresh text, so another
    // person's edit is kept and not overwritten. After three lost races the change is dropped.
    for (int attempt = 0; attempt < kLearnAttempts; ++attempt) {
        GatewayQuery read = scope_filter(context);
        read.query_param("select", "id,examples").query_filter("key", "eq", key);
        auto row = select_one_or_reply(context, "email_labels", read);
        if (!row || !*row) return;
        const nlohmann::json& label = **row;
        auto id = label.find("id");
        if (id == label.end() || !id->is_string()) return;
        auto stored = label.find("examples");
        const bool text = stored != label.end() && stored->is_string();
        const std::string old_text = text ? stored->get<std::string>() : std::string();
        const std::optional<std::string> new_text = change(old_text);
        // None means the text already is as wanted, so neither an update nor an audit entry is
        // made.
        if (!new_text) return;

        GatewayQuery write = scope_filter(context);
        write.query_param("select", "id").query_filter("id", "eq", id->get<std::string>());
        // Only an unchanged row is written. Examples that are not text (NULL) can never equal
        // the empty text read for them, so those are matched as NULL.
        if (text)
            write.query_filter("examples", "eq", old_text);
        else
            write.query_filter("examples", "is", "null");
        auto written = update_or_reply(context, "email_labels", write,
                                       {{"examples", *new_text},
                                        {"updated_by", context.profile_id},
                                        {"updated_at", now_rfc3339_millis()}});
        if (!written) {
            log_line(fmt::format("[LABELS] 把主题写进分类 {} 的示例失败：{}", key, written.error().message));
            return;
        }
        // The update answers the rows it matched. A row here means the stored text was still the
        // one read; an empty answer means the condition failed, and the loop goes round again.
        if (!written->empty()) {
            write_audit_log(context, "email_label.update", "email_label", key,
                            {{"changes", {{"examples", {{"from", old_text}, {"to", *new_text}}}}},
                             {"source", "email_correction"}});
            return;
        }
        // Someone changed the examples in between: read them again.
    }
}

}  // namespace

// A subject that is too long is refused, not cut: 200 characters pass, 201 do not. White space is
// collapsed first, since a line break inside the subject would otherwise make two example lines of
// it.
std::optional<std::string> example_line_from_subject(std::string_view subject) {
    std::string line = collapse_white_space(subject);
    const std::size_t count = char_count(line);
    if (count == 0 || count > kExampleLineMaxChars) return std::nullopt;
    return line;
}

std::optional<std::string> examples_with_line(std::string_view examples, std::string_view line) {
    std::vector<std::string> lines = example_lines(examples);
    const std::string lowered = unicode_lower(line);
    for (const auto& existing : lines)
        if (unicode_lower(existing) == lowered) return std::nullopt;
    // The new line goes last, so trimming from the front takes the oldest ones. Ten stored lines
    // and a new one make eleven, and the first is dropped.
    lines.emplace_back(line);
    while (lines.size() > kExampleLinesMax) lines.erase(lines.begin());
    // Two lines of 1,000 characters join to 2,001 with their break, so the older one goes.
    while (char_count(corrections_joined(lines)) > kExamplesMaxChars) {
        // A single line left here is the new one, and it is too long by itself. Without this exit
        // it would be erased as well and the stored examples replaced by nothing.
        if (lines.size() == 1) return std::nullopt;
        lines.erase(lines.begin());
    }
    return corrections_joined(lines);
}

std::optional<std::string> examples_without_line(std::string_view examples, std::string_view line) {
    std::vector<std::string> lines = example_lines(examples);
    const std::string lowered = unicode_lower(line);
    const std::size_t before = lines.size();
    std::erase_if(lines, [&](const std::string& existing) {
        // Stored lines may hold runs of spaces, so they are collapsed before the comparison; "Your
        // Invoice" with two spaces matches "your invoice". The line passed in is not collapsed
        // here, so the caller must have done that.
        return unicode_lower(collapse_white_space(existing)) == lowered;
    });
    // When the last line goes, the result is an empty text, not none, so the caller still writes
    // it.
    if (lines.size() == before) return std::nullopt;
    return corrections_joined(lines);
}

ApiResult<> apply_label_correction_rpc(const RequestContext& context, std::string_view mail_id,
                                       const std::vector<std::string>& previous_keys,
                                       const std::vector<std::string>& resolved_keys,
                                       const std::string& instruction) {
    auto reply = rpc_or_reply(context, kCorrectionsProcedure,
                              {{"p_organization_id", context.organization_id},
                               {"p_team_id", context.team_id},
                               {"p_email_message_id", mail_id},
                               {"p_target_label_keys", resolved_keys},
                               {"p_instruction", instruction},
                               {"p_actor_profile_id", context.profile_id}});
    if (!reply) return refuse(std::move(reply.error()));
    const nlohmann::json answer = take_json_field(*reply, kCorrectionsProcedure);
    // A missing "ok" reads as null, which does not equal true, so an incomplete answer is handled
    // as a refusal below.
    if (answer.is_object() && answer.value("ok", nlohmann::json()) == true) {
        auto event = write_handling_event(context, mail_id, "labels_edited", std::nullopt,
                                          {{"from", previous_keys}, {"to", resolved_keys}});
        // The labels have changed by now. Answering an error for a lost event would tell the
        // person that the correction itself had failed.
        if (!event) log_line(fmt::format("[LABELS] 分类已改，处理记录没写上：{}", event.error().message));
        return {};
    }
    const std::string code = corrections_text_column(answer, "error");
    if (code == "permission_denied")
        return refuse(api_error_with_status(403, "邮件或分类的可见范围已经变化，请重新打开后再操作"));
    if (code == "email_not_found") return refuse(api_error_with_status(404, "要纠正的邮件不存在"));
    return refuse(api_error_with_status(502, "邮件分类纠错写入失败"));
}

void learn_examples_from_correction(const AppState& state, const RequestContext& context,
                                    std::string_view mail_id,
                                    const std::vector<std::string>& previous_keys,
                                    const std::vector<std::string>& resolved_keys) {
    // For other roles no examples are touched, and the job carries neither keys nor subjects, just
    // the request to include untagged mails.
    const bool admin = context.role == "team_admin";
    std::optional<std::string> line;
    if (admin) {
        const std::string subject = read_subject(context, mail_id).value_or("");
        line = example_line_from_subject(subject);
        auto listed = [](const std::vector<std::string>& keys, const std::string& key) {
            return std::find(keys.begin(), keys.end(), key) != keys.end();
        };
        if (line) {
            // Only the difference between the lists is taught. With previous {a, b} and resolved
            // {b, c}, c gains the line, a loses it and b is left alone.
            for (const auto& key : resolved_keys)
                if (!listed(previous_keys, key))
                    rewrite_examples(context, key, [&](const std::string& old_text) {
                        return examples_with_line(old_text, *line);
                    });
            for (const auto& key : previous_keys)
                if (!listed(resolved_keys, key))
                    rewrite_examples(context, key, [&](const std::string& old_text) {
                        return examples_without_line(old_text, *line);
                    });
        }
    }
    ReclassifyRequest job;
    job.include_untagged = true;
    if (admin) {
        // The set merges both lists without duplicates: {a, b} and {b, c} give a, b, c. Removed
        // labels are included as well as added ones.
        std::set<std::string> keys(previous_keys.begin(), previous_keys.end());
        keys.insert(resolved_keys.begin(), resolved_keys.end());
        job.label_keys.assign(keys.begin(), keys.end());
        // Without a usable subject the job still goes out with its label keys.
        if (line) job.subjects.push_back(*line);
    }
    record_reclassify_job(state, context, job);
}

ApiReply set_email_labels(const AppState& state, const ApiRequest& request, std::string_view mail_id) {
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
    // gets the 400 below.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("labels") || !body["labels"].is_array())
        return api_error_with_status(400, "请选择分类");
    std::string instruction;
    // An instruction that is not text is ignored and a long one is cut to 500 characters; neither
    // refuses the request.
    if (auto given = body.find("instruction"); given != body.end() && given->is_string())
        instruction = first_chars(trim_unicode_space(given->get_ref<const std::string&>()),
                                  kCorrectionInstructionMaxChars);
    // Ids reach gateway filters only as UUIDs; anything else names no gateway mail.
    if (!is_uuid(mail_id)) return api_error_with_status(404, "未找到该邮件");

    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());
    // Names are looked up among the visible labels alone, so a label hidden from this person gets
    // the same answer as one that does not exist.
    const auto visible = labels_visible_to_profile(*catalogue, context->profile_id);

    std::vector<std::string> resolved;
    for (const auto& element : body["labels"]) {
        const std::string text =
            element.is_string() ? std::string(trim_unicode_space(element.get_ref<const std::string&>())) : "";
        const EmailLabel* found = find_label_by_key_or_name(visible, text);
        if (found == nullptr) return api_error_with_status(400, "有分类不存在或已被删除，请刷新后重选");
        // A label may be given once by key and once by name. Both resolve to the same key, which
        // is kept once at its first place.
        if (std::find(resolved.begin(), resolved.end(), found->key) == resolved.end())
            resolved.push_back(found->key);
    }
    // The limit applies after duplicates are gone, so six entries that name five labels pass. An
    // empty array passes too and asks for no labels.
    if (resolved.size() > kMailLabelsMax)
        return api_error_with_status(400, fmt::format("一封邮件最多 {} 个分类", kMailLabelsMax));

    GatewayQuery query = scope_filter(*context);
    query.query_param("select", "id,ai_labels")
        .query_filter("id", "eq", mail_id)
        .query_filter("deleted_at", "is", "null");
    auto row = select_one_or_reply(*context, "email_messages", query);
    if (!row) return std::move(row.error());
    if (!*row) return api_error_with_status(404, "未找到该邮件");
    const std::vector<std::string> previous =
        unique_trimmed_strings((*row)->value("ai_labels", nlohmann::json()));
    // The comparison is by order as well: [a, b] against [b, a] counts as a change and is written,
    // though no examples are then added or removed.
    if (previous == resolved)
        return ApiReply::json({{"success", true}, {"labels", resolved}, {"unchanged", true}});
    // Filled in after the unchanged check, so the procedure gets a non-empty reason with each
    // correction.
    if (instruction.empty()) instruction = "用户手动调整了这封邮件的分类，但没有补充原因";

    if (auto applied = apply_label_correction_rpc(*context, mail_id, previous, resolved, instruction);
        !applied)
        return std::move(applied.error());
    learn_examples_from_correction(state, *context, mail_id, previous, resolved);
    return ApiReply::json({{"success", true}, {"labels", resolved}});
}

}  // namespace corvane
