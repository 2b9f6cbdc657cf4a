// The attachment routes through the scheme handler, against the gateway stand-in and a real
// SQLite file whose mail was stored as sync stores it: the list, the file answer, the password of
// an encrypted PDF (which never shows up anywhere) and the vision retry with its background run.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/attachments.h"
#include "api/attachments/requests.h"
#include "base/base64.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "mail/store_message.h"
#include "support/api_world.h"
#include "support/build_paths.h"
#include "support/extraction_print.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;

// Every part opens with its own "--o" line and ends in a line break, so parts can be joined in any
// number; store_mail adds the closing "--o--". The bytes go in as base64 so that binary content
// such as the PNG header survives the mail format. The name stands unescaped between quotes, so it
// must not hold a quote itself.
std::string part(const std::string& name, const std::string& type, const std::string& bytes) {
    return "--o\r\nContent-Type: " + type + "\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_encode(bytes) + "\r\n";
}

// Each test starts with a signed-in member and two stored mails. The tests address the first
// mail's attachments by position: 0 is notes.txt, 1 is pic.png, 2 is locked.pdf. Keep that order
// in SetUp when adding an attachment, or the indexes in the tests point at the wrong file.
class AttachmentRequests : public test_support::ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        seed_member("member");
        sign_in_seeded();
        script_shell(shell_account("member"));
        docs::ExtractLimits limits;
        limits.program = test_support::extract_program();
        // The limits are set through a testing hook outside this object, so they outlive the
        // fixture; TearDown puts the default ones back for the next test.
        attachment_requests_testing::set_extract_limits(limits);
        mail_id = store_mail("<a@example.com>", {{"notes.txt", "text/plain", "the notes"},
                                                 {"pic.png", "Image/PNG; name=x", png},
                                                 {"locked.pdf", "application/pdf", docs::fixture("encrypted.pdf")}});
        other_mail = store_mail("<b@example.com>", {{"other.txt", "text/plain", "other"}});
    }
    void TearDown() override { attachment_requests_testing::set_extract_limits({}); }

    struct Part {
        std::string name, type, bytes;
    };

    std::string store_mail(const std::string& message_id, const std::vector<Part>& parts) {
        // The id is made here, not by the store, because the SQLite mail and the gateway's
        // email_messages row below must carry the same one.
        const std::string id = new_uuid_v4();
        std::string raw = "Message-ID: " + message_id +
                          "\r\nFrom: ann@partner.example\r\nSubject: files\r\n"
                          "Content-Type: multipart/mixed; boundary=o\r\n\r\n"
                          "--o\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
        for (const Part& p : parts) raw += part(p.name, p.type, p.bytes);
        raw += "--o--\r\n";
        auto db = open_database(*state.db_path);
        // SetUp stores two mails, so the second call finds mailbox mb-1 already there; OR IGNORE
        // lets it pass.
        EXPECT_TRUE(db->exec("INSERT OR IGNORE INTO mailbox_connections (id, email, created_at, updated_at) "
                             "VALUES ('mb-1', 'me@example.com', 't', 't')"));
        // The counter is raised before use, so the first mail gets 1 and the second 2 and the two
        // never share a number in the mailbox.
        EXPECT_TRUE(store_fetched_messages(*db, "mb-1", 7, FetchedMessage{raw, ++uid, {}, false}, id));
        standin->control("POST", "rows/email_messages",
                         json{{"id", id}, {"organization_id", organization_id}, {"team_id", team_id},
                              {"mailbox_id", "mb-1"}, {"subject", "files"},
                              {"sender_address", "ann@partner.example"}});
        return id;
    }

    // Opens its own connection and reads the rows afresh on each call. What a test holds is a
    // snapshot: hashes filled in later show up only after another call.
    std::vector<LocalAttachment> locals(const std::string& mail) {
        auto db = open_database(*state.db_path);
        return list_local_attachments(*db, mail).value();
    }

    json gateway_rows() { return standin->control("GET", "rows/email_attachments"); }

    // Waits (bounded) until the stand-in received a call of `glob`.
    bool wait_for_request(const std::string& glob) {
        // At most 200 tries of 50 ms, about ten seconds. The routes answer before their background
        // run has finished, so a test has to poll for the run's calls.
        for (int i = 0; i < 200; ++i) {
            if (!standin->requests(glob).empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Header names are compared without regard to case, and the first match wins. An absent header
    // gives an empty text, which fails the starts_with and equality checks of the tests.
    static std::string header(const HttpResponse& response, const std::string& name) {
        for (const auto& [key, value] : response.headers)
            if (ascii_iequals(key, name)) return value;
        return {};
    }

    // The header is given with its length of 8, and the filler brings the file to 9008 bytes. That
    // is above the 8192 bytes below which the vision hand-off skips an image as too small, so the
    // retry test gets past that rule.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(9000, 'p');
    std::string mail_id, other_mail;
    std::uint32_t uid = 0;
};

TEST_F(AttachmentRequests, TheListShowsLocalItemsWithTheGatewaysState) {
    auto answer = call("GET", "emails/" + mail_id + "/attachments");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // A reference into `answer`, valid only until `answer` is assigned again further down; the
    // same holds for `first`.
    const json& items = answer.body["attachments"];
    ASSERT_EQ(items.size(), 3u);
    // Read after the list call, not before it: listing fills the content hashes, and the gateway
    // row below is built from *local[0].content_hash.
    const auto local = locals(mail_id);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i]["id"], local[i].id);
        // The gateway has no attachment row yet, so the item carries the local id, the status
        // pending and empty containers rather than nulls.
        EXPECT_EQ(items[i]["extraction_status"], "pending");
        EXPECT_EQ(items[i]["analysis_labels"], json::array());
        EXPECT_EQ(items[i]["analysis_entities"], json::object());
    }
    // A gateway row with the same hash and name: its state, nulls kept as [] and {}.
    standin->control("POST", "rows/email_attachments",
                     json{{"organization_id", organization_id}, {"team_id", team_id},
                          {"email_message_id", mail_id}, {"filename", "notes.txt"},
                          {"content_hash", *local[0].content_hash}, {"extraction_status", "completed"},
                          {"analysis_summary", nullptr}, {"analysis_labels", nullptr},
                          {"analysis_entities", nullptr}, {"parsed_by", "local"}});
    answer = call("GET", "emails/" + mail_id + "/attachments");
    const json& first = answer.body["attachments"][0];
    // Once a gateway row matches, the item takes that row's id instead of the local one.
    EXPECT_EQ(first["id"], gateway_rows()[0]["id"]);
    EXPECT_EQ(first["extraction_status"], "completed");
    EXPECT_EQ(first["analysis_labels"], json::array());
    EXPECT_EQ(first["analysis_entities"], json::object());
    EXPECT_TRUE(first["analysis_summary"].is_null());

    // The gateway's attachment table failing only leaves its state out.
    test_support::LogCapture log;
    standin->fault({{"path", "*/email_attachments"}, {"status", 500}, {"body", {{"message", "down"}}}});
    answer = call("GET", "emails/" + mail_id + "/attachments");
    // The items themselves come from SQLite, so the list still answers; notes.txt falls back from
    // completed to pending.
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body["attachments"][0]["extraction_status"], "pending");
    EXPECT_TRUE(log.contains("[附件] 读服务端附件状态失败："));
}

