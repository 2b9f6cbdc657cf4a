/*
 * Moves one mail between its handling states and takes the other open mails of its conversation
 * along when asked. A request enters at `set_email_state`, which checks scope and id and calls
 * `apply_handling_transition`; that reads the mail once, lets `transition` pick the rule for the
 * action, and then has the work item follow. The mail itself is written through
 * `write_handling_state`, which applies only while the state is the one read at the start, so a
 * concurrent change ends in a 409 instead of being overwritten. Writes made before a later failure
 * are not rolled back.
 */
#include "api/emails/handling.h"

#include <fmt/format.h>

#include <array>
#include <variant>

#include "api/emails/email_state_bodies.h"
#include "api/emails/event_writers.h"
#include "api/emails/reason_text.h"
#include "api/inbox/feed.h"
#include "api/labels/visibility.h"
#include "gateway/request_context.h"
#include "api/works/email_state_follow.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"

namespace corvane {

namespace {

// The states other mails of a conversation may be in to be carried along with it.
constexpr std::string_view kOpenStates = "open,triaging,snoozed";
constexpr std::size_t kGroupChunk = 100;
constexpr std::string_view kUndoReason = "撤销刚才的“确认无需处理”";

// The result points into `row`, so it holds only while `row` lives and is not changed. Null covers
// three cases alike: no object, no such key, and a value that is not text.
const std::string* handling_text_of(const nlohmann::json& row, const char* key) {
    if (!row.is_object()) return nullptr;
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool is_null_or_missing(const nlohmann::json& row, const char* key) {
    auto it = row.find(key);
    return it == row.end() || it->is_null();
}

// A missing or non-text value matches nothing, so a negated `text_is` also refuses rows that lack
// the field.
bool text_is(const nlohmann::json& row, const char* key, std::string_view value) {
    const std::string* text = handling_text_of(row, key);
    return text != nullptr && *text == value;
}

template <std::size_t N>
bool text_in(const nlohmann::json& row, const char* key,
             const std::array<std::string_view, N>& values) {
    const std::string* text = handling_text_of(row, key);
    if (text == nullptr) return false;
    for (std::string_view v : values)
        if (*text == v) return true;
    return false;
}

ApiError conflict_error() {
    return api_error_with_status(409, "这封邮件的状态刚刚变过，请刷新后再操作");
}

// The code lets a client tell apart refusals that share a status: both "conversation_needs_scope"
// and "needs_human" are 409.
ApiError coded_error(int status, std::string_view message, std::string_view code) {
    ApiError error = api_error_with_status(status, message);
    error.code = std::string(code);
    return error;
}

// The mail as the transition reads it, and what it derives from the AI's verdict.
struct MailRow {
    // Kept whole because later steps read more of it: `reopen` looks at `state_actor_type`, an
    // undo at `action_type`.
    nlohmann::json row;
    std::string current;  // the handling state, "triaging" when missing or not text
    // An "fyi" mail of "low" importance still in "triaging" sets this flag; the same mail at
    // "urgent" sets the next one; an "action_required" mail sets neither, whatever its importance.
    bool ai_suggests_no_action = false;
    bool ai_marks_important = false;
};

// A deleted mail is filtered out and so answers the same 404 as an unknown id.
ApiResult<MailRow> read_mail(const RequestContext& context, std::string_view mail_id) {
    GatewayQuery query = scope_filter(context);
    query.query_param("select", "id,handling_state,state_actor_type,action_type,importance")
        .query_filter("id", "eq", mail_id)
        .query_filter("deleted_at", "is", "null");
    auto row = select_one_or_reply(context, "email_messages", query);
    if (!row) return refuse(std::move(row.error()));
    if (!*row) return refuse(api_error_with_status(404, "邮件不存在"));
    MailRow mail{std::move(**row), "triaging"};
    if (const std::string* state = handling_text_of(mail.row, "handling_state"))
        mail.current = *state;
    const bool quiet_kind =
        text_in(mail.row, "action_type", std::array<std::string_view, 2>{"fyi", "noise"});
    mail.ai_suggests_no_action =
        mail.current == "triaging" && quiet_kind &&
        text_in(mail.row, "importance", std::array<std::string_view, 2>{"low", "medium"});
    mail.ai_marks_important =
        quiet_kind &&
        text_in(mail.row, "importance", std::array<std::string_view, 2>{"high", "urgent"});
    return mail;
}

// The views are borrowed, so the texts behind them must outlive the write.
struct StateWrite {
    std::string_view new_state;
    std::string_view reason;
    // Used for "done" only; absent means "manual".
    std::optional<std::string> done_source;
    // Used for "snoozed" only.
    std::optional<std::string> snooze_until;
};

// One guarded PATCH of this mail: it applies only while the state is still the one read.
ApiResult<> write_handling_state(const RequestContext& context, std::string_view mail_id,
                                 std::string_view current, const StateWrite& write) {
    GatewayQuery query = scope_filter(context);
    // The update hands back the ids it changed, and an empty list is the sign that the guard
    // failed. If the mail was read as "open" and someone finished it meanwhile, the filter on
    // "open" matches nothing and the caller gets the 409.
    query.query_param("select", "id")
        .query_filter("id", "eq", mail_id)
        .query_filter("handling_state", "eq", current);
    nlohmann::json body;
    body["handling_state"] = write.new_state;
    // `done_source` and `snooze_until` are set in every write, to null where the new state has no
    // use for them, so no value of the former state stays behind. An undo must therefore get both
    // back from the events.
    if (write.new_state == "done")
        body["done_source"] = write.done_source.value_or("manual");
    else
        body["done_source"] = nullptr;
    if (write.new_state == "snoozed" && write.snooze_until)
        body["snooze_until"] = *write.snooze_until;
    else
        body["snooze_until"] = nullptr;
    body["state_actor_type"] = "user";
    body["state_changed_by"] = context.profile_id;
    body["state_reason"] = first_chars(write.reason, kHandlingReasonMaxChars);
    auto rows = update_or_reply(context, "email_messages", query, body);
    if (!rows) return refuse(std::move(rows.error()));
    if (rows->empty()) return refuse(conflict_error());
    return {};
}

// The other open mails of this mail's conversation that the member may act on with it, or none
// when there are none, the conversation belongs to a mail-workflow run, or the scope leaves
// only this mail to change.
ApiResult<std::optional<std::vector<std::string>>> find_open_conversation_mails(
    const RequestContext& context, std::string_view mail_id, HandlingScope scope,
    bool ask_for_scope) {
    using Group = std::optional<std::vector<std::string>>;
    GatewayQuery head_query = scope_filter(context);
    head_query.query_param("select", "conversation_id,conversation_run_id,conversation_latest_at")
        .query_filter("email_id", "eq", mail_id);
    auto head = select_one_or_reply(context, "inbox_mail_workflow_feed", head_query);
    if (!head) return refuse(std::move(head.error()));
    if (!*head) return Group{};
    const nlohmann::json& conversation = **head;
    const std::string* conversation_id = handling_text_of(conversation, "conversation_id");
    // Only a conversation with an id, a latest time and no run can carry mails along; otherwise
    // the mail is handled on its own.
    if (conversation_id == nullptr || is_null_or_missing(conversation, "conversation_latest_at") ||
        !is_null_or_missing(conversation, "conversation_run_id"))
        return Group{};

    GatewayQuery members_query = scope_filter(context);
    members_query.query_param("select", "email_id,ai_labels,alert_id")
        .query_filter("conversation_id", "eq", *conversation_id)
        .query_filter("mail_workflow_run_id", "is", "null")
        .query_filter("handling_state", "in", kOpenStates)
        .query_param_number("limit", 500);
    auto members = select_or_reply(context, "inbox_mail_workflow_feed", members_query);
    if (!members) return refuse(std::move(members.error()));
    std::vector<nlohmann::json> rows = retain_rows_without_alert_id(std::move(*members));

    std::vector<std::string> ids;
    if (!rows.empty()) {
        // The catalogue is read only when there is a row left to judge by its labels.
        auto catalogue = fetch_team_labels(context);
        if (!catalogue) return refuse(std::move(catalogue.error()));
        static const nlohmann::json kNoLabels = nlohmann::json::array();
        for (const auto& row : rows) {
            const std::string* id = handling_text_of(row, "email_id");
            if (id == nullptr || *id == mail_id) continue;
            auto labels = row.find("ai_labels");
            // A row without labels is judged as having an empty list. Mails hidden from the member
            // are left out silently: they neither change nor count as a reason to ask for the
            // scope.
            if (!labels_visible_to(*catalogue, labels == row.end() ? kNoLabels : *labels,
                                   context.profile_id))
                continue;
            ids.push_back(*id);
        }
    }
    if (ids.empty()) return Group{};
    // The question comes before the scope is looked at, so with `ask_for_scope` set an open group
    // is refused even under `matter`.
    if (ask_for_scope)
        return refuse(coded_error(
            409, "这组往来邮件还有别的没处理完，请在详情里选择整组还是只这一封",
            "conversation_needs_scope"));
    // Only `matter` carries the others. With open mails A, B and C, finishing A under `matter`
    // returns B and C, while `unspecified` returns none and A changes alone.
    if (scope == HandlingScope::matter) return Group{std::move(ids)};
    return Group{};
}

// The group in chunks of 100; mails that left the open states meanwhile are skipped by the
// guard. The first failing chunk ends the operation, the chunks before it keep their change.
ApiResult<> apply_state_to_conversation_mails(const RequestContext& context,
                                              std::span<const std::string> ids,
                                              std::string_view new_state) {
    // One body serves every chunk, so all carried mails get the same fixed reason, not the one the
    // member typed.
    nlohmann::json body;
    body["handling_state"] = new_state;
    body["done_source"] = new_state == "done" ? nlohmann::json("manual") : nlohmann::json();
    body["snooze_until"] = nullptr;
    body["state_actor_type"] = "user";
    body["state_changed_by"] = context.profile_id;
    body["state_reason"] = new_state == "done" ? "整组已完成" : "整组无需处理";
    // 250 ids go out as chunks starting at 0, 100 and 200 with 100, 100 and 50 ids; the `min`
    // keeps the last `subspan` inside the list.
    for (std::size_t start = 0; start < ids.size(); start += kGroupChunk) {
        const auto chunk = ids.subspan(start, std::min(kGroupChunk, ids.size() - start));
        GatewayQuery query = scope_filter(context);
        query.query_in_strings("id", chunk).query_filter("handling_state", "in", kOpenStates);
        // An empty result is no conflict here, unlike in `write_handling_state`.
        auto written = update_or_reply(context, "email_messages", query, body);
        if (!written) return refuse(std::move(written.error()));
    }
    return {};
}

// The newest "state" event of the mail, into `target` when given.
ApiResult<std::optional<nlohmann::json>> latest_state_event(
    const RequestContext& context, std::string_view mail_id,
    std::optional<std::string_view> target) {
    // The query names the mail alone, without the space filter, so callers pass an id that
    // `read_mail` has already found in the context's space. Newest means the highest event id.
    GatewayQuery query;
    query.query_param("select",
                      "id,from_state,to_state,actor_type,actor_profile_id,metadata,created_at")
        .query_filter("email_message_id", "eq", mail_id)
        .query_filter("event_kind", "eq", "state")
        .query_order("id.desc");
    if (target) query.query_filter("to_state", "eq", *target);
    auto row = select_one_or_reply(context, "email_handling_events", query);
    if (!row) return refuse(std::move(row.error()));
    return std::move(*row);
}

// Returns a reference into `event`, or to a shared null when any level is missing, so the event
// must outlive the result and callers need no checks of their own.
const nlohmann::json& metadata_value(const std::optional<nlohmann::json>& event,
                                     const char* key) {
    static const nlohmann::json kNull;
    if (!event || !event->is_object()) return kNull;
    auto metadata = event->find("metadata");
    if (metadata == event->end() || !metadata->is_object()) return kNull;
    auto value = metadata->find(key);
    return value == metadata->end() ? kNull : *value;
}

// Where a mail goes back to when the snooze a "no action" replaced has run out.
std::string state_after_expired_snooze(const std::optional<nlohmann::json>& snooze_event,
                                       const nlohmann::json& mail) {
    // The state before the snooze comes first, if it was "open" or "triaging". Otherwise the kind
    // of mail decides: with no snooze event, "reply_required" goes to "open" and "fyi" to
    // "triaging".
    if (snooze_event && text_is(*snooze_event, "from_state", "open")) return "open";
    if (snooze_event && text_is(*snooze_event, "from_state", "triaging")) return "triaging";
    if (text_in(mail, "action_type",
                std::array<std::string_view, 2>{"action_required", "reply_required"}))
        return "open";
    return "triaging";
}

// Takes back the member's own latest "no action" within the time window and restores the state
// before it. The event log supplies what the mail row no longer holds: who acted, when, from which
// state, and with which done source or snooze end.
ApiResult<HandlingOutcome> undo_no_action(const RequestContext& context, std::string_view mail_id,
                                          const MailRow& mail,
                                          const std::function<SysTime()>& now) {
    if (mail.current != "no_action")
        return refuse(
            api_error_with_status(400, "这封邮件已经不是“无需处理”了，不用撤销"));
    auto event = latest_state_event(context, mail_id, std::nullopt);
    if (!event) return refuse(std::move(event.error()));
    // The newest state event must be this very change. If the mail has been moved since, or the AI
    // or another member made the change, there is nothing of the member's own to undo.
    if (!*event || !text_is(**event, "to_state", "no_action") ||
        !text_is(**event, "actor_type", "user") ||
        !text_is(**event, "actor_profile_id", context.profile_id))
        return refuse(api_error_with_status(400, "只能撤销自己刚刚做的“确认无需处理”"));

    // The clock is read once, so the window and the snooze end are measured against the same
    // instant.
    const SysTime at = now();
    const auto created_member = (*event)->find("created_at");
    const SysTime created = created_member == (*event)->end()
                                ? at
                                : json_timestamp(*created_member).value_or(at);
    if (at - created > std::chrono::seconds(kHandlingUndoWindowSeconds))
        return refuse(api_error_with_status(
            400, "已超过 10 分钟，不能撤销了；需要的话请改为“需要处理”"));

    std::string reason(kUndoReason);
    // "triaging" is the fallback for a `from_state` that is missing or not one of the three
    // handled below.
    StateWrite write{"triaging", {}, std::nullopt, std::nullopt};
    std::string target = "triaging";
    const std::string* from = handling_text_of(**event, "from_state");
    if (from != nullptr && *from == "done") {
        // The write of "no_action" cleared `done_source` on the mail, so it is taken from the
        // event that last led to "done"; without one it becomes "manual".
        auto done_event = latest_state_event(context, mail_id, "done");
        if (!done_event) return refuse(std::move(done_event.error()));
        const nlohmann::json& source = metadata_value(*done_event, "done_source");
        target = "done";
        write.done_source = source.is_string() ? source.get<std::string>() : "manual";
    } else if (from != nullptr && *from == "snoozed") {
        auto snooze_event = latest_state_event(context, mail_id, "snoozed");
        if (!snooze_event) return refuse(std::move(snooze_event.error()));
        // The end noted when the snooze was replaced has priority over the one noted when it
        // began.
        std::optional<SysTime> until = json_timestamp(metadata_value(*event, "previous_snooze_until"));
        if (!until) until = json_timestamp(metadata_value(*snooze_event, "snooze_until"));
        // With a snooze until 15:00, an undo at 14:55 restores it with that end; one at 15:00 or
        // later finds it run out and goes to "open" or "triaging" instead.
        if (until && *until > at) {
            target = "snoozed";
            write.snooze_until = format_rfc3339_millis(*until);
        } else {
            target = state_after_expired_snooze(*snooze_event, mail.row);
            reason += "（延后已到期）";
        }
    } else if (from != nullptr && *from == "open") {
        target = "open";
    }
    // Set only now because `StateWrite` holds views: changing `target` or `reason` after this
    // point could leave them pointing at freed or stale text.
    write.new_state = target;
    write.reason = reason;
    if (auto written = write_handling_state(context, mail_id, mail.current, write); !written)
        return refuse(std::move(written.error()));
    return HandlingOutcome{std::string(mail_id), target,
                           fmt::format("已撤销，回到“{}”", handling_state_label(target)), false,
                           std::nullopt};
}

// The texts of "done" and "no action", which follow the same rows.
struct FinishTexts {
    std::string_view target;
    std::string_view already;        // unchanged notice
    std::string_view only_reason;    // scope "email"
    std::string_view only_notice;
    std::string_view group_reason;   // this mail when the group goes with it
    std::string_view group_notice;
    std::string_view single_notice;  // no group
};

// The texts are matched to the members of `FinishTexts` by position, so adding or reordering a
// member needs the same change in both tables.
constexpr FinishTexts kDoneTexts{"done",
                                 "已经是已完成",
                                 "人工标为已完成（只这一封）",
                                 "这封已标为已完成",
                                 "人工标为已完成",
                                 "已完成，这组往来邮件一起完成了",
                                 "已标为已完成"};
constexpr FinishTexts kNoActionTexts{"no_action",
                                     "已经是无需处理",
                                     "人工标为无需处理（只这一封）",
                                     "这封已标为无需处理",
                                     "人工标为无需处理",
                                     "已确认无需处理，这组往来邮件一起处理了",
                                     "已确认无需处理"};

ApiResult<HandlingOutcome> finish(const RequestContext& context, std::string_view mail_id,
                                  const MailRow& mail, const FinishTexts& texts,
                                  std::string_view reason, HandlingScope scope,
                                  bool ask_for_scope) {
    auto outcome = [&](std::string_view notice, bool unchanged) {
        return HandlingOutcome{std::string(mail_id), std::string(texts.target),
                               std::string(notice), unchanged, std::nullopt};
    };
    // The member's own reason wins; the default of the branch is used only when it is empty.
    auto write = [&](std::string_view default_reason) {
        return write_handling_state(
            context, mail_id, mail.current,
            StateWrite{texts.target, reason.empty() ? default_reason : reason, std::nullopt,
                       std::nullopt});
    };
    const bool already = mail.current == texts.target;
    if (scope == HandlingScope::email) {
        if (already) return outcome(texts.already, true);
        if (auto written = write(texts.only_reason); !written)
            return refuse(std::move(written.error()));
        return outcome(texts.only_notice, false);
    }
    // The conversation is looked at before the mail's own state, so that a finished mail whose
    // conversation still has open mails can carry them along.
    auto group = find_open_conversation_mails(context, mail_id, scope, ask_for_scope);
    if (!group) return refuse(std::move(group.error()));
    if (*group) {
        // The mail itself is written before the others, so a 409 on it leaves the conversation
        // untouched. A later failure among the others does not take this write back. A mail that
        // already has the target state is not written again.
        if (!already) {
            if (auto written = write(texts.group_reason); !written)
                return refuse(std::move(written.error()));
        }
        if (auto carried = apply_state_to_conversation_mails(context, **group, texts.target);
            !carried)
            return refuse(std::move(carried.error()));
        return outcome(texts.group_notice, false);
    }
    if (already) return outcome(texts.already, true);
    // Without a group, the group's reason text is still the default; only the notice differs.
    std::string_view default_reason = texts.group_reason;
    if (texts.target == "no_action") {
        // A batch never overrules the AI's "important": the member looks at such a mail first.
        if (ask_for_scope && mail.ai_marks_important && mail.current == "triaging")
            return refuse(coded_error(409, "AI 认为重要，需人工判断", "needs_human"));
        if (mail.ai_suggests_no_action) default_reason = "确认 AI 建议：无需处理";
    }
    if (auto written = write(default_reason); !written) return refuse(std::move(written.error()));
    return outcome(texts.single_notice, false);
}

ApiResult<HandlingOutcome> move_to(const RequestContext& context, std::string_view mail_id,
                                   const MailRow& mail, std::string_view target,
                                   std::string_view reason, std::string_view default_reason,
                                   std::string_view already_notice, std::string_view notice) {
    if (mail.current == target)
        return HandlingOutcome{std::string(mail_id), mail.current, std::string(already_notice),
                               true, std::nullopt};
    StateWrite write{target, reason.empty() ? default_reason : reason, std::nullopt,
                     std::nullopt};
    if (auto written = write_handling_state(context, mail_id, mail.current, write); !written)
        return refuse(std::move(written.error()));
    return HandlingOutcome{std::string(mail_id), std::string(target), std::string(notice), false,
                           std::nullopt};
}

// Runs after the mail is read, so an unknown mail answers 404 before an unknown action answers
// 400.
ApiResult<HandlingOutcome> transition(const RequestContext& context, std::string_view mail_id,
                                      const MailRow& mail, std::string_view action,
                                      std::string_view reason, HandlingScope scope,
                                      bool ask_for_scope, const std::function<SysTime()>& now) {
    if (action == "done")
        return finish(context, mail_id, mail, kDoneTexts, reason, scope, ask_for_scope);
    if (action == "no_action")
        return finish(context, mail_id, mail, kNoActionTexts, reason, scope, ask_for_scope);
    if (action == "reopen") {
        // The default records what the member overruled: a "no_action" set by the AI, or a mere
        // suggestion on a mail still in "triaging". It gives way to a reason the member typed.
        std::string_view default_reason = "改为需要处理";
        if (mail.current == "no_action" && text_is(mail.row, "state_actor_type", "ai"))
            default_reason = "改为需要处理（AI 误判）";
        else if (mail.current == "triaging" && mail.ai_suggests_no_action)
            default_reason = "改为需要处理（没采纳 AI 的无需处理建议）";
        return move_to(context, mail_id, mail, "open", reason, default_reason, "已经在待办里",
                       "已改为需要处理，放进待办");
    }
    if (action == "triage")
        return move_to(context, mail_id, mail, "triaging", reason, "移回待判定",
                       "已经在待判定里", "已移回待判定");
    if (action == "undo_no_action") return undo_no_action(context, mail_id, mail, now);
    return refuse(api_error_with_status(400, "不支持的操作"));
}

}  // namespace

// Absent for `unspecified`, so the work item code sees that no scope was chosen.
std::optional<std::string> handling_scope_text(HandlingScope scope) {
    switch (scope) {
        case HandlingScope::email:
            return "email";
        case HandlingScope::matter:
            return "matter";
        case HandlingScope::unspecified:
            break;
    }
    return std::nullopt;
}

std::string_view handling_state_label(std::string_view state) {
    if (state == "triaging") return "待判定";
    if (state == "no_action") return "无需处理";
    if (state == "open") return "待办";
    if (state == "done") return "已完成";
    if (state == "snoozed") return "延后";
    return "原来的状态";
}

nlohmann::ordered_json handling_outcome_json(const HandlingOutcome& outcome, std::string_view lang) {
    nlohmann::ordered_json json;
    json["emailId"] = outcome.email_id;
    json["state"] = outcome.state;
    json["alertId"] = nullptr;
    json["notice"] = handling_notice_text(outcome.notice, lang);
    // "unchanged" appears only when true, while "workChanged" appears whenever a work item result
    // exists, false included.
    if (outcome.unchanged) json["unchanged"] = true;
    if (outcome.work_changed) json["workChanged"] = *outcome.work_changed;
    return json;
}

ApiResult<HandlingOutcome> apply_handling_transition(const AppState& state,
                                                     const RequestContext& context,
                                                     std::string_view mail_id,
                                                     std::string_view action,
                                                     std::string_view reason,
                                                     HandlingScope scope, bool ask_for_scope,
                                                     const std::function<SysTime()>& now) {
    auto mail = read_mail(context, mail_id);
    if (!mail) return refuse(std::move(mail.error()));
    auto outcome = transition(context, mail_id, *mail, action, reason, scope, ask_for_scope, now);
    if (!outcome) return outcome;
    // The work item follows every successful outcome, unchanged ones included: a mail already
    // done may still have a work item left open.
    auto follow = follow_email_state_change(
        state, context,
        EmailStateChange{std::string(mail_id), std::string(action), outcome->state,
                         std::string(reason), handling_scope_text(scope)});
    // Without a result the notice stays as it is and "workChanged" is left out of the answer.
    if (follow) {
        outcome->notice += follow->notice;
        outcome->work_changed = follow->changed;
    }
    return outcome;
}

ApiReply set_email_state(const AppState& state, const ApiRequest& request,
                         std::string_view mail_id, const std::function<SysTime()>& now) {
    const auto body = read_body_or_empty<StateBody>(request.body);
    HandlingScope scope = HandlingScope::unspecified;
    // An absent or empty scope means unspecified; other words are refused before the id is
    // checked.
    if (body.scope && *body.scope == "email")
        scope = HandlingScope::email;
    else if (body.scope && *body.scope == "matter")
        scope = HandlingScope::matter;
    else if (body.scope && !body.scope->empty())
        return api_error_with_status(400, "处理范围只能是整件事或只这一封");
    // Ids reach gateway filters only as UUIDs; anything else can name no mail.
    if (!is_uuid(mail_id)) return api_error_with_status(404, "邮件不存在");
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    // Cut here as well as in the write, so that the work item gets no longer text than the mail.
    const std::string reason = first_chars(body.reason.value_or(""), kHandlingReasonMaxChars);
    // An absent action becomes an empty text, which `transition` refuses with 400. The `false`
    // means this route does not answer "conversation_needs_scope" or "needs_human": with an
    // unspecified scope it changes this one mail and leaves the rest of the conversation alone.
    auto outcome = apply_handling_transition(state, *context, mail_id, body.action.value_or(""),
                                             reason, scope, false, now);
    if (!outcome) return std::move(outcome.error());
    nlohmann::ordered_json json = handling_outcome_json(*outcome, request.lang);
    json["success"] = true;
    return ApiReply::json_record(std::move(json));
}

}  // namespace corvane
