/*
 * Turns gateway feed rows into the JSON entries of the inbox list and into CSV export lines. For
 * the list, load_conversation_members fetches the hidden mails behind conversation heads, and
 * load_inbox_local_additions gathers mailbox addresses and previews from the local database beside
 * read marks handed in by the caller. Both results must exist before list_entries_json, which
 * builds items and folds members under their head. attach_related_emails works on finished items
 * and groups those that belong to the same work. The export path reads the raw row directly and
 * shares only the small field readers.
 */
#include "api/inbox/items.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "api/inbox/feed.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/row_order.h"
#include "base/time_text.h"

namespace corvane {

namespace {

// Upper bound on the ids bound in one preview statement, which limits its placeholder count: 1200
// ids are read as 500, 500 and 200.
constexpr std::size_t kPreviewChunk = 500;

std::string items_text_or_empty(const nlohmann::json& row, const char* key) {
    const auto& v = json_member(row, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// Only a real JSON boolean counts; the text "true" or the number 1 reads as false.
bool bool_or_false(const nlohmann::json& row, const char* key) {
    const auto& v = json_member(row, key);
    return v.is_boolean() && v.get<bool>();
}

// Numbers pass through unchanged and numeric texts become numbers, so "0.85" gives 0.85.
// Everything else gives null, never an error.
nlohmann::json importance_score(const nlohmann::json& value) {
    if (value.is_number()) return value;
    if (!value.is_string()) return nullptr;
    const std::string& text = value.get_ref<const std::string&>();
    // A plain decimal only: strtod would also read "inf", "nan" and hexadecimal forms.
    if (text.empty() ||
        text.find_first_not_of("0123456789+-.eE") != std::string::npos)
        return nullptr;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // The character test above still admits malformed or huge values. "1-2" is refused because
    // strtod stops after the "1", and "1e999" because it overflows to infinity.
    if (end != text.c_str() + text.size() || !std::isfinite(number)) return nullptr;
    return number;
}

// A missing key, a non-text value and an unparseable time all give none, so callers have a single
// "no time" case to order.
std::optional<SysTime> items_time_of(const nlohmann::json& row, std::string_view key) {
    if (!row.is_object()) return std::nullopt;
    auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return parse_rfc3339(it->get_ref<const std::string&>());
}

// An unknown state gives the empty text, which leaves the export cell blank instead of showing the
// raw state.
const char* state_label(std::string_view state, bool english) {
    struct Label {
        std::string_view state;
        const char* zh;
        const char* en;
    };
    static const Label labels[] = {
        {"overdue", "已超时", "Overdue"},         {"triaging", "待判定", "To triage"},
        {"todo", "待办", "To-do"},                {"unassigned", "待分派", "Unassigned"},
        {"in_progress", "处理中", "In progress"}, {"notified", "已推送", "Notified"},
        {"snoozed", "延后中", "Snoozed"},         {"done", "已完成", "Done"},
        {"cancelled", "已取消", "Cancelled"},     {"no_action", "无需处理", "No action"},
        {"archived", "历史归档", "Archived"},
    };
    for (const auto& l : labels)
        if (l.state == state) return english ? l.en : l.zh;
    return "";
}

}  // namespace

// Maps one row to the item shape, with local additions taking precedence over the row's own
// columns. The lookups go by the email_id and mailbox_id texts, which are empty when the row has
// none.
nlohmann::json inbox_item_json(const nlohmann::json& row, const InboxLocalAdditions& additions) {
    const std::string id = items_text_or_empty(row, "email_id");
    const std::string mailbox_id = items_text_or_empty(row, "mailbox_id");
    nlohmann::json item = nlohmann::json::object();
    item["id"] = id;
    item["subject"] = json_member(row, "subject");
    item["senderName"] = json_member(row, "sender_name");
    item["senderAddress"] = json_member(row, "sender_address");
    item["receivedAt"] = json_member(row, "received_at");
    item["mailboxId"] = mailbox_id;
    auto mailbox = additions.mailbox_emails.find(mailbox_id);
    item["mailboxEmail"] = mailbox != additions.mailbox_emails.end() ? mailbox->second : "未知邮箱";
    auto preview = additions.body_previews.find(id);
    // A local preview wins even when it is an empty text; the row's column is used only when the
    // map has no entry. The explicit json conversion gives both branches one type.
    item["bodyPreview"] =
        preview != additions.body_previews.end() ? nlohmann::json(preview->second) : json_member(row, "body_preview");
    item["hasAttachments"] = bool_or_false(row, "has_attachments");
    auto mark = additions.read_marks.find(id);
    // A mark of false also overrides a row that says true, because the presence of the entry
    // decides, not its value.
    item["isRead"] = mark != additions.read_marks.end() ? mark->second : bool_or_false(row, "is_read");
    item["processingStatus"] = json_member(row, "processing_status");
    item["labels"] = unique_trimmed_strings(json_member(row, "ai_labels"));
    item["importance"] = json_member(row, "importance");
    item["importanceScore"] = importance_score(json_member(row, "importance_score"));
    item["ai"] = {{"summary", json_member(row, "ai_summary")},
                  {"reason", json_member(row, "ai_reason")},
                  {"actionType", json_member(row, "action_type")},
                  {"forceReason", json_member(row, "ai_force_reason")}};
    item["handlingState"] = json_member(row, "handling_state");
    item["displayState"] = json_member(row, "effective_display_state");
    item["doneSource"] = json_member(row, "done_source");
    item["snoozeUntil"] = json_member(row, "snooze_until");
    item["stateReason"] = json_member(row, "state_reason");
    item["stateActorType"] = json_member(row, "state_actor_type");
    item["stateChangedAt"] = json_member(row, "state_changed_at");
    item["isMergedEmail"] = bool_or_false(row, "is_merged_email");
    item["historyArchived"] = bool_or_false(row, "history_archived");
    item["finance"] = nullptr;
    item["workflow"] = nullptr;
    item["mailWorkflow"] = nullptr;
    const auto& conversation_id = json_member(row, "conversation_id");
    // Both the id and the latest time must be texts for the item to count as a conversation. The
    // count starts at 1, the mail itself, and roll_up_conversation_item raises it once members are
    // known.
    if (conversation_id.is_string() && json_member(row, "conversation_latest_at").is_string()) {
        item["conversation"] = {{"id", conversation_id},
                                {"runId", json_member(row, "conversation_run_id")},
                                {"emailCount", 1}};
    } else {
        item["conversation"] = nullptr;
    }
    // Stays null unless attach_related_emails finds the work this mail belongs to.
    item["work"] = nullptr;
    return item;
}

std::vector<nlohmann::json> inbox_items_of_rows(const std::vector<nlohmann::json>& rows,
                                                const InboxLocalAdditions& additions) {
    std::vector<nlohmann::json> items;
    items.reserve(rows.size());
    for (const auto& row : rows) items.push_back(inbox_item_json(row, additions));
    return items;
}

// Read marks of the context's profile for the given mails. An id without a usable record is left
// out of the map, so inbox_item_json falls back to the row's is_read for it.
ApiResult<std::unordered_map<std::string, bool>> load_read_states(
    const RequestContext& context, const std::vector<std::string>& ids) {
    std::unordered_map<std::string, bool> marks;
    // Without ids there is nothing to look up, so no gateway request is made.
    if (ids.empty()) return marks;
    GatewayQuery query;
    query.query_param("select", "email_message_id,is_read")
        .query_filter("profile_id", "eq", context.profile_id)
        .query_param_number("limit", 1000);
    auto rows = gateway_get_by_ids(context, "email_read_states", "email_message_id", ids, query);
    if (!rows) return refuse(std::move(rows.error()));
    for (const auto& row : *rows) {
        const auto& id = json_member(row, "email_message_id");
        const auto& read = json_member(row, "is_read");
        // Records lacking a text id or a boolean flag are skipped, so a malformed record cannot
        // override the row's value.
        if (id.is_string() && read.is_boolean()) marks[id.get<std::string>()] = read.get<bool>();
    }
    return marks;
}

Result<std::unordered_map<std::string, std::string>> mailbox_address_map(Db& db) {
    auto stmt = db.prepare("SELECT id, email FROM mailbox_connections");
    if (!stmt) return fail(std::move(stmt.error()));
    std::unordered_map<std::string, std::string> addresses;
    for (;;) {
        auto step = stmt->step();
        if (!step) return fail(std::move(step.error()));
        if (*step == Stmt::Step::done) break;
        addresses[stmt->column_text(0)] = stmt->column_text(1);
    }
    return addresses;
}

// Rows without a text id are skipped, so the result can be shorter than the input and its
// positions need not match the rows. Duplicates are kept.
std::vector<std::string> email_ids_of_rows(const std::vector<nlohmann::json>& rows) {
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) {
        const auto& id = json_member(row, "email_id");
        if (id.is_string()) ids.push_back(id.get<std::string>());
    }
    return ids;
}

// The rows decide which previews are loaded. Conversation members are later rendered from the same
// additions, so a member whose row was not passed here shows the preview of its feed row. Any
// database error fails the whole load; no partial result is returned.
ApiResult<InboxLocalAdditions> load_inbox_local_additions(
    Db& db, std::unordered_map<std::string, bool> read_marks,
    const std::vector<nlohmann::json>& rows) {
    InboxLocalAdditions additions;
    additions.read_marks = std::move(read_marks);
    auto addresses = mailbox_address_map(db);
    if (!addresses) return refuse(internal_error_reply(addresses.error()));
    additions.mailbox_emails = std::move(*addresses);
    const auto ids = email_ids_of_rows(rows);
    for (std::size_t start = 0; start < ids.size(); start += kPreviewChunk) {
        const std::size_t count = std::min(kPreviewChunk, ids.size() - start);
        std::string sql =
            "SELECT id, body_preview FROM email_messages WHERE body_preview IS NOT NULL AND id IN (";
        // The loop condition guarantees a count of at least 1, so the IN list is never empty.
        // Three ids give "?, ?, ?".
        for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ", ?";
        sql += ")";
        auto stmt = db.prepare(sql);
        if (!stmt) return refuse(internal_error_reply(stmt.error()));
        for (std::size_t i = 0; i < count; ++i) {
            // Parameter positions start at 1 while ids are counted from 0 within the chunk: in the
            // second chunk, i = 0 binds ids[500] to parameter 1.
            if (auto bound = stmt->bind(int(i + 1), std::string_view(ids[start + i])); !bound)
                return refuse(internal_error_reply(bound.error()));
        }
        for (;;) {
            auto step = stmt->step();
            if (!step) return refuse(internal_error_reply(step.error()));
            if (*step == Stmt::Step::done) break;
            additions.body_previews[stmt->column_text(0)] = stmt->column_text(1);
        }
    }
    return additions;
}

// A failed lookup is logged and treated as no known works. attach_related_emails then passes the
// items through ungrouped, so the list still loads.
std::map<std::string, std::string> owning_works_or_empty(
    ApiResult<std::map<std::string, std::string>> outcome) {
    if (outcome) return std::move(*outcome);
    log_line(fmt::format("[INBOX] 读邮件所属工作失败：{}", outcome.error().message));
    return {};
}

// Parses each time once into a key paired with its row index, sorts the keys, then moves the rows
// into that order. Rows without a time go last and ties keep their input order: 09:00, none, 10:00
// becomes 10:00, 09:00, none.
void sort_rows_newest_first(std::vector<nlohmann::json>& rows, std::string_view key) {
    std::vector<std::pair<std::optional<SysTime>, std::size_t>> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(items_time_of(rows[i], key), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        if (a.first && b.first) return *a.first > *b.first;
        return a.first.has_value() && !b.first.has_value();
    });
    std::vector<nlohmann::json> sorted;
    sorted.reserve(rows.size());
    for (const auto& k : keys) sorted.push_back(std::move(rows[k.second]));
    rows = std::move(sorted);
}

// One seen set spans both lists, so for an id present in both the row of the first list is kept.
// The result follows input order and is not sorted.
std::vector<nlohmann::json> merge_rows_by_id(std::vector<nlohmann::json> first,
                                             std::vector<nlohmann::json> second) {
    std::unordered_set<std::string> seen;
    std::vector<nlohmann::json> merged;
    merged.reserve(first.size() + second.size());
    for (auto* list : {&first, &second})
        for (auto& row : *list)
            if (pick_row_id(seen, row)) merged.push_back(std::move(row));
    return merged;
}

// The first item of each work becomes the head and keeps its place in the list; later items of
// that work move into its relatedEmails. With A and C in one work and B in none, A, B, C becomes A
// holding C, then B. Items without a work pass through unchanged.
std::vector<nlohmann::json> attach_related_emails(
    std::vector<nlohmann::json> items, const std::map<std::string, std::string>& work_of_mail,
    const std::map<std::string, std::vector<nlohmann::json>>& extra_mails_of_work) {
    // The item's own id is tried first, then its related mails in order, so a conversation whose
    // head has no work still joins the work of the first member that has one.
    auto work_of = [&](const nlohmann::json& item) -> std::optional<std::string> {
        const auto& id = json_member(item, "id");
        if (id.is_string()) {
            if (auto it = work_of_mail.find(id.get<std::string>()); it != work_of_mail.end())
                return it->second;
        }
        const auto& related = json_member(item, "relatedEmails");
        if (related.is_array()) {
            for (const auto& mail : related) {
                const auto& rid = json_member(mail, "id");
                if (!rid.is_string()) continue;
                if (auto it = work_of_mail.find(rid.get<std::string>()); it != work_of_mail.end())
                    return it->second;
            }
        }
        return std::nullopt;
    };
    std::vector<nlohmann::json> out;
    // Pairs each work with its head's index in out. An index stays valid while out grows, whereas
    // a reference to the head could dangle after a push_back.
    std::vector<std::pair<std::string, std::size_t>> groups;
    for (auto& item : items) {
        auto work = work_of(item);
        if (!work) {
            out.push_back(std::move(item));
            continue;
        }
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& g) { return g.first == *work; });
        if (group != groups.end()) {
            // A joining item gives up its own related mails, which are appended after it. The
            // head's list therefore stays one level deep instead of nesting.
            nlohmann::json related = nullptr;
            if (item.is_object() && item.contains("relatedEmails")) {
                related = std::move(item["relatedEmails"]);
                item.erase("relatedEmails");
            }
            auto& head_related = out[group->second]["relatedEmails"];
            head_related.push_back(std::move(item));
            if (related.is_array())
                for (auto& mail : related) head_related.push_back(std::move(mail));
            continue;
        }
        // Makes sure the head has an array, so that later items can be appended and the second
        // pass can iterate over it even when nothing joined.
        if (!item["relatedEmails"].is_array()) item["relatedEmails"] = nlohmann::json::array();
        groups.emplace_back(*work, out.size());
        out.push_back(std::move(item));
    }
    // Second pass, run once all items are placed: it adds the extra mails of each work, removes
    // duplicates and the head, orders the list and sets the counts.
    for (const auto& [work, position] : groups) {
        nlohmann::json& head = out[position];
        std::vector<nlohmann::json> related(head["relatedEmails"].begin(), head["relatedEmails"].end());
        std::vector<nlohmann::json> extra;
        if (auto found = extra_mails_of_work.find(work); found != extra_mails_of_work.end())
            extra = found->second;
        // The head itself is never one of its related mails.
        const std::string head_id = items_text_or_empty(head, "id");
        // Mails already in the list come first in the merge, so their version is preferred over an
        // extra one with the same id.
        std::vector<nlohmann::json> kept = merge_rows_by_id(std::move(related), std::move(extra));
        std::erase_if(kept, [&](const nlohmann::json& mail) {
            return items_text_or_empty(mail, "id") == head_id;
        });
        newest_received_first(kept);
        // Only mails that themselves map to this work are labelled with it. A conversation member
        // that came along with its head but has no such mapping keeps the work value it had.
        for (auto& mail : kept) {
            auto it = work_of_mail.find(items_text_or_empty(mail, "id"));
            if (it != work_of_mail.end() && it->second == work)
                mail["work"] = {{"id", work}, {"emailCount", 1}};
        }
        // Counts the head as well, so two related mails give 3. The size must be read before the
        // next statement moves kept away.
        head["work"] = {{"id", work}, {"emailCount", kept.size() + 1}};
        head["relatedEmails"] = std::move(kept);
    }
    return out;
}

