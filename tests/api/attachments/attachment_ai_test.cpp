// The AI's part in attachments, against the gateway stand-in and a real SQLite file: the analysis
// (its input, its lenient reading, the back-off and the rescreen that follows), and the vision
// hand-off (the file types, the organization's limits and quotas in their order, the quota day,
// the raced claim between two clients, the cleaning of the text that comes back, and failures).
#include "api/attachments/attachment_ai.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <thread>

#include "api/guidance/guidance.h"
#include "gateway/request_context.h"
#include "base/base64.h"
#include "base/sha256.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "mail/store_message.h"
#include "support/api_world.h"
#include "support/build_paths.h"
#include "support/extraction_print.h"
#include "support/log_capture.h"
#include "support/text_fixtures.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::repeat_text;

// For literals in the tests only: value() needs a parsed result, so the text must be a full RFC
// 3339 time with its offset.
SysTime attachment_ai_at(const char* text) { return parse_rfc3339(text).value(); }

// A PDF of `pages` empty pages with a correct cross-reference table, and `padding` bytes of
// comment so a test can make it as large as it needs.
std::string pdf_with_pages(int pages, std::size_t padding = 0) {
    // The position in this list fixes the object number, which is index + 1: the catalog is 1, the
    // page tree 2, and the pages start at 3. The references written into the objects rely on that
    // order.
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Names the pages before they are added below: two pages give "3 0 R 4 0 R ".
    for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 3 + i);
    objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    for (int i = 0; i < pages; ++i)
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    std::string out = "%PDF-1.4\n";
    // The padding goes in before the first object, so the offsets taken below already include it.
    // A padding of 2000 adds 2002 bytes, with the percent sign and the line end.
    if (padding > 0) out += "%" + std::string(padding, 'x') + "\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the object's first byte. Without
        // padding the first offset is 9, the length of the header line.
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    // Taken before the table is written; startxref at the end must point at the word xref.
    const std::size_t xref = out.size();
    // The count is one more than the objects because entry 0 is the free entry: ten pages make 12
    // objects and 13 entries.
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    // Entries have a fixed width of 20 bytes, line end included, so the offset is padded to ten
    // digits and the space before the line end has to stay.
    for (std::size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                       objects.size() + 1, xref);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Pure rules

