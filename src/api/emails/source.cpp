#include "api/emails/source.h"

#include <fmt/format.h>

#include <future>

#include "api/mailbox_access/account_refresh.h"
#include "gateway/request_context.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "gateway/failures.h"
#include "mail/cleaned_body_cache.h"
#include "mail/mail_records.h"
#include "mail/mime_parse.h"
#include "mail/other_folders.h"
#include "mail/sync_pass.h"

namespace corvane {

namespace {

// Our own texts, in the page's language ("en" or "zh", as the request frame reads "x-ui-lang").
const char* in_lang(std::string_view lang, const char* zh, const char* en) {
    return lang == "en" ? en : zh;
}

ApiError mailbox_gone_error(std::string_view lang) {
    ApiError error = api_error_with_status(
        410, in_lang(lang, "邮箱里所有文件夹都找不到这封了（可能已经彻底删除），看不到正文和附件",
                     "This email is no longer in any folder of the mailbox (it may have been "
                     "deleted for good), so its body and attachments can't be shown."));
    error.code = "mailbox_gone";
    return error;
}

std::string source_text_field(const nlohmann::json& row, const char* key) {
    auto found = row.find(key);
    return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool source_holds_value(const nlohmann::json& row, const char* key) {
    auto found = row.find(key);
    return found != row.end() && !found->is_null();
}

std::filesystem::path database_path(const AppState& state) {
    return state.db_path ? *state.db_path : std::filesystem::path();
}

// The purge mark of the local row: none when there is no row.
ApiResult<std::optional<bool>> local_purge_mark(const AppState& state, const std::string& id) {
    auto db = open_database(database_path(state));
    if (!db) return refuse(internal_error_reply(db.error()));
    auto stmt = db->prepare("SELECT purged_at IS NOT NULL FROM email_messages WHERE id = ?1");
    if (!stmt) return refuse(api_internal_error(stmt.error()));
    if (auto bound = stmt->bind_all(id); !bound) return refuse(api_internal_error(bound.error()));
    auto step = stmt->step();
    if (!step) return refuse(api_internal_error(step.error()));
    if (*step == Stmt::Step::done) return std::optional<bool>{};
    return std::optional<bool>(stmt->column_int64(0) != 0);
}

ApiResult<std::optional<std::string>> query_local_email_id_by_uid(const AppState& state,
                                                                  const std::string& mailbox_id,
                                                                  std::uint32_t uid_validity,
                                                                  std::uint32_t uid) {
    auto db = open_database(database_path(state));
    if (!db) return refuse(internal_error_reply(db.error()));
    // Every stored mail is an INBOX one; naming the folder lets the lookup use the whole
    // (mailbox, folder, UIDVALIDITY, UID) key instead of reading every row of the mailbox.
    auto stmt = db->prepare(
        "SELECT id FROM email_messages WHERE mailbox_id = ?1 AND folder = 'INBOX' AND "
        "uid_validity = ?2 AND uid = ?3");
    if (!stmt) return refuse(api_internal_error(stmt.error()));
    if (auto bound = stmt->bind_all(mailbox_id, uid_validity, uid); !bound) {
        return refuse(api_internal_error(bound.error()));
    }
    auto step = stmt->step();
    if (!step) return refuse(api_internal_error(step.error()));
    if (*step == Stmt::Step::done) return std::optional<std::string>{};
    return std::optional<std::string>(stmt->column_text(0));
}

// A failed mark is logged and goes no further: the caller's answer does not depend on it.
void patch_gateway_email_row(const RequestContext& context, const std::string& id,
                             const nlohmann::json& fields) {
    GatewayQuery query;
    query.query_filter("id", "eq", id);
    auto written =
        gateway_write(*context.tables, context.access_token, "PATCH", "email_messages", query, fields);
    if (written) return;
    const ApiError reply = map_gateway_error(std::move(written.error()));
    log_line(fmt::format("[SYNC] 记邮件 {} 在邮箱里的位置失败：{}", id, reply.message));
}

// Whether "cid:" (in any case) appears anywhere in `html`, found without a lower-cased copy of
// a body that may be megabytes long.
bool mentions_inline_part(std::string_view html) {
    for (std::size_t at = html.find(':', 3); at != std::string_view::npos; at = html.find(':', at + 1)) {
        if (ascii_iequals(html.substr(at - 3, 3), "cid")) return true;
    }
    return false;
}

}  // namespace

ApiResult<> load_email_source(const AppState& state, const std::string& id, std::string_view lang) {
    auto purged = local_purge_mark(state, id);
    if (!purged) return refuse(std::move(purged.error()));
    if (*purged) {
        if (**purged) {
            return refuse(api_error_with_status(
                410, in_lang(lang, "这封邮件的内容已清除", "This email's content has been cleared.")));
        }
        return {};
    }
    // Ids reach gateway filters only as UUIDs; anything else names no mail.
    const char* no_such_mail = in_lang(lang, "邮件不存在", "This email doesn't exist.");
    if (!is_uuid(id)) return refuse(api_error_with_status(404, no_such_mail));

    auto context = gateway_request_context(state);
    if (!context) return refuse(std::move(context.error()));
    GatewayQuery query = scope_filter(*context);
    query
        .query_param("select",
                     "id,mailbox_id,provider_message_id,rfc_message_id,mail_id,subject,"
                     "sender_address,mailbox_missing_at,mailbox_gone_at")
        .query_filter("id", "eq", id);
    auto found = select_one_or_reply(*context, "email_messages", query);
    if (!found) return refuse(std::move(found.error()));
    if (!*found) return refuse(api_error_with_status(404, no_such_mail));
    const nlohmann::json& row = **found;
    if (source_holds_value(row, "mailbox_gone_at")) return refuse(mailbox_gone_error(lang));

    const bool missing = source_holds_value(row, "mailbox_missing_at");
    const std::string mailbox_id = source_text_field(row, "mailbox_id");
    const std::string provider_id = source_text_field(row, "provider_message_id");
    auto numbers = parse_provider_message_id(provider_id);
    if (!numbers) {
        return refuse(api_error_with_status(
            410, in_lang(lang, "这封邮件没有邮箱里的编号，取不到正文",
                         "This email carries no message number from its mailbox, so its body "
                         "can't be fetched.")));
    }

    // The same message stored here under another id takes the gateway's id instead of being
    // fetched a second time.
    auto local = query_local_email_id_by_uid(state, mailbox_id, numbers->first, numbers->second);
    if (!local) return refuse(std::move(local.error()));
    if (*local) {
        auto db = open_database(database_path(state));
        if (!db) return refuse(internal_error_reply(db.error()));
        auto remapped = remap_local_email_id(*db, {{**local, id}});
        if (!remapped) return refuse(api_internal_error(remapped.error()));
        if (*remapped > 0) return {};
    }

    auto account = get_mail_account(state, mailbox_id);
    if (!account) return refuse(std::move(account.error()));
    const MissingMailRef request{id,
                                 provider_id,
                                 source_text_field(row, "rfc_message_id"),
                                 source_text_field(row, "mail_id"),
                                 source_text_field(row, "subject"),
                                 source_text_field(row, "sender_address"),
                                 missing};
    auto fetched = fetch_message_from_mailbox(database_path(state), *account, request);
    if (!fetched) {
        log_line(fmt::format("[SYNC] 补拉邮件 {}（{}）失败：{}", id, provider_id,
                             fetched.error().full_text()));
        return refuse(api_error_with_status(
            502, in_lang(lang, "连不上邮箱服务器，暂时取不到这封邮件的正文",
                         "Couldn't reach the mail server, so this email's body can't be fetched "
                         "right now.")));
    }
    switch (fetched->where) {
        case MailFetchOutcome::Where::inbox:
            return {};
        case MailFetchOutcome::Where::folder:
            log_line(fmt::format("[SYNC] 邮件 {} 收件箱里没有，在文件夹 {} 里找到了", id,
                                 fetched->folder));
            // The search also looks in INBOX (a renumbered one): found there, it never left.
            if (!missing && fetched->folder != "INBOX") {
                patch_gateway_email_row(*context, id, {{"mailbox_missing_at", now_rfc3339_millis()}});
            }
            return {};
        case MailFetchOutcome::Where::not_found:
            break;
    }
    const std::string now = now_rfc3339_millis();
    if (missing) {
        patch_gateway_email_row(*context, id, {{"mailbox_gone_at", now}});
    } else {
        patch_gateway_email_row(*context, id, {{"mailbox_missing_at", now}, {"mailbox_gone_at", now}});
    }
    return refuse(mailbox_gone_error(lang));
}

namespace {

// The kept copy is written once the answer is on its way: writing a megabyte into the log (and,
// when this connection is the last, copying the log into the file) is no part of showing the mail.
// Without a pool (tools, tests) it is written here, before the answer.
void keep_for_next_open(const AppState& state, const std::string& id, const std::string& html) {
    if (html.size() > kCleanedBodyMaxBytes) return;  // never kept: no copy made for nothing
    auto keep = [path = state.db_path, id, html]() {
        if (!path) return;
        auto db = open_database(*path);
        if (!db) return;
        (void)keep_cleaned_body(*db, id, kReceivedHtmlCleanerVersion, html,
                                std::chrono::system_clock::now());
    };
    if (state.blocking_pool) {
        state.blocking_pool->submit(std::move(keep));
    } else {
        keep();
    }
}

}  // namespace

namespace {

// The inline images of mail `id`'s raw source (a step reads every column it selects, so the
// source has a statement of its own); none when the row or its source is gone.
Result<InlineImageMap> read_inline_images(Db& db, const std::string& id) {
    auto source = db.prepare("SELECT raw FROM email_messages WHERE id = ?1");
    if (!source) return fail(std::move(source.error()));
    if (auto bound = source->bind_all(id); !bound) return fail(std::move(bound.error()));
    auto found = source->step();
    if (!found) return fail(std::move(found.error()));
    if (*found == Stmt::Step::row && !source->column_is_null(0))
        return inline_image_data_urls(source->column_bytes(0));
    return InlineImageMap{};
}

}  // namespace

InlineImageMap inline_image_data_urls(std::string_view raw) {
    InlineImageMap images;
    for (const InlineImagePart& image : list_inline_images(raw)) {
        if (auto entry = image_data_url(image.part, image.contents)) {
            images[entry->first] = std::move(entry->second);
        }
    }
    return images;
}

namespace {

// Text bodies longer than this are cleaned up beside the HTML instead of before it: a shorter
// one takes less than starting a thread.
constexpr std::size_t kPlainTextAsideBytes = 64 * 1024;

ApiError body_gone_error(std::string_view lang) {
    return api_error_with_status(
        404, in_lang(lang, "邮件不存在或已被删除", "This email doesn't exist or was deleted."));
}

}  // namespace

ApiReply get_email_body(const AppState& state, const std::string& id, std::string_view lang) {
    if (auto loaded = load_email_source(state, id, lang); !loaded) return std::move(loaded.error());

    auto db = open_database(database_path(state));
    if (!db) return internal_error_reply(db.error());
    std::string body_text;
    bool has_html = false;
    {
        // Read and let go: the HTML and the raw source have statements of their own below.
        // typeof() tells NULL apart without loading the value.
        auto stmt = db->prepare(
            "SELECT body_text, typeof(body_html) != 'null' FROM email_messages WHERE id = ?1");
        if (!stmt) return api_internal_error(stmt.error());
        if (auto bound = stmt->bind_all(id); !bound) return api_internal_error(bound.error());
        auto step = stmt->step();
        if (!step) return api_internal_error(step.error());
        if (*step == Stmt::Step::done) return body_gone_error(lang);
        body_text = stmt->column_text(0);
        has_html = stmt->column_int64(1) != 0;
    }
    // A long text body is cleaned up on a thread of its own while the HTML is read and cleaned
    // or its kept copy read here.
    std::future<std::string> plain;
    if (has_html && body_text.size() > kPlainTextAsideBytes) {
        plain = std::async(std::launch::async, [&body_text] { return normalize_plain_text(body_text); });
    }
    nlohmann::ordered_json reply;
    reply["body"] = plain.valid() ? std::string() : normalize_plain_text(body_text);
    reply["html"] = nullptr;
    if (!has_html) return ApiReply::json_record(std::move(reply));

    // A large body cleaned before is answered from its kept row without reading the body's HTML
    // (a megabyte for a newsletter) at all. A failed read costs only the time of cleaning it
    // again.
    if (auto found = read_cleaned_body(*db, id, kReceivedHtmlCleanerVersion,
                                       std::chrono::system_clock::now());
        found && *found) {
        reply["html"] = std::move(**found);
        if (plain.valid()) reply["body"] = plain.get();
        return ApiReply::json_record(std::move(reply));
    }
    std::optional<std::string> body_html;
    {
        auto stmt = db->prepare("SELECT body_html FROM email_messages WHERE id = ?1");
        if (!stmt) return api_internal_error(stmt.error());
        if (auto bound = stmt->bind_all(id); !bound) return api_internal_error(bound.error());
        auto step = stmt->step();
        if (!step) return api_internal_error(step.error());
        if (*step == Stmt::Step::done) return body_gone_error(lang);
        body_html = stmt->column_optional_text(0);
    }
    if (!body_html) {
        if (plain.valid()) reply["body"] = plain.get();
        return ApiReply::json_record(std::move(reply));
    }

    const bool large = body_html->size() > kCleanedBodyCacheFloor;
    // Only a mail that refers to inline parts pays for reading and parsing its raw source. That
    // is done on a thread of its own, on this request's connection (no other is opened), while
    // the HTML is parsed here: the cleaner needs the pictures only after the parse, and for a
    // large newsletter reading and decoding them was a tenth of the open.
    std::future<Result<InlineImageMap>> reading;
    if (mentions_inline_part(*body_html)) {
        reading = std::async(std::launch::async, [source_db = std::move(*db), id]() mutable {
            return read_inline_images(source_db, id);
        });
    }
    std::optional<Result<InlineImageMap>> images;
    auto await_images = [&]() -> InlineImageMap {
        if (!reading.valid()) return {};
        images = reading.get();
        return *images ? std::move(**images) : InlineImageMap{};
    };
    auto cleaned = sanitize_mail_html_awaiting_images(*body_html, await_images);
    if (plain.valid()) reply["body"] = plain.get();
    // A body beyond the cleaner's bounds never asked for them; a failed read answers the same
    // either way.
    if (reading.valid()) images = reading.get();
    if (images && !*images) return api_internal_error(images->error());
    if (cleaned) {
        // Nothing is kept when the cleaner gave nothing (beyond its bounds, or no content): the
        // next open tries again.
        if (large) keep_for_next_open(state, id, *cleaned);
        reply["html"] = std::move(*cleaned);
    }
    return ApiReply::json_record(std::move(reply));
}

bool email_content_available(const AppState& state, const std::string& id,
                             bool gone_from_mailbox) {
    // The purge mark comes first: a purged mail is never fetched again, so whatever the gateway
    // says of its mailbox, its content cannot be had.
    auto db = open_database(database_path(state));
    if (!db) return false;
    auto stmt = db->prepare("SELECT purged_at IS NULL FROM email_messages WHERE id = ?1");
    if (!stmt || !stmt->bind_all(id)) return false;
    auto step = stmt->step();
    if (!step) return false;
    if (*step == Stmt::Step::row) return stmt->column_int64(0) != 0;
    return !gone_from_mailbox;
}

}  // namespace corvane
