// The data-table client against the gateway stand-in on loopback.
#include "gateway/table_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "gateway/request_context.h"
#include "base/row_order.h"
#include "support/gateway_world.h"
#include "support/log_capture.h"
#include "support/scripted_server.h"
#include "base/time_text.h"
#include "base/uuid.h"

namespace corvane {
namespace {

using nlohmann::json;

class TableClientTest : public test_support::GatewayWorld {
protected:
    void SetUp() override {
        GatewayWorld::SetUp();
        // The two extra slashes put address joining under test throughout: the forwarded-fetch
        // test expects the recorded path to hold a single slash before the table name.
        client = new_table_client(standin->table_base() + "//");
    }

    GatewayQuery scope() const {
        GatewayQuery query;
        // These two filters come first in each query built on scope(), and tests index into the
        // sent pairs on that basis: whatever a test adds itself starts at pairs[2].
        query.query_filter("organization_id", "eq", organization_id)
            .query_filter("team_id", "eq", team_id);
        return query;
    }

    void seed_labels(const std::vector<json>& rows) {
        standin->control("POST", "rows/email_labels", rows);
    }

    // The query pairs of the last recorded request to `path_glob`.
    std::vector<std::pair<std::string, std::string>> last_query(const std::string& path_glob) {
        // EXPECT is used because a gtest ASSERT cannot return from a function that has a value to
        // return. The separate empty check below is therefore needed, since back() on an empty
        // array is undefined.
        auto requests = standin->requests(path_glob);
        EXPECT_FALSE(requests.empty());
        std::vector<std::pair<std::string, std::string>> pairs;
        if (requests.empty()) return pairs;
        for (const auto& pair : requests.back()["query"])
            pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        return pairs;
    }

    std::shared_ptr<TableClient> client;
};

TEST_F(TableClientTest, SelectSendsPairsInOrderWithEveryOrderKey) {
    // Rows b and a tie on sort_order 1 and are seeded in the wrong key order, so the result c, a,
    // b comes out only if the second order key is applied as well as the first.
    seed_labels({label("b", 1), label("a", 1), label("c", 0)});
    GatewayQuery query = scope();
    query.query_param("select", "key,sort_order").query_order("sort_order.asc,key.asc");
    auto rows = gateway_select(*client, token, "email_labels", query);
    ASSERT_TRUE(rows.has_value()) << rows.error().text;
    std::vector<std::string> keys;
    for (const auto& row : *rows) keys.push_back(row["key"]);
    EXPECT_EQ(keys, (std::vector<std::string>{"c", "a", "b"}));

    auto pairs = last_query("*/email_labels");
    // Two scope pairs, then select and order as the caller added them, then one pair the caller
    // did not write.
    ASSERT_EQ(pairs.size(), 5u);
    EXPECT_EQ(pairs[0],
              (std::pair<std::string, std::string>{"organization_id.eq", organization_id}));
    EXPECT_EQ(pairs[1].first, "team_id.eq");
    EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"select", "key,sort_order"}));
    EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"order", "sort_order.asc,key.asc"}));
    // The client appends its own id filter after the caller's pairs. Only the form of its value is
    // checked, because the UUID is not known to the test.
    EXPECT_EQ(pairs[4].first, "id.neq");
    EXPECT_TRUE(is_uuid(pairs[4].second));
    auto headers = standin->requests("*/email_labels").back()["headers"];
    // The same token travels twice, as a bearer credential and bare in x-mail-session, and both
    // headers are required here.
    EXPECT_EQ(headers["authorization"], "Bearer " + token);
    EXPECT_EQ(headers["x-mail-session"], token);
    EXPECT_EQ(headers["accept"], "application/json");
}

