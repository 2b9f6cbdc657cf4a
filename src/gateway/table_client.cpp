/*
 * Turns table reads, writes and procedure calls into HTTP requests and their answers into JSON
 * rows, a count or an error. Reads, writes and procedure calls all end in `gateway_send`, which
 * takes a slot, builds the address, sends, judges the reply and, once the slot is back, updates
 * the cache. The chunked and single-row reads go through `gateway_select`, which adds the
 * client-side sort. `gateway_forward_fetch` shares the slots, headers and cache step but keeps the
 * body as text. The shared state is the client's slot count and its response cache, each behind
 * its own lock.
 */
#include "gateway/table_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <unordered_set>

#include "gateway/config.h"
#include "base/json_record.h"
#include "base/row_order.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"

namespace corvane {

namespace {

// Matched in `gateway_send` against the whole path, so a path under "rpc/" or one carrying its own
// query text gets no extra filter.
struct KnownTable {
    std::string_view table;
    // The bare column name; ".neq" is appended when the filter is built, so "id" becomes the key
    // "id.neq".
    std::string_view column;
};

// GET requests on these get "<column>.neq" with a fresh UUID.
constexpr std::array<KnownTable, 36> kUuidTables{{
    {"inbox_feed", "email_id"},
    {"inbox_mail_workflow_feed", "email_id"},
    {"email_read_states", "email_message_id"},
    {"email_messages", "id"},
    {"mail_alerts", "id"},
    {"teams", "id"},
    {"mail_alert_group_channels", "id"},
    {"mail_alert_rules", "id"},
    {"mail_alert_flow_webhook_targets", "id"},
    {"mail_alert_configurations", "id"},
    {"mail_workflows", "id"},
    {"mail_workflow_runs", "id"},
    {"mail_workflow_webhook_targets", "workflow_id"},
    {"team_work_assign_rules", "id"},
    {"email_labels", "id"},
    {"ai_guidance_versions", "id"},
    {"ai_guidance_suggestions", "id"},
    {"email_label_rule_suggestions", "id"},
    {"organization_app_purchases", "id"},
    {"organization_billing_profiles", "organization_id"},
    {"billing_plans", "id"},
    {"billing_plan_prices", "id"},
    {"billing_subscriptions", "id"},
    {"billing_upgrade_requests", "id"},
    {"billing_invoices", "id"},
    {"works", "id"},
    {"work_emails", "email_id"},
    {"work_reminders", "id"},
    {"work_notify_prefs", "organization_id"},
    {"mailbox_connections", "id"},
    {"mailbox_signatures", "id"},
    {"mail_auto_no_action_rules", "id"},
    {"notifications", "id"},
    {"organization_im_apps", "organization_id"},
    {"mail_alert_member_accounts", "organization_id"},
    {"mail_alert_member_bindings", "organization_id"},
}};

// Log tables with a numeric "id": their GET requests get "id.neq" = a negative number.
constexpr std::array<std::string_view, 4> kNumericLogTables{"audit_logs", "work_events",
                                                            "email_handling_events", "worker_jobs"};

// The most ids put in one address by `select_in_chunks`: 250 distinct ids make three requests, of
// 100, 100 and 50.
constexpr std::size_t kChunkSize = 100;

std::string table_client_strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

// application/x-www-form-urlencoded as the WHATWG URL standard writes it.
void append_form_encoded(std::string& out, std::string_view text) {
    // Upper-case digits, indexed by one half of a byte at a time.
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : text) {
        // Plain char may be signed, and a byte of 0x80 or more would then be negative, so its
        // shifted value would index before the start of `kHex`.
        auto byte = static_cast<unsigned char>(c);
        bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                    (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
                    byte == '_';
        if (keep) {
            out += c;
        } else if (byte == ' ') {
            out += '+';
        } else {
            // One escape per byte, not per character: a comma (0x2C) becomes "%2C", and "é", two
            // bytes in UTF-8, becomes "%C3%A9".
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
}

// Exact, case-sensitive match on the key alone. Callers use it so that a filter or select already
// in the query wins over the automatic one.
bool table_client_has_key(const std::vector<std::pair<std::string, std::string>>& pairs,
                          std::string_view key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return true;
    return false;
}

// The base, "/", the path as a parsed and normalised URL; the parser's text on failure.
tl::expected<std::string, std::string> parse_address(std::string_view base, std::string_view path) {
    // The path may bring its own "?" part, which stays in the parsed address; `gateway_send` looks
    // for it before adding parameters.
    std::string address = fmt::format("{}/{}", base, path);
    CURLU* url = curl_url();
    if (url == nullptr) return tl::unexpected(std::string("out of memory"));
    // With no flags set, libcurl does not guess a scheme, so a base without one fails here instead
    // of being sent somewhere unexpected.
    CURLUcode code = curl_url_set(url, CURLUPART_URL, address.c_str(), 0);
    std::string result;
    if (code == CURLUE_OK) {
        char* text = nullptr;
        code = curl_url_get(url, CURLUPART_URL, &text, 0);
        // The text belongs to libcurl, so it is copied into `result` before `curl_free` releases
        // it.
        if (code == CURLUE_OK) result = text;
        curl_free(text);
    }
    // Reached on success and on failure alike, so the handle is released exactly once; the outcome
    // is looked at only afterwards.
    curl_url_cleanup(url);
    if (code != CURLUE_OK) return tl::unexpected(std::string(curl_url_strerror(code)));
    return result;
}

// Shared by both senders so that their headers stay the same. The token and the Prefer value are
// copied into owned strings, so the request does not depend on the caller's views.
std::vector<std::pair<std::string, std::string>> request_headers(
    std::string_view token, const std::optional<std::string_view>& prefer) {
    std::vector<std::pair<std::string, std::string>> headers{
        {"Authorization", fmt::format("Bearer {}", token)},
        {"X-Mail-Session", std::string(token)},
        {"Accept", "application/json"},
        {"Content-Type", "application/json"},
    };
    if (prefer) headers.emplace_back("Prefer", std::string(*prefer));
    return headers;
}

// A header with other characters counts as absent, which `gateway_select_with_total` then reports
// as a missing total.
std::optional<std::string> visible_content_range(const HttpReply& reply) {
    auto value = reply.header("Content-Range");
    if (!value || !is_visible_ascii(*value)) return std::nullopt;
    return value;
}

// Takes the value by value and moves the elements out, so a large reply is not copied row by row.
// An object is one row, not a list of its members.
std::vector<nlohmann::json> rows_of(nlohmann::json value) {
    std::vector<nlohmann::json> rows;
    if (value.is_null()) return rows;
    if (value.is_array()) {
        rows.reserve(value.size());
        for (auto& row : value) rows.push_back(std::move(row));
        return rows;
    }
    rows.push_back(std::move(value));
    return rows;
}

// The common body of the three public forms; `Id` is a string or a string view. It works on views
// into `ids`, so the caller's texts must stay alive and unchanged until it returns.
template <class Id>
GatewayResult<std::vector<nlohmann::json>> select_in_chunks(
    TableClient& client, std::string_view token, std::string_view table, std::string_view column,
    std::span<const Id> ids, const GatewayQuery& base_query) {
    std::vector<std::string_view> unique;
    std::unordered_set<std::string_view> seen;
    for (const Id& id : ids) {
        std::string_view text = id;
        // The empty test comes first, so an empty id never enters `seen`; a failed insertion marks
        // a repeat. The ids "b", "", "a", "b" leave "b", "a".
        if (text.empty() || !seen.insert(text).second) continue;
        unique.push_back(text);
    }
    std::vector<nlohmann::json> rows;
    for (std::size_t at = 0; at < unique.size(); at += kChunkSize) {
        // The last run is usually shorter; without the minimum, `subspan` would reach past the end
        // of `unique`.
        std::size_t count = std::min(kChunkSize, unique.size() - at);
        // A new copy for each run, because the id filter is added to it; reusing one query would
        // carry the previous run's filter along.
        GatewayQuery query = base_query;
        query.query_in_string_refs(column, std::span(unique).subspan(at, count));
        // Each run is a request of its own, with its own slot, and is sorted on its own. An order
        // or a limit in the base query therefore holds within a run, not across the joined rows.
        auto chunk = gateway_select(client, token, table, query);
        if (!chunk) return tl::unexpected(std::move(chunk.error()));
        for (auto& row : *chunk) rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

TableClient::TableClient(std::string_view table_base, HttpAgentSettings settings)
    : base(table_client_strip_trailing_slashes(table_base)), agent(settings) {}

// Blocks until fewer than `kTableSlots` requests are in progress. The predicate is checked again
// after each wake-up, so a spurious one, or a slot taken by another thread first, just waits on.
// The holder keeps a reference, so the client must outlive it.
TableClient::Slot::Slot(TableClient& client) : client_(client) {
    std::unique_lock lock(client_.slot_mutex_);
    client_.slot_freed_.wait(lock, [&] { return client_.in_flight_ < kTableSlots; });
    ++client_.in_flight_;
}

// The count drops under the lock, and the notification follows after unlocking so that the woken
// thread does not run straight into a held mutex. One wake-up is enough, as one slot came free.
TableClient::Slot::~Slot() {
    {
        std::lock_guard lock(client_.slot_mutex_);
        --client_.in_flight_;
    }
    client_.slot_freed_.notify_one();
}

// Delegates to the form below with the standard settings. The client cannot be copied or moved, so
// it is built in place and shared by pointer.
std::shared_ptr<TableClient> new_table_client(std::string_view table_base) {
    return new_table_client(table_base, kTableAgentSettings);
}

std::shared_ptr<TableClient> new_table_client(std::string_view table_base,
                                              HttpAgentSettings settings) {
    return std::make_shared<TableClient>(table_base, settings);
}

namespace {

// `effective_status` on a body already parsed (none when it is not JSON).
std::uint16_t effective_status_of(std::uint16_t status, const nlohmann::json* body) {
    // Anything that is not a 2xx JSON object keeps its status, including a blank or unparsable
    // body, which arrives here as a null pointer.
    if (status < 200 || status > 299 || body == nullptr || !body->is_object()) return status;
    auto code = error_code_of(*body);
    // A "data" member marks a real answer even beside a code, so the status stays as it was;
    // `gateway_write` unwraps that member later.
    if (!code || body->contains("data")) return status;
    return code->kind == GatewayCodeKind::SessionInvalid ? 401 : 503;
}

}  // namespace

// For callers that hold only the text, such as `gateway_forward_fetch`. A status outside 2xx
// returns before any parsing, since the body cannot change it.
std::uint16_t effective_status(std::uint16_t status, std::string_view body) {
    if (status < 200 || status > 299) return status;
    auto parsed = parse_json_text(to_valid_utf8(body));
    return effective_status_of(status, parsed ? &parsed->value : nullptr);
}

GatewayResult<TableReply> gateway_send(TableClient& client, std::string_view token,
                                       std::string_view method, std::string_view path,
                                       const GatewayQuery& query,
                                       const std::optional<nlohmann::json>& body,
                                       std::optional<std::string_view> prefer,
                                       bool fresh_connection) {
    // The work sits in a lambda so that each early return still reaches the cache step after it,
    // and so that the slot is already given back by then.
    GatewayResult<TableReply> result = [&]() -> GatewayResult<TableReply> {
        // Declared first, so it is destroyed last: the slot covers building the address, the
        // network call and the parsing of the reply.
        TableClient::Slot slot(client);
        auto address = parse_address(client.base, path);
        if (!address)
            return tl::unexpected(
                GatewayError{fmt::format("数据表接口地址不对：{}", address.error()), 0});

        // A copy, because the order and the extra filter are added for this request only; the
        // caller's query stays as it was and can be sent again.
        auto params = query.params;
        // Every key, in order, with its nulls rule where it is not the database's own: the
        // gateway pages by the whole order, so a page boundary between rows equal under the first
        // key neither repeats one nor skips another.
        if (!query.order.empty()) {
            std::string order;
            for (const OrderKey& key : query.order) {
                if (!order.empty()) order += ',';
                order += key.column + (key.descending ? ".desc" : ".asc");
                // The database puts nulls first when descending and last when ascending, so the
                // suffix is needed only when the key differs from that. Descending with nulls last
                // gives "x.desc.nullslast"; ascending with nulls last gives just "x.asc".
                if (key.nulls_first != key.descending) order += key.nulls_first ? ".nullsfirst" : ".nullslast";
            }
            params.emplace_back("order", std::move(order));
        }
        if (method == "GET") {
            for (const KnownTable& known : kUuidTables) {
                if (known.table != path) continue;
                // A GET of "teams" gains "id.neq" with a new UUID, which excludes no real row. A
                // query that already filters on that key keeps its own value.
                std::string key = fmt::format("{}.neq", known.column);
                if (!table_client_has_key(query.params, key))
                    params.emplace_back(key, new_uuid_v4());
            }
            for (std::string_view log_table : kNumericLogTables) {
                if (log_table == path && !table_client_has_key(query.params, "id.neq"))
                    params.emplace_back("id.neq", fmt::format("-{}", unix_millis_now()));
            }
        }
        std::string url = std::move(*address);
        if (!params.empty()) {
            // The path may already hold a query part; a second "?" would become part of a value,
            // so the parameters are joined with "&" then.
            url += url.find('?') == std::string::npos ? '?' : '&';
            for (std::size_t i = 0; i < params.size(); ++i) {
                if (i > 0) url += '&';
                append_form_encoded(url, params[i].first);
                url += '=';
                append_form_encoded(url, params[i].second);
            }
        }

        HttpRequest request{std::string(method), std::move(url), request_headers(token, prefer),
                            std::nullopt};
        // Invalid UTF-8 inside a string is replaced while writing; the default handler would throw
        // instead. A JSON null held in the optional is still a body and goes out as the text
        // "null".
        if (body)
            request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        request.fresh_connection = fresh_connection;
        auto reply = client.agent.send(request);
        // Status 0 marks failures without a usable HTTP answer, which keeps them apart from an
        // error the gateway itself reported.
        if (!reply) return tl::unexpected(GatewayError{std::move(reply.error().text), 0});

        // A valid body (every body but a broken one) is taken as it is, not copied: a list's
        // version reads are megabytes each.
        std::string text = is_valid_utf8(reply->body) ? std::move(reply->body) : to_valid_utf8(reply->body);
        // Parsed once: for the envelope check and for the reply.
        Result<JsonText> parsed = fail("not parsed");
        // Only 2xx bodies are parsed. For other statuses `parsed` stays failed, and the status
        // check below returns the raw text as the error.
        if (reply->status >= 200 && reply->status <= 299)
            parsed = query.row_member_reading ? parse_json_text(text, *query.row_member_reading)
                                              : parse_json_text(text);
        // Judged on the parsed body, so a 200 that carries only a gateway code turns into 401 or
        // 503 and takes the error path below.
        std::uint16_t status =
            effective_status_of(reply->status, parsed ? &parsed->value : nullptr);
        if (status < 200 || status > 299)
            return tl::unexpected(GatewayError{std::move(text), status});
        TableReply table_reply{nullptr, visible_content_range(*reply)};
        // Must come before the parse check: a blank body is not JSON, yet it is a valid empty
        // answer, for example to a write that returns nothing. The Content-Range is kept.
        if (trim_unicode_space(text).empty()) return table_reply;
        if (!parsed)
            return tl::unexpected(
                GatewayError{fmt::format("返回的不是 JSON：{}", first_chars(text, 200)), status});
        table_reply.value = std::move(parsed->value);
        return table_reply;
    }();
    // Runs for failures too: a request that hit its time limit may still have been carried out by
    // the gateway. Coming after the reply, it also raises the generation past that of a read begun
    // during the write, so that read cannot store an old answer.
    invalidate_response_cache(client.cache, method, path);
    return result;
}

// An error passes through unchanged. The sort sees only the rows this reply brought, so with a
// limit it arranges one page and does not choose which rows are on it.
GatewayResult<std::vector<nlohmann::json>> gateway_select(TableClient& client,
                                                          std::string_view token,
                                                          std::string_view table,
                                                          const GatewayQuery& query) {
    auto reply = gateway_send(client, token, "GET", table, query, std::nullopt, std::nullopt);
    if (!reply) return tl::unexpected(std::move(reply.error()));
    auto rows = rows_of(std::move(reply->value));
    if (needs_client_order(rows.size(), query.order))
        rows = order_rows(std::move(rows), query.order);
    return rows;
}

GatewayResult<std::optional<nlohmann::json>> gateway_select_one(TableClient& client,
                                                                std::string_view token,
                                                                std::string_view table,
                                                                const GatewayQuery& query) {
    // Copied because the caller's query is const and the limit must be added to it.
    GatewayQuery one = query;
    one.query_param_number("limit", 1);
    auto rows = gateway_select(client, token, table, one);
    if (!rows) return tl::unexpected(std::move(rows.error()));
    if (rows->empty()) return std::optional<nlohmann::json>{};
    return std::optional<nlohmann::json>{std::move(rows->front())};
}

GatewayResult<std::uint64_t> gateway_select_with_total(TableClient& client, std::string_view token,
                                                       std::string_view table,
                                                       const GatewayQuery& query) {
    GatewayQuery counting = query;
    counting.query_param_number("limit", 1);
    if (!table_client_has_key(counting.params, "select")) {
        for (const auto& [key, value] : counting.params) {
            // The first key with a dot is taken as a filter: "team_id.eq" selects "team_id". Keys
            // such as "limit" have no dot and are passed over; with no filter at all, no select is
            // added.
            auto dot = key.find('.');
            if (dot == std::string::npos) continue;
            counting.query_param("select", key.substr(0, dot));
            // Leaving at once is required as well as sufficient: adding the select may move the
            // very vector this loop walks.
            break;
        }
    }
    auto reply = gateway_send(client, token, "GET", table, counting, std::nullopt, "count=exact");
    if (!reply) return tl::unexpected(std::move(reply.error()));
    const GatewayError no_total{"网关没有返回总数（Content-Range）", 0};
    if (!reply->content_range) return tl::unexpected(no_total);
    const std::string& range = *reply->content_range;
    auto slash = range.rfind('/');
    if (slash == std::string::npos) return tl::unexpected(no_total);
    // A view into the reply's header text, valid while `reply` lives. One leading "+" is accepted;
    // a lone "+" leaves nothing and counts as no total.
    std::string_view total = trim_unicode_space(std::string_view(range).substr(slash + 1));
    if (total.starts_with('+')) total.remove_prefix(1);
    if (total.empty()) return tl::unexpected(no_total);
    std::uint64_t number = 0;
    for (char c : total) {
        if (c < '0' || c > '9') return tl::unexpected(no_total);
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the sum cannot wrap. After 1844674407370955161 a digit 5
        // still fits, giving the largest 64-bit value, while a 6 is refused.
        if (number > (UINT64_MAX - digit) / 10) return tl::unexpected(no_total);
        number = number * 10 + digit;
    }
    return number;
}

namespace {

// Both public forms differ only in the connection flag. The "rpc/<name>" path built here is also
// what the cache step compares, so the read-only procedures it names leave the cache alone.
GatewayResult<nlohmann::json> rpc_call(TableClient& client, std::string_view token,
                                       std::string_view name, const nlohmann::json& body,
                                       bool fresh_connection) {
    auto reply = gateway_send(client, token, "POST", fmt::format("rpc/{}", name), GatewayQuery{},
                              body, std::nullopt, fresh_connection);
    if (!reply) return tl::unexpected(std::move(reply.error()));
    return std::move(reply->value);
}

}  // namespace

// May go out on a kept-open connection, unlike `gateway_rpc_once`.
GatewayResult<nlohmann::json> gateway_rpc(TableClient& client, std::string_view token,
                                          std::string_view name, const nlohmann::json& body) {
    return rpc_call(client, token, name, body, false);
}

GatewayResult<nlohmann::json> gateway_rpc_once(TableClient& client, std::string_view token,
                                               std::string_view name, const nlohmann::json& body) {
    return rpc_call(client, token, name, body, true);
}

GatewayResult<std::vector<nlohmann::json>> gateway_write(
    TableClient& client, std::string_view token, std::string_view method, std::string_view table,
    const GatewayQuery& query, const nlohmann::json& body) {
    std::optional<nlohmann::json> sent;
    // A JSON null becomes an absent body; passed on as it is, it would be sent as the four letters
    // "null".
    if (!body.is_null()) sent = body;
    auto reply = gateway_send(client, token, method, table, query, sent, "return=representation");
    if (!reply) return tl::unexpected(std::move(reply.error()));
    nlohmann::json& value = reply->value;
    // Checked before the general case, or the wrapper object itself would be returned as the
    // single row. {"data":[a,b]} gives two rows, {"id":1} gives one.
    if (value.is_object() && value.contains("data")) return rows_of(std::move(value["data"]));
    return rows_of(std::move(value));
}

GatewayResult<std::vector<nlohmann::json>> gateway_insert(TableClient& client,
                                                          std::string_view token,
                                                          std::string_view table,
                                                          const nlohmann::json& body) {
    return gateway_write(client, token, "POST", table, GatewayQuery{}, body);
}

GatewayResult<std::vector<nlohmann::json>> gateway_select_in_chunks(
    TableClient& client, std::string_view token, std::string_view table, std::string_view column,
    std::span<const std::string> ids, const GatewayQuery& base_query) {
    return select_in_chunks(client, token, table, column, ids, base_query);
}

GatewayResult<std::vector<nlohmann::json>> gateway_select_in_chunks_str(
    TableClient& client, std::string_view token, std::string_view table, std::string_view column,
    std::span<const std::string_view> ids, const GatewayQuery& base_query) {
    return select_in_chunks(client, token, table, column, ids, base_query);
}

// The vector is a parameter, so it lives until the call returns, and with it the strings that the
// views inside `select_in_chunks` point to.
GatewayResult<std::vector<nlohmann::json>> gateway_select_in_chunks_owned(
    TableClient& client, std::string_view token, std::string_view table, std::string_view column,
    std::vector<std::string> ids, const GatewayQuery& base_query) {
    return select_in_chunks(client, token, table, column, std::span<const std::string>(ids),
                            base_query);
}

// Unlike `gateway_send`, it neither normalises the address nor adds filters, and it reports
// failure through the status instead of an error value.
ForwardedResponse gateway_forward_fetch(TableClient& client, std::string_view token,
                                        std::string_view method, std::string_view path,
                                        const std::optional<std::string>& body,
                                        const std::optional<std::string>& prefer) {
    while (path.starts_with('/')) path.remove_prefix(1);
    // Starts with status 0, which stays when no answer comes; the failure text then takes the
    // place of the body.
    ForwardedResponse result;
    {
        // The inner block ends before the cache step, so the slot is free again by then.
        TableClient::Slot slot(client);
        std::optional<std::string_view> prefer_view;
        if (prefer) prefer_view = *prefer;
        HttpRequest request{std::string(method), fmt::format("{}/{}", client.base, path),
                            request_headers(token, prefer_view), body};
        auto reply = client.agent.send(request);
        if (!reply) {
            result.body = std::move(reply.error().text);
        } else {
            // Repaired first, because the effective status is worked out from this same text, and
            // the caller gets exactly what was judged.
            result.body = to_valid_utf8(reply->body);
            result.status = effective_status(reply->status, result.body);
            result.content_range = visible_content_range(*reply);
        }
    }
    // The leading slashes are gone by now, so "/rpc/..." compares equal to the names the cache
    // step knows. The query text is still part of the path, so the search for key texts covers it
    // too.
    invalidate_response_cache(client.cache, method, path);
    return result;
}

// The value pointers are followed without a check, so none may be null; an empty list gives an
// empty result.
std::vector<std::string> object_entries_as_text(
    std::span<const std::pair<std::string_view, const nlohmann::json*>> entries) {
    std::vector<std::string> texts;
    texts.reserve(entries.size());
    for (const auto& [name, value] : entries) {
        // Writing the name as a JSON string escapes it: a"b becomes "a\"b". Invalid UTF-8 in a
        // name is replaced rather than thrown on.
        texts.push_back(nlohmann::json(std::string(name))
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                        ":" + json_value_to_text(*value));
    }
    return texts;
}

}  // namespace corvane