TEST(AttachmentAnalysisAnswer, EveryKeyIsReadOnItsOwn) {
    // One answer of the AI and the single column it is judged by, so that a bad key can be shown
    // not to spoil the reading of another.
    struct Case {
        const char* what;
        json data;
        const char* column;
        json expected;
    };
    // 5000 characters of three bytes each. The expected texts keep 3000 of them, so the limit
    // counts characters and does not split one.
    const std::string long_summary = repeat_text("总", 5000);
    // Three distinctions matter here. The number among the labels is dropped without using up a
    // place, so a to e fill the five and f falls off. A missing summary gets the default text
    // while an empty one stays empty. The risk level must match exactly, so "High" becomes null.
    const Case cases[] = {
        {"labels keep five strings", {{"labels", {"a", 3, "b", "c", "d", "e", "f"}}}, "analysis_labels",
         {"a", "b", "c", "d", "e"}},
        {"labels as a string", {{"labels", "a"}}, "analysis_labels", json::array()},
        {"no summary", json::object(), "analysis_summary", "附件分析完成"},
        {"empty summary", {{"summary", ""}}, "analysis_summary", ""},
        {"long summary", {{"summary", long_summary}}, "analysis_summary", repeat_text("总", 3000)},
        {"risk with a capital", {{"risk_level", "High"}}, "analysis_risk_level", nullptr},
        {"risk critical", {{"risk_level", "critical"}}, "analysis_risk_level", "critical"},
        {"entities as an array", {{"entities", {1, 2}}}, "analysis_entities", json::object()},
        {"entities kept", {{"entities", {{"who", {"Ann"}}}}}, "analysis_entities", {{"who", {"Ann"}}}},
        {"no reason", json::object(), "analysis_reason", nullptr},
        {"long reason", {{"reason", long_summary}}, "analysis_reason", repeat_text("总", 3000)},
        {"data that is no object", json::array({1}), "analysis_summary", "附件分析完成"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_attachment_analysis(c.data)[c.column], c.expected) << c.what;
}

// Translation works on the fixed sentences the program writes itself. A summary the AI wrote stays
// as it is, even in Chinese for an English reader, and a null stays null.
TEST(AttachmentRowInLanguage, OurOwnTextsInEnglishAndTheAisAsWritten) {
    json row = {{"analysis_summary", "附件分析完成"}, {"analysis_reason", "PDF 已加密，请输入密码后分析"}};
    // A copy, because the function changes the row it is given and `row` is still needed for the
    // English pass.
    json zh = row;
    attachment_row_in_language(zh, "zh");
    EXPECT_EQ(zh, row);
    attachment_row_in_language(row, "en");
    EXPECT_EQ(row["analysis_summary"], "Attachment analysed");
    EXPECT_EQ(row["analysis_reason"], "The PDF is encrypted: enter its password to analyse it");
    json ai = {{"analysis_summary", "发票一张"}, {"analysis_reason", nullptr}};
    attachment_row_in_language(ai, "en");
    EXPECT_EQ(ai, json({{"analysis_summary", "发票一张"}, {"analysis_reason", nullptr}}));
}

TEST(VisionRules, TheFileTypeComesFromTheDeclaredTypeElseTheName) {
    struct Case {
        const char* type;
        const char* name;
        std::optional<std::string_view> expected;
    };
    // A declared type that says something wins: image/tiff gives nothing although photo.jpg alone
    // would fit. The name is asked when the type is empty or application/octet-stream. Case, outer
    // spaces and parameters are ignored, and the spellings image/jpg and image/x-png are brought
    // to their standard form.
    const Case cases[] = {
        {"image/JPG; name=scan.jpg", "scan.jpg", "image/jpeg"},
        {"application/octet-stream", "Scan.PDF", "application/pdf"},
        {"image/tiff", "photo.jpg", std::nullopt},
        {"", "receipt.jfif", "image/jpeg"},
        {"application/octet-stream", "archive.zip", std::nullopt},
        {" Image/X-PNG ", "a", "image/png"},
        {"text/plain", "noextension", std::nullopt},
        {"image/webp", "", "image/webp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vision_content_type(c.type, c.name), c.expected) << c.type << " " << c.name;
}

TEST(VisionRules, SettingsAreClampedOrTakeTheirDefaults) {
    // No settings at all give the defaults: 10 pages, 5 MiB (5 x 1024 x 1024 bytes) and 300 uses a
    // day.
    const VisionSettings none = read_vision_settings(nullptr);
    EXPECT_TRUE(none.enabled);
    EXPECT_EQ(none.max_pages, 10);
    EXPECT_EQ(none.max_bytes, 5'242'880);
    EXPECT_EQ(none.daily_limit, 300);
    struct Case {
        json value;
        std::int64_t pages;
    };
    // Whole numbers are clamped to 1 to 50, so 0 becomes 1 and 200 becomes 50, and 7.0 counts as
    // whole. A fraction, a text, a null or a number too large for a signed 64-bit integer takes
    // the default of 10 instead. The last case converts to unsigned before adding 1, because the
    // signed sum would overflow.
    for (const Case& c : {Case{0, 1}, Case{200, 50}, Case{2.5, 10}, Case{"20", 10}, Case{nullptr, 10},
                          Case{7.0, 7}, Case{json(std::uint64_t(INT64_MAX) + 1), 10}})
        EXPECT_EQ(read_vision_settings({{"vision_max_pages", c.value}}).max_pages, c.pages)
            << c.value.dump();
    // The daily limit may go down to 0, unlike the page limit, whose lowest value is 1. A limit of
    // 0 therefore means no vision that day.
    EXPECT_EQ(read_vision_settings({{"vision_daily_limit", -5}}).daily_limit, 0);
    // The ceiling is 8 MiB, 8 x 1024 x 1024 bytes.
    EXPECT_EQ(read_vision_settings({{"vision_max_bytes", 99'999'999}}).max_bytes, 8'388'608);
    // Only a real JSON false switches vision off; a null or the text "false" leaves it on.
    EXPECT_TRUE(read_vision_settings({{"vision_enabled", nullptr}}).enabled);
    EXPECT_TRUE(read_vision_settings({{"vision_enabled", "false"}}).enabled);
    EXPECT_FALSE(read_vision_settings({{"vision_enabled", false}}).enabled);
}

TEST(VisionRules, FileSizesAndReasonTexts) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    // Below 1 MiB the size is rounded to whole KB and never shown as less than 1KB: 1536 bytes are
    // 1.5 and give 2KB, and one byte short of 1 MiB gives 1024KB. From there on, exact multiples
    // have no decimal, and others are cut, not rounded, to one: 7'602'176 bytes are 7.25 and give
    // 7.2MB, 7'549'747 are just under 7.2 and give 7.1MB.
    for (const Case& c : {Case{0, "1KB"}, Case{511, "1KB"}, Case{1536, "2KB"}, Case{1'048'575, "1024KB"},
                          Case{1'048'576, "1MB"}, Case{5'242'880, "5MB"}, Case{5'242'881, "5.0MB"},
                          Case{7'602'176, "7.2MB"}, Case{7'549'747, "7.1MB"}})
        EXPECT_EQ(format_file_size(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(attachment_reason_text("raced"), "这个附件正在处理，请稍后再试");
    EXPECT_EQ(attachment_reason_text("error"), "重新识别失败，请稍后再试");
}

TEST(VisionRules, TheQuotaDayRunsMidnightToMidnightAtUtcPlusEight) {
    // Midnight at UTC+8 is 16:00 UTC of the day before. 15:59:59.999Z is the last millisecond of
    // December 14 there, so its day began on December 13 at 16:00Z; one millisecond later a new
    // day starts.
    EXPECT_EQ(format_rfc3339_millis(vision_day_start(attachment_ai_at("2026-12-14T15:59:59.999Z"))),
              "2026-12-13T16:00:00.000Z");
    EXPECT_EQ(format_rfc3339_millis(vision_day_start(attachment_ai_at("2026-12-14T16:00:00.000Z"))),
              "2026-12-14T16:00:00.000Z");
    // The offset in the input is only notation: 03:00+08:00 is 19:00Z of the day before, which
    // falls into the day that began at 16:00Z.
    EXPECT_EQ(
        format_rfc3339_millis(vision_day_start(attachment_ai_at("2026-12-14T03:00:00+08:00"))),
        "2026-12-13T16:00:00.000Z");
    const SysTime now = attachment_ai_at("2026-12-14T16:00:00.000Z");
    // The start itself belongs to the new day; the millisecond before it does not.
    EXPECT_TRUE(is_since_vision_day_start(attachment_ai_at("2026-12-14T16:00:00.000Z"), now));
    EXPECT_FALSE(is_since_vision_day_start(attachment_ai_at("2026-12-14T15:59:59.999Z"), now));
}

TEST(VisionRules, TheAnswerTextIsCleaned) {
    struct Case {
        std::string answer;
        std::string text;
        bool cut;
    };
    // CRLF and a lone CR both become LF. Other control characters go, among them NUL, DEL and the
    // two-byte U+0085, while a tab stays. The agreed no-text answer counts as empty with or
    // without a full stop and spaces around it. The limit is 40'000 characters: exactly that many
    // pass uncut, one more is cut and flagged.
    const Case cases[] = {
        {"a\r\nb\rc", "a\nb\nc", false},
        {std::string("x\0y\x1b" "z\tw", 7) + "\xC2\x85" "v\x7f", "xyz\twv", false},
        {"  〔没有文字〕。 \n", "", false},
        {"〔没有文字〕.", "", false},
        {"〔没有文字〕", "", false},
        {repeat_text("字", 40'000), repeat_text("字", 40'000), false},
        {repeat_text("字", 40'001), repeat_text("字", 40'000), true},
    };
    for (const Case& c : cases) {
        const VisionText got = clean_vision_text(c.answer);
        // The raw answer can hold bytes that are not valid UTF-8, on which dump() would throw, so
        // it is repaired first. The cut to 60 bytes keeps the long cases from flooding the failure
        // message.
        EXPECT_EQ(got.text, c.text) << json(to_valid_utf8(c.answer)).dump().substr(0, 60);
        EXPECT_EQ(got.cut, c.cut);
    }
}

TEST(VisionRules, TheInputCarriesTheFileAsPaddedBase64) {
    // Lengths 0 to 3 cover each kind of base64 padding: "a" gives YQ==, "ab" gives YWI=, "abc"
    // needs none. The last value holds a NUL and bytes that are no UTF-8, so it is built with its
    // length; a plain literal would end at the NUL.
    for (const std::string& bytes : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                                    std::string("\0\xff\x10\x80", 4)}) {
        const json input = build_vision_input("scan.pdf", "application/pdf", bytes);
        const std::string& text = input["attachment"]["content_base64"].get_ref<const std::string&>();
        EXPECT_EQ(text, base64_encode(bytes));
        EXPECT_EQ(text.find('\0'), std::string::npos);
        EXPECT_EQ(input["attachment"]["filename"], "scan.pdf");
        EXPECT_EQ(input["attachment"]["content_type"], "application/pdf");
    }
}

// ---------------------------------------------------------------------------------------------
// Against the stand-in

class AttachmentAi : public test_support::ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        // This desktop screens mail, so a requeue wakes the processing round.
        GatewayClient gateway = standin->gateway();
        gateway.desktop_screening = true;
        // Replaced before the sign-in and before the request context is made from `state`, so both
        // work with the access that screens mail.
        state.access = open_gateway_access(gateway, keyring);
        seed_member("member");
        sign_in_seeded();
        script_shell(shell_account("member"));
        auto made = gateway_request_context(state);
        ASSERT_TRUE(made) << made.error().message;
        request = *made;
        extract.program = test_support::extract_program();
        // Must be set before the next two lines: the local mail is stored under this id and the
        // gateway row points at it.
        mail = EmailRef{new_uuid_v4(), organization_id, team_id, "mb-1", "Invoice", "ann@partner.example"};
        store_local_mail();
        row_id = add_gateway_row(mail.id);
        // Clears what the set-up itself requested. The tests check that certain calls were not
        // made, so this has to stay the last step.
        standin->control("DELETE", "requests");
    }

    void store_local_mail() {
        const std::string raw =
            "Message-ID: <ai@example.com>\r\nFrom: ann@partner.example\r\nSubject: Invoice\r\n"
            "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: text/plain\r\n\r\n"
            "body\r\n--o\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
            "filename=notes.txt\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
            base64_encode("the notes") + "\r\n--o--\r\n";
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at) "
                             "VALUES ('mb-1', 'me@example.com', 't', 't')"));
        ASSERT_TRUE(store_fetched_messages(*db, "mb-1", 7, FetchedMessage{raw, 1, {}, false}, mail.id));
        auto rows = list_local_attachments(*db, mail.id);
        // Exactly one row: the text part that forms the mail's body has no attachment disposition
        // and must not be listed.
        ASSERT_TRUE(rows && rows->size() == 1);
        local = rows->front();
    }

    // Adds a row that looks as if it is being worked on, and returns its id. Keys in `extra`
    // replace the defaults. The random content hash keeps rows of the same mail apart even though
    // their filename is the same.
    std::string add_gateway_row(const std::string& mail_id, json extra = json::object()) {
        json row = {{"id", new_uuid_v4()},       {"organization_id", organization_id},
                    {"team_id", team_id},        {"email_message_id", mail_id},
                    {"filename", "f"},           {"content_hash", new_uuid_v4()},
                    {"extraction_status", "processing"}, {"analysis_status", "processing"}};
        row.update(extra);
        standin->control("POST", "rows/email_attachments", row);
        return row["id"];
    }

    // Built anew from the current members on each call, so a change to `mail`, such as a new id,
    // counts from the next call on.
    AttachmentMailContext context() const { return AttachmentMailContext{mail, state, request}; }

    // Fetches the table again each time, so it shows the state after the last call; an unknown id
    // gives a JSON null.
    json gateway_row(const std::string& id) {
        for (const json& row : standin->control("GET", "rows/email_attachments"))
            if (row["id"] == id) return row;
        return nullptr;
    }

    // The columns of the local row that say what happens next: failed attempts so far, whether the
    // attachment is finished, when to retry, and the text read from it.
    struct LocalState {
        std::int64_t attempts, processed;
        std::optional<std::string> retry_at, text;
    };
    LocalState local_state() {
        auto db = open_database(*state.db_path);
        auto stmt = db->prepare(
            "SELECT attempts, processed, retry_at, extracted_text FROM email_attachments WHERE id = ?1");
        EXPECT_TRUE(stmt && stmt->bind_all(local.id));
        EXPECT_EQ(*stmt->step(), Stmt::Step::row);
        return {stmt->column_int64(0), stmt->column_int64(1), stmt->column_optional_text(2),
                stmt->column_optional_text(3)};
    }

    // Statements without a WHERE are fine for these tests because the local database holds a
    // single attachment.
    void sql(const std::string& text) {
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db->exec(text)) << text;
    }

    // Queues `times` replies for one workflow. A test that runs the same workflow again needs a
    // reply for each run.
    void script(const char* workflow, const json& reply, int times = 1) {
        standin->script({{"name", workflow}, {"reply", reply}, {"times", times}});
    }
    // The envelope of a successful workflow answer. `data` may be any JSON, which lets a test send
    // an array or a wrong type where an object belongs.
    static json data_reply(const json& data) { return {{"body", {{"success", true}, {"data", data}}}}; }

    // The inputs in the order the calls were recorded, so index 1 is the second call since the
    // record was last cleared.
    json workflow_inputs(const char* workflow) {
        json inputs = json::array();
        for (const json& seen : standin->requests(std::string("*/") + workflow))
            inputs.push_back(seen["body"]["input"]);
        return inputs;
    }

    bool requested(const char* glob) { return !standin->requests(glob).empty(); }

    RequestContext request;
    EmailRef mail;
    LocalAttachment local;
    std::string row_id;
    docs::ExtractLimits extract;
};

