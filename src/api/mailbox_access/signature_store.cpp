/*
 * Reads and writes one signature per organization and mailbox address in the gateway's table, and
 * moves signatures left in the local database there. `store_mailbox_signature` looks for a live
 * row through `fetch_mailbox_signature`, then updates it or inserts a new one.
 * `move_local_signature` uses the same two calls and deletes the local row last, while
 * `build_signature_block` only reads. Addresses are trimmed and lowercased before they reach the
 * gateway, so spelling variants meet in one row.
 */
#include "api/mailbox_access/signature_store.h"

#include <fmt/format.h>

#include "gateway/request_context.h"
#include "base/json_record.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "gateway/failures.h"
#include "gateway/table_client.h"
#include "mail/signature.h"

namespace corvane {

namespace {

constexpr std::string_view kSignatureStoreTable = "mailbox_signatures";
// `signature_from_row` reads these columns; one missing here would come back as an empty value,
// not as an error.
constexpr std::string_view kSelect = "id,html,images,updated_at";

std::string prepared_address(std::string_view email) {
    return unicode_lower(trim_unicode_space(email));
}

// A missing key, a null and a value of another type all read as empty text, so a damaged row still
// gives a usable result.
std::string signature_store_text_member(const nlohmann::json& row, const char* key) {
    if (!row.is_object()) return {};
    auto found = row.find(key);
    if (found == row.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

// Accepts a JSON array or a string containing one, the form `move_local_signature` passes. It is
// all or nothing: one unreadable element gives an empty list, not a partial one.
std::vector<StoredImage> images_from_value(const nlohmann::json& value) {
    const nlohmann::json* list = &value;
    // Declared outside the branch because `list` may point to it until the loop ends.
    nlohmann::json parsed;
    if (value.is_string()) {
        auto text = parse_json_text(value.get_ref<const std::string&>());
        if (!text) return {};
        parsed = std::move(text->value);
        list = &parsed;
    }
    if (!list->is_array()) return {};
    std::vector<StoredImage> images;
    for (const nlohmann::json& element : *list) {
        auto image = read_json<StoredImage>(element);
        if (!image) return {};
        images.push_back(std::move(*image));
    }
    return images;
}

// Stands in for the stored row when a write succeeds but returns no rows. The time is taken from
// this machine at that moment, so it can differ slightly from the `updated_at` that was sent.
MailboxSignature as_sent(std::string_view html, const std::vector<StoredImage>& images) {
    return MailboxSignature{std::string(html), images, now_rfc3339_millis()};
}

void log_move_failure(std::string_view email, std::string_view error) {
    log_line(fmt::format("[MAILBOX] 本机邮箱 {} 的备注、签名没传上去：{}", email, error));
}

}  // namespace

SignatureRow signature_from_row(const nlohmann::json& row) {
    SignatureRow out;
    out.id = signature_store_text_member(row, "id");
    out.signature.html = signature_store_text_member(row, "html");
    out.signature.updated_at = signature_store_text_member(row, "updated_at");
    if (row.is_object()) {
        if (auto images = row.find("images"); images != row.end()) {
            out.signature.images = images_from_value(*images);
        }
    }
    return out;
}

// An empty optional means no live row exists, which is not an error; rows with `deleted_at` set
// count as absent. A failed request comes back as a refusal, so callers can tell the two apart.
ApiResult<std::optional<SignatureRow>> fetch_mailbox_signature(const RequestContext& context,
                                                               std::string_view email) {
    GatewayQuery query;
    query.query_param("select", kSelect)
        .query_filter("organization_id", "eq", context.organization_id)
        .query_filter_owned("mailbox_email", "eq", prepared_address(email))
        .query_filter("deleted_at", "is", "null");
    auto row = select_one_or_reply(context, kSignatureStoreTable, query);
    if (!row) return refuse(std::move(row.error()));
    if (!*row) return std::optional<SignatureRow>();
    return std::optional<SignatureRow>(signature_from_row(**row));
}

// Addresses the row by id alone and changes only what `body` holds. If the row was deleted in the
// meantime, the filter matches nothing and the caller still gets the values it sent.
ApiResult<MailboxSignature> update_mailbox_signature_row(const RequestContext& context,
                                                         const nlohmann::json& body,
                                                         std::string_view row_id,
                                                         std::string_view html,
                                                         const std::vector<StoredImage>& images) {
    GatewayQuery query;
    query.query_param("select", kSelect)
        .query_filter("id", "eq", row_id)
        .query_filter("deleted_at", "is", "null");
    auto rows = update_or_reply(context, kSignatureStoreTable, query, body);
    if (!rows) return refuse(std::move(rows.error()));
    if (rows->empty()) return as_sent(html, images);
    return signature_from_row(rows->front()).signature;
}

// Look up, update or insert, and on a duplicate key look up once more. The lookup and the insert
// are separate requests, so another writer can come in between; the last save then wins.
ApiResult<MailboxSignature> store_mailbox_signature(const RequestContext& context,
                                                    std::string_view email, std::string_view html,
                                                    const std::vector<StoredImage>& images) {
    std::string address = prepared_address(email);
    // Holds only the columns both paths write. Organization and address are added for the insert
    // alone, so an update can't move a row to another mailbox.
    nlohmann::json body = {
        {"html", html},
        {"images", stored_images_json(images)},
        {"updated_by", context.profile_id},
        {"updated_at", now_rfc3339_millis()},
    };
    auto existing = fetch_mailbox_signature(context, address);
    if (!existing) return refuse(std::move(existing.error()));
    if (*existing) return update_mailbox_signature_row(context, body, (*existing)->id, html, images);

    nlohmann::json insert = body;
    insert["organization_id"] = context.organization_id;
    insert["mailbox_email"] = address;
    auto inserted = insert_returning(context, kSignatureStoreTable, insert);
    if (inserted) {
        if (inserted->empty()) return as_sent(html, images);
        return signature_from_row(inserted->front()).signature;
    }
    // Only a duplicate key leads to the second attempt; other failures are returned at once.
    if (!is_duplicate_key_error(inserted.error())) {
        return refuse(map_gateway_error(std::move(inserted.error())));
    }
    // Another writer inserted this address first: its row takes this save.
    auto again = fetch_mailbox_signature(context, address);
    if (!again) return refuse(std::move(again.error()));
    // The conflicting row is gone again or not visible to the lookup. There is no further retry;
    // the original insert error is reported.
    if (!*again) return refuse(map_gateway_error(std::move(inserted.error())));
    return update_mailbox_signature_row(context, body, (*again)->id, html, images);
}

// Moves one local signature to the gateway and then removes it here. Every failure is logged and
// ends the move without deleting the row, so a later call can start over; nothing is returned to
// the caller.
void move_local_signature(const AppState& state, Db& db, std::string_view email) {
    auto context = gateway_request_context(state);
    if (!context) return log_move_failure(email, context.error().message);
    auto read = db.prepare("SELECT html, images FROM mail_signatures WHERE email = ?1");
    if (!read) return log_move_failure(email, read.error().message);
    if (auto bound = read->bind(1, email); !bound) {
        return log_move_failure(email, bound.error().message);
    }
    auto step = read->step();
    if (!step) return log_move_failure(email, step.error().message);
    // No local row means there is nothing to move, so this ends without a log line.
    if (*step != Stmt::Step::row) return;
    std::string html = read->column_text(0);
    std::string images_text = read->column_text(1);
    // Both columns are already held in strings, so the statement can be released before the
    // gateway calls and the delete.
    read->reset();

    auto existing = fetch_mailbox_signature(*context, email);
    if (!existing) return log_move_failure(email, existing.error().message);
    // A signature already on the gateway wins: the local one is not uploaded, but its row is still
    // deleted below.
    if (!*existing) {
        // Only cleaned HTML is ever stored: the page shows it inside the app's own web view.
        std::vector<StoredImage> images = images_from_value(nlohmann::json(images_text));
        std::string cleaned = clean_signature_html(html, images);
        // Picks the images after cleaning, since cleaning may have removed references; the list is
        // therefore based on the HTML that is stored.
        std::vector<StoredImage> used = referenced_signature_images(cleaned, images);
        auto stored = store_mailbox_signature(*context, email, cleaned, used);
        if (!stored) return log_move_failure(email, stored.error().message);
    }
    auto remove = db.prepare("DELETE FROM mail_signatures WHERE email = ?1");
    if (!remove) return log_move_failure(email, remove.error().message);
    if (auto bound = remove->bind(1, email); !bound) {
        return log_move_failure(email, bound.error().message);
    }
    if (auto done = remove->run(); !done) log_move_failure(email, done.error().message);
}

namespace {

void log_unreadable(std::string_view error) {
    log_line(fmt::format("[signature] 读取签名失败，本封不带签名：{}", error));
}

}  // namespace

// Failures never reach the caller: they are logged and give the same empty result as a mailbox
// without a signature, which is not logged.
std::optional<SignatureBlock> build_signature_block(const AppState& state, std::string_view email) {
    auto context = gateway_request_context(state);
    if (!context) {
        log_unreadable(context.error().message);
        return std::nullopt;
    }
    auto found = fetch_mailbox_signature(*context, email);
    if (!found) {
        log_unreadable(found.error().message);
        return std::nullopt;
    }
    if (!*found) return std::nullopt;
    return signature_block_from((*found)->signature);
}

}  // namespace corvane