// Rows equal under the first key: pages of any size give one sequence, without a repeat or a gap.
TEST_F(TableClientTest, PagesNeitherRepeatNorSkipRowsEqualUnderTheFirstKey) {
    std::vector<nlohmann::json> labels;
    // Since 7 and 12 share no factor, (i * 7) % 12 visits each number from 0 to 11 once: 0, 7, 2,
    // 9 and so on. The seeded order thus matches neither key order, and a page sorted by
    // sort_order alone would give itself away.
    for (int i = 0; i < 12; ++i) labels.push_back(label(fmt::format("k{:02}", (i * 7) % 12), 1));
    seed_labels(labels);
    const auto paged = [&](int size) {
        std::vector<std::string> keys;
        // The last page may be short: size 5 reads offsets 0, 5 and 10 and gets 5, 5 and 2 rows,
        // while size 7 gets 7 and 5.
        for (int offset = 0; offset < 12; offset += size) {
            GatewayQuery query = scope();
            query.query_param("select", "key")
                .query_order("sort_order.asc,key.desc")
                .query_param_number("limit", size)
                .query_param_number("offset", offset);
            auto rows = gateway_select(*client, token, "email_labels", query);
            EXPECT_TRUE(rows.has_value()) << rows.error().text;
            if (rows)
                for (const auto& row : *rows) keys.push_back(row["key"]);
        }
        return keys;
    };
    // One page holding all twelve rows is the reference the smaller pages are compared with. Its
    // ends are checked first, so that a wrong order shared by all page sizes cannot pass.
    const auto whole = paged(12);
    ASSERT_EQ(whole.size(), 12u);
    EXPECT_EQ(whole.front(), "k11");
    EXPECT_EQ(whole.back(), "k00");
    for (int size : {2, 5, 7}) EXPECT_EQ(paged(size), whole) << "pages of " << size;
    // A nulls rule other than the database's own goes with its key.
    GatewayQuery query = scope();
    // Here the text sent is what matters, not the order of the rows: both nulls suffixes must
    // reach the gateway attached to their own keys.
    query.query_order("sort_order.asc.nullsfirst,key.desc.nullslast");
    ASSERT_TRUE(gateway_select(*client, token, "email_labels", query).has_value());
    auto pairs = last_query("*/email_labels");
    EXPECT_NE(std::find(pairs.begin(), pairs.end(),
                        std::pair<std::string, std::string>{"order", "sort_order.asc.nullsfirst,key.desc.nullslast"}),
              pairs.end());
}

TEST_F(TableClientTest, OperandsAreFormEncoded) {
    // The key holds a space, an ampersand and an equals sign besides multi-byte characters. Sent
    // raw, the ampersand would end the operand and turn x=1 into a pair of its own.
    seed_labels({label("名 字&x=1", 0)});
    GatewayQuery query = scope();
    query.query_filter("key", "eq", "名 字&x=1");
    auto rows = gateway_select(*client, token, "email_labels", query);
    ASSERT_TRUE(rows.has_value()) << rows.error().text;
    EXPECT_EQ(rows->size(), 1u);
    auto search = standin->requests("*/email_labels").back()["search"].get<std::string>();
    // In form encoding a space becomes +, & becomes %26 and = becomes %3D, with other characters
    // as percent-encoded UTF-8 bytes. The closing & in the searched text proves that the operand
    // ends there and that another pair follows. The single row found above shows that the server
    // decodes it back to the same key.
    EXPECT_NE(search.find("key.eq=%E5%90%8D+%E5%AD%97%26x%3D1&"), std::string::npos) << search;
}

TEST_F(TableClientTest, KnownTableFilterIsAddedOnlyToReadsWithoutTheCallersOwn) {
    // A second table whose ids are serial numbers instead of UUIDs, to show that the added
    // filter's value depends on the table.
    standin->control("POST", "tables",
                     {{"name", "worker_jobs"}, {"scope", "open"}, {"idKind", "serial"}});
    GatewayQuery own = scope();
    // A caller's own id.neq takes the place of the added one, so the count below must be 1 and not
    // 2.
    own.query_filter("id", "neq", "x");
    ASSERT_TRUE(gateway_select(*client, token, "email_labels", own));
    auto pairs = last_query("*/email_labels");
    EXPECT_EQ(
        std::count_if(pairs.begin(), pairs.end(), [](auto& p) { return p.first == "id.neq"; }), 1);

    // The clock is read before the call because it serves as a lower bound: if it reads 1000 and
    // the request is built at 1005, a value of -1005 passes, as 1005 is not below 1000.
    auto before = unix_millis_now();
    ASSERT_TRUE(gateway_select(*client, token, "worker_jobs", GatewayQuery{}));
    pairs = last_query("*/worker_jobs");
    // The query was empty, so the added pair is the only one.
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first, "id.neq");
    EXPECT_GE(-std::stoll(pairs[0].second), before);

    // Writes and function calls must go out with no added pair. An extra filter on a PATCH would
    // be part of what selects the rows to change.
    ASSERT_TRUE(gateway_write(*client, token, "PATCH", "worker_jobs", GatewayQuery{}, {{"a", 1}}));
    EXPECT_TRUE(last_query("*/worker_jobs").empty());
    ASSERT_FALSE(gateway_rpc(*client, token, "nothing_here", json::object()));  // 404, no pair
    EXPECT_TRUE(last_query("*/rpc/nothing_here").empty());
}

