#include "api/inbox/detail.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <unordered_set>

#include "api/emails/reason_text.h"
#include "api/inbox/feed.h"
#include "api/inbox/items.h"
#include "api/inbox/list.h"
#include "api/inbox/read_blocks.h"
#include "api/labels/ai_labels.h"
#include "api/labels/visibility.h"
#include "gateway/request_context.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/timing.h"
#include "base/uuid.h"

namespace corvane {

namespace {

std::string event_actor(const nlohmann::json& event, const RequestContext& context, bool en) {
    const auto type = json_text(json_member(event, "actor_type"));
    if (!type || *type == "system") return en ? "System" : "系统";
    if (*type == "ai") return "AI";
    if (*type == "rule") return en ? "Rule" : "规则";
    if (*type == "webhook") {
        const auto external = json_text(json_member(event, "actor_external"));
        if (en) return external ? fmt::format("External system ({})", *external) : "External system";
        return external ? fmt::format("外部系统（{}）", *external) : "外部系统";
    }
    const auto actor = json_text(json_member(event, "actor_profile_id"));
    if (actor && *actor == context.profile_id) return context.display_name;
    return en ? "Member" : "成员";
}

std::string action_title(const std::optional<std::string>& key, bool en) {
    struct Title {
        std::string_view key;
        const char* zh;
        const char* en;
    };
    static const Title titles[] = {
        {"undo_no_action", "撤销“确认无需处理”", "Undid \"no action\""},
        {"email_replied", "回复邮件", "Replied"},
        {"email_forwarded", "转发邮件", "Forwarded"},
        {"history_archived", "按历史归档", "Archived as history"},
        {"auto_rule_created", "建了自动无需处理规则", "Made an automatic no-action rule"},
        {"share_created", "生成分享链接", "Made a share link"},
        {"share_revoked", "撤销分享链接", "Revoked the share link"},
    };
    if (key)
        for (const Title& title : titles)
            if (title.key == *key) return en ? title.en : title.zh;
    return en ? "System action" : "系统动作";
}

bool has_han(std::string_view text) {
    // Any character of the CJK blocks in UTF-8: E3 80 80 (U+3000) to EF AB BF (U+FAFF).
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0xE3 && byte <= 0xEF) return true;
    }
    return false;
}

std::string english_label_names(const std::vector<EmailLabel>& catalogue, const nlohmann::json& keys,
                                 std::string_view profile_id) {
    const auto names = visible_label_name(catalogue, unique_trimmed_strings(keys), profile_id);
    return names.empty() ? "none" : fmt::format("{}", fmt::join(names, ", "));
}

std::string english_stored_title(const std::optional<std::string>& key, std::string_view title,
                                 const nlohmann::json& metadata) {
    if (key == "email_replied") return title == "回复全部" ? "Replied to all" : "Replied";
    if (key == "email_forwarded") {
        std::vector<std::string> to;
        for (const char* field : {"to", "cc"})
            for (const auto& address : json_member(metadata, field))
                if (address.is_string()) to.push_back(address.get<std::string>());
        return to.empty() ? "Forwarded" : fmt::format("Forwarded to {}", fmt::join(to, ", "));
    }
    if (key == "attachment_vision_retry") return "Read an attachment again";
    if (key == "ai_rescreen") {
        static const std::pair<std::string_view, const char*> handed[] = {
            {"批量补分类：之前没分析成功，交给 AI 分析", "Categorize in bulk: not analyzed before, handed to the AI"},
            {"邮件整理：补全 AI 摘要和重要性，重新交给 AI 分析",
             "Mail tidy: handed to the AI again for its summary and importance"},
            {"按勾选的规则重新交给 AI 判断", "Handed to the AI again under the ticked rules"},
        };
        for (const auto& [zh, english] : handed)
            if (title == zh) return english;
        return "Handed to the AI again";
    }
    return action_title(key, true);
}