// ---- analysis

TEST_F(AttachmentAi, AnalysisSendsItsInputWritesTheRowAndMarksTheLocalRowProcessed) {
    GuidanceContent guidance;
    // The rule is for partner.example, the domain of the mail's sender, so its note is expected in
    // the guidance text.
    guidance.examples.push_back(GuidanceRule{"partner.example", "Subject line", "看付款期限", {}, "fyi", "low"});
    standin->control("POST", "rows/ai_guidance_versions",
                     json{{"organization_id", organization_id}, {"team_id", team_id}, {"version_no", 1},
                          {"status", "active"}, {"content", guidance_content_to_json(guidance)}});
    script("tessaline-attachment-analysis",
           data_reply({{"summary", "发票"}, {"labels", {"finance"}}, {"risk_level", "low"},
                       {"entities", {{"amount", "12"}}}, {"reason", "because"}}));
    test_support::LogCapture log;

    ASSERT_TRUE(analyze_attachment(context(), local, row_id, "the text"));

    const json inputs = workflow_inputs("tessaline-attachment-analysis");
    ASSERT_EQ(inputs.size(), 1u);
    const json& input = inputs[0];
    // Compared as a whole object, so an additional key in the input would fail the test too.
    EXPECT_EQ(input["attachment"], (json{{"filename", "notes.txt"}, {"extracted_text", "the text"}}));
    EXPECT_EQ(input["email"], (json{{"subject", "Invoice"}, {"sender_address", "ann@partner.example"}}));
    EXPECT_EQ(input["team_type"], "general");  // the team row has no team_type
    const std::string guidance_text = input["guidanceText"];
    EXPECT_NE(guidance_text.find("看付款期限"), std::string::npos);
    EXPECT_EQ(guidance_text.find("仅知会"), std::string::npos) << "the note-only form names no judgement";
    // Equal to its own trimmed form: the guidance is sent without white space at either end.
    EXPECT_EQ(guidance_text, std::string(trim_unicode_space(guidance_text)));
    const json body = standin->requests("*/tessaline-attachment-analysis")[0]["body"];
    // The resource is the gateway's row id, not the id of the local attachment.
    EXPECT_EQ(body["resource"], (json{{"type", "email_attachment"}, {"id", row_id}}));
    EXPECT_EQ(body["team_id"], team_id);
    EXPECT_EQ(body["mode"], "execute");

    const json row = gateway_row(row_id);
    EXPECT_EQ(row["analysis_summary"], "发票");
    EXPECT_EQ(row["analysis_labels"], json({"finance"}));
    EXPECT_EQ(row["analysis_risk_level"], "low");
    EXPECT_EQ(row["analysis_entities"], (json{{"amount", "12"}}));
    EXPECT_EQ(row["analysis_reason"], "because");
    EXPECT_EQ(row["analysis_status"], "completed");
    EXPECT_EQ(row["extraction_status"], "completed");
    EXPECT_EQ(row["password_required"], false);
    EXPECT_TRUE(row["processed_at"].is_string());
    // One point in time is written to both columns, not two readings of the clock.
    EXPECT_EQ(row["processed_at"], row["updated_at"]);
    // Both sides are finished: the gateway row is completed and the local row is marked processed.
    EXPECT_EQ(local_state().processed, 1);

    // The smart-inbox app is off: nothing of the mail's rescreen state was read.
    EXPECT_FALSE(requested("*/email_messages"));
    EXPECT_FALSE(requested("*/email_ai_jobs"));
    EXPECT_FALSE(requested("*/mail_alerts"));
    EXPECT_FALSE(log.contains("[附件]"));

    // A team whose type is an empty text sends it as it is.
    standin->control("PATCH", "rows/teams?id.eq=" + team_id, json{{"team_type", ""}});
    // What counts here is the input that was sent, since analyze_attachment also reports success
    // after an analysis that failed and was recorded.
    ASSERT_TRUE(analyze_attachment(context(), local, row_id, "again"));
    EXPECT_EQ(workflow_inputs("tessaline-attachment-analysis")[1]["team_type"], "");
}