TEST_F(TableClientTest, WritesInsertsAndDuplicates) {
    auto inserted =
        gateway_insert(*client, token, "email_labels", json::array({label("a", 0), label("b", 1)}));
    ASSERT_TRUE(inserted.has_value()) << inserted.error().text;
    ASSERT_EQ(inserted->size(), 2u);
    EXPECT_TRUE(is_uuid((*inserted)[0]["id"].get<std::string>()));
    // This header asks the server to send the written rows back; the row counts and ids checked in
    // this test come from that reply.
    EXPECT_EQ(standin->requests("*/email_labels").back()["headers"]["prefer"],
              "return=representation");

    // The same filter serves the PATCH and, further down, the DELETE. It can, because the PATCH
    // changes the name and leaves the key alone.
    GatewayQuery by_key = scope();
    by_key.query_filter("key", "eq", "a");
    auto patched = gateway_write(*client, token, "PATCH", "email_labels", by_key, {{"name", "A"}});
    ASSERT_TRUE(patched.has_value()) << patched.error().text;
    ASSERT_EQ(patched->size(), 1u);
    EXPECT_EQ((*patched)[0]["name"], "A");

    // Key b is already stored, so a different sort_order does not make this a new row. The error
    // keeps the HTTP status, and its text keeps the code 23505 from the reply.
    auto duplicate = gateway_insert(*client, token, "email_labels", label("b", 5));
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error().status, 409);
    EXPECT_TRUE(is_duplicate_key_error(duplicate.error()));
    EXPECT_NE(duplicate.error().text.find("23505"), std::string::npos);

    // A null body is recorded as no body at all, yet the deleted row still comes back and is
    // counted.
    auto deleted = gateway_write(*client, token, "DELETE", "email_labels", by_key, nullptr);
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(deleted->size(), 1u);
    EXPECT_TRUE(standin->requests("*/email_labels").back()["body"].is_null());
    // Only b is left: a was deleted and the refused duplicate was never stored.
    EXPECT_EQ(standin->control("GET", "rows/email_labels").size(), 1u);
}

// How a write turns different reply shapes into rows: an array under "data" gives its elements, a
// single object under "data" gives one row, null under "data" gives none, and a reply without
// "data" becomes one row as it stands, even when it is bare text.
TEST_F(TableClientTest, WriteRepliesBecomeRows) {
    struct Case {
        json reply;
        std::size_t rows;
    };
    for (const Case& c : {Case{{{"data", json::array({{{"id", 1}}, {{"id", 2}}})}}, 2},
                          Case{{{"data", {{"id", 1}}}}, 1}, Case{{{"data", nullptr}}, 0},
                          Case{{{"id", 1}}, 1}, Case{"text", 1}}) {
        standin->script({{"name", "write_any"}, {"target", "rpc"}, {"reply", {{"body", c.reply}}}});
        auto rows =
            gateway_write(*client, token, "POST", "rpc/write_any", GatewayQuery{}, json::object());
        ASSERT_TRUE(rows.has_value()) << rows.error().text;
        EXPECT_EQ(rows->size(), c.rows) << c.reply.dump();
    }
}

TEST_F(TableClientTest, CountComesFromContentRange) {
    std::vector<json> rows;
    // With 57 rows stored and a limit of 1 on the request, counting the rows in the body could not
    // give 57. The total has to come from the header.
    for (int i = 0; i < 57; ++i) rows.push_back(label("k" + std::to_string(i), i));
    seed_labels(rows);
    GatewayQuery query = scope();
    query.query_filter("deleted_at", "is", "null");
    auto total = gateway_select_with_total(*client, token, "email_labels", query);
    ASSERT_TRUE(total.has_value()) << total.error().text;
    EXPECT_EQ(*total, 57u);
    auto pairs = last_query("*/email_labels");
    // The two scope filters and deleted_at take positions 0 to 2, so the pairs added for counting
    // start at 3.
    EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"limit", "1"}));
    EXPECT_EQ(pairs[4], (std::pair<std::string, std::string>{"select", "organization_id"}));
    EXPECT_EQ(standin->requests("*/email_labels").back()["headers"]["prefer"], "count=exact");

    query.query_filter("key", "eq", "none");
    total = gateway_select_with_total(*client, token, "email_labels", query);
    ASSERT_TRUE(total.has_value()) << total.error().text;
    // No match is a successful answer of 0, distinct from the error returned when the total cannot
    // be read.
    EXPECT_EQ(*total, 0u);
}

