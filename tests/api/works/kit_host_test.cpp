// The kit's host operations against the gateway stand-in and a real local database, as the
// signed-in member of one team.
#include "api/works/kit_host.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/database.h"
#include "base/uuid.h"
#include "gateway/table_client.h"
#include "kit/kit_fetch_path.h"
#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::LogCapture;

// The shape of a refused operation. The code key is there even when it is null, so a reply that
// leaves it out does not compare equal.
json error_reply(const std::string& message, int status, json code = nullptr) {
    return {{"error", {{"message", message}, {"code", code}, {"status", status}}}};
}

class KitHost : public test_support::EmailWorld {
protected:
    // The base must be set up first, since the host context is built from its state and signed-in
    // member.
    void SetUp() override {
        EmailWorld::SetUp();
        host = KitHostContext{state, context()};
    }

    // Takes the payload as raw text so that a test can also send something that is not JSON.
    json dispatch(const std::string& op, const std::string& payload) {
        return json::parse(kit_host_dispatch(host, op, payload));
    }
    // With both overloads a bare string literal is ambiguous, as it converts equally well to a
    // string and to JSON. Callers therefore write std::string or json themselves.
    json dispatch(const std::string& op, const json& payload) {
        return dispatch(op, payload.dump());
    }

    // Adds the slash after the base itself, so an empty path leaves a trailing slash and a path
    // that starts with one gives two.
    std::string url(const std::string& path) { return std::string(kKitDataBaseUrl) + "/" + path; }

    // The inputs the extraction workflow received, oldest first.
    std::vector<json> extraction_requests(const std::string& workflow) {
        std::vector<json> bodies;
        for (const json& request : standin->requests("*/" + workflow))
            bodies.push_back(request["body"]);
        return bodies;
    }

    KitHostContext host;
};