std::string event_title(const nlohmann::json& event, const nlohmann::json& metadata,
                        const std::vector<EmailLabel>& catalogue, std::string_view profile_id,
                        bool en) {
    const auto kind = json_text(json_member(event, "event_kind"));
    if (kind == "state") {
        return fmt::format("{} → {}",
                           handling_state_text(json_text(json_member(event, "from_state")),
                                               nlohmann::json::object(), false, en),
                           handling_state_text(json_text(json_member(event, "to_state")), metadata,
                                               true, en));
    }
    if (kind == "stage") {
        std::string node;
        if (const auto label = json_text(json_member(metadata, "label"))) node = *label;
        else if (const auto key = json_text(json_member(event, "stage_key"))) node = *key;
        if (en)
            return json_member(metadata, "reset") == true ? fmt::format("Step \"{}\" reset", node)
                                                     : fmt::format("Finished \"{}\"", node);
        return json_member(metadata, "reset") == true ? fmt::format("节点「{}」回退", node)
                                                 : fmt::format("完成「{}」", node);
    }
    if (kind == "action") {
        const auto key = json_text(json_member(event, "action_key"));
        if (key == "labels_edited") {
            // A label the viewer may not see keeps its name to itself here too: a mail can
            // have carried a members-only label before it turned visible.
            if (en)
                return fmt::format("Changed labels: {} → {}",
                                   english_label_names(catalogue, json_member(metadata, "from"), profile_id),
                                   english_label_names(catalogue, json_member(metadata, "to"), profile_id));
            return fmt::format("修改分类：{} → {}",
                               label_names_text(catalogue, json_member(metadata, "from"), profile_id),
                               label_names_text(catalogue, json_member(metadata, "to"), profile_id));
        }
        if (const auto title = json_text(json_member(metadata, "title")); title && !title->empty()) {
            // The titles this program stores with its own events are Chinese ("回复邮件",
            // "转发给 …"); the English page reads them in English instead.
            if (en && has_han(*title)) return english_stored_title(key, *title, metadata);
            return *title;
        }
        return action_title(key, en);
    }
    return en ? "Event" : "事件";
}

std::string event_kind_text(const nlohmann::json& event) {
    const auto kind = json_text(json_member(event, "event_kind"));
    if (kind == "stage") return "node";
    if (kind == "state") return "state";
    if (kind == "action") return "action";
    return "event";
}

}  // namespace

std::string handling_state_text(const std::optional<std::string>& state,
                                const nlohmann::json& metadata, bool archive_check, bool en) {
    if (!state) return "—";
    if (archive_check && *state == "no_action" && json_member(metadata, "history_archived") == true)
        return en ? "Archived as history" : "历史归档";
    struct Text {
        std::string_view key;
        const char* zh;
        const char* en;
    };
    // The English names are the inbox tabs' own.
    static const Text texts[] = {
        {"triaging", "待判定", "To triage"}, {"no_action", "无需处理", "No action"},
        {"open", "待办", "To-do"},           {"done", "已完成", "Done"},
        {"snoozed", "延后", "Snoozed"},
    };
    for (const Text& text : texts)
        if (text.key == *state) return en ? text.en : text.zh;
    return *state;
}

std::optional<std::string> detail_conversation_id(const nlohmann::json& row) {
    if (!json_member(row, "conversation_run_id").is_null()) return std::nullopt;
    return json_text(json_member(row, "conversation_id"));
}

std::vector<nlohmann::json> related_rows_without_self(std::vector<nlohmann::json> rows,
                                                      std::string_view view_id) {
    std::unordered_set<std::string> seen;
    std::vector<nlohmann::json> kept;
    for (auto& row : rows) {
        const std::string id = json_text(json_member(row, "email_id")).value_or("");
        if (id == view_id) continue;
        if (seen.insert(id).second) kept.push_back(std::move(row));
    }
    return kept;
}

void newest_received_row_first(std::vector<nlohmann::json>& rows) {
    sort_rows_newest_first(rows, "received_at");
}

void newest_timeline_entry_first(std::vector<nlohmann::json>& entries) {
    sort_rows_newest_first(entries, "at");
}

std::vector<nlohmann::json> build_inbox_timeline(const nlohmann::json& item,
                                                 const std::vector<nlohmann::json>& events,
                                                 const std::vector<EmailLabel>& catalogue,
                                                 const RequestContext& context,
                                                 std::string_view lang) {
    const bool en = lang == "en";
    const auto name = json_text(json_member(item, "senderName"));
    const std::string sender = name && !name->empty()
                                   ? *name
                                   : json_text(json_member(item, "senderAddress")).value_or("");
    const std::string mailbox = json_text(json_member(item, "mailboxEmail")).value_or("");
    std::vector<nlohmann::json> entries;
    entries.reserve(events.size() + 1);
    entries.push_back({{"id", "received"},
                       {"at", json_member(item, "receivedAt")},
                       {"kind", "event"},
                       {"actor", en ? "System" : "系统"},
                       {"actorType", "system"},
                       {"title", en ? "Received" : "收到邮件"},
                       {"detail", fmt::format("{} → {}", sender, mailbox)}});
    for (const auto& event : events) {
        const auto& raw_metadata = json_member(event, "metadata");
        const nlohmann::json metadata =
            raw_metadata.is_object() ? raw_metadata : nlohmann::json::object();
        const auto& id = json_member(event, "id");
        entries.push_back(
            {{"id", "event:" + (id.is_string() ? id.get<std::string>() : id.dump())},
             {"at", json_member(event, "created_at")},
             {"kind", event_kind_text(event)},
             {"actor", event_actor(event, context, en)},
             {"actorType", json_member(event, "actor_type")},
             {"title", event_title(event, metadata, catalogue, context.profile_id, en)},
             {"detail", handling_reason_json(json_member(event, "reason"), lang)}});
    }
    newest_timeline_entry_first(entries);
    return entries;
}