TEST_F(AttachmentRequests, TheFileIsServedInlineOrAsADownload) {
    const auto local = locals(mail_id);
    {
        // The type as a mail may declare it: mixed case, with a parameter.
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db->exec("UPDATE email_attachments SET content_type = 'Image/PNG; name=x' WHERE id = '" +
                             local[1].id + "'"));
    }
    // With inline=1 the type is served cleaned: lower case and without its parameter, so
    // "Image/PNG; name=x" becomes "image/png".
    auto shown = call("GET", "emails/" + mail_id + "/attachments/" + local[1].id + "?inline=1");
    ASSERT_EQ(shown.status, 200) << shown.raw.body;
    EXPECT_EQ(shown.raw.body, png);
    EXPECT_EQ(header(shown.raw, "Content-Type"), "image/png");
    EXPECT_TRUE(header(shown.raw, "Content-Disposition").starts_with("inline"));
    // The value true does not count as inline. The answer is a download, and its type keeps the
    // spelling of the mail; the nine characters compared are exactly "Image/PNG".
    auto saved = call("GET", "emails/" + mail_id + "/attachments/" + local[1].id + "?inline=true");
    EXPECT_EQ(header(saved.raw, "Content-Type").substr(0, 9), "Image/PNG");
    EXPECT_TRUE(header(saved.raw, "Content-Disposition").starts_with("attachment"));

    // Another mail's attachment is not this mail's.
    const auto foreign = locals(other_mail);
    // The attachment exists, but it is looked up together with the mail in the path, so the answer
    // is 404 and not the file.
    EXPECT_EQ(call("GET", "emails/" + mail_id + "/attachments/" + foreign[0].id).status, 404);
    // A source that is no longer kept.
    auto db = open_database(*state.db_path);
    // The attachment row stays and only the mail's source goes, which is why the answer is 410 and
    // not 404. This step comes last because no file of this mail can be served after it.
    ASSERT_TRUE(db->exec("UPDATE email_messages SET raw = NULL WHERE id = '" + mail_id + "'"));
    EXPECT_EQ(call("GET", "emails/" + mail_id + "/attachments/" + local[0].id).status, 410);
}