// Returns the index of the newest member, or -1 when the head is newer than all of them. A member
// as recent as the current best replaces it: with the head at 10:00 and members at 10:00 and 09:00
// the result is 0. While the best has no time, any member replaces it; once it has one, members
// without a time never do.
int latest_conversation_mail(const nlohmann::json& head, const std::vector<nlohmann::json>& members) {
    int latest = -1;
    std::optional<SysTime> latest_time = items_time_of(head, "receivedAt");
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto t = items_time_of(members[i], "receivedAt");
        const bool older = latest_time ? (!t || *t < *latest_time) : false;
        if (!older) {
            latest = int(i);
            latest_time = t;
        }
    }
    return latest;
}

// Picks conversation rows that are not tied to a run, matching the null run filter in
// load_conversation_members. Rows with a run id contribute nothing here.
std::vector<std::string> conversation_head_ids(const std::vector<nlohmann::json>& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) {
        const auto& latest = json_member(row, "conversation_latest_at");
        const auto& run = json_member(row, "conversation_run_id");
        const auto& id = json_member(row, "conversation_id");
        if (!latest.is_null() && run.is_null() && id.is_string()) ids.push_back(id.get<std::string>());
    }
    return ids;
}

// Lets the head entry speak for the whole conversation: newest time, preview and summary, but
// still the head's own id and sender. Items without a conversation or without members only gain a
// relatedEmails array, empty if there are none.
nlohmann::json roll_up_conversation_item(const nlohmann::json& row, nlohmann::json item,
                                         std::vector<nlohmann::json> members) {
    newest_received_first(members);
    if (item["conversation"].is_object() && !members.empty()) {
        const int index = latest_conversation_mail(item, members);
        // A copy, not a reference: when the head itself is the newest, item is overwritten below
        // while latest is still being read.
        const nlohmann::json latest = index < 0 ? item : members[std::size_t(index)];
        const auto& subject = json_member(row, "conversation_subject");
        if (subject.is_string() && !subject.get_ref<const std::string&>().empty()) item["subject"] = subject;
        const auto& latest_at = json_member(row, "conversation_latest_at");
        // The row's conversation time has priority; the newest mail's own time is used only when
        // that column is null.
        item["receivedAt"] = !latest_at.is_null() ? latest_at : json_member(latest, "receivedAt");
        item["bodyPreview"] = json_member(latest, "bodyPreview");
        item["ai"]["summary"] = json_member(json_member(latest, "ai"), "summary");
        item["conversation"]["emailCount"] = members.size() + 1;
    }
    // Comes last because the move empties members, which the index lookup and the count above
    // still need.
    item["relatedEmails"] = std::move(members);
    return item;
}

