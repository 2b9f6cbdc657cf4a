/*
 * Picks the mails that can be judged again under the active guidance, reports how many there are,
 * and queues them on confirmation. Both endpoints go through select_rescreen_mails, so the preview
 * and the real run follow the same rules. Nothing is kept between the two calls: the run selects
 * afresh, and its numbers can differ from the preview if mails changed in between.
 * rescreen_with_guidance checks the request body first, then the caller, the feature and the
 * published rules, and only then selects and queues.
 */
#include "api/guidance/rescreen.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>

#include "api/emails/event_writers.h"
#include "api/guidance/guidance.h"
#include "api/guidance/guidance_page.h"
#include "api/mail_workflows/records.h"
#include "api/screening/analyze.h"
#include "api/screening/smart_inbox.h"
#include "base/json_fields.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

constexpr std::string_view kMailsTable = "email_messages";

// Shared by the count and the listing, so that `total` and the chosen mails rest on the same
// conditions. It keeps mails that are still in triage with the AI as the last state actor, fully
// processed and not deleted; a mail whose state was set by another kind of actor is left out.
GatewayQuery selection_filter(const RequestContext& context) {
    GatewayQuery query = scope_filter(context);
    query.query_filter("handling_state", "eq", "triaging")
        .query_filter("state_actor_type", "eq", "ai")
        .query_filter("processing_status", "eq", "completed")
        .query_filter("deleted_at", "is", "null");
    return query;
}

// The mails of `ids` that raised an alert. A mail may hold many alert rows, so each chunk of ids
// is read page by page in a stable order until a page comes back short: a single cut would leave
// out the mails whose rows fall beyond it.
tl::expected<std::unordered_set<std::string>, ApiError> alerted_mails(
    const RequestContext& context, const std::vector<std::string>& ids) {
    std::unordered_set<std::string> alerted;
    // Ids go out in chunks to bound the length of each query. With a page size of P, 2P+1 ids make
    // three chunks, the last holding a single id.
    for (std::size_t start = 0; start < ids.size(); start += kRescreenAlertPage) {
        const std::size_t end = std::min(ids.size(), start + kRescreenAlertPage);
        // A view into `ids` without copying, so the vector must stay unchanged while the queries
        // run.
        const std::span<const std::string> chunk(ids.data() + start, end - start);
        // The loop has no end condition of its own; it ends at a short page or a failed read.
        // Exactly one full page of rows costs one more request, which comes back empty and ends
        // it.
        for (std::size_t offset = 0;; offset += kRescreenAlertPage) {
            GatewayQuery query;
            query.query_param("select", "email_message_id")
                .query_filter("organization_id", "eq", context.organization_id)
                .query_in_strings("email_message_id", chunk)
                .query_order("id.asc")
                .query_param_number("limit", kRescreenAlertPage)
                .query_param_number("offset", offset);
            auto rows = select_or_reply(context, "mail_alerts", query);
            if (!rows) return tl::unexpected(std::move(rows.error()));
            for (const auto& row : *rows) {
                // The set absorbs repeats, since a mail with five alerts appears in five rows.
                if (auto id = json_text(json_member(row, "email_message_id"))) alerted.insert(std::move(*id));
            }
            if (rows->size() < kRescreenAlertPage) break;
        }
    }
    return alerted;
}

// Counts every match, without the rescreen limit and without taking out mails that raised an
// alert.
ApiResult<std::uint64_t> count_matching(const RequestContext& context) {
    GatewayQuery query = selection_filter(context);
    query.query_param("select", "id");
    auto total = gateway_select_with_total(*context.tables, context.access_token, kMailsTable, query);
    if (!total) return refuse(map_gateway_error(std::move(total.error())));
    return *total;
}

}  // namespace

ApiResult<RescreenSelection> select_rescreen_mails(const RequestContext& context, bool has_active) {
    RescreenSelection selection;
    // With no active version there is nothing to judge by, so the result is a total of 0 and no
    // mails, without a gateway call.
    if (!has_active) return selection;
    auto total = count_matching(context);
    if (!total) return refuse(std::move(total.error()));
    selection.total = *total;

    GatewayQuery query = selection_filter(context);
    // Newest first matters because of the limit: when more mails match than it allows, the older
    // ones are left out.
    query.query_param("select", "id,received_at")
        .query_order("received_at.desc")
        .query_param_number("limit", kGuidanceRescreenLimit);
    auto rows = select_or_reply(context, kMailsTable, query);
    if (!rows) return refuse(std::move(rows.error()));
    std::vector<std::string> newest;
    newest.reserve(rows->size());
    for (const auto& row : *rows) {
        if (auto id = json_text(json_member(row, "id"))) newest.push_back(std::move(*id));
    }
    auto alerted = alerted_mails(context, newest);
    if (!alerted) return refuse(std::move(alerted.error()));
    // Alerted mails are dropped after the limit was applied, and older ones do not move up to
    // replace them. If 50 mails match and 3 of them have alerts, 47 ids remain while `total` stays
    // 50. The order, newest first, is kept.
    for (std::string& id : newest) {
        if (!alerted->contains(id)) selection.mail_ids.push_back(std::move(id));
    }
    return selection;
}