TEST_F(TableClientTest, CountWithoutUsableTotalFails) {
    // Three headers without a usable total: an asterisk where the number belongs, no slash part at
    // all, and digits followed by a stray letter. The last must fail as a whole and not be read as
    // 12.
    for (const char* range : {"0-0/*", "0-0", "0-0/12x"}) {
        standin->fault({{"path", "*/email_labels"},
                        {"times", 1},
                        {"status", 200},
                        {"body", json::array()},
                        {"headers", {{"Content-Range", range}}}});
        auto total = gateway_select_with_total(*client, token, "email_labels", scope());
        ASSERT_FALSE(total.has_value()) << range;
        // Although the reply was HTTP 200, the error carries status 0, the value used elsewhere
        // here when there was no usable answer.
        EXPECT_EQ(total.error().status, 0);
        EXPECT_EQ(total.error().text, "网关没有返回总数（Content-Range）");
    }
    // A blank and a plus sign before the digits are accepted. The body is an empty array, so 1234
    // can only come from the header, and value_or(0) makes a failure show up as a mismatch.
    standin->fault({{"path", "*/email_labels"},
                    {"times", 1},
                    {"status", 200},
                    {"body", json::array()},
                    {"headers", {{"Content-Range", "0-0/ +1234"}}}});
    EXPECT_EQ(gateway_select_with_total(*client, token, "email_labels", scope()).value_or(0),
              1234u);
}

TEST_F(TableClientTest, LongIdListsAreReadInChunksOfAHundred) {
    std::vector<std::string> ids;
    for (int i = 0; i < 225; ++i) ids.push_back(new_uuid_v4());
    std::vector<std::string> asked = ids;
    // Repeats the ids at positions 0, 3, 6 up to 57. With the five empty entries added next, the
    // list has 250 entries but only 225 distinct usable ids.
    for (int i = 0; i < 20; ++i) asked.push_back(ids[i * 3]);
    for (int i = 0; i < 5; ++i) asked.push_back("");
    // The one stored row has the id at position 150, which falls in the second chunk. Finding it
    // shows that rows from a middle chunk are kept when the chunks are put together.
    seed_labels({[&] {
        json row = label("x", 0);
        row["id"] = ids[150];
        return row;
    }()});

    auto rows = gateway_select_in_chunks(*client, token, "email_labels", "id", asked, scope());
    ASSERT_TRUE(rows.has_value()) << rows.error().text;
    ASSERT_EQ(rows->size(), 1u);
    auto requests = standin->requests("*/email_labels");
    ASSERT_EQ(requests.size(), 3u);
    std::vector<std::size_t> counts;
    for (const auto& request : requests) {
        for (const auto& pair : request["query"]) {
            if (pair[0] == "id.in") {
                std::string value = pair[1];
                // A UUID contains no comma, so the number of ids is one more than the number of
                // separators: 99 commas mean 100 ids.
                counts.push_back(
                    static_cast<std::size_t>(std::count(value.begin(), value.end(), ',')) + 1);
            }
        }
    }
    // The last chunk holds 25 ids. Had the repeats and empty entries been sent, it would have held
    // 50.
    EXPECT_EQ(counts, (std::vector<std::size_t>{100, 100, 25}));

    // Clears the record, so that the final check for no requests at all sees only the call that
    // follows.
    standin->control("DELETE", "requests");
    std::vector<std::string> empties{"", ""};
    // With nothing left to ask for, the answer is an empty success and no request is made.
    auto none = gateway_select_in_chunks(*client, token, "email_labels", "id", empties, scope());
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(standin->requests("*").empty());
}

TEST_F(TableClientTest, RpcRepliesUnchangedAndEmptyBodiesAsNull) {
    standin->script({{"name", "sum_it"}, {"target", "rpc"}, {"reply", {{"body", {{"total", 3}}}}}});
    auto reply = gateway_rpc(*client, token, "sum_it", {{"a", 1}});
    ASSERT_TRUE(reply.has_value()) << reply.error().text;
    // The object comes back whole, neither wrapped in an array nor reduced to a field.
    EXPECT_EQ(*reply, (json{{"total", 3}}));
    EXPECT_EQ(standin->requests("*/rpc/sum_it").back()["body"], (json{{"a", 1}}));

    // A 204 without a body and a reply holding only whitespace must both give JSON null. Neither
    // is valid JSON, so parsing them as it stands would end in an error.
    standin->script(
        {{"name", "nothing"}, {"target", "rpc"}, {"reply", {{"status", 204}, {"bodyText", ""}}}});
    auto empty = gateway_rpc(*client, token, "nothing", json::object());
    ASSERT_TRUE(empty.has_value()) << empty.error().text;
    EXPECT_TRUE(empty->is_null());
    standin->script({{"name", "nothing"}, {"target", "rpc"}, {"reply", {{"bodyText", " \n "}}}});
    auto blank = gateway_rpc(*client, token, "nothing", json::object());
    ASSERT_TRUE(blank.has_value()) << blank.error().text;
    EXPECT_TRUE(blank->is_null());
}