TEST_F(AttachmentAi, FailedAnalysesBackOffAndARateLimitPutsTheRowBack) {
    test_support::LogCapture log;
    // Rate-limited: the row is pending again, the local row untouched, the error returned.
    script("tessaline-attachment-analysis",
           {{"status", 429}, {"body", {{"success", false}, {"code", "AI_RATE_LIMITED"}}}});
    // A rate limit is the one outcome here that comes back as an error. It does not count as an
    // attempt, so a busy service cannot use up the attachment's three tries.
    auto limited = analyze_attachment(context(), local, row_id, "t");
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().code, "AI_RATE_LIMITED");
    EXPECT_EQ(gateway_row(row_id)["analysis_status"], "pending");
    EXPECT_EQ(local_state().attempts, 0);
    EXPECT_FALSE(local_state().retry_at);

    // Data that is an array is no analysis: a failed attempt, retried in ten minutes.
    script("tessaline-attachment-analysis", data_reply(json::array({1})));
    // Taken before the call, so the retry time can be checked against a lower bound.
    const SysTime before = std::chrono::system_clock::now();
    ASSERT_TRUE(analyze_attachment(context(), local, row_id, "t"));
    json row = gateway_row(row_id);
    EXPECT_EQ(row["analysis_status"], "failed");
    EXPECT_EQ(row["analysis_reason"], "AI 服务没有返回有效业务结果");
    // Reading an array key by key would give this default summary and look like a success. The
    // answer therefore has to be refused before it is read.
    EXPECT_NE(row["analysis_summary"], "附件分析完成");
    LocalState after = local_state();
    EXPECT_EQ(after.attempts, 1);
    // Still unprocessed after the first failure, with a time to try again.
    EXPECT_EQ(after.processed, 0);
    ASSERT_TRUE(after.retry_at);
    const SysTime retry = attachment_ai_at(after.retry_at->c_str());
    // Ten minutes are 600 seconds; the check leaves one second of room.
    EXPECT_GE(retry, before + std::chrono::seconds(599));
    EXPECT_TRUE(log.contains(fmt::format("[附件] {} 分析失败（第 1 次）：AI 服务没有返回有效业务结果", row_id)));

    // A failing guidance read counts the same way; the third attempt gives the attachment up.
    sql("UPDATE email_attachments SET attempts = 2");
    local.attempts = 2;
    standin->fault({{"path", "*/ai_guidance_versions"}, {"status", 500}, {"body", {{"message", "down"}}}});
    ASSERT_TRUE(analyze_attachment(context(), local, row_id, "t"));
    after = local_state();
    EXPECT_EQ(after.attempts, 3);
    // The third failure sets processed, which ends the retries although no analysis was made.
    EXPECT_EQ(after.processed, 1);
    row = gateway_row(row_id);
    EXPECT_EQ(row["analysis_status"], "failed");
    EXPECT_EQ(row["analysis_reason"], "corvane 服务出错了，请稍后再试");
    // The two calls are the rate-limited one and the one answered with an array. The third run
    // stopped at the guidance and sent nothing.
    EXPECT_TRUE(workflow_inputs("tessaline-attachment-analysis").size() == 2u)
        << "no workflow call without the guidance";
}

