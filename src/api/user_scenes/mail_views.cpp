/*
 * Turns gateway mail rows into the shapes that scene requests need, using row_text to tell a JSON
 * string from a missing or other value. For a preview, rows are first narrowed to those whose
 * sender the definition accepts, and the resulting pointers are then made into display items. For
 * prompts, feed rows are joined to body rows by mail id. The smaller collectors pull out ids,
 * addresses, subjects and bodies. Some of them skip rows without the field and others put "" in
 * its place, which decides whether their results can be matched to rows by index. No state is kept
 * between calls.
 */
#include "api/user_scenes/mail_views.h"

#include "api/user_scenes/definition.h"
#include "api/user_scenes/row_fields.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"

namespace corvane {

std::string mail_body_excerpt(const nlohmann::json& row) {
    const std::string* text = row_text(row, "body_text");
    // An empty body_text counts as absent, so the preview replaces it. When body_preview is not
    // text either, the pointer becomes null and the result is "".
    if (text == nullptr || text->empty()) text = row_text(row, "body_preview");
    return text == nullptr ? std::string() : first_chars(*text, kMailBodyExcerptChars);
}

// The pointers refer to elements of `rows`, so the storage behind the span must outlive the result
// and stay unmoved.
std::vector<const nlohmann::json*> matching_preview_mails(std::span<const nlohmann::json> rows,
                                                          const nlohmann::ordered_json& definition) {
    std::vector<const nlohmann::json*> matching;
    for (const nlohmann::json& row : rows) {
        const std::string* address = row_text(row, "sender_address");
        // A row without a sender text is tested as an empty address rather than skipped, which
        // leaves the decision to scene_matches_sender.
        if (scene_matches_sender(address == nullptr ? std::string_view() : std::string_view(*address),
                                 definition))
            matching.push_back(&row);
    }
    return matching;
}

nlohmann::ordered_json preview_sample_items(std::span<const nlohmann::json* const> rows,
                                            std::size_t count, std::string_view title) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    // Both bounds are checked, so a `count` above the number of rows yields one item per row.
    for (std::size_t i = 0; i < rows.size() && i < count; ++i) {
        const nlohmann::json& row = *rows[i];
        const std::string* subject = row_text(row, "subject");
        const std::string* address = row_text(row, "sender_address");
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["id"] = row_member(row, "id");
        item["subject"] = row_member(row, "subject");
        item["senderAddress"] = address == nullptr ? std::string() : *address;
        // With no `title` and a subject of "", the title is the placeholder while the "subject"
        // member set above still holds "".
        item["title"] = !title.empty()                            ? std::string(title)
                        : subject != nullptr && !subject->empty() ? *subject
                                                                  : std::string("（无主题）");
        items.push_back(std::move(item));
    }
    return items;
}

namespace {

// Rows without the text leave no gap: if the second of three rows lacks it, the third row's text
// lands at index 1. Empty texts are kept.
std::vector<std::string> texts_of(std::span<const nlohmann::json> rows, std::string_view column) {
    std::vector<std::string> out;
    for (const nlohmann::json& row : rows) {
        if (const std::string* text = row_text(row, column)) out.push_back(*text);
    }
    return out;
}

}  // namespace

std::vector<std::string> collect_json_ids(std::span<const nlohmann::json> rows) { return texts_of(rows, "id"); }

std::vector<std::string> json_array_texts(const nlohmann::json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const nlohmann::json& item : value) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

std::vector<std::string> collect_sample_addresses(std::span<const nlohmann::json> rows,
                                                  std::span<const std::string> given) {
    std::vector<std::string> out;
    out.reserve(rows.size() + given.size());
    for (const nlohmann::json& row : rows) {
        const std::string* address = row_text(row, "sender_address");
        // The "" keeps index i on row i, in step with sample_subjects and sample_bodies; the given
        // addresses start at index rows.size().
        out.push_back(address == nullptr ? std::string() : *address);
    }
    out.insert(out.end(), given.begin(), given.end());
    return out;
}

std::vector<std::string> picked_sample_ids(std::string_view ids) {
    constexpr std::size_t kMostPicked = 10;
    std::vector<std::string> out;
    // Only accepted pieces count towards the limit, so malformed ones before or between them use
    // up no place.
    while (out.size() < kMostPicked) {
        const std::size_t comma = ids.find(',');
        const std::string_view piece = ids.substr(0, comma);
        if (is_uuid(piece)) out.emplace_back(piece);
        // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and read
        // the same last piece again. A trailing comma leaves one empty piece, which is not a UUID,
        // and the loop ends here.
        if (comma == std::string_view::npos) break;
        ids.remove_prefix(comma + 1);
    }
    return out;
}

// Unlike picked_sample_ids, sets no limit on the number of ids.
std::vector<std::string> valid_sample_ids(std::span<const std::string> ids) {
    std::vector<std::string> out;
    for (const std::string& id : ids) {
        if (is_uuid(id)) out.push_back(id);
    }
    return out;
}

std::vector<std::string> sample_subjects(std::span<const nlohmann::json> rows) {
    std::vector<std::string> out;
    for (const nlohmann::json& row : rows) {
        const std::string* subject = row_text(row, "subject");
        out.push_back(subject == nullptr ? std::string() : *subject);
    }
    return out;
}

std::vector<std::string> sample_bodies(std::span<const nlohmann::json> rows) {
    std::vector<std::string> out;
    for (const nlohmann::json& row : rows) out.push_back(mail_body_excerpt(row));
    return out;
}

std::vector<std::string> collect_email_ids(std::span<const nlohmann::json> rows) {
    return texts_of(rows, "email_id");
}

nlohmann::json prompt_mail_items(std::span<const nlohmann::json> feed_rows,
                                 std::span<const nlohmann::json> body_rows) {
    // Plain json sorts its keys, so each item is written as body, receivedAt, sender, subject,
    // whatever the order below.
    nlohmann::json items = nlohmann::json::array();
    for (const nlohmann::json& row : feed_rows) {
        const std::string* id = row_text(row, "email_id");
        std::string body;
        // Scans the body rows afresh for each feed row, matching the feed's email_id to the body
        // row's id; the first match wins, even when its excerpt is empty.
        for (const nlohmann::json& body_row : body_rows) {
            if (id != nullptr && row_text_is(body_row, "id", *id)) {
                body = mail_body_excerpt(body_row);
                break;
            }
        }
        const std::string* name = row_text(row, "sender_name");
        const std::string* address_text = row_text(row, "sender_address");
        const std::string address = address_text == nullptr ? std::string() : *address_text;
        // Gives "Name <address>" with a non-empty name, otherwise the bare address, which is ""
        // when that is missing too.
        const std::string sender =
            name != nullptr && !name->empty() ? *name + " <" + address + ">" : address;
        items.push_back({{"subject", row_member(row, "subject")},
                         {"sender", sender},
                         {"receivedAt", row_member(row, "received_at")},
                         {"body", std::move(body)}});
    }
    return items;
}

}  // namespace corvane