// Every row of the failure table: what the request layer makes of it and what the local API
// answers, with the one "[SERVER] " line.
TEST_F(TableClientTest, FailuresMapToTheirReplies) {
    struct Case {
        const char* name;
        json fault;
        // Zero means that no usable HTTP answer was obtained. Other values are the effective
        // status, which may differ from the one on the wire when the body is an error envelope.
        std::uint16_t gateway_status;
        const char* text_part;  // in the GatewayError's text
        std::uint16_t reply_status;
        const char* reply_message;
    };
    const char* kUnreachable = "连不上 corvane 服务，请检查网络后重试";
    const char* kForbidden = "没有权限访问这些数据，请重新登录后再试";
    const char* kBroken = "corvane 服务出错了，请稍后再试";
    // The rows fall into three groups. Status 0 is answered as unreachable, 401 and 403 as
    // forbidden, and the rest as broken. An oversized body counts as unreachable even with HTTP
    // 500, since 11 * 1024 * 1024 is 11534336 bytes, above the 10485760 limit. A 200 that is not
    // JSON keeps status 200 in the error yet is still a failure.
    const Case cases[] = {
        {"dropped", {{"drop", true}}, 0, "", 502, kUnreachable},
        {"redirect", {{"redirect", "http://127.0.0.1:1/elsewhere"}}, 0, "", 502, kUnreachable},
        {"oversized",
         {{"oversizeBytes", 11 * 1024 * 1024}},
         0,
         "longer than 10485760 bytes",
         502,
         kUnreachable},
        {"oversized error",
         {{"oversizeBytes", 11 * 1024 * 1024}, {"status", 500}},
         0,
         "longer than 10485760 bytes",
         502,
         kUnreachable},
        {"401", {{"status", 401}}, 401, "injected fault", 403, kForbidden},
        {"403", {{"status", 403}}, 403, "injected fault", 403, kForbidden},
        {"session code in a 200", {{"envelope", 40110}}, 401, "40110", 403, kForbidden},
        {"other code in a 200", {{"envelope", 50001}}, 503, "50001", 502, kBroken},
        {"404", {{"status", 404}}, 404, "injected fault", 502, kBroken},
        {"409", {{"status", 409}}, 409, "injected fault", 502, kBroken},
        {"500", {{"status", 500}}, 500, "injected fault", 502, kBroken},
        {"503", {{"status", 503}}, 503, "injected fault", 502, kBroken},
        {"200 not JSON",
         {{"status", 200}, {"bodyText", "OK"}},
         200,
         "返回的不是 JSON：OK",
         502,
         kBroken},
        {"malformed",
         {{"malformed", true}},
         200,
         "返回的不是 JSON：{\"data\": [{\"id\": \"",
         502,
         kBroken},
    };
    for (const Case& c : cases) {
        json fault = c.fault;
        fault["path"] = "*/email_labels";
        // One use only, so that a fault cannot leak into the next case.
        fault["times"] = 1;
        standin->fault(fault);
        auto rows = gateway_select(*client, token, "email_labels", scope());
        ASSERT_FALSE(rows.has_value()) << c.name;
        EXPECT_EQ(rows.error().status, c.gateway_status) << c.name;
        EXPECT_NE(rows.error().text.find(c.text_part), std::string::npos)
            << c.name << ": " << rows.error().text;

        // The capture starts after the request and just before the mapping, and is made anew for
        // each case, so the single line expected below is the one map_gateway_error writes.
        test_support::LogCapture log;
        std::string logged = "[SERVER] " + format_table_api_error(rows.error());
        ApiError reply = map_gateway_error(rows.error());
        EXPECT_EQ(reply.status, c.reply_status) << c.name;
        EXPECT_EQ(reply.message, c.reply_message) << c.name;
        // These replies carry a status and a message only; no gateway code or request id is passed
        // on to the local caller.
        EXPECT_FALSE(reply.code.has_value());
        EXPECT_FALSE(reply.request_id.has_value());
        EXPECT_EQ(log.lines(), std::vector<std::string>{logged}) << c.name;
    }
}

TEST_F(TableClientTest, EnvelopeWithDataIsAnAnswer) {
    standin->fault({{"path", "*/email_labels"},
                    {"times", 1},
                    {"status", 200},
                    {"body", {{"code", 40110}, {"data", nullptr}}}});
    auto rows = gateway_select(*client, token, "email_labels", scope());
    ASSERT_TRUE(rows.has_value()) << rows.error().text;
    // A read does not unwrap the object: the whole body counts as one row, whereas a write reply
    // with null under "data" gives none.
    ASSERT_EQ(rows->size(), 1u);
}