// Fetches the hidden mails of the listed conversations, keyed by conversation id. Conversations
// without a visible member have no entry.
ApiResult<std::map<std::string, std::vector<nlohmann::json>>> load_conversation_members(
    const RequestContext& context, const std::vector<nlohmann::json>& rows,
    const std::vector<EmailLabel>& catalogue) {
    std::map<std::string, std::vector<nlohmann::json>> members;
    const auto ids = conversation_head_ids(rows);
    if (ids.empty()) return members;
    GatewayQuery query;
    query.query_param("select", kFeedRowColumns)
        .query_filter("team_id", "eq", context.team_id)
        .query_filter("conversation_hidden", "eq", "true")
        .query_filter("conversation_run_id", "is", "null")
        .query_order("received_at.desc")
        .query_param_number("limit", 1000);
    auto found = gateway_get_by_ids(context, kInboxFeedView, "conversation_id", ids, query);
    if (!found) return refuse(std::move(found.error()));
    // Filtering by label happens before grouping, so mails the profile may not see are absent from
    // both relatedEmails and the conversation's count.
    for (auto& row : retain_rows_with_visible_labels(std::move(*found), catalogue, context.profile_id)) {
        const auto& id = json_member(row, "conversation_id");
        // id refers into row, so the key text is copied out before push_back moves the row away.
        if (id.is_string()) members[id.get<std::string>()].push_back(std::move(row));
    }
    return members;
}