// Adds what a rescreen depends on: the smart-inbox app is switched on, and the mail has been
// screened by the AI and is still in triaging. One analysis reply is ready, so a test needs its
// own script only for a second run.
class AttachmentRescreenAfterAnalysis : public AttachmentAi {
protected:
    void SetUp() override {
        AttachmentAi::SetUp();
        standin->control("POST", "rows/organization_app_purchases",
                         json{{"organization_id", organization_id}, {"app_id", "smart-inbox"}, {"enabled", true}});
        standin->control("POST", "rows/email_messages",
                         json{{"id", mail.id}, {"organization_id", organization_id}, {"team_id", team_id},
                              {"handling_state", "triaging"}, {"state_actor_type", "ai"},
                              {"processing_status", "completed"},
                              {"ai_processed_at", "2024-01-01T10:00:00.000Z"}});
        script("tessaline-attachment-analysis", data_reply({{"summary", "s"}}));
    }

    // Reads the mail afresh from the gateway, because the analysis and the injected changes alter
    // it there.
    json mail_row() {
        for (const json& row : standin->control("GET", "rows/email_messages"))
            if (row["id"] == mail.id) return row;
        return nullptr;
    }
};

TEST_F(AttachmentRescreenAfterAnalysis, AWonClaimRequeuesTheMail) {
    test_support::LogCapture log;
    ASSERT_TRUE(analyze_attachment(context(), local, row_id, "t"));
    const json row = mail_row();
    // The counter is the claim: the client that raises it may put the mail back in the queue. The
    // row starts without a counter, so a won claim gives 1.
    EXPECT_EQ(row["ai_attachment_rescreens"], 1);
    EXPECT_EQ(row["processing_status"], "pending");
    const json jobs = standin->control("GET", "rows/email_ai_jobs");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["email_message_id"], mail.id);
    EXPECT_EQ(jobs[0]["status"], "pending");
    // A wait of zero seconds only asks whether the processing round has been woken. The wake comes
    // because SetUp declared this desktop as one that screens mail.
    EXPECT_TRUE(state.process_wake->wait_for(std::chrono::seconds(0)));
    EXPECT_TRUE(log.contains(fmt::format("[附件] 邮件 {} 的附件读完了，重新初筛", mail.id)));
}

TEST_F(AttachmentRescreenAfterAnalysis, OtherVerdictsAndALostClaimLogNothing) {
    test_support::LogCapture log;
    // Another client bumps the counter between our read and our claim.
    standin->fault({{"path", "*/email_messages"},
                    {"method", "PATCH"},
                    {"change", {{"table", "email_messages"},
                                {"where", {{"id.eq", mail.id}}},
                                {"set", {{"ai_attachment_rescreens", 1}}}}}});
    ASSERT_TRUE(analyze_attachment(context(), local, row_id, "t"));
    // This 1 is the value the other client wrote, so it does not tell who won. The empty job list
    // below shows that our claim failed and nothing was queued.
    EXPECT_EQ(mail_row()["ai_attachment_rescreens"], 1);
    EXPECT_TRUE(standin->control("GET", "rows/email_ai_jobs").empty());

    // The mail left triaging: no claim at all.
    standin->control("PATCH", "rows/email_messages?id.eq=" + mail.id, json{{"handling_state", "open"}});
    // The reply from SetUp was used up by the first run.
    script("tessaline-attachment-analysis", data_reply({{"summary", "s"}}));
    // Clears the PATCH of the first run, so the loop below judges the second run alone.
    standin->control("DELETE", "requests");
    ASSERT_TRUE(analyze_attachment(context(), local, row_id, "t"));
    // The mail is read to decide, but nothing is written to it.
    for (const json& seen : standin->requests("*/email_messages")) EXPECT_EQ(seen["method"], "GET");
    // Checked once at the end for both runs: neither the lost claim nor the mail that left
    // triaging woke the processing round.
    EXPECT_FALSE(state.process_wake->wait_for(std::chrono::seconds(0)));
    EXPECT_FALSE(log.contains("[附件]"));
}

// ---- vision: the hand-off decision

class VisionHandoff : public AttachmentAi {
protected:
    // The decision together with the gateway row as it stood right after, because the tests
    // compare what was returned with what was written.
    struct Outcome {
        VisionDecision::Kind kind;
        std::string value;
        json row;
    };

    // A fresh gateway row (of a fresh mail unless `mail_id` is given) decided with the given file.
    Outcome decide(const std::string& type, const std::string& name, const std::string& bytes,
                   bool encrypted = false, bool retry = false) {
        // A copy, so the type and name of one case do not leak into the next.
        LocalAttachment a = local;
        a.content_type = type;
        a.filename = name;
        // The row belongs to the fixture's current mail. Repeated calls therefore add up towards
        // that mail's quota until new_mail() is called.
        const std::string row = add_gateway_row(mail.id);
        VisionOptions options;
        options.extract = extract;
        options.clock = clock;
        auto decided = decide_vision_handoff(context(), a, row, bytes, encrypted, retry, options);
        if (!decided) {
            // A function that returns a value cannot use ASSERT, so the failure is recorded and a
            // value returned that no case expects.
            ADD_FAILURE() << decided.error().message;
            return {VisionDecision::Kind::Skipped, "<error>", nullptr};
        }
        return {decided->kind, decided->value, gateway_row(row)};
    }

    void configure(const json& settings) {
        // Old settings go first, so at most one configuration row exists. With null none is added,
        // and the defaults apply.
        standin->control("DELETE", "rows/ai_configurations");
        if (settings.is_null()) return;
        json row = settings;
        row["organization_id"] = organization_id;
        standin->control("POST", "rows/ai_configurations", row);
    }

    // Gives the following rows an unused mail and so an empty quota for it. The day's count is not
    // affected, as it runs over the whole organization.
    void new_mail() { mail.id = new_uuid_v4(); }

    // Passed on with each decision, so a test can set another time for the quota day.
    std::function<SysTime()> clock = [] { return std::chrono::system_clock::now(); };
};

using AttachmentAiKind = VisionDecision::Kind;