TEST_F(KitHost, LocalOperations) {
    struct Case {
        const char* op;
        std::string payload;
        json reply;
    };
    // Times are milliseconds, rounded down to a whole second: 1999.9 is second 1, and -1 falls
    // back to 23:59:59 of the day before. A time sent as text counts as 0. Zone names, algorithms
    // and operation names are matched by exact case, and a hash without an encoding is hex.
    const Case cases[] = {
        {"tz", R"({"zone":"Asia/Shanghai","at":0})", {{"ok", {1970, 1, 1, 8, 0, 0}}}},
        {"tz", R"({"zone":"UTC","at":1500})", {{"ok", {1970, 1, 1, 0, 0, 1}}}},
        {"tz", R"({"zone":"UTC","at":1999.9})", {{"ok", {1970, 1, 1, 0, 0, 1}}}},
        {"tz", R"({"zone":"UTC","at":-1})", {{"ok", {1969, 12, 31, 23, 59, 59}}}},
        {"tz", R"({"zone":"UTC","at":"1500"})", {{"ok", {1970, 1, 1, 0, 0, 0}}}},
        // Summer time in New York: four hours behind.
        {"tz", R"({"zone":"America/New_York","at":1625140800000})", {{"ok", {2021, 7, 1, 8, 0, 0}}}},
        {"tz", R"({"zone":"asia/shanghai","at":0})",
         error_reply("Invalid time zone specified: asia/shanghai", 400, "RangeError")},
        {"tz", R"({"zone":"Mars/Olympus","at":0})",
         error_reply("Invalid time zone specified: Mars/Olympus", 400, "RangeError")},
        {"tz", R"({"zone":"UTC","at":1e300})", error_reply("Invalid time value", 400)},
        {"tz", R"({"zone":"UTC","at":-9223372036854775808})", error_reply("Invalid time value", 400)},
        // A payload that is not JSON reads as null: no zone at all.
        {"tz", "{zone:", error_reply("Invalid time zone specified: ", 400, "RangeError")},
        {"hash", R"({"algorithm":"sha256","text":"abc","encoding":"hex"})",
         {{"ok", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}}},
        {"hash", R"({"algorithm":"sha256","text":"abc"})",
         {{"ok", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}}},
        {"hash", R"({"algorithm":"sha256","text":"abc","encoding":"base64"})",
         {{"ok", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="}}},
        {"hash", R"({"algorithm":"sha256","text":"abc","encoding":"base64url"})",
         {{"ok", "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0"}}},
        {"hash", R"({"algorithm":"md5","text":"abc"})", error_reply("桌面端不支持 md5", 400)},
        {"hash", R"({"algorithm":"SHA256","text":"abc"})", error_reply("桌面端不支持 SHA256", 400)},
        {"hash", R"({"text":"abc"})", error_reply("桌面端不支持 ", 400)},
        {"Log", R"({"level":"warn","text":"x"})", error_reply("桌面端没有 Log", 400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.payload);
        EXPECT_EQ(dispatch(c.op, c.payload), c.reply);
    }

    // A hash of any text has the same three lengths.
    for (const char* text : {"", "工作", "a longer text that fills more than one block of input"}) {
        // A SHA-256 digest is 32 bytes, so hex takes 64 characters. Base64 takes 40 for the first
        // 30 bytes and 4 for the last two, one of them the "=" padding. The URL form drops that
        // padding and has 43.
        const auto digest = [&](const char* encoding) {
            return dispatch("hash", json{{"algorithm", "sha256"}, {"text", text},
                                         {"encoding", encoding}})["ok"]
                .get<std::string>();
        };
        EXPECT_EQ(digest("hex").size(), 64u);
        EXPECT_EQ(digest("base64").size(), 44u);
        EXPECT_TRUE(digest("base64").ends_with("="));
        EXPECT_EQ(digest("base64url").size(), 43u);
        EXPECT_EQ(digest("base64url").find('='), std::string::npos);
    }

    // The operation needs no input: both a JSON null and an empty payload, which is not JSON, give
    // a new id.
    const json first = dispatch("uuid", std::string("null"));
    const json second = dispatch("uuid", std::string());
    ASSERT_TRUE(first["ok"].is_string());
    EXPECT_TRUE(is_uuid(first["ok"].get<std::string>()));
    // Index 14 is the version digit, after eight digits, a dash, four digits and another dash.
    EXPECT_EQ(first["ok"].get<std::string>()[14], '4');
    // Parsing gives back the same text, so the id is already in the form parse_uuid produces.
    EXPECT_EQ(parse_uuid(first["ok"].get<std::string>()), first["ok"].get<std::string>());
    EXPECT_NE(first, second);
}

TEST_F(KitHost, LogWritesOneLineWhateverTheText) {
    LogCapture log;
    EXPECT_EQ(dispatch("log", json{{"level", "warn"}, {"text", "plain warning"}}),
              json({{"ok", nullptr}}));
    // Neither "debug" nor "log" reaches the log, while a payload with no level does, as the
    // expected lines below show.
    dispatch("log", json{{"level", "debug"}, {"text", "debug text"}});
    dispatch("log", json{{"level", "log"}, {"text", "log text"}});
    dispatch("log", json{{"text", "no level"}});
    // Line breaks, tabs and control characters must be written as visible escapes. Mail text could
    // otherwise start a line of its own that looks like one from the kit.
    dispatch("log", json{{"level", "error"},
                         {"text", "from mail\r\n[工作] forged line\n\ttab \x01 bell"}});

    // The forged part carries the same marker, so had the text been split, it would appear here as
    // an extra line and the comparison would fail.
    std::vector<std::string> kit_lines;
    for (const auto& line : log.lines())
        if (line.find("[工作]") != std::string::npos) kit_lines.push_back(line);
    EXPECT_EQ(kit_lines, (std::vector<std::string>{
                             "[工作] plain warning",
                             "[工作] no level",
                             "[工作] from mail\\r\\n[工作] forged line\\n\\ttab \\x01 bell",
                         }));
}

TEST_F(KitHost, FetchForwardsTablePathsAndAnswersEveryStatus) {
    // A conflict status from the gateway has to reach the kit as a normal answer under "ok", so
    // that the kit can decide what a lost job means.
    standin->script({{"name", "complete_worker_job"},
                     {"target", "rpc"},
                     {"reply", {{"status", 409}, {"body", {{"code", "23505"}}}}}});
    const json lost = dispatch("fetch", json{{"url", url("rpc/complete_worker_job")},
                                             {"method", "POST"},
                                             {"body", R"({"job_id":1})"},
                                             {"prefer", "return=minimal"}});
    // The body is passed on as text, not as parsed JSON, which is why it is parsed again before
    // comparing.
    EXPECT_EQ(lost["ok"]["status"], 409) << lost.dump();
    EXPECT_EQ(json::parse(lost["ok"]["body"].get<std::string>()), json({{"code", "23505"}}));
    // A header the gateway did not send is present as null.
    EXPECT_TRUE(lost["ok"]["headers"]["content-range"].is_null());
    const json sent = standin->requests("*/rpc/complete_worker_job").back();
    // The kit's body and "prefer" value are forwarded, and the host adds the member's access
    // token, which the kit never supplied in its payload.
    EXPECT_EQ(sent["body"], json({{"job_id", 1}}));
    EXPECT_EQ(sent["headers"]["prefer"], "return=minimal");
    EXPECT_EQ(sent["headers"]["authorization"], "Bearer " + host.request.access_token);

    // No method is a GET; the count comes back in the Content-Range header.
    const std::string mail = seed_mail();
    const json read = dispatch("fetch", json{{"url", url("email_messages?select=id&id.eq=" + mail)},
                                             {"prefer", "count=exact"}});
    ASSERT_EQ(read["ok"]["status"], 200) << read.dump();
    EXPECT_EQ(json::parse(read["ok"]["body"].get<std::string>()), json({{{"id", mail}}}));
    EXPECT_TRUE(read["ok"]["headers"]["content-range"].is_string()) << read.dump();
    EXPECT_EQ(standin->requests("*/email_messages").back()["method"], "GET");

    // A table the gateway lacks is still an answer, not a failure.
    const json missing = dispatch("fetch", json{{"url", url("works?id.eq=x")}});
    EXPECT_TRUE(missing.contains("ok")) << missing.dump();
    // Shows that the request really went out and that the answer above came from the gateway.
    EXPECT_FALSE(standin->requests("*/works").empty());
}

TEST_F(KitHost, FetchRefusesEverythingButTablesBeforeAnyTraffic) {
    const std::string outside = "后台任务只能访问数据表接口";
    struct Case {
        json payload;
        json reply;
    };
    // The URL must be the kit's base, a slash, and then one lower-case table name or an rpc call.
    // Parent steps, percent escapes, fragments, backslashes, spaces, line breaks and further
    // segments are refused, as is the gateway's real address. "works?id.eq=x" passes below, so the
    // two query cases fail for their space or line break alone. Methods are compared by exact
    // case, so "get" is refused.
    const Case cases[] = {
        {{{"url", url("../auth/v1/user")}}, error_reply(outside, 400)},
        {{{"url", url("rpc/../x")}}, error_reply(outside, 400)},
        {{{"url", url("%2E%2E/x")}}, error_reply(outside, 400)},
        {{{"url", url("works%2fx")}}, error_reply(outside, 400)},
        {{{"url", url("works#x")}}, error_reply(outside, 400)},
        {{{"url", url("works?id.eq=x\r\nX-Injected: 1")}}, error_reply(outside, 400)},
        {{{"url", url("works?id.eq=a b")}}, error_reply(outside, 400)},
        {{{"url", url("works/x")}}, error_reply(outside, 400)},
        {{{"url", url("rpc\\x")}}, error_reply(outside, 400)},
        {{{"url", url("Works")}}, error_reply(outside, 400)},
        {{{"url", url("")}}, error_reply(outside, 400)},
        {{{"url", std::string(kKitDataBaseUrl) + "works"}}, error_reply(outside, 400)},
        {{{"url", "https://elsewhere.example/db/works"}}, error_reply(outside, 400)},
        {{{"url", standin->table_base() + "/works"}}, error_reply(outside, 400)},
        {{{"method", "GET"}}, error_reply(outside, 400)},
        {{{"url", url("works")}, {"method", "get"}}, error_reply("不支持的请求方法：get", 400)},
        {{{"url", url("works")}, {"method", "PUT"}}, error_reply("不支持的请求方法：PUT", 400)},
    };
    // Clears what setup may have sent, so the empty list below speaks for these cases only.
    standin->control("DELETE", "requests");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        EXPECT_EQ(dispatch("fetch", c.payload), c.reply);
    }
    EXPECT_EQ(standin->requests("*"), json::array());

    // Two that pass, for contrast.
    EXPECT_TRUE(dispatch("fetch", json{{"url", url("works?id.eq=x")}}).contains("ok"));
    // The helper's slash and this leading one make a double slash after the base, which is
    // accepted and still reaches the plain rpc path.
    EXPECT_TRUE(dispatch("fetch", json{{"url", url("/rpc/complete_worker_job")}, {"method", "POST"},
                                       {"body", "{}"}})
                    .contains("ok"));
    EXPECT_EQ(standin->requests("*/works").size(), 1u);
    EXPECT_EQ(standin->requests("*/rpc/complete_worker_job").size(), 1u);
}

// Having no answer at all differs from a bad status: it comes back under "error", as a 502 with a
// message fit to show and a null code.
TEST_F(KitHost, FetchWithNoGatewayAnswerFailsWithTheMappedError) {
    KitHostContext unreachable = host;
    unreachable.state.access.tables = new_table_client("http://127.0.0.1:9/api/v1/none");
    EXPECT_EQ(json::parse(kit_host_dispatch(unreachable, "fetch",
                                            json{{"url", url("works")}}.dump())),
              error_reply("连不上 corvane 服务，请检查网络后重试", 502));
}

// The gateway check comes before the operation is looked up. Even "other", which does not exist,
// gets the 503 and not the unknown-operation reply, and so do "uuid" and "hash", which make no
// request.
TEST_F(KitHost, WithoutAGatewayEveryOperationIsRefused) {
    KitHostContext offline = host;
    offline.state.access = GatewayAccess{};
    for (const char* op : {"log", "uuid", "tz", "hash", "fetch", "extract", "attachments",
                           "previewScreening", "other"}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(json::parse(kit_host_dispatch(offline, op, R"({"zone":"UTC"})")),
                  error_reply("没有配置数据表接口地址", 503));
    }
}

// The kit may hold an outdated or shortened copy of a mail, so the host completes it from the
// local database before the workflow sees it.
TEST_F(KitHost, ExtractCompletesTheMailFromTheLocalCopy) {
    const std::string mail = new_uuid_v4();
    seed_local_mail(mail, "Local body", "Local preview");
    const json sent_email = {{"id", mail}, {"team_id", team_id}, {"body_text", "sent body"},
                             {"subject", "Bill"}};
    EXPECT_EQ(dispatch("extract", json{{"kind", "bill"}, {"input", {{"email", sent_email}}}}),
              json({{"ok", json::object()}}));
    auto bills = extraction_requests("tessaline-bill-extraction");
    ASSERT_EQ(bills.size(), 1u);
    // The local body replaces the one sent and the missing preview is added, while fields such as
    // the subject pass through unchanged.
    EXPECT_EQ(bills[0]["input"],
              json({{"email", {{"id", mail}, {"team_id", team_id}, {"body_text", "Local body"},
                               {"body_preview", "Local preview"}, {"subject", "Bill"}}}}));
    // A payload without a mode runs as "execute".
    EXPECT_EQ(bills[0]["mode"], "execute");
    EXPECT_EQ(bills[0]["team_id"], team_id);
    // The resource is derived from the mail in the input; the kit does not send it.
    EXPECT_EQ(bills[0]["resource"], json({{"id", mail}, {"type", "email"}}));

    // A local row without a body leaves the text as sent and fills a missing preview with null;
    // a preview the kit sent stays.
    const std::string bare = new_uuid_v4();
    // Neither text is stored for this mail, so there is nothing to complete it with.
    seed_local_mail(bare, std::nullopt, std::nullopt);
    standin->script({{"name", "tessaline-trip-extraction"},
                     {"reply", {{"body", {{"success", true}, {"data", {{"trip", 1}}}}}}}});
    // The workflow's "data" object becomes the whole reply; its success flag is not passed on.
    EXPECT_EQ(dispatch("extract", json{{"kind", "trip"},
                                       {"mode", "preview"},
                                       {"input", {{"email", {{"id", bare}, {"team_id", team_id},
                                                             {"body_text", "sent"}}}}}}),
              json({{"ok", {{"trip", 1}}}}));
    // This mail has a local body but is sent without one, and it brings its own preview. The extra
    // "scene" field checks that input beside the mail is kept.
    dispatch("extract",
             json{{"kind", "custom"},
                  {"mode", "PREVIEW"},
                  {"input", {{"email", {{"id", mail}, {"team_id", team_id},
                                        {"body_preview", "kept"}}},
                             {"scene", "s"}}}});
    auto trips = extraction_requests("tessaline-trip-extraction");
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0]["input"]["email"],
              json({{"id", bare}, {"team_id", team_id}, {"body_text", "sent"},
                    {"body_preview", nullptr}}));
    EXPECT_EQ(trips[0]["mode"], "preview");
    auto custom = extraction_requests("tessaline-custom-extraction");
    ASSERT_EQ(custom.size(), 1u);
    // The body was filled in from the local copy although the kit sent none, yet the kit's preview
    // "kept" won over the local one.
    EXPECT_EQ(custom[0]["input"],
              json({{"email", {{"id", mail}, {"team_id", team_id}, {"body_text", "Local body"},
                               {"body_preview", "kept"}}},
                    {"scene", "s"}}));
    // The mode is matched by exact case: "PREVIEW" is not "preview", so it falls back to
    // "execute".
    EXPECT_EQ(custom[0]["mode"], "execute");
}

TEST_F(KitHost, ExtractFailures) {
    const std::string mail = new_uuid_v4();
    seed_local_mail(mail, "Body", "Preview");
    // Carries just the ids, which is enough because the host takes the texts from the local mail.
    const json input = {{"email", {{"id", mail}, {"team_id", team_id}}}};

    // An unknown kind is refused before the mail is looked at: an id no mail has would fail
    // otherwise.
    EXPECT_EQ(dispatch("extract", json{{"kind", "receipt"},
                                       {"input", {{"email", {{"id", "not-a-mail"}}}}}}),
              error_reply("不认识的读邮件插件：receipt", 400));
    // The mail source's refusal, unchanged.
    EXPECT_EQ(dispatch("extract", json{{"kind", "bill"},
                                       {"input", {{"email", {{"id", "not-a-mail"}}}}}}),
              error_reply("邮件不存在", 404));
    // Both refusals came before the workflow was called.
    EXPECT_TRUE(extraction_requests("tessaline-bill-extraction").empty());

    // Workflow failures keep their code, so the kit can tell a rate limit from the rest.
    standin->script({{"name", "tessaline-bill-extraction"},
                     {"reply", {{"status", 429},
                                {"body", {{"success", false},
                                          {"code", "AI_RATE_LIMITED"},
                                          {"message", "too busy"}}}}}});
    const json limited = dispatch("extract", json{{"kind", "bill"}, {"input", input}});
    // The workflow's code, status and message all survive; the code is what separates a rate limit
    // from other failures, so it must not be replaced by a general one.
    EXPECT_EQ(limited["error"]["code"], "AI_RATE_LIMITED") << limited.dump();
    EXPECT_EQ(limited["error"]["status"], 429);
    EXPECT_EQ(limited["error"]["message"], "too busy");

    // The workflow claims success here, but its data is a string. A result that is not an object
    // is reported as an error and never handed to the kit.
    standin->script({{"name", "tessaline-bill-extraction"},
                     {"reply", {{"body", {{"success", true}, {"data", "not an object"}}}}}});
    EXPECT_EQ(dispatch("extract", json{{"kind", "bill"}, {"input", input}})["error"]["code"],
              "AI_RESULT_INVALID");

    // A team that is not the user's is refused on this side.
    const json foreign = dispatch(
        "extract",
        json{{"kind", "bill"}, {"input", {{"email", {{"id", mail}, {"team_id", new_uuid_v4()}}}}}});
    EXPECT_EQ(foreign["error"]["code"], "AI_REQUEST_INVALID") << foreign.dump();
}

// The mail's completed attachment texts as the attachments service reads them; a gateway that
// fails the read gives the kit an empty list rather than an error.
TEST_F(KitHost, AttachmentsAnswersTheCompletedTextsOfTheMail) {
    const std::string mail = new_uuid_v4();
    seed_local_mail(mail, "Body", "Preview");
    // `second` sets the creation time, which lets the rows be inserted in a different order from
    // the one they were created in.
    auto row = [&](const std::string& filename, const std::string& status, int second) {
        return json{{"id", new_uuid_v4()},
                    {"organization_id", organization_id},
                    {"team_id", team_id},
                    {"email_message_id", mail},
                    {"filename", filename},
                    {"content_hash", "h"},
                    {"extraction_status", status},
                    {"extracted_text", "text of " + filename},
                    {"analysis_summary", nullptr},
                    {"parsed_by", "local"},
                    {"created_at", fmt::format("2024-01-01T00:00:{:02}.000Z", second)}};
    };
    // Inserted as b, pending, a. The reply lists a.txt before b.txt, so insertion order does not
    // decide, and the pending row is missing although it has text.
    standin->control("POST", "rows/email_attachments",
                     json::array({row("b.txt", "completed", 2), row("pending.txt", "pending", 3),
                                  row("a.txt", "completed", 1)}));
    // Four fields are handed over; the ids, the content hash and the status stay behind. A missing
    // summary is an explicit null.
    EXPECT_EQ(dispatch("attachments", json{{"emailId", mail}}),
              json({{"ok",
                     {{{"analysis_summary", nullptr}, {"extracted_text", "text of a.txt"},
                       {"filename", "a.txt"}, {"parsed_by", "local"}},
                      {{"analysis_summary", nullptr}, {"extracted_text", "text of b.txt"},
                       {"filename", "b.txt"}, {"parsed_by", "local"}}}}}));

    // The fault applies to one read. An empty list under "ok" lets the kit carry on without
    // attachment texts, though it cannot tell this from a mail that has none.
    standin->fault({{"path", "*/email_attachments"}, {"status", 500}, {"times", 1}});
    LogCapture logs;
    EXPECT_EQ(dispatch("attachments", json{{"emailId", mail}}), json({{"ok", json::array()}}));
}

}  // namespace
}  // namespace corvane