TEST_F(TableClientTest, TheGatewaysOwnTokenCheckRefusesADeadToken) {
    struct Case {
        const char* setting;
        std::uint16_t status;
    };
    for (const Case& c : {Case{"http401", 401}, Case{"envelope", 401}, Case{"http403", 403}}) {
        standin->control("PATCH", "settings", {{"tableAuthRefusal", c.setting}});
        auto rows = gateway_select(*client, "not-a-token", "email_labels", scope());
        ASSERT_FALSE(rows.has_value()) << c.setting;
        EXPECT_EQ(rows.error().status, c.status) << c.setting;
        EXPECT_EQ(map_gateway_error(rows.error()).status, 403) << c.setting;
    }
}

TEST_F(TableClientTest, TimeLimitEndsAHangingRequest) {
    // A client of its own, so that the 500 ms setting ends the hanging request quickly and the
    // shared client's limits stay as they are.
    auto quick = new_table_client(
        standin->table_base(), {std::chrono::milliseconds(500), std::chrono::seconds(50), 8, 10});
    standin->fault({{"path", "*/email_labels"}, {"times", 1}, {"hang", true}});
    auto rows = gateway_select(*quick, token, "email_labels", scope());
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().status, 0);
    EXPECT_EQ(map_gateway_error(rows.error()).status, 502);
}

TEST_F(TableClientTest, UnparsableAddressIsReported) {
    // The blank in the table name makes the address unusable. This has to come back as an error
    // with status 0 and a readable text.
    auto rows = gateway_select(*client, token, "email labels", GatewayQuery{});
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().status, 0);
    EXPECT_TRUE(rows.error().text.starts_with("数据表接口地址不对：")) << rows.error().text;
}