TEST_F(VisionHandoff, TheRulesApplyInTheirOrder) {
    // 8192 bytes is the smallest image that is still sent; the table also has one of 8191.
    const std::string image(8192, 'i');
    const std::string five_mib(5'242'880, 'i');
    struct Case {
        const char* what;
        json settings;  // null: no configuration row
        std::string type, name, bytes;
        bool encrypted;
        AttachmentAiKind kind;
        std::string value;
    };
    // The day's count grows with every queued case, so the empty quota goes first.
    const std::vector<Case> cases = {
        {"a daily limit of 0",
         {{"vision_daily_limit", 0}},
         "image/png",
         "a.png",
         image,
         false,
         AttachmentAiKind::Limit,
         "今天已识别 0 个附件，达到每天 0 个的上限，这个附件不再识别"},
        {"a locked PDF is encrypted even with vision off",
         {{"vision_enabled", false}},
         "application/pdf",
         "a.pdf",
         "x",
         true,
         AttachmentAiKind::Skipped,
         "encrypted"},
        {"an unknown type before the lock", nullptr, "application/zip", "a.zip", "x", true,
         AttachmentAiKind::Skipped, "not_pdf_or_image"},
        {"an image of 8191 bytes", nullptr, "image/png", "a.png", std::string(8191, 'i'), false,
         AttachmentAiKind::Skipped, "small_image"},
        {"an image of 8192 bytes", nullptr, "image/png", "a.png", image, false,
         AttachmentAiKind::Queued, "image/png"},
        {"a small PDF is no small image", nullptr, "application/pdf", "a.pdf",
         std::string(500, 'p'), false, AttachmentAiKind::Skipped, "pdf_unreadable"},
        {"switched off",
         {{"vision_enabled", false}},
         "image/png",
         "a.png",
         image,
         false,
         AttachmentAiKind::Skipped,
         "vision_disabled"},
        {"a null switch leaves vision on",
         {{"vision_enabled", nullptr}},
         "image/jpg",
         "a.jpg",
         image,
         false,
         AttachmentAiKind::Queued,
         "image/jpeg"},
        {"exactly the most bytes", nullptr, "image/png", "a.png", five_mib, false,
         AttachmentAiKind::Queued, "image/png"},
        {"one byte more", nullptr, "image/png", "a.png", five_mib + "i", false,
         AttachmentAiKind::Limit, "附件太大（5.0MB），AI 识别只看 5MB 以内的"},
        {"ten pages", nullptr, "application/pdf", "a.pdf", pdf_with_pages(10), false,
         AttachmentAiKind::Queued, "application/pdf"},
        {"eleven pages", nullptr, "application/pdf", "a.pdf", pdf_with_pages(11), false,
         AttachmentAiKind::Limit, "页数太多（11 页），AI 识别只看 10 页以内"},
        {"too large and too many pages: size only",
         {{"vision_max_bytes", 2000}},
         "application/pdf",
         "a.pdf",
         pdf_with_pages(11, 2000),
         false,
         AttachmentAiKind::Limit,
         "附件太大（3KB），AI 识别只看 2KB 以内的"},
    };
    for (const Case& c : cases) {
        configure(c.settings);
        // Four cases end in Queued, and a mail gets no more than three uses. On one shared mail
        // the fourth would meet that quota instead of the rule it is meant to test.
        new_mail();
        Outcome got = decide(c.type, c.name, c.bytes, c.encrypted);
        EXPECT_EQ(got.kind, c.kind) << c.what;
        EXPECT_EQ(got.value, c.value) << c.what;
        // The three outcomes leave different traces. A queued file has claimed its row, a limit
        // writes its reason for the user to see, and a skip leaves the row alone.
        switch (c.kind) {
            case AttachmentAiKind::Queued:
                EXPECT_EQ(got.row["parser_status"], "queued") << c.what;
                EXPECT_EQ(got.row["parsed_by"], "AI 识别（Stonewick）") << c.what;
                EXPECT_TRUE(got.row["parsed_at"].is_string()) << c.what;
                break;
            case AttachmentAiKind::Limit:
                EXPECT_EQ(got.row["parser_status"], "failed") << c.what;
                // A different mark from the one of a real run; the quota test below relies on it
                // to tell the two apart.
                EXPECT_EQ(got.row["parsed_by"], "AI 识别（已跳过）") << c.what;
                EXPECT_EQ(got.row["parser_error"], c.value) << c.what;
                break;
            case AttachmentAiKind::Skipped:
                EXPECT_TRUE(got.row["parser_status"].is_null()) << c.what << ": a skip writes nothing";
                break;
        }
    }
}

TEST_F(VisionHandoff, TheQuotasCountVisionUsesOnly) {
    const std::string image(9000, 'i');
    // Three earlier uses of this mail, and three rows a limit kept from vision.
    for (int i = 0; i < 3; ++i) {
        // These count: parsed_by carries the mark of a vision run.
        add_gateway_row(mail.id, {{"parsed_by", "AI 识别（Stonewick）"}, {"parser_status", "completed"},
                                  {"parsed_at", now_rfc3339_millis()}});
        // These do not: the file was turned away by a limit and never sent.
        add_gateway_row(mail.id, {{"parsed_by", "AI 识别（已跳过）"}, {"parser_status", "failed"},
                                  {"parsed_at", now_rfc3339_millis()}});
    }
    Outcome fourth = decide("image/png", "a.png", image);
    EXPECT_EQ(fourth.kind, AttachmentAiKind::Limit);
    // Six rows are there and the text says 3, so the rows turned away were left out.
    EXPECT_EQ(fourth.value, "这封邮件已经识别了 3 个附件，AI 识别每封最多 3 个");
    // A retry is not held by the mail's quota.
    EXPECT_EQ(decide("image/png", "a.png", image, false, true).kind, AttachmentAiKind::Queued);

    // The day's quota: the three uses, the retry's claim and a hand-off event make five.
    configure({{"vision_daily_limit", 5}});
    // Without a fresh mail the quota of three per mail would still apply and hide the daily one.
    new_mail();
    // The event is for yet another mail: the daily count goes by organization, not by mail.
    standin->control("POST", "rows/email_handling_events",
                     json{{"organization_id", organization_id}, {"team_id", team_id},
                          {"email_message_id", new_uuid_v4()}, {"action_key", "attachment_vision_handoff"}});
    Outcome day = decide("image/png", "a.png", image);
    EXPECT_EQ(day.kind, AttachmentAiKind::Limit);
    EXPECT_EQ(day.value, "今天已识别 5 个附件，达到每天 5 个的上限，这个附件不再识别");
    // The counts asked for exact totals, with the prefix's full-width bracket.
    bool counted = false;
    for (const json& seen : standin->requests("*/email_attachments")) {
        if (seen["method"] != "GET") continue;
        EXPECT_EQ(seen["headers"]["prefer"], "count=exact");
        for (const auto& pair : seen["query"])
            if (pair[0] == "parsed_by.like") counted = pair[1] == "AI 识别（%";
    }
    EXPECT_TRUE(counted);
}

