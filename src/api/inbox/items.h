// What the user sees of each mail: the item object that joins a feed row with what only this
// computer knows (mailbox addresses of the local mirror, body previews of the local store) and the
// caller's own read marks; the folding of one work's mails under a group head; the roll-up of a
// conversation's hidden mails into its visible item; the newest-first order the list and the
// detail share; and one line of the CSV export. Builders never fail: odd values fall back.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/api_result.h"
#include "api/labels/catalogue.h"
#include "base/database.h"
#include "gateway/request_context.h"

namespace corvane {

struct InboxLocalAdditions {
    std::unordered_map<std::string, std::string> mailbox_emails;
    std::unordered_map<std::string, bool> read_marks;
    std::unordered_map<std::string, std::string> body_previews;
};

// The item object, keys in byte order.
nlohmann::json inbox_item_json(const nlohmann::json& row, const InboxLocalAdditions& additions);
std::vector<nlohmann::json> inbox_items_of_rows(const std::vector<nlohmann::json>& rows,
                                                const InboxLocalAdditions& additions);

// The caller's read marks of the mails ("email_read_states", 100 ids a request); no ids, no request.
ApiResult<std::unordered_map<std::string, bool>> load_read_states(
    const RequestContext& context, const std::vector<std::string>& ids);

// Every mirrored mailbox's address, id → address ("SELECT id, email FROM mailbox_connections").
Result<std::unordered_map<std::string, std::string>> mailbox_address_map(Db& db);

// Mailbox addresses and the local previews of the rows' mails (500 ids a statement), with the
// read marks taken over. A database error is the internal error reply ("[API] …" logged).
ApiResult<InboxLocalAdditions> load_inbox_local_additions(
    Db& db, std::unordered_map<std::string, bool> read_marks,
    const std::vector<nlohmann::json>& rows);

// The "email_id" texts of the rows, in order.
std::vector<std::string> email_ids_of_rows(const std::vector<nlohmann::json>& rows);

// A failed owning-works read is logged "[INBOX] 读邮件所属工作失败：…" and reads as no works.
std::map<std::string, std::string> owning_works_or_empty(
    ApiResult<std::map<std::string, std::string>> outcome);

// The first list followed by the second, first row per "id" text (a row without one as "").
std::vector<nlohmann::json> merge_rows_by_id(std::vector<nlohmann::json> first,
                                             std::vector<nlohmann::json> second);

// The page's items with each work's mails folded under the first of them.
std::vector<nlohmann::json> attach_related_emails(
    std::vector<nlohmann::json> items, const std::map<std::string, std::string>& work_of_mail,
    const std::map<std::string, std::vector<nlohmann::json>>& extra_mails_of_work);

// Stable: newer values of `key` (RFC 3339 instants) first, rows without one last.
void sort_rows_newest_first(std::vector<nlohmann::json>& rows, std::string_view key);
inline void newest_received_first(std::vector<nlohmann::json>& items) {
    sort_rows_newest_first(items, "receivedAt");
}

// Index of the latest mail among the head (-1) and the members in their order: a member replaces
// the current choice unless its time is older (no time is older than any time).
int latest_conversation_mail(const nlohmann::json& head, const std::vector<nlohmann::json>& members);

// Conversation ids of the rows that head a conversation, in order.
std::vector<std::string> conversation_head_ids(const std::vector<nlohmann::json>& rows);

// The item with its conversation's hidden members rolled in.
nlohmann::json roll_up_conversation_item(const nlohmann::json& row, nlohmann::json item,
                                         std::vector<nlohmann::json> members);

// Hidden members of the page's head conversations, by conversation id, visible labels only.
ApiResult<std::map<std::string, std::vector<nlohmann::json>>> load_conversation_members(
    const RequestContext& context, const std::vector<nlohmann::json>& rows,
    const std::vector<EmailLabel>& catalogue);

// One list entry per row: the item rolled up with its conversation's members' items.
std::vector<nlohmann::json> list_entries_json(
    const std::vector<nlohmann::json>& rows,
    const std::map<std::string, std::vector<nlohmann::json>>& members,
    const InboxLocalAdditions& additions);

// "%Y-%m-%d %H:%M" in the zone of an RFC 3339 text, else "".
std::string inbox_time_text(const nlohmann::json& value, std::string_view time_zone);

// One CSV cell: line ends made "\n", a leading = + - @ or tab guarded by an apostrophe, quoted
// when it holds a comma, a double quote or a line feed.
std::string csv_cell(std::string_view text);

// One export line of eleven cells (no line end).
std::string inbox_export_row(const nlohmann::json& row,
                             const std::unordered_map<std::string, std::string>& rule_names,
                             const std::unordered_map<std::string, std::string>& member_names,
                             std::string_view time_zone, std::string_view lang);

}  // namespace corvane
