// The data-table client: every read and write of team data on the gateway's table interface (the
// table base: tables, views, and stored procedures under "rpc/"). One sender, `gateway_send`,
// adds the caller's access token, holds one of 8 process-wide slots for the request, checks the
// gateway's 200-with-a-code envelope, parses the JSON reply and keeps the response cache
// consistent; the operations handlers call sit on top of it.
//
// Every call blocks its thread: call from the blocking worker pool or a background thread, never
// from the window thread. Nothing here logs (failures are logged where they are mapped, by
// `map_gateway_error`); request bodies and tokens never reach a log or an error text.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "gateway/failures.h"
#include "gateway/http_agent.h"
#include "gateway/query.h"
#include "gateway/response_cache.h"

namespace corvane {

template <class T>
using GatewayResult = tl::expected<T, GatewayError>;

// At most this many data-table requests (sends and forwarded fetches together) are in progress
// per client; further callers wait, without a time limit, until a slot is given back.
inline constexpr std::size_t kTableSlots = 8;

// One per process (the start-up hook builds it from the gateway's table base); shared by every
// thread. Its two locks (slots, cache) are never held across network input or output.
class TableClient {
public:
    TableClient(std::string_view table_base, HttpAgentSettings settings);

    TableClient(const TableClient&) = delete;
    TableClient& operator=(const TableClient&) = delete;

    const std::string base;  // the table base, trailing "/" removed
    HttpAgent agent;
    ResponseCache cache;