TEST_F(VisionHandoff, TheDayCountStartsAtMidnightInUtcPlusEight) {
    // Sets created_at by hand, so an event can be placed to the millisecond on either side of the
    // day's start.
    auto event = [&](const char* key, const char* created) {
        standin->control("POST", "rows/email_handling_events",
                         json{{"organization_id", organization_id}, {"team_id", team_id},
                              {"email_message_id", mail.id}, {"action_key", key}, {"created_at", created}});
    };
    // One millisecond before the day begins, so it counts for the mail but not for the day.
    add_gateway_row(mail.id, {{"parsed_by", "AI 识别（Stonewick）"}, {"parsed_at", "2026-12-13T15:59:59.999Z"}});
    add_gateway_row(mail.id, {{"parsed_by", "AI 识别（Stonewick）"}, {"parsed_at", "2026-12-13T16:00:00.000Z"}});
    event("attachment_vision_retry", "2026-12-14T15:59:59.999Z");
    event("attachment_vision_handoff", "2026-12-14T16:00:00.000Z");
    event("ai_rescreen", "2026-12-14T16:00:00.000Z");
    auto count = [&](const char* now) {
        auto n = count_vision_runs_today(context(), organization_id, attachment_ai_at(now));
        // On an error the failure is recorded and 99 returned, a number none of the checks
        // expects.
        EXPECT_TRUE(n) << n.error().message;
        return n ? *n : 99;
    };
    // The second row, the retry and the hand-off make three; ai_rescreen is no use of vision. The
    // hand-off lies a millisecond after the given time and still counts, so the count has a lower
    // bound only.
    EXPECT_EQ(count("2026-12-14T15:59:59.999Z"), 3u);
    // The new day has just begun, and only the hand-off at that very moment falls into it.
    EXPECT_EQ(count("2026-12-14T16:00:00.000Z"), 1u);
    // The count for a mail has no day limit, so the row from the day before is in it.
    auto for_mail = count_vision_runs_for_mail(context(), mail.id);
    ASSERT_TRUE(for_mail);
    EXPECT_EQ(*for_mail, 3u) << "two rows and the hand-off; retries count for the day only";
}

TEST_F(VisionHandoff, APdfThatKillsTheReaderIsUnreadableAndTheClientLives) {
    // Takes the place of the extraction program: a script that ends itself with an abort signal,
    // as a crashing PDF reader would.
    const auto program = dir.path() / "aborting-extract";
    {
        // The inner block closes the file before it is run; until then the text might not be
        // written out, and a file open for writing may be refused as a program.
        std::ofstream out(program);
        out << "#!/bin/sh\nkill -ABRT $$\n";
    }
    // A newly written file is not executable, so the owner's rights are set by hand.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    extract.program = program.string();
    // Two pages are well within the limit of ten, so the outcome can only come from the reader's
    // death.
    Outcome got = decide("application/pdf", "scan.pdf", pdf_with_pages(2));
    EXPECT_EQ(got.kind, AttachmentAiKind::Skipped);
    EXPECT_EQ(got.value, "pdf_unreadable");
}

TEST_F(VisionHandoff, TwoClientsClaimAtOnceAndTheWorkflowRunsOnce) {
    // A second client: its own state, gateway clients and data-table client, the same account.
    AppState other = state;
    // Its own access and its own table client, so the two runs meet only at the gateway, as two
    // separate machines would.
    other.access = open_gateway_access(standin->gateway(), std::make_shared<MemoryCredentialStore>());
    RequestContext other_request = request;
    other_request.tables = new_table_client(standin->table_base());
    // Two replies are ready although one run is expected. If both clients ran, the second call
    // would succeed and show up in the count below.
    script("tessaline-attachment-vision", data_reply({{"text", "read once"}}), 2);
    script("tessaline-attachment-analysis", data_reply({{"summary", "s"}}), 2);
    LocalAttachment a = local;
    a.content_type = "image/png";
    a.filename = "scan.png";
    const std::string bytes(10'000, 'p');

    // A starting gate: each thread raises the number and spins until both have arrived, so the
    // claims fall as close together as possible.
    std::atomic<int> go{0};
    auto run = [&](const AppState& s, const RequestContext& r) {
        ++go;
        while (go.load() < 2) std::this_thread::yield();
        return hand_off_to_vision(AttachmentMailContext{mail, s, r}, a, row_id, bytes, false);
    };
    // Each thread writes only its own result, and both are read after the joins, so no lock is
    // needed.
    ApiResult<> first, second;
    std::thread one([&] { first = run(state, request); });
    std::thread two([&] { second = run(other, other_request); });
    one.join();
    two.join();
    // Losing the claim is no error: both calls report success, and only the number of workflow
    // runs tells them apart.
    EXPECT_TRUE(first) << first.error().message;
    EXPECT_TRUE(second) << second.error().message;

    const json calls = standin->control("GET", "rows/standin_vision_calls");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["content_bytes"], bytes.size());
    // Size and hash together show that the file came through base64 unchanged.
    EXPECT_EQ(calls[0]["content_sha256"], sha256_hex(bytes));
    EXPECT_EQ(calls[0]["input"]["attachment"], (json{{"filename", "scan.png"}, {"content_type", "image/png"}}));
    // The client that lost the claim must not go on to the analysis either.
    EXPECT_EQ(workflow_inputs("tessaline-attachment-analysis").size(), 1u);
    EXPECT_EQ(gateway_row(row_id)["analysis_status"], "completed");
}

// ---- vision: the run and its answer