TEST_F(TableClientTest, NinthConcurrentRequestWaitsForASlot) {
    // Without "times" the delay applies to all nine requests. It must be longer than the spread
    // allowed for the first eight, or a freed slot could blur the two groups.
    standin->fault({{"path", "*/email_labels"}, {"delayMs", 1500}});
    std::vector<std::thread> threads;
    // Atomic because nine threads add to it; it is read only after all of them have been joined.
    std::atomic<int> ok{0};
    for (int i = 0; i < 9; ++i) {
        threads.emplace_back([&] {
            if (gateway_select(*client, token, "email_labels", scope())) ++ok;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ok, 9);
    std::vector<std::int64_t> arrivals;
    for (const auto& request : standin->requests("*/email_labels"))
        arrivals.push_back(unix_millis(*parse_rfc3339(request["at"].get<std::string>())));
    ASSERT_EQ(arrivals.size(), 9u);
    std::sort(arrivals.begin(), arrivals.end());
    // Eight went out together; the ninth only after one of them had its answer.
    EXPECT_LT(arrivals[7] - arrivals[0], 1000);
    // The ninth should arrive about 1500 ms after the first, the length of one delayed answer;
    // 1400 leaves some room for timing jitter.
    EXPECT_GE(arrivals[8] - arrivals[0], 1400);
}

TEST_F(TableClientTest, CachedReadIsDroppedAfterAWrite) {
    seed_labels({label("a", 0)});
    const std::string key = "label|" + organization_id + "|" + team_id;
    // The read pattern that users of the cache follow: look up, fetch on a miss, then store. The
    // flag in the returned pair tells whether the value came from the cache.
    auto cached_read = [&]() -> std::pair<json, bool> {
        // The generation is taken at the lookup, before the request goes out, and handed back when
        // storing. Taking it after the fetch would hide a write that happened in between.
        auto [value, generation] = gateway_cache_get(client->cache, key, std::chrono::seconds(30));
        if (value) return {*value, true};
        auto rows = gateway_select(*client, token, "email_labels", scope());
        EXPECT_TRUE(rows.has_value());
        json list = rows ? json(*rows) : json();
        gateway_cache_put(client->cache, key, generation, list);
        return {list, false};
    };
    EXPECT_FALSE(cached_read().second);
    auto [hit, from_cache] = cached_read();
    EXPECT_TRUE(from_cache);
    EXPECT_EQ(hit.size(), 1u);
    // Still one request after two reads, so the second was answered by the cache alone.
    EXPECT_EQ(standin->requests("*/email_labels").size(), 1u);

    // Nothing here touches the cache directly. The insert itself must drop the entries that belong
    // to email_labels, whose keys start with "label|".
    ASSERT_TRUE(gateway_insert(*client, token, "email_labels", label("b", 1)));
    auto [fresh, fresh_from_cache] = cached_read();
    EXPECT_FALSE(fresh_from_cache);
    EXPECT_EQ(fresh.size(), 2u);

    // A read that started before a write may not store what it read.
    auto [missing, generation] = gateway_cache_get(
        client->cache, "organizations|" + organization_id, std::chrono::seconds(300));
    EXPECT_FALSE(missing.has_value());
    auto failed = gateway_write(*client, "not-a-token", "PATCH", "organizations", GatewayQuery{},
                                {{"name", "x"}});
    EXPECT_FALSE(failed.has_value());  // a failed write invalidates all the same
    // The store is given a generation older than the write, so it must be ignored; otherwise the
    // outdated value could be served for up to 300 seconds.
    gateway_cache_put(client->cache, "organizations|" + organization_id, generation,
                      json{{"stale", true}});
    EXPECT_FALSE(gateway_cache_get(client->cache, "organizations|" + organization_id,
                                   std::chrono::seconds(300))
                     .value.has_value());
}

TEST_F(TableClientTest, ForwardedFetchKeepsThePathAndNeverFails) {
    seed_labels({label("a", 0)});
    // The path arrives with two leading slashes and a ready-made query. The slashes are reduced to
    // one and the query is sent exactly as written, with no id filter added.
    auto path = "//email_labels?select=key&team_id.eq=" + team_id;
    // The last argument is the Prefer value. It makes the server report a total, which comes back
    // in content_range.
    auto response = gateway_forward_fetch(*client, token, "GET", path, std::nullopt, "count=exact");
    EXPECT_EQ(response.status, 200);
    ASSERT_TRUE(response.content_range.has_value());
    EXPECT_EQ(*response.content_range, "0-0/1");
    EXPECT_EQ(json::parse(response.body), (json::array({{{"key", "a"}}})));
    auto request = standin->requests("*/email_labels").back();
    EXPECT_EQ(request["path"], "/api/v1/corvane-test/email_labels");
    EXPECT_EQ(request["search"], "?select=key&team_id.eq=" + team_id);

    standin->fault(
        {{"path", "*/email_labels"}, {"times", 1}, {"status", 500}, {"bodyText", "broken"}});
    // An HTTP error is passed through with its status and raw body. There is no error branch in
    // the return value, so callers must look at the status.
    response = gateway_forward_fetch(*client, token, "PATCH", "email_labels", std::string("{}"),
                                     std::nullopt);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, "broken");

    auto unreachable = new_table_client("http://127.0.0.1:1/api/v1/x");
    // When no connection is made the result is still an ordinary response, with status 0 and a
    // body that says something about the failure.
    response = gateway_forward_fetch(*unreachable, token, "GET", "email_labels", std::nullopt,
                                     std::nullopt);
    EXPECT_EQ(response.status, 0);
    EXPECT_FALSE(response.body.empty());
}

TEST_F(TableClientTest, IdReadsOfAContextMapTheirFailures) {
    seed_labels({label("a", 0)});
    auto stored = standin->control("GET", "rows/email_labels");
    RequestContext context;
    context.access_token = token;
    context.tables = client;
    std::vector<std::string> ids{stored[0]["id"].get<std::string>()};
    auto rows = gateway_get_by_ids(context, "email_labels", "id", ids, scope());
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->size(), 1u);

    // Only the token changes, so the second read differs from the first in nothing else. Unlike
    // gateway_select, this call returns the error already mapped for the local API, and the
    // mapping logs one line.
    context.access_token = "revoked";
    test_support::LogCapture log;
    auto refused = gateway_get_by_ids(context, "email_labels", "id", ids, scope());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().status, 403);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(EffectiveStatus, EnvelopeRules) {
    struct Case {
        std::uint16_t status;
        const char* body;
        std::uint16_t effective;
    };
    // A code overrides the status only when the HTTP status is a success, the body is an object
    // and "data" is absent. Under those terms 40110 gives 401, also when the code is written as
    // text as with 40111, and 50001 gives 503. The code 123 changes nothing, and a real 500 stays
    // 500 whatever the body says.
    const Case cases[] = {
        {200, R"({"code": 40110, "msg": "expired"})", 401},
        {201, R"({"code": "40111"})", 401},
        {200, R"({"code": 50001})", 503},
        {200, R"({"code": 40110, "data": null})", 200},
        {200, R"([{"code": 40110}])", 200},
        {200, R"({"code": 123})", 200},
        {200, "OK", 200},
        {200, "", 200},
        {500, R"({"code": 40110})", 500},
        {404, "", 404},
    };
    for (const Case& c : cases)
        EXPECT_EQ(effective_status(c.status, c.body), c.effective) << c.body;
}