// Gives one entry per row, in row order. Members are converted with the same additions as their
// head.
std::vector<nlohmann::json> list_entries_json(
    const std::vector<nlohmann::json>& rows,
    const std::map<std::string, std::vector<nlohmann::json>>& members,
    const InboxLocalAdditions& additions) {
    std::vector<nlohmann::json> entries;
    entries.reserve(rows.size());
    for (const auto& row : rows) {
        nlohmann::json item = inbox_item_json(row, additions);
        std::vector<nlohmann::json> related;
        // conversation and key refer into item, so the member lookup has to finish before item is
        // moved into the roll-up.
        const auto& conversation = json_member(item, "conversation");
        const auto& key = json_member(conversation, "id");
        if (key.is_string()) {
            if (auto it = members.find(key.get<std::string>()); it != members.end())
                related = inbox_items_of_rows(it->second, additions);
        }
        entries.push_back(roll_up_conversation_item(row, std::move(item), std::move(related)));
    }
    return entries;
}

// Every failure gives an empty text: a value that is not text, an unparseable time, or a time that
// cannot be formatted for the zone.
std::string inbox_time_text(const nlohmann::json& value, std::string_view time_zone) {
    if (!value.is_string()) return "";
    auto at = parse_rfc3339(value.get_ref<const std::string&>());
    if (!at) return "";
    return format_zone_minutes(time_zone, *at).value_or("");
}