TEST_F(VisionHandoff, TheAnswerIsCleanedStoredAndRecorded) {
    struct Case {
        const char* what;
        json data;
        std::optional<std::string> text;  // none: nothing read
        json parser_error;
    };
    // The marker is 23 characters long, line break included, and has to fit into the limit of
    // 40'000. A text that is too long is therefore cut to 39'977 before the marker is added.
    const std::string marker = "\n〔以下未识别完：AI 单次输出长度到了上限〕";
    // Goes into parser_error although the run counts as completed: the text is usable, but the
    // user should know that it is not all of it.
    const std::string notice = "只读出一部分：AI 单次输出长度到了上限，后面的内容没有识别";
    const std::vector<Case> cases = {
        {"line ends and controls", {{"text", std::string(" a\r\nb\rc\x1b\td\0", 11) + " "}}, "a\nb\nc\td", nullptr},
        {"the no-text answer", {{"text", "〔没有文字〕。"}}, std::nullopt, "AI 识别没有读出文字"},
        {"no text at all", {{"other", 1}}, std::nullopt, "AI 识别没有读出文字"},
        {"a text that is no string", {{"text", 5}}, std::nullopt, "AI 识别没有读出文字"},
        {"50,000 characters", {{"text", repeat_text("字", 50'000)}}, repeat_text("字", 39'977) + marker, notice},
        {"100 characters said truncated", {{"text", repeat_text("字", 100)}, {"truncated", true}},
         repeat_text("字", 100) + marker, notice},
        {"truncated as a text", {{"text", "a"}, {"truncated", "true"}}, "a" + marker, notice},
        {"exactly 40,000 characters", {{"text", repeat_text("字", 40'000)}}, repeat_text("字", 40'000), nullptr},
    };
    for (const Case& c : cases) {
        // Starts from queued, the state a won claim leaves behind.
        const std::string row = add_gateway_row(mail.id, {{"parser_status", "queued"}});
        // Cleared for each case, so a text left by the one before cannot make a check pass.
        sql("UPDATE email_attachments SET extracted_text = NULL");
        script("tessaline-attachment-vision", data_reply(c.data));
        auto read = run_attachment_vision(context(), local, row, "image/png", std::string(9000, 'p'));
        ASSERT_TRUE(read) << c.what << ": " << read.error().message;
        // The result has two levels: the outer one says whether the run worked, the inner one is
        // empty when the picture held no text. Finding no text is a completed run, not a failure.
        EXPECT_EQ(*read, c.text) << c.what;
        json got = gateway_row(row);
        EXPECT_EQ(got["parser_status"], "completed") << c.what;
        EXPECT_EQ(got["parsed_by"], "AI 识别（Stonewick）") << c.what;
        EXPECT_EQ(got["parser_error"], c.parser_error) << c.what;
        // A single time is written to both columns.
        EXPECT_EQ(got["parsed_at"], got["updated_at"]) << c.what;
        // The same text goes into the local row, marker included, so both sides hold what the
        // caller gets back.
        EXPECT_EQ(local_state().text, c.text) << c.what;
        if (c.text) {
            EXPECT_EQ(char_count(*c.text) <= 40'000, true);
            EXPECT_EQ(got["extraction_status"], "completed") << c.what;
            // Reading the text completes the extraction only. The analysis stays open for the next
            // step, which run_attachment_vision does not start itself.
            EXPECT_EQ(got["analysis_status"], "processing") << c.what;
            EXPECT_EQ(got["password_required"], false) << c.what;
        } else {
            EXPECT_EQ(got["analysis_status"], "processing") << c.what << ": left as it was";
        }
    }
    EXPECT_TRUE(workflow_inputs("tessaline-attachment-analysis").empty());
}

TEST_F(VisionHandoff, AFailedRunIsRecordedAndOnlyARateLimitIsReturned) {
    test_support::LogCapture log;
    struct Case {
        json reply;
        // Whether the error goes back to the caller. The row and the log record the failure either
        // way.
        bool returned;
        const char* message;
    };
    // The message sent by the service is used where there is one, as in the 403 case; the others
    // get the program's own sentence. A body that is not JSON still ends in a readable text.
    const Case cases[] = {
        {{{"status", 429}, {"body", {{"success", false}, {"code", "AI_RATE_LIMITED"}}}}, true,
         "AI 服务繁忙，请稍后再试"},
        {{{"status", 403}, {"body", {{"success", false}, {"code", "AI_FORBIDDEN"}, {"message", "不许"}}}}, false,
         "不许"},
        {{{"status", 503}, {"bodyText", "down"}}, false, "AI 服务暂时不可用，请稍后再试"},
    };
    for (const Case& c : cases) {
        const std::string row = add_gateway_row(mail.id, {{"parser_status", "queued"}});
        script("tessaline-attachment-vision", c.reply);
        // This call covers both steps, vision and then the analysis, so it can also show that the
        // second is left out when the first fails.
        auto read = process_attachment_ai(context(), local, row, "application/pdf", "pdf");
        EXPECT_EQ(!read, c.returned) << c.message;
        if (!read) {
            EXPECT_EQ(read.error().code, "AI_RATE_LIMITED");
        }
        json got = gateway_row(row);
        // A rate-limited vision run is marked failed like the others; only its return value
        // differs.
        EXPECT_EQ(got["parser_status"], "failed") << c.message;
        EXPECT_EQ(got["parser_error"], c.message);
        EXPECT_TRUE(log.contains(fmt::format("[附件] {} AI 识别失败：{}", row, c.message)));
    }
    // Without a text there is nothing to analyse, so none of the three failures led to an analysis
    // call.
    EXPECT_TRUE(workflow_inputs("tessaline-attachment-analysis").empty());
}

TEST_F(VisionHandoff, TheOrganizationsSwitchHoldsOnTheGatewayToo) {
    // The client saw no configuration row, so it claims; meanwhile vision was switched off.
    LocalAttachment a = local;
    // The file keeps its name notes.txt; the declared image type is enough to make it eligible.
    a.content_type = "image/png";
    auto decided = decide_vision_handoff(context(), a, row_id, std::string(9000, 'p'), false, false);
    ASSERT_TRUE(decided);
    ASSERT_EQ(decided->kind, AttachmentAiKind::Queued);
    // Comes after the claim on purpose: the client has already decided, so only the gateway can
    // still hold the file back.
    configure({{"vision_enabled", false}});
    // A reply is ready, so if the call got through, the text "never" would turn up in the local
    // row.
    script("tessaline-attachment-vision", data_reply({{"text", "never"}}));
    // Reports success because the refusal is recorded on the row; an error would come back only
    // for a rate limit.
    ASSERT_TRUE(process_attachment_ai(context(), a, row_id, decided->value, std::string(9000, 'p')));
    EXPECT_EQ(gateway_row(row_id)["parser_status"], "failed");
    EXPECT_FALSE(local_state().text);
}

}  // namespace
}  // namespace corvane