TEST(ObjectEntriesAsText, NameAndCanonicalValue) {
    // nlohmann::json keeps object keys sorted, so the order z before a is already gone after
    // parsing. What remains to be shown is the text: no blanks, nested values in place, and the
    // quote inside a name escaped again.
    json object = json::parse(R"({"b": {"z": 1, "a": [true, null]}, "a\"q": "x"})");
    auto entries = sorted_object_entries(object);
    EXPECT_EQ(object_entries_as_text(entries),
              (std::vector<std::string>{R"("a\"q":"x")", R"("b":{"a":[true,null],"z":1})"}));
}

// A proxy that forwards what it is asked for (absolute-form request lines) to the stand-in and
// records the request lines it got.
std::string forward_as_proxy(const std::string& request, HttpAgent& direct) {
    auto line_end = request.find("\r\n");
    std::string line = request.substr(0, line_end);
    auto first = line.find(' ');
    auto last = line.rfind(' ');
    HttpRequest forwarded{
        line.substr(0, first), line.substr(first + 1, last - first - 1), {}, std::nullopt};
    auto head_end = request.find("\r\n\r\n");
    std::size_t at = line_end + 2;
    // The search for the last header's end finds head_end itself, so the next position is head_end
    // + 2 and the loop stops before the blank line.
    while (at < head_end) {
        auto end = request.find("\r\n", at);
        std::string header = request.substr(at, end - at);
        auto colon = header.find(':');
        std::string name = header.substr(0, colon);
        // These headers belong to the connection between client and proxy, and the forwarded
        // request is a new one made by another agent.
        if (name != "Host" && name != "Content-Length" && name != "Proxy-Connection")
            forwarded.headers.emplace_back(name, header.substr(colon + 2));
        at = end + 2;
    }
    // The blank line takes four characters, and a body is set only if something follows it. A GET
    // is thus forwarded with no body, not with an empty one.
    if (head_end + 4 < request.size()) forwarded.body = request.substr(head_end + 4);
    auto reply = direct.send(forwarded);
    if (!reply) return {};
    std::string extra;
    // The only reply header carried over besides what answer() writes itself. It needs its own
    // line ending because it is inserted into the header block as text.
    if (auto range = reply->header("Content-Range")) extra = "Content-Range: " + *range + "\r\n";
    return test_support::ScriptedServer::answer(reply->status, reply->body, extra);
}

TEST_F(TableClientTest, ProxiesComeFromTheEnvironment) {
    // Keeps each variable's former state, with nullopt for unset, which is not the same as set but
    // empty. All eight are cleared first, so that the settings of the machine running the test
    // cannot affect it.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                             "https_proxy", "NO_PROXY", "no_proxy"}) {
        const char* value = getenv(name);
        // The value is copied before unsetenv, as the pointer from getenv may not outlive the
        // change.
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        unsetenv(name);
    }
    HttpAgent direct(kTableAgentSettings, ProxySettings{});
    test_support::ScriptedServer proxy(
        [&](const std::string& request) { return forward_as_proxy(request, direct); });
    seed_labels({label("a", 0)});

    // Set before the client is built; the fixture's own client was made earlier, so a new one is
    // needed to see the variable.
    setenv("HTTP_PROXY", proxy.url().c_str(), 1);
    auto through = new_table_client(standin->table_base());
    auto rows = gateway_select(*through, token, "email_labels", scope());
    ASSERT_TRUE(rows.has_value()) << rows.error().text;
    EXPECT_EQ(rows->size(), 1u);
    ASSERT_EQ(proxy.requests().size(), 1u);
    // A client talking to an HTTP proxy puts the full address in the request line. A bare path
    // here would mean it took the proxy for the server.
    EXPECT_TRUE(proxy.requests()[0].starts_with("GET " + standin->table_base() + "/email_labels?"))
        << proxy.requests()[0];
    EXPECT_EQ(standin->requests("*/email_labels").size(), 1u);

    setenv("NO_PROXY", "localhost,127.0.0.1", 1);
    auto exempt = new_table_client(standin->table_base());
    ASSERT_TRUE(gateway_select(*exempt, token, "email_labels", scope()));
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(standin->requests("*/email_labels").size(), 2u);

    // Puts the environment back for the tests that follow, unsetting what was unset before.
    for (const auto& [name, value] : saved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

}  // namespace
}  // namespace corvane