// Works in three ordered steps: line breaks become a single line feed, a formula prefix is
// defused, then the cell is quoted if needed.
std::string csv_cell(std::string_view text) {
    std::string cell;
    cell.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both a CR LF pair and a lone CR become one LF, so the quoting test below only has to
        // look for "\n".
        if (text[i] == '\r') {
            cell += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cell += text[i];
        }
    }
    // Spreadsheet programs may evaluate a cell that starts with one of these characters, so an
    // apostrophe is put in front; this also turns -5 into '-5. Doing it before quoting keeps the
    // apostrophe inside the quotes: =a,b becomes "'=a,b".
    if (!cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@' ||
                          cell[0] == '\t'))
        cell.insert(cell.begin(), '\'');
    if (cell.find_first_of(",\"\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        // A quote inside a quoted cell is written twice, so a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// Builds one line of eleven cells without a line ending. A mail workflow run takes precedence over
// an ordinary run for the flow, owner, level and deadline cells; with neither, flow and deadline
// stay empty.
std::string inbox_export_row(const nlohmann::json& row,
                             const std::unordered_map<std::string, std::string>& rule_names,
                             const std::unordered_map<std::string, std::string>& member_names,
                             std::string_view time_zone, std::string_view lang) {
    const auto& sender_name = json_member(row, "sender_name");
    std::string sender;
    if (sender_name.is_string() && !sender_name.get_ref<const std::string&>().empty())
        sender = sender_name.get<std::string>() + " <" +
                 items_text_or_empty(row, "sender_address") + ">";
    else
        sender = items_text_or_empty(row, "sender_address");
    const std::string state = items_text_or_empty(row, "effective_display_state");
    const bool has_workflow_run = json_member(row, "mail_workflow_run_id").is_string();
    const bool has_run = bool_or_false(row, "has_run");
    std::string flow;
    // Both branches below set this pointer, so it is never null when the owner cell is built.
    const nlohmann::json* owner = nullptr;
    if (has_workflow_run) {
        const auto& name = json_member(row, "mail_workflow_name");
        flow = name.is_string() ? name.get<std::string>() : "已删除的工作流";
        owner = &json_member(row, "mail_workflow_assignee_profile_id");
    } else {
        if (has_run) {
            const auto& rule = json_member(row, "rule_id");
            if (rule.is_string()) {
                auto it = rule_names.find(rule.get<std::string>());
                flow = it != rule_names.end() ? it->second : "已删除的流程";
            } else {
                flow = "其它重要邮件";
            }
        }
        // Read even when there is no run, so a mail can show an owner while its flow cell is
        // empty.
        owner = &json_member(row, "owner_profile_id");
    }
    std::string owner_cell;
    if (owner->is_string()) {
        auto it = member_names.find(owner->get<std::string>());
        // An owner id without a known name shows a generic word for a member; the cell is blank
        // only when the row has no owner id.
        owner_cell = it != member_names.end() ? it->second : "成员";
    }
    const std::string level =
        items_text_or_empty(row, has_workflow_run ? "mail_workflow_level" : "level");
    std::string deadline;
    if (has_workflow_run) deadline = inbox_time_text(json_member(row, "mail_workflow_deadline_at"), time_zone);
    else if (has_run) deadline = inbox_time_text(json_member(row, "effective_deadline_at"), time_zone);
    std::string finished;
    // A text in resolved_at decides this cell even if it cannot be parsed, in which case the cell
    // is empty. Otherwise the last state change serves as the finish time, but only for the four
    // closed states.
    if (json_member(row, "resolved_at").is_string()) {
        finished = inbox_time_text(json_member(row, "resolved_at"), time_zone);
    } else if (state == "done" || state == "cancelled" || state == "no_action" || state == "archived") {
        finished = inbox_time_text(json_member(row, "state_changed_at"), time_zone);
    }
    const auto& note_value = json_member(row, "status_note");
    const std::string note =
        note_value.is_string() && !note_value.get_ref<const std::string&>().empty()
            ? note_value.get<std::string>()
            : items_text_or_empty(row, "state_reason");
    // The position in this list is the column position in the export, so adding or reordering
    // cells shifts the columns.
    const std::vector<std::string> cells = {
        inbox_time_text(json_member(row, "received_at"), time_zone),
        sender,
        items_text_or_empty(row, "subject"),
        state_label(state, lang == "en"),
        items_text_or_empty(row, "alert_no"),
        flow,
        owner_cell,
        level,
        deadline,
        finished,
        note,
    };
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += ',';
        line += csv_cell(cells[i]);
    }
    return line;
}

}  // namespace corvane