TEST_F(AttachmentRequests, APasswordOpensThePdfAndIsNeverShown) {
    const auto local = locals(mail_id);
    const std::string path = "emails/" + mail_id + "/attachments";
    // The id is wrapped in spaces on purpose: the route has to trim it before the lookup, or the
    // right password below would not find its PDF.
    auto body = [&](const std::string& password) {
        return json{{"attachmentId", " " + local[2].id + " "}, {"password", password}}.dump();
    };
    test_support::LogCapture log;
    // Three ways to be refused with one text: broken JSON, a missing password, and a password of
    // 201 characters.
    for (const std::string& bad : {std::string("{"), json{{"attachmentId", local[2].id}}.dump(),
                                   body(std::string(201, 'x'))}) {
        auto refused = call("POST", path, bad);
        EXPECT_EQ(refused.status, 400) << bad;
        EXPECT_EQ(refused.body["error"], "请输入有效的附件密码");
    }
    // A well-formed but wrong password gets as far as the PDF, so it has its own text and leaves
    // the gateway row marked as needing a password.
    auto wrong = call("POST", path, body("wrong-pass"));
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.body["error"], "PDF 密码不正确，请重新输入");
    EXPECT_EQ(gateway_rows()[0]["password_required"], true);

    // Scripted before the request, since the background run may ask for its analysis as soon as
    // the route has answered.
    standin->script({{"name", "tessaline-attachment-analysis"},
                     {"reply", {{"body", {{"success", true}, {"data", {{"summary", "read"}}}}}}}});
    auto right = call("POST", path, body("secret"));
    ASSERT_EQ(right.status, 200) << right.raw.body;
    EXPECT_EQ(right.body, (json{{"queued", true}, {"remember", false}}));
    ASSERT_TRUE(wait_for_request("*/tessaline-attachment-analysis"));
    // Finding the PDF's own words in the analysis input proves that the password really opened the
    // file, which the answer "queued" alone does not show.
    const json analysed = standin->requests("*/tessaline-attachment-analysis")[0]["body"]["input"];
    EXPECT_NE(analysed["attachment"]["extracted_text"].get<std::string>().find("Hello PDF"),
              std::string::npos);

    // The password is in no answer, row, log line or recorded request.
    EXPECT_EQ(right.raw.body.find("secret"), std::string::npos);
    EXPECT_EQ(gateway_rows().dump().find("secret"), std::string::npos);
    // The capture began before the first request, so it covers the refused, the wrong and the
    // right password alike.
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    // Of the recorded requests, those to the attachment table are searched, and as whole records,
    // so query and headers count as well as the body.
    for (const json& seen : standin->requests("*")) {
        if (seen["path"].get<std::string>().find("/email_attachments") != std::string::npos) {
            EXPECT_EQ(seen.dump().find("secret"), std::string::npos);
        }
    }
}