ApiReply get_inbox_detail(const AppState& state, const ApiRequest& request, std::string_view view_id,
                          const std::function<SysTime()>& now) {
    static constexpr const char* kMissing = "邮件不存在";
    // The id goes into gateway filters: anything but a UUID names no mail.
    if (!is_uuid(view_id)) return api_error_with_status(404, kMissing);
    const std::string id(view_id);
    TimingSpan span("邮件详情");
    auto built = gateway_request_context(state);
    if (!built) return std::move(built.error());
    const RequestContext& context = *built;

    DetailSources sources = read_detail_sources(context, id);
    if (!sources.feed_row) return std::move(sources.feed_row.error());
    if (!*sources.feed_row) return api_error_with_status(404, kMissing);
    const nlohmann::json& row = **sources.feed_row;
    if (!sources.catalogue) return std::move(sources.catalogue.error());
    const std::vector<EmailLabel>& catalogue = *sources.catalogue;
    if (!labels_visible_to(catalogue, json_member(row, "ai_labels"), context.profile_id))
        return api_error_with_status(404, kMissing);
    if (!sources.email) return std::move(sources.email.error());
    if (!sources.events) return std::move(sources.events.error());

    const auto works = owning_works_or_empty(std::move(sources.work_link));
    std::optional<std::string> work_id;
    if (auto it = works.find(id); it != works.end()) work_id = it->second;
    record_stage_timing(span, "邮件、处理记录和所属工作");

    DetailRelations relations =
        read_detail_relations(state, context, id, detail_conversation_id(row), work_id,
                              request.lang, span, unix_millis(now()));
    nlohmann::json work = nullptr;
    if (!relations.owning_work) {
        log_line(fmt::format("[INBOX] 详情读所属工作失败：{}", relations.owning_work.error().message));
    } else if (*relations.owning_work) {
        work = std::move(**relations.owning_work);
    }
    if (!relations.related) return std::move(relations.related.error());
    record_stage_timing(span, "所属工作");

    std::vector<nlohmann::json> related = retain_rows_with_visible_labels(
        related_rows_without_self(std::move(relations.related->rows), id), catalogue,
        context.profile_id);
    newest_received_row_first(related);

    auto db = open_database(*state.db_path);
    if (!db) return internal_error_reply(db.error());
    std::vector<nlohmann::json> local_rows = {row};
    local_rows.insert(local_rows.end(), related.begin(), related.end());
    auto additions =
        load_inbox_local_additions(*db, std::move(relations.related->read_states), local_rows);
    if (!additions) return std::move(additions.error());
    nlohmann::json item = inbox_item_json(row, *additions);
    item["stateReason"] = handling_reason_json(json_member(item, "stateReason"), request.lang);

    nlohmann::json email = sources.email->value_or(nullptr);
    if (email.is_object()) email["body_preview"] = json_member(item, "bodyPreview");

    nlohmann::json timeline = nlohmann::json::array();
    for (auto& entry : build_inbox_timeline(item, *sources.events, catalogue, context, request.lang))
        timeline.push_back(std::move(entry));
    nlohmann::json related_items = nlohmann::json::array();
    for (auto& entry : inbox_items_of_rows(related, *additions)) related_items.push_back(std::move(entry));

    nlohmann::json answer = {
        {"timeline", std::move(timeline)},
        {"email", std::move(email)},
        {"item", item},
        {"run", nullptr},
        {"relatedEmails", std::move(related_items)},
        {"finance", nlohmann::json::array()},
        {"work", std::move(work)},
        {"flows", nlohmann::json::array()},
        {"permissions",
         {{"canAct", role_can_act(context)},
          {"canManageTeam", context.role == "team_admin"},
          {"isOwner", false}}},
        {"orviaWebOrigin", nullptr},
        {"serverNow", format_rfc3339_millis(now())},
    };
    return ApiReply::json(answer);
}

}  // namespace corvane