    // Waits for a free slot; the slot is given back when the returned holder goes (waking one
    // waiter).
    class Slot {
    public:
        explicit Slot(TableClient& client);
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        TableClient& client_;
    };

private:
    std::mutex slot_mutex_;
    std::condition_variable slot_freed_;
    std::size_t in_flight_ = 0;
};

// The client of the table base with the agent settings of data-table requests (60-second limit,
// idle connections kept 50 seconds, 8 per host and 10 in all). The second form takes other agent
// settings (tests use short time limits).
std::shared_ptr<TableClient> new_table_client(std::string_view table_base);
std::shared_ptr<TableClient> new_table_client(std::string_view table_base,
                                              HttpAgentSettings settings);

// A data-table reply: the parsed body (null for an empty body) and the Content-Range header when
// it is present and visible ASCII.
struct TableReply {
    nlohmann::json value;
    std::optional<std::string> content_range;
};

// The status to act on: a 2xx answer whose body is a JSON object with a five-digit gateway "code"
// and no "data" member at all counts as 401 (40110, 40111) or 503 (any other code); every other
// status is returned unchanged.
std::uint16_t effective_status(std::uint16_t status, std::string_view body);

// The one sender. Address: base, "/", path, then the query's pairs form-urlencoded in their order,
// then "order" from the first order key (the rest are applied by `gateway_select`). GET requests
// of the known tables get one extra not-equal filter on a value no row holds (a fresh UUID, or a
// negative number for the numeric log tables) unless the query already has it, so every such read
// has an address of its own. Headers: "Authorization" "Bearer <token>", "X-Mail-Session" the token,
// JSON "Accept"/"Content-Type", "Prefer" when given; the body as compact JSON.
// Failures (`GatewayError`): status 0 with "数据表接口地址不对：{}" or the HTTP library's text (no
// answer, time limit, unreadable or over-long body: more than 10 MiB); an effective status outside
// 2xx with the whole body; a 2xx body that is neither blank nor JSON with "返回的不是 JSON：{}" and
// its first 200 characters. The slot is given back and `invalidate_response_cache` runs on every
// path. With `fresh_connection` the request goes out on a new connection (`HttpRequest`). A query
// with a `row_member_reading` has its reply parsed with it (`parse_json_text`).
GatewayResult<TableReply> gateway_send(TableClient& client, std::string_view token,
                                       std::string_view method, std::string_view path,
                                       const GatewayQuery& query,
                                       const std::optional<nlohmann::json>& body,
                                       std::optional<std::string_view> prefer,
                                       bool fresh_connection = false);

// GET; the rows (a null reply: none; an array: its elements; anything else: that one value),
// re-sorted on this side when the order needs more than the gateway's first key.
GatewayResult<std::vector<nlohmann::json>> gateway_select(TableClient& client,
                                                          std::string_view token,
                                                          std::string_view table,
                                                          const GatewayQuery& query);

// GET with "limit" 1: the first row, or none.
GatewayResult<std::optional<nlohmann::json>> gateway_select_one(TableClient& client,
                                                                std::string_view token,
                                                                std::string_view table,
                                                                const GatewayQuery& query);

// The number of matching rows from "Content-Range" (GET, "limit" 1, Prefer "count=exact", and
// "select" of the first filtered column when the query has no select). No usable total:
// status 0 "网关没有返回总数（Content-Range）".
GatewayResult<std::uint64_t> gateway_select_with_total(TableClient& client, std::string_view token,
                                                       std::string_view table,
                                                       const GatewayQuery& query);

// POST "rpc/<name>" with the body and no query; the reply unchanged (null for an empty body).
GatewayResult<nlohmann::json> gateway_rpc(TableClient& client, std::string_view token,
                                          std::string_view name, const nlohmann::json& body);

// `gateway_rpc` on a new connection, for a procedure that must run at most once per call: a
// connection closed without an answer is reported (status 0), never sent again.
GatewayResult<nlohmann::json> gateway_rpc_once(TableClient& client, std::string_view token,
                                               std::string_view name, const nlohmann::json& body);

// POST, PATCH or DELETE with Prefer "return=representation" (a JSON null body sends no body).
// Rows: null gives none; an array its elements; an object with "data" the rows of that member
// (null none, an array its elements, else that value); any other value a list of that value.
GatewayResult<std::vector<nlohmann::json>> gateway_write(
    TableClient& client, std::string_view token, std::string_view method, std::string_view table,
    const GatewayQuery& query, const nlohmann::json& body);

// `gateway_write` POST with an empty query.
GatewayResult<std::vector<nlohmann::json>> gateway_insert(TableClient& client,
                                                          std::string_view token,
                                                          std::string_view table,
                                                          const nlohmann::json& body);

// Rows whose `column` is one of `ids`: the ids de-duplicated in first-seen order (empty ids
// skipped), read 100 at a time with "<column>.in" added to the base query, rows concatenated in
// run order. No ids: no request. The first failing run fails the whole read. The three forms
// differ only in how the caller holds its list.
GatewayResult<std::vector<nlohmann::json>> gateway_select_in_chunks(
    TableClient& client, std::string_view token, std::string_view table, std::string_view column,
    std::span<const std::string> ids, const GatewayQuery& base_query);
GatewayResult<std::vector<nlohmann::json>> gateway_select_in_chunks_str(
    TableClient& client, std::string_view token, std::string_view table, std::string_view column,
    std::span<const std::string_view> ids, const GatewayQuery& base_query);
GatewayResult<std::vector<nlohmann::json>> gateway_select_in_chunks_owned(
    TableClient& client, std::string_view token, std::string_view table, std::string_view column,
    std::vector<std::string> ids, const GatewayQuery& base_query);

// The answer of a forwarded fetch: status 0 when no usable answer came (then `body` is the
// failure text); otherwise the effective status, Content-Range and the body text, unparsed.
struct ForwardedResponse {
    std::uint16_t status = 0;
    std::optional<std::string> content_range;
    std::string body;
};

// The works kit's fetch: `path` (leading "/" removed) with its own query text is sent under the
// base as it is, with the same headers, the body text unchanged and the optional Prefer value.
// Takes a slot and invalidates the cache like `gateway_send`. Never fails.
ForwardedResponse gateway_forward_fetch(TableClient& client, std::string_view token,
                                        std::string_view method, std::string_view path,
                                        const std::optional<std::string>& body,
                                        const std::optional<std::string>& prefer);

// For each (name, value) pair in the given order: the name as a JSON string, ":", then
// `json_value_to_text` of the value. The caller orders the entries and joins the texts.
std::vector<std::string> object_entries_as_text(
    std::span<const std::pair<std::string_view, const nlohmann::json*>> entries);

}  // namespace corvane