TEST_F(AttachmentRequests, TheVisionRetryTakesAFailedRunBackAndRunsItInTheBackground) {
    ASSERT_EQ(call("GET", "emails/" + mail_id + "/attachments").status, 200);  // fills the hashes
    const auto local = locals(mail_id);
    // Stops the test here if the hash is missing, because it is dereferenced for the row below.
    ASSERT_TRUE(local[1].content_hash);
    const std::string row_id = new_uuid_v4();
    // A row as a failed vision run leaves it: the vision mark in parsed_by, the status failed and
    // a fresh time. The hash and name tie it to the local pic.png, whose bytes the retry has to
    // send.
    standin->control("POST", "rows/email_attachments",
                     json{{"id", row_id}, {"organization_id", organization_id}, {"team_id", team_id},
                          {"email_message_id", mail_id}, {"filename", "pic.png"},
                          {"content_hash", *local[1].content_hash}, {"parsed_by", "AI 识别（Stonewick）"},
                          {"parser_status", "failed"}, {"parser_error", "down"},
                          {"parsed_at", now_rfc3339_millis()}});
    const std::string path = "emails/" + mail_id + "/attachments/" + row_id + "/vision";
    standin->script({{"name", "tessaline-attachment-vision"},
                     {"reply", {{"body", {{"success", true}, {"data", {{"text", "scanned words"}}}}}}}});
    auto queued = call("POST", path);
    ASSERT_EQ(queued.status, 200) << queued.raw.body;
    EXPECT_EQ(queued.body["queued"], true);
    // The analysis follows the vision run, so once it has been requested the vision call is
    // already recorded and can be counted.
    ASSERT_TRUE(wait_for_request("*/tessaline-attachment-analysis"));
    const json calls = standin->control("GET", "rows/standin_vision_calls");
    ASSERT_EQ(calls.size(), 1u);
    // All 9008 bytes arrived, so the file was sent whole.
    EXPECT_EQ(calls[0]["content_bytes"], png.size());
    const json events = standin->control("GET", "rows/email_handling_events");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["action_key"], "attachment_vision_retry");
    bool audited = false;
    for (const json& entry : standin->control("GET", "rows/audit_logs")) audited |= entry.dump().find("ai_vision.retry") != std::string::npos;
    EXPECT_TRUE(audited);

    // Text read completely: nothing to do again. A fresh claim: still running.
    for (int i = 0; i < 100 && gateway_rows()[0]["parser_status"] != "completed"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto done = call("POST", path);
    EXPECT_EQ(done.status, 409);
    EXPECT_EQ(done.body["error"], "AI 识别已经读出文字，不用重新识别");
    // Puts the row back to a claim made just now. The same path then answers that the run is still
    // going, instead of starting a second one.
    standin->control("PATCH", "rows/email_attachments?id.eq=" + row_id,
                     json{{"parser_status", "queued"}, {"parsed_at", now_rfc3339_millis()}});
    EXPECT_EQ(call("POST", path).body["error"], "正在交给 AI 识别，请稍等");
    // A claim whose run died long ago is taken back.
    standin->control("PATCH", "rows/email_attachments?id.eq=" + row_id,
                     json{{"parsed_at", "2020-01-01T00:00:00.000Z"}});
    EXPECT_EQ(call("POST", path).status, 200);
}

}  // namespace
}  // namespace corvane