// Changes nothing, but asks for the same admin right as the run itself. `total` is every match and
// `count` is what a run would hand over now, so `count` is the smaller one when the limit or
// alerts cut mails.
ApiReply preview_guidance_rescreen(const AppState& state) {
    auto context = require_guidance_admin(state);
    if (!context) return std::move(context.error());
    auto active = load_guidance_version(*context, "active");
    if (!active) return std::move(active.error());
    auto selection = select_rescreen_mails(*context, active->has_value());
    if (!selection) return std::move(selection.error());
    nlohmann::ordered_json reply;
    reply["total"] = selection->total;
    reply["count"] = selection->mail_ids.size();
    reply["alreadyCurrent"] = 0;
    reply["limit"] = kGuidanceRescreenLimit;
    reply["activeVersionNo"] =
        *active ? nlohmann::ordered_json(json_member(**active, "version_no")) : nlohmann::ordered_json(nullptr);
    return ApiReply::json_record(std::move(reply));
}

ApiReply rescreen_with_guidance(const AppState& state, const ApiRequest& request) {
    // Parsing with exceptions off turns malformed text into a discarded value, which is not an
    // object and so becomes an empty one. A broken body thus ends at the missing confirmation
    // below with a 400.
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) body = nlohmann::json::object();
    const nlohmann::json& confirm = json_member(body, "confirm");
    // Only the JSON value true passes; the text "true" or the number 1 is refused. This check and
    // the one on the keys come before any gateway read.
    if (!confirm.is_boolean() || !confirm.get<bool>()) {
        return api_error_with_status(400, "请先看一下要重判的数量，再确认执行");
    }
    const std::vector<std::string> keys = collect_json_strings(json_member(body, "keys"));
    if (keys.empty()) return api_error_with_status(400, "请先勾选已发布的资料");
    auto context = require_guidance_admin(state);
    if (!context) return std::move(context.error());
    auto enabled = smart_inbox_enabled(*context);
    if (!enabled) return std::move(enabled.error());
    if (!*enabled) {
        return api_error_with_status(403, "「智能分类」还没启用。请账户管理员在「应用中心」启用后再使用。");
    }
    auto active = load_guidance_version(*context, "active");
    if (!active) return std::move(active.error());
    if (!*active) return api_error_with_status(409, "还没有发布过，不需要重新判断");
    // Keys are computed from the active version's content, so a rule that exists only in the draft
    // does not count as published.
    std::unordered_set<std::string> published;
    for (const GuidanceRule& rule : parse_guidance_content(json_member(**active, "content")).examples) {
        published.insert(guidance_rule_key(rule));
    }
    // One unknown key refuses the whole request: with keys A and B and only A published, nothing
    // is queued, not even for A.
    const bool all_published = std::all_of(keys.begin(), keys.end(),
                                           [&](const std::string& key) { return published.contains(key); });
    if (published.empty() || !all_published) {
        return api_error_with_status(409, "有的资料已经停用，请刷新后再选");
    }
    // Passing true is justified by the check above that an active version exists.
    auto selection = select_rescreen_mails(*context, true);
    if (!selection) return std::move(selection.error());
    nlohmann::ordered_json reply;
    reply["success"] = true;
    // An empty selection is a success with its own message, and returns before anything is queued
    // or written to the audit log.
    if (selection->mail_ids.empty()) {
        reply["queued"] = 0;
        reply["total"] = selection->total;
        reply["alreadyCurrent"] = 0;
        reply["message"] = "没有需要重新判断的邮件";
        return ApiReply::json_record(std::move(reply));
    }
    // The chosen keys travel along with the mails, while the version they were checked against
    // goes only into the audit entry.
    auto queued = rescreen_emails(state, *context, selection->mail_ids, "按勾选的规则重新交给 AI 判断",
                                  fmt::format("按勾选的 {} 条规则重新判定", keys.size()), keys);
    if (!queued) return std::move(queued.error());
    // Written after queueing succeeded, so a refused or failed run leaves no entry here.
    write_audit_log(*context, "ai_guidance.rescreen", "team", context->team_id,
                    {{"team_id", context->team_id},
                     {"queued", *queued},
                     {"total", selection->total},
                     {"limit", kGuidanceRescreenLimit},
                     {"version_id", json_member(**active, "id")},
                     {"version_no", json_member(**active, "version_no")}});
    // The number rescreen_emails reports, not the size of the list it was given.
    reply["queued"] = *queued;
    reply["total"] = selection->total;
    reply["alreadyCurrent"] = 0;
    return ApiReply::json_record(std::move(reply));
}

}  // namespace corvane
