// The attachment routes through the scheme handler, against the gateway stand-in and a real
// SQLite file whose mail was stored as sync stores it: the list, the file answer, the password of
// an encrypted PDF (which never shows up anywhere) and the vision retry with its background run.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "api/attachments/attachments.h"
#include "api/attachments/processing.h"
#include "api/attachments/requests.h"
#include "base/base64.h"
#include "base/time_text.h"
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

// Builds one base64 MIME part that opens with the boundary "--o", which must stay the one
// store_mail declares in its header; store_mail also adds the closing "--o--". The type is pasted
// in as given, so a case can hand over a whole header value with parameters, such as "Image/PNG;
// name=x".
std::string part(const std::string& name, const std::string& type, const std::string& bytes) {
    return "--o\r\nContent-Type: " + type + "\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_encode(bytes) + "\r\n";
}

// Gives each test a signed-in member and two stored mails. The tests address the attachments of
// mail_id by position: 0 is notes.txt, 1 is pic.png and 2 is locked.pdf, whose password is
// "secret". A new attachment therefore belongs at the end of that list, or the indices in the
// tests move.
class AttachmentRequests : public test_support::ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        seed_member("member");
        sign_in_seeded();
        script_shell(shell_account("member"));
        // The limits keep their defaults except for the program, which is the extractor from the
        // build tree. They are set through a free function and not through the fixture, so
        // TearDown puts the defaults back for whatever test runs next.
        docs::ExtractLimits limits;
        limits.program = test_support::extract_program();
        attachment_requests_testing::set_extract_limits(limits);
        // The picture declares its type in mixed case and with a parameter, and the PDF is an
        // encrypted fixture, so that both awkward inputs come from a stored mail.
        mail_id = store_mail("<a@example.com>", {{"notes.txt", "text/plain", "the notes"},
                                                 {"pic.png", "Image/PNG; name=x", png},
                                                 {"locked.pdf", "application/pdf", docs::fixture("encrypted.pdf")}});
        other_mail = store_mail("<b@example.com>", {{"other.txt", "text/plain", "other"}});
    }
    void TearDown() override { attachment_requests_testing::set_extract_limits({}); }

    // One attachment to be put into a mail; type is the raw Content-Type value and bytes are the
    // content before base64.
    struct Part {
        std::string name, type, bytes;
    };

    // Stores one mail in both places the routes look at: the raw message in SQLite and a row in
    // the gateway's email_messages, under the same new id. The two must agree on the id, since the
    // tests put it into the route's path and also use it to read the local attachments.
    std::string store_mail(const std::string& message_id, const std::vector<Part>& parts) {
        const std::string id = new_uuid_v4();
        std::string raw = "Message-ID: " + message_id +
                          "\r\nFrom: ann@partner.example\r\nSubject: files\r\n"
                          "Content-Type: multipart/mixed; boundary=o\r\n\r\n"
                          "--o\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
        // Attachments follow the text body in the order given, and the tests count on the local
        // list returning them in that order.
        for (const Part& p : parts) raw += part(p.name, p.type, p.bytes);
        raw += "--o--\r\n";
        auto db = open_database(*state.db_path);
        // A test stores several mails through the same mailbox; OR IGNORE lets the second and
        // later calls pass over the connection that is already there.
        EXPECT_TRUE(db->exec("INSERT OR IGNORE INTO mailbox_connections (id, email, created_at, updated_at) "
                             "VALUES ('mb-1', 'me@example.com', 't', 't')"));
        // The counter is raised before use, so the mails of a test get 1, 2, 3 and so on and no
        // two of them share a number within the mailbox.
        EXPECT_TRUE(store_fetched_messages(*db, "mb-1", 7, FetchedMessage{raw, ++uid, {}, false}, id));
        standin->control("POST", "rows/email_messages",
                         json{{"id", id}, {"organization_id", organization_id}, {"team_id", team_id},
                              {"mailbox_id", "mb-1"}, {"subject", "files"},
                              {"sender_address", "ann@partner.example"}});
        return id;
    }

    // Reads the file anew on each call and returns copies. A list taken before a request does not
    // show what that request wrote, which matters for content_hash: it is filled by the list
    // route, so tests that need it call the route first.
    std::vector<LocalAttachment> locals(const std::string& mail) {
        auto db = open_database(*state.db_path);
        return list_local_attachments(*db, mail).value();
    }

    // Returns the whole table, not the rows of one mail. Tests that take element 0 rely on there
    // being a single row at that point.
    json gateway_rows() { return standin->control("GET", "rows/email_attachments"); }

    // Waits (bounded) until the stand-in received a call of `glob`.
    bool wait_for_request(const std::string& glob) {
        // 200 rounds of 50 ms make about ten seconds at most. True means that the call has
        // arrived, not that its answer was processed, so tests that check what the background work
        // wrote afterwards poll the row as well.
        for (int i = 0; i < 200; ++i) {
            if (!standin->requests(glob).empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // A gateway row of the mail's `index`-th local attachment (hashes filled by a list), with `extra`.
    std::string seed_row(std::size_t index, const json& extra) {
        // The list request comes first because it computes the content hashes; without it the
        // optional dereferenced for the row below would be empty.
        EXPECT_EQ(call("GET", "emails/" + mail_id + "/attachments").status, 200);
        const auto local = locals(mail_id);
        // File name and content hash are what ties a gateway row to a local attachment, so both
        // are copied from the local record and not made up.
        json row = {{"id", new_uuid_v4()},
                    {"organization_id", organization_id},
                    {"team_id", team_id},
                    {"email_message_id", mail_id},
                    {"filename", local.at(index).filename},
                    {"content_hash", *local.at(index).content_hash}};
        // Merged last, so a case can replace a default as well as add a column; the id returned is
        // the one that was really stored.
        row.update(extra);
        standin->control("POST", "rows/email_attachments", row);
        return row["id"];
    }
    // Gives null when no row has the id. Indexing that null by a key yields null again, so a loop
    // waiting for "completed" keeps waiting until its bound when the row is missing.
    json gateway_row(const std::string& id) {
        for (const json& row : gateway_rows())
            if (row["id"] == id) return row;
        return nullptr;
    }

    // The log's "[附件]" lines.
    static std::vector<std::string> attachment_lines(const test_support::LogCapture& log) {
        // Keeping to the tagged lines lets a test compare the log exactly, without being upset by
        // what other code logs meanwhile.
        std::vector<std::string> lines;
        for (const std::string& line : log.lines())
            if (line.find("[附件]") != std::string::npos) lines.push_back(line);
        return lines;
    }
    // One expected line with "{id}" standing for `row_id`; none for "".
    static std::vector<std::string> expected_line(std::string line, const std::string& row_id) {
        // An empty expectation becomes an empty list, so "logs nothing" and "logs this one line"
        // go through the same comparison.
        if (line.empty()) return {};
        // The 4 is the length of "{id}". A line without the placeholder is left as it is; the case
        // without a row id spells out its two blanks itself.
        if (auto at = line.find("{id}"); at != std::string::npos) line.replace(at, 4, row_id);
        return {line};
    }

    // Header names are compared without regard to case and the first match wins. A missing header
    // comes back as an empty string, so the starts_with checks fail on it.
    static std::string header(const HttpResponse& response, const std::string& name) {
        for (const auto& [key, value] : response.headers)
            if (ascii_iequals(key, name)) return value;
        return {};
    }

    // Eight signature bytes and 9,000 filler bytes, 9,008 in all. The vision call is checked
    // against this size, and the size limit test counts on it being above 1,000. Beyond the
    // signature it is no real picture.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(9000, 'p');
    std::string mail_id, other_mail;
    std::uint32_t uid = 0;
};

TEST_F(AttachmentRequests, TheListShowsLocalItemsWithTheGatewaysState) {
    auto answer = call("GET", "emails/" + mail_id + "/attachments");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    const json& items = answer.body["attachments"];
    ASSERT_EQ(items.size(), 3u);
    // Taken after the list request, so that the hash of the first item is there for the gateway
    // row further down.
    const auto local = locals(mail_id);
    // With no gateway row yet, the items carry their local ids and the starting state; labels and
    // entities are an empty array and an empty object, never null.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i]["id"], local[i].id);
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
    // Once the row matches, the item goes by the gateway's id in place of the local one, while the
    // null summary stays null.
    answer = call("GET", "emails/" + mail_id + "/attachments");
    const json& first = answer.body["attachments"][0];
    EXPECT_EQ(first["id"], gateway_rows()[0]["id"]);
    EXPECT_EQ(first["extraction_status"], "completed");
    EXPECT_EQ(first["analysis_labels"], json::array());
    EXPECT_EQ(first["analysis_entities"], json::object());
    EXPECT_TRUE(first["analysis_summary"].is_null());

    // The gateway's attachment table failing only leaves its state out.
    test_support::LogCapture log;
    standin->fault({{"path", "*/email_attachments"}, {"status", 500}, {"body", {{"message", "down"}}}});
    answer = call("GET", "emails/" + mail_id + "/attachments");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body["attachments"][0]["extraction_status"], "pending");
    EXPECT_TRUE(log.contains("[附件] 读服务端附件状态失败："));
}

TEST_F(AttachmentRequests, TheFileIsServedInlineOrAsADownload) {
    const auto local = locals(mail_id);
    {
        // The type as a mail may declare it: mixed case, with a parameter.
        auto db = open_database(*state.db_path);
        // Written straight into the local row, so the test does not depend on how storing the mail
        // treats the declared type.
        ASSERT_TRUE(db->exec("UPDATE email_attachments SET content_type = 'Image/PNG; name=x' WHERE id = '" +
                             local[1].id + "'"));
    }
    // Shown inline, the type is reduced to its lower-case form without the parameter. As a
    // download, further down, it keeps the spelling it was stored with.
    auto shown = call("GET", "emails/" + mail_id + "/attachments/" + local[1].id + "?inline=1");
    ASSERT_EQ(shown.status, 200) << shown.raw.body;
    EXPECT_EQ(shown.raw.body, png);
    EXPECT_EQ(header(shown.raw, "Content-Type"), "image/png");
    EXPECT_TRUE(header(shown.raw, "Content-Disposition").starts_with("inline"));
    // The value "true" does not count as inline the way "1" does: the file is answered as a
    // download.
    auto saved = call("GET", "emails/" + mail_id + "/attachments/" + local[1].id + "?inline=true");
    EXPECT_EQ(header(saved.raw, "Content-Type").substr(0, 9), "Image/PNG");
    EXPECT_TRUE(header(saved.raw, "Content-Disposition").starts_with("attachment"));

    // Another mail's attachment is not this mail's.
    const auto foreign = locals(other_mail);
    // The foreign id does exist in the same database, so the 404 shows that the attachment is
    // looked up within the mail named in the path.
    EXPECT_EQ(call("GET", "emails/" + mail_id + "/attachments/" + foreign[0].id).status, 404);
    // A source that is no longer kept.
    auto db = open_database(*state.db_path);
    // The attachment's own row stays and just the raw mail goes, which is why the answer is 410
    // and not 404: the file is known, but its bytes can no longer be taken from the mail.
    ASSERT_TRUE(db->exec("UPDATE email_messages SET raw = NULL WHERE id = '" + mail_id + "'"));
    EXPECT_EQ(call("GET", "emails/" + mail_id + "/attachments/" + local[0].id).status, 410);
}

TEST_F(AttachmentRequests, APasswordOpensThePdfAndIsNeverShown) {
    const auto local = locals(mail_id);
    const std::string path = "emails/" + mail_id + "/attachments";
    // The blanks around the id are on purpose: the route trims the id, so these bodies must still
    // find the file.
    auto body = [&](const std::string& password) {
        return json{{"attachmentId", " " + local[2].id + " "}, {"password", password}}.dump();
    };
    // Captures from here to the end of the test, so the check on the log covers the refused, the
    // wrong and the right password alike.
    test_support::LogCapture log;
    // Broken JSON, a missing password and 201 characters are all refused with the same text,
    // before any password is tried on the file.
    for (const std::string& bad : {std::string("{"), json{{"attachmentId", local[2].id}}.dump(),
                                   body(std::string(201, 'x'))}) {
        auto refused = call("POST", path, bad);
        EXPECT_EQ(refused.status, 400) << bad;
        EXPECT_EQ(refused.body["error"], "请输入有效的附件密码");
    }
    // This password has a valid form and so gets as far as the PDF. The failed attempt leaves a
    // gateway row marked as waiting for a password, the first row of this test.
    auto wrong = call("POST", path, body("wrong-pass"));
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.body["error"], "PDF 密码不正确，请重新输入");
    EXPECT_EQ(gateway_rows()[0]["password_required"], true);

    standin->script({{"name", "tessaline-attachment-analysis"},
                     {"reply", {{"body", {{"success", true}, {"data", {{"summary", "read"}}}}}}}});
    // The answer comes once the PDF is open and the rest is queued; "remember" is false because
    // the body did not ask for it. The analysis runs in the background, hence the wait before its
    // request is read.
    auto right = call("POST", path, body("secret"));
    ASSERT_EQ(right.status, 200) << right.raw.body;
    EXPECT_EQ(right.body, (json{{"queued", true}, {"remember", false}}));
    ASSERT_TRUE(wait_for_request("*/tessaline-attachment-analysis"));
    // The text sent for analysis holds the words of the PDF itself, which shows that the file was
    // really opened.
    const json analysed = standin->requests("*/tessaline-attachment-analysis")[0]["body"]["input"];
    EXPECT_NE(analysed["attachment"]["extracted_text"].get<std::string>().find("Hello PDF"),
              std::string::npos);

    // The password is in no answer, row, log line or recorded request.
    EXPECT_EQ(right.raw.body.find("secret"), std::string::npos);
    EXPECT_EQ(gateway_rows().dump().find("secret"), std::string::npos);
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    for (const json& seen : standin->requests("*")) {
        if (seen["path"].get<std::string>().find("/email_attachments") != std::string::npos) {
            EXPECT_EQ(seen.dump().find("secret"), std::string::npos);
        }
    }
}

TEST_F(AttachmentRequests, TheVisionRetryTakesAFailedRunBackAndRunsItInTheBackground) {
    ASSERT_EQ(call("GET", "emails/" + mail_id + "/attachments").status, 200);  // fills the hashes
    const auto local = locals(mail_id);
    ASSERT_TRUE(local[1].content_hash);
    const std::string row_id = new_uuid_v4();
    // The row looks like a vision run that failed today: the vision label, status "failed" and a
    // current time. The retry is accepted for such a row, and the time makes the old run count as
    // a use of the day.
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
    // The analysis works on the text vision has read, so its request arriving means the vision
    // call is already over and can be counted.
    ASSERT_TRUE(wait_for_request("*/tessaline-attachment-analysis"));
    const json calls = standin->control("GET", "rows/standin_vision_calls");
    ASSERT_EQ(calls.size(), 1u);
    // The size shows that the whole file of 9,008 bytes reached vision.
    EXPECT_EQ(calls[0]["content_bytes"], png.size());
    const json events = standin->control("GET", "rows/email_handling_events");
    // The event keeps the earlier run of today countable, since the retry overwrites that run's
    // record on the row.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["action_key"], "attachment_vision_retry");
    bool audited = false;
    // Looks for the action anywhere in the entries, because other steps of the test may have
    // written audit entries too.
    for (const json& entry : standin->control("GET", "rows/audit_logs")) audited |= entry.dump().find("ai_vision.retry") != std::string::npos;
    EXPECT_TRUE(audited);

    // Text read completely: nothing to do again. A fresh claim: still running.
    for (int i = 0; i < 100 && gateway_rows()[0]["parser_status"] != "completed"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Depends on the background run having written "completed", which the loop above waits for;
    // before that the same request would be answered as still running.
    auto done = call("POST", path);
    EXPECT_EQ(done.status, 409);
    EXPECT_EQ(done.body["error"], "AI 识别已经读出文字，不用重新识别");
    // Puts the row back to a claim made just now. The status and the time decide together:
    // "queued" with a current parsed_at blocks a retry, and the same status with a time from 2020
    // does not.
    standin->control("PATCH", "rows/email_attachments?id.eq=" + row_id,
                     json{{"parser_status", "queued"}, {"parsed_at", now_rfc3339_millis()}});
    EXPECT_EQ(call("POST", path).body["error"], "正在交给 AI 识别，请稍等");
    // A claim whose run died long ago is taken back.
    standin->control("PATCH", "rows/email_attachments?id.eq=" + row_id,
                     json{{"parsed_at", "2020-01-01T00:00:00.000Z"}});
    EXPECT_EQ(call("POST", path).status, 200);
}

// Covers which passwords are refused for their form and which are tried on the file. The message
// tells the two apart where the status is 400 for both.
TEST_F(AttachmentRequests, PasswordBodiesAreReadAsTheyAreWritten) {
    const auto local = locals(mail_id);
    const std::string path = "emails/" + mail_id + "/attachments";
    struct Case {
        const char* what;
        json body;
        int status;
        const char* error;
    };
    // Length is counted in characters, not bytes: 200 times "密" is 600 bytes in UTF-8 and is
    // accepted, 201 times is refused. " secret " holds the right password, so its being called
    // wrong shows that blanks are not trimmed off. The bodies refused for their form never get to
    // the PDF.
    const Case cases[] = {
        // Taken, and tried on the file as any other wrong password.
        {"200 characters are a password", {{"password", std::string(200, 'x')}}, 400, "PDF 密码不正确，请重新输入"},
        {"200 Chinese characters are one", {{"password", test_support::repeat_text("密", 200)}}, 400,
         "PDF 密码不正确，请重新输入"},
        {"201 Chinese characters are not", {{"password", test_support::repeat_text("密", 201)}}, 400,
         "请输入有效的附件密码"},
        {"blanks around it are part of it", {{"password", " secret "}}, 400, "PDF 密码不正确，请重新输入"},
        {"an empty password", {{"password", ""}}, 400, "请输入有效的附件密码"},
        {"a password that is no text", {{"password", 123456}}, 400, "请输入有效的附件密码"},
        {"a body that is no object", json::array({"secret"}), 400, "请输入有效的附件密码"},
        {"an id of blanks", {{"attachmentId", "  "}, {"password", "secret"}}, 400, "请输入有效的附件密码"},
        {"another mail's attachment", {{"attachmentId", locals(other_mail)[0].id}, {"password", "secret"}}, 404,
         "附件不存在或无权访问"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json body = c.body;
        // Fills in the encrypted PDF unless the case names its own id. The array is left alone, as
        // it must reach the route without being an object.
        if (body.is_object() && !body.contains("attachmentId")) body["attachmentId"] = local[2].id;
        auto answer = call("POST", path, body.dump());
        EXPECT_EQ(answer.status, c.status) << answer.raw.body;
        EXPECT_EQ(answer.body["error"], c.error);
    }
    // However long the wrong passwords were, the file still waits for the right one.
    const json rows = gateway_rows();
    // Three of the nine bodies reached the file, and they share one row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["password_required"], true);
    EXPECT_NE(rows[0]["extraction_status"], "failed");
    // The local row is not marked as processed either, so the attachment is not taken for finished
    // on either side.
    EXPECT_EQ(local_number("SELECT processed FROM email_attachments WHERE id = '" + local[2].id + "'"), 0);
    EXPECT_TRUE(standin->requests("*/tessaline-attachment-analysis").empty());
}

// Follows what extraction makes of a file into both stores: no text, an unreadable file, and an
// encrypted PDF whose text goes on to analysis.
TEST_F(AttachmentRequests, WhatAPasswordOpensDecidesTheRow) {
    standin->script({{"name", "tessaline-attachment-analysis"},
                     {"reply", {{"body", {{"success", true}, {"data", {{"summary", "read"}}}}}}},
                     {"sticky", true}});
    // None of these three files needs a password. They go through the password route all the same,
    // which shows that the result of the reading decides and not whether the file was locked.
    const std::string scan = store_mail("<c@example.com>", {{"scan.pdf", "application/pdf", docs::fixture("scan.pdf")},
                                                            {"broken.pdf", "application/pdf", "%PDF-1.4\n%%EOF garbage"},
                                                            {"empty.txt", "text/plain", "  \r\n "}});
    const auto files = locals(scan);
    const std::string path = "emails/" + scan + "/attachments";
    auto submit = [&](const LocalAttachment& a) {
        return call("POST", path, json{{"attachmentId", a.id}, {"password", "secret"}}.dump());
    };
    // Searches by file name across all mails, which works because the names used in this test are
    // distinct; null when there is no such row.
    auto row_of = [&](const std::string& filename) {
        for (const json& row : gateway_rows())
            if (row["filename"] == filename) return row;
        return json();
    };
    // 1 in the local column means that the attachment is finished and has no further processing
    // ahead of it.
    auto processed = [&](const LocalAttachment& a) {
        return local_number("SELECT processed FROM email_attachments WHERE id = '" + a.id + "'");
    };

    // A PDF without text: no text to analyse, and taken for a scan; a text file without one is not.
    auto empty_pdf = submit(files[0]);
    EXPECT_EQ(empty_pdf.status, 200) << empty_pdf.raw.body;
    EXPECT_EQ(row_of("scan.pdf")["extraction_status"], "unsupported");
    EXPECT_EQ(row_of("scan.pdf")["scan_suspected"], true);
    EXPECT_EQ(processed(files[0]), 1);
    EXPECT_EQ(submit(files[2]).status, 200);
    EXPECT_EQ(row_of("empty.txt")["extraction_status"], "unsupported");
    EXPECT_EQ(row_of("empty.txt")["scan_suspected"], false);

    // A file the reader cannot open: 422 with the reader's words, the row failed.
    auto broken = submit(files[1]);
    EXPECT_EQ(broken.status, 422);
    const std::string error = broken.body["error"];
    EXPECT_TRUE(error.starts_with("附件打不开：")) << error;
    // The reader's own words are capped at 200 characters after the prefix. Both sides count
    // characters, because the Chinese prefix is longer in bytes.
    EXPECT_LE(char_count(error), char_count("附件打不开：") + 200);
    EXPECT_EQ(row_of("broken.pdf")["extraction_status"], "failed");
    EXPECT_EQ(processed(files[1]), 1);
    // Has to stand before the right password below, which starts the first analysis of this test.
    EXPECT_TRUE(standin->requests("*/tessaline-attachment-analysis").empty());

    // The right password: the row's text is read, its analysis claimed afresh, and the background
    // analysis finishes the local row.
    seed_row(2, {{"password_required", true},
                 {"processing_attempts", 3},
                 {"analysis_status", "skipped"},
                 {"analysis_reason", "PDF 已加密，请输入密码后分析"}});
    const auto mine = locals(mail_id);
    // The local attempts are set to 3 as on the gateway row, so that the zeros checked later prove
    // a reset in both stores.
    local("UPDATE email_attachments SET attempts = 3 WHERE id = '" + mine[2].id + "'");
    auto right = call("POST", "emails/" + mail_id + "/attachments",
                      json{{"attachmentId", mine[2].id}, {"password", "secret"}}.dump());
    ASSERT_EQ(right.status, 200) << right.raw.body;
    // Read once and without waiting: these fields are written before the answer is sent. The
    // analysis status is left for the loop below, as the background run may be changing it at this
    // moment.
    const json opened = row_of("locked.pdf");
    EXPECT_EQ(opened["extraction_status"], "completed");
    EXPECT_EQ(opened["password_required"], false);
    EXPECT_EQ(opened["processing_attempts"], 0);
    EXPECT_TRUE(opened["analysis_reason"].is_null());
    ASSERT_TRUE(wait_for_request("*/tessaline-attachment-analysis"));
    bool done = false;
    for (int i = 0; i < 200 && !done; ++i) {
        // The end is recorded in two places, locally as processed and on the gateway as the
        // analysis status. Both must be there before the test goes on, within about five seconds.
        done = processed(mine[2]) == 1 && row_of("locked.pdf")["analysis_status"] == "completed";
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(done) << row_of("locked.pdf").dump();
    EXPECT_EQ(local_number("SELECT attempts FROM email_attachments WHERE id = '" + mine[2].id + "'"), 0);
}

// Remembering is a side matter of opening the file: whatever becomes of it, the request answers
// 200 and the analysis starts.
TEST_F(AttachmentRequests, RememberingIsAskedForOnlyByTrueAndAnsweredByTheSealedFunction) {
    standin->script({{"name", "tessaline-attachment-analysis"},
                     {"reply", {{"body", {{"success", true}, {"data", {{"summary", "read"}}}}}}},
                     {"sticky", true}});
    const std::string locked = locals(mail_id)[2].id;
    const std::string path = "emails/" + mail_id + "/attachments";
    struct Case {
        const char* what;
        json extra;
        bool asked;         // the sealed function was called
        bool team_wide;     // as it was asked
        bool remembered;    // the answer's "remember"
        bool fails = false; // the function answers an error
    };
    // The order matters, because the cases share what has been remembered. The third stores the
    // password for the user, so the fourth asks again and gets false, and so does "Team", which
    // falls back to the user's scope. The exact "team" is a new scope and gives true. The last
    // case fails in the function, yet the PDF is still opened.
    const Case cases[] = {
        {"no remember", json::object(), false, false, false},
        {"\"true\" as a text", {{"remember", "true"}}, false, false, false},
        {"for the user", {{"remember", true}}, true, false, true},
        {"the same password again", {{"remember", true}}, true, false, false},
        {"\"Team\" is not the team", {{"remember", true}, {"rememberScope", "Team"}}, true, false, false},
        {"the team", {{"remember", true}, {"rememberScope", "team"}}, true, true, true},
        {"the function fails", {{"remember", true}}, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the recorded requests, so the counts below belong to this case alone.
        standin->control("DELETE", "requests");
        if (c.fails)
            standin->script({{"name", "desktop-attachment-password-remember"},
                             {"reply", {{"status", 500}, {"body", {{"success", false}, {"error", "down"}}}}}});
        test_support::LogCapture log;
        json body = {{"attachmentId", locked}, {"password", "secret"}};
        body.update(c.extra);
        auto answer = call("POST", path, body.dump());
        ASSERT_EQ(answer.status, 200) << answer.raw.body;
        EXPECT_EQ(answer.body["remember"], c.remembered);
        const json asked = standin->requests("*/desktop-attachment-password-remember");
        ASSERT_EQ(asked.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            // The default is null, so a request that leaves team_wide out does not pass as false.
            EXPECT_EQ(asked[0]["body"].value("team_wide", json()), c.team_wide);
            EXPECT_EQ(asked[0].dump().find("secret"), std::string::npos) << "sealed, never plain";
        }
        EXPECT_EQ(log.contains("[附件] 记住附件密码失败："), c.fails);
        // Also keeps the cases apart: the analysis call of this one must have arrived before the
        // next one clears the requests.
        ASSERT_TRUE(wait_for_request("*/tessaline-attachment-analysis"));
    }
    // Kept once for the user ("Team" asked for the user again) and once for the team.
    const json memory = standin->control("GET", "rows/attachment_password_memory");
    // Four requests reached the function without an error and left two entries, so asking again
    // for the same scope adds nothing.
    EXPECT_EQ(memory.size(), 2u) << memory.dump();
    EXPECT_EQ(memory.dump().find("secret"), std::string::npos);
}

// Sets up rows that the retry must refuse, and checks the answer and that the refusal leaves no
// trace.
TEST_F(AttachmentRequests, TheVisionRetryAnswersInItsOrder) {
    const std::string now = now_rfc3339_millis();
    const std::string vision = "AI 识别（Stonewick）";
    struct Case {
        const char* what;
        std::size_t file;  // 0 notes.txt, 1 pic.png
        json row;          // null: no gateway row
        int status;
        const char* error;
    };
    // A parser id outweighs the vision label, so the first row with one counts as never given to
    // vision even though its status is "failed". A partial result is told from a complete one by
    // its parser_error, both being "completed". The text file carries a record that could be
    // retried and is refused for its type alone, with 400 and not 409.
    const Case cases[] = {
        {"no gateway row", 1, nullptr, 404, "附件不存在或无权访问"},
        {"read by a parser", 1, {{"parser_id", new_uuid_v4()}, {"parsed_by", vision}, {"parser_status", "failed"}}, 409,
         "这个附件没有交给过 AI 识别"},
        {"read on this computer", 1, {{"parsed_by", "local"}, {"parser_status", "failed"}}, 409, "这个附件没有交给过 AI 识别"},
        {"never read", 1, json::object(), 409, "这个附件没有交给过 AI 识别"},
        {"a fresh claim", 1, {{"parsed_by", vision}, {"parser_status", "queued"}, {"parsed_at", now}}, 409,
         "正在交给 AI 识别，请稍等"},
        {"read completely", 1, {{"parsed_by", vision}, {"parser_status", "completed"}}, 409,
         "AI 识别已经读出文字，不用重新识别"},
        {"read up to the output limit", 1,
         {{"parsed_by", vision},
          {"parser_status", "completed"},
          {"parser_error", "只读出一部分：AI 单次输出长度到了上限，后面的内容没有识别"}},
         409, "AI 识别已经读出了一部分（到了单次输出上限），重新识别也只能读出这么多"},
        {"a type vision does not read", 0, {{"parsed_by", vision}, {"parser_status", "failed"}, {"parser_error", "x"}}, 400,
         "AI 识别只读 PDF 和 jpg、png、gif、webp 图片"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin->control("DELETE", "rows/email_attachments");
        // Without a row, this id is unknown to the gateway, which is the 404 case.
        std::string id = new_uuid_v4();
        if (!c.row.is_null()) id = seed_row(c.file, c.row);
        auto answer = call("POST", "emails/" + mail_id + "/attachments/" + id + "/vision");
        EXPECT_EQ(answer.status, c.status) << answer.raw.body;
        EXPECT_EQ(answer.body["error"], c.error);
        if (c.row.is_null()) continue;
        // Nothing started, and the record the row had is back as it was.
        const json after = gateway_row(id);
        // Null stands in for a key the case leaves out, so a field that had no value before must
        // have none afterwards. For the row that was never read, that holds for all four.
        for (const char* key : {"parsed_by", "parser_status", "parser_error", "parsed_at"})
            EXPECT_EQ(after.value(key, json()), c.row.value(key, json())) << key;
    }
    // Checked after the loop and for all cases together: a refused retry calls no vision and uses
    // up nothing of the day.
    EXPECT_TRUE(standin->control("GET", "rows/standin_vision_calls").empty());
    EXPECT_TRUE(standin->control("GET", "rows/email_handling_events").empty());
}

// After the take-back: a limit answers 200 without a run and its own record replaces the last
// one, which counts as a use of the day only when it was a vision run of today; a decision that
// fails puts the last record back. Every retry that took the row back is audited.
TEST_F(AttachmentRequests, ARetryStoppedByALimitKeepsItsOwnRecord) {
    // The two labels tell a run that reached vision from one a limit stopped beforehand. The tests
    // below need that difference to decide whether the old record counts as a use.
    const std::string vision = "AI 识别（Stonewick）", stopped = "AI 识别（已跳过）";
    // The picture (9,008 bytes) is over the organization's 1,000.
    standin->control("POST", "rows/ai_configurations",
                     json{{"organization_id", organization_id}, {"vision_max_bytes", 1000}});
    // Sizes are shown in whole KB: the 9,008 bytes of the picture as 9KB and the limit of 1,000 as
    // 1KB.
    const std::string limit = "附件太大（9KB），AI 识别只看 1KB 以内的";
    struct Case {
        const char* what;
        json row;
        bool settings_fail;
        std::size_t events;
        const char* result;
    };
    // The picture is over the limit in all four cases; what changes is the record being replaced.
    // A vision run of today leaves one event, a run from 2020 or an earlier limit leaves none. In
    // the last case the settings cannot be read, the old record returns to the row, and so no
    // event is needed to keep it.
    const Case cases[] = {
        {"a vision run of today",
         {{"parsed_by", vision}, {"parser_status", "failed"}, {"parser_error", "down"}, {"parsed_at", now_rfc3339_millis()}},
         false, 1, "limit"},
        {"a vision run of an earlier day",
         {{"parsed_by", vision}, {"parser_status", "failed"}, {"parser_error", "down"}, {"parsed_at", "2020-01-01T00:00:00.000Z"}},
         false, 0, "limit"},
        {"a limit of today",
         {{"parsed_by", stopped}, {"parser_status", "failed"}, {"parser_error", "old limit"}, {"parsed_at", now_rfc3339_millis()}},
         false, 0, "limit"},
        {"the settings cannot be read",
         {{"parsed_by", vision}, {"parser_status", "failed"}, {"parser_error", "down"}, {"parsed_at", now_rfc3339_millis()}},
         true, 0, "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The three tables are emptied because the checks below expect exact counts. The
        // organization's limit was stored before the loop and stays in force.
        standin->control("DELETE", "rows/email_attachments");
        standin->control("DELETE", "rows/email_handling_events");
        standin->control("DELETE", "rows/audit_logs");
        const std::string id = seed_row(1, c.row);
        // Set after seed_row, whose list request should not meet the fault, and limited to one use
        // so that it ends with this case.
        if (c.settings_fail)
            standin->fault({{"path", "*/ai_configurations"}, {"status", 500}, {"body", {{"message", "down"}}}, {"times", 1}});
        test_support::LogCapture log;
        auto answer = call("POST", "emails/" + mail_id + "/attachments/" + id + "/vision");
        const json after = gateway_row(id);
        if (c.settings_fail) {
            EXPECT_EQ(answer.status, 400) << answer.raw.body;
            EXPECT_EQ(answer.body["error"], "重新识别失败，请稍后再试");
            EXPECT_TRUE(log.contains("[附件] 重新识别入队失败："));
            for (const char* key : {"parsed_by", "parser_status", "parser_error", "parsed_at"})
                EXPECT_EQ(after.value(key, json()), c.row[key]) << key;
        } else {
            ASSERT_EQ(answer.status, 200) << answer.raw.body;
            // A limit is not an error for the caller: success stays true, queued is false and the
            // message gives the reason.
            EXPECT_EQ(answer.body, (json{{"success", true}, {"queued", false}, {"message", "没有交给 AI 识别：" + limit}}));
            EXPECT_EQ(after["parsed_by"], stopped);
            EXPECT_EQ(after["parser_status"], "failed");
            EXPECT_EQ(after["parser_error"], limit);
            EXPECT_TRUE(after["parser_id"].is_null());
            EXPECT_TRUE(after["parsed_at"].is_string());
        }
        const json events = standin->control("GET", "rows/email_handling_events");
        ASSERT_EQ(events.size(), c.events);
        if (c.events == 1) {
            EXPECT_EQ(events[0]["action_key"], "attachment_vision_retry");
            // The reason is the old run's parser_error. The row now holds the limit's text, so the
            // event is where "down" can still be found.
            EXPECT_EQ(events[0]["reason"], "down");
        }
        const json audits = standin->control("GET", "rows/audit_logs");
        ASSERT_EQ(audits.size(), 1u);
        EXPECT_EQ(audits[0]["action"], "ai_vision.retry");
        EXPECT_EQ(audits[0]["changes"]["result"], c.result);
        // The audit entry gives the limit as its detail. When the settings could not be read there
        // is no detail, and the null default stands for that.
        EXPECT_EQ(audits[0]["changes"].value("detail", json()), c.settings_fail ? json() : json(limit));
    }
    EXPECT_TRUE(standin->control("GET", "rows/standin_vision_calls").empty());
}

// Lets two claims on the same row meet at the gateway and checks that one of them wins.
TEST_F(AttachmentRequests, TwoRetriesAtOnceTakeTheRowOnce) {
    standin->script({{"name", "tessaline-attachment-vision"},
                     {"reply", {{"body", {{"success", true}, {"data", {{"text", "scanned words"}}}}}}},
                     {"sticky", true}});
    standin->script({{"name", "tessaline-attachment-analysis"},
                     {"reply", {{"body", {{"success", true}, {"data", {{"summary", "read"}}}}}}},
                     {"sticky", true}});
    const std::string id = seed_row(1, {{"parsed_by", "AI 识别（Stonewick）"}, {"parser_status", "failed"},
                                        {"parsed_at", now_rfc3339_millis()}});
    // Holds the PATCH requests on the table, so both retries have read the row as "failed" before
    // either claim is written. The write itself must then decide between them, not the check
    // before it.
    const int fault = standin->control("POST", "faults",
                                       {{"path", "*/email_attachments"}, {"method", "PATCH"}, {"hold", true}})["ids"][0];
    const std::string path = "emails/" + mail_id + "/attachments/" + id + "/vision";
    // Both calls block while their PATCH is held, so they need threads of their own, and this one
    // stays free to release them.
    auto first = std::async(std::launch::async, [&] { return call("POST", path).status; });
    auto second = std::async(std::launch::async, [&] { return call("POST", path).status; });
    // Waits up to about ten seconds for two held writes. If they do not come, the release below
    // still happens, so that the two calls are not left hanging.
    for (int i = 0; i < 400; ++i) {
        std::size_t held = 0;
        for (const json& seen : standin->requests("*/email_attachments")) held += seen["method"] == "PATCH";
        if (held >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    standin->control("POST", fmt::format("faults/{}/release", fault));
    // A multiset, because it does not matter which of the two wins: one 200 and one 409 in any
    // order.
    std::multiset<int> statuses{first.get(), second.get()};
    EXPECT_EQ(statuses, (std::multiset<int>{200, 409}));
    // Vision comes before analysis, so after this wait the vision call of the winner has been
    // recorded and a count of one is meaningful.
    ASSERT_TRUE(wait_for_request("*/tessaline-attachment-analysis"));
    EXPECT_EQ(standin->control("GET", "rows/standin_vision_calls").size(), 1u);
}

// The background work after an accepted request, run as the thread runs it: which AI calls the
// stand-in received, the rows afterwards and the log, exactly.
TEST_F(AttachmentRequests, TheBackgroundWorkRunsWhatItsJobHolds) {
    standin->script({{"name", "tessaline-attachment-analysis"},
                     {"reply", {{"body", {{"success", true}, {"data", {{"summary", "read"}}}}}}},
                     {"sticky", true}});
    const auto local = locals(mail_id);
    struct Case {
        const char* what;
        std::string mail;
        bool with_row;
        std::optional<std::string> text, bytes;
        std::string vision_text;  // what the vision workflow reads
        std::size_t visions, analyses;
        std::string line;  // "" for none; "{id}" stands for the row id
    };
    const std::string gone = new_uuid_v4();
    // A text in the job is used as it is, so bytes beside it cause no vision call. Bytes alone go
    // through vision first, and the text read there is analysed. "〔没有文字〕" is vision's answer for a
    // picture without text and ends the work before analysis. A mail that is gone stops the job
    // before any AI call, and the log line then carries the row id, or nothing between the blanks.
    const Case cases[] = {
        {"a text", mail_id, true, "the text", std::nullopt, "", 0, 1, ""},
        {"bytes", mail_id, true, std::nullopt, png, "seen words", 1, 1, ""},
        {"a text and bytes", mail_id, true, "the text", png, "seen words", 0, 1, ""},
        {"neither", mail_id, true, std::nullopt, std::nullopt, "", 0, 0, ""},
        {"bytes vision reads nothing in", mail_id, true, std::nullopt, png, "〔没有文字〕", 1, 0, ""},
        {"a mail gone", gone, true, "the text", std::nullopt, "", 0, 0, "[附件] {id} 后台处理没做完：附件不存在或无权访问"},
        {"no row id", gone, false, "the text", std::nullopt, "", 0, 0, "[附件]  后台处理没做完：附件不存在或无权访问"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin->control("DELETE", "rows/email_attachments");
        standin->control("DELETE", "rows/standin_vision_calls");
        standin->control("DELETE", "requests");
        standin->script({{"name", "tessaline-attachment-vision"},
                         {"reply", {{"body", {{"success", true}, {"data", {{"text", c.vision_text}}}}}}},
                         {"sticky", true}});
        // The row belongs to mail_id in all cases that have one, even where the job names a mail
        // that is gone; just the job's mail is missing there. Seeding before the log capture keeps
        // its own lines out of the comparison.
        const std::string row_id = c.with_row ? seed_row(1, {{"parsed_by", "AI 识别（Stonewick）"}}) : "";
        test_support::LogCapture log;
        // Called directly on this thread, so the work is over when it returns and the checks below
        // need no waiting.
        run_attachment_processing(state, AttachmentProcessingJob{c.mail, local[1], row_id, "image/png", c.bytes, c.text});
        EXPECT_FALSE(standin->requests("*/email_messages").empty()) << "the mail is read first";
        EXPECT_EQ(standin->control("GET", "rows/standin_vision_calls").size(), c.visions);
        EXPECT_EQ(standin->requests("*/tessaline-attachment-analysis").size(), c.analyses);
        EXPECT_EQ(attachment_lines(log), expected_line(c.line, row_id));
        if (c.analyses == 1) {
            EXPECT_EQ(gateway_row(row_id)["analysis_status"], "completed");
        }
    }
}

TEST_F(AttachmentRequests, ARefusedThreadRunsTheJobOnThePool) {
    standin->script({{"name", "tessaline-attachment-analysis"},
                     {"reply", {{"body", {{"success", true}, {"data", {{"summary", "read"}}}}}}},
                     {"sticky", true}});
    const std::string row_id = seed_row(0, json::object());
    // Affects the next start, so nothing that starts background work may come between this line
    // and the job below.
    attachment_processing_testing::refuse_next_thread();
    // The job carries a text and no bytes, so it needs no vision and leads straight to the
    // analysis.
    start_attachment_processing(state, AttachmentProcessingJob{mail_id, locals(mail_id)[0], row_id, {}, std::nullopt,
                                                               "the notes"});
    ASSERT_TRUE(wait_for_request("*/tessaline-attachment-analysis"));
    // The request arriving is not the end: the status is written after the reply, so the row is
    // polled for up to about five seconds.
    for (int i = 0; i < 200 && gateway_row(row_id)["analysis_status"] != "completed"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(gateway_row(row_id)["analysis_status"], "completed");
}

// The thread builds its context when it starts, from the space active then, not the one the
// route ran in. Its writes still go to the row by id and the analysis names the mail's own team,
// which a team of the mail's organization can bill and a space of another organization cannot.
TEST_F(AttachmentRequests, TheBackgroundWorkRunsUnderTheSpaceActiveWhenItStarts) {
    standin->script({{"name", "tessaline-attachment-analysis"},
                     {"reply", {{"body", {{"success", true}, {"data", {{"summary", "read"}}}}}}},
                     {"sticky", true}});
    // The Support team shares the mail's organization, while Elsewhere belongs to another one. The
    // user is a member of both, so either switch is allowed and the outcome depends on the
    // organization alone.
    const std::string support = new_uuid_v4(), other_org = new_uuid_v4(), elsewhere = new_uuid_v4();
    standin->control("POST", "rows/teams",
                     json::array({{{"id", support}, {"organization_id", organization_id}, {"name", "Support"}},
                                  {{"id", elsewhere}, {"organization_id", other_org}, {"name", "Elsewhere"}}}));
    standin->control("POST", "memberships",
                     json::array({{{"profile_id", profile_id}, {"organization_id", organization_id},
                                   {"team_id", support}, {"role", "member"}},
                                  {{"profile_id", profile_id}, {"organization_id", other_org},
                                   {"team_id", elsewhere}, {"role", "member"}}}));
    // The shell answers from the memberships, so that a switch is a real one.
    standin->control("DELETE", "scripts?name=desktop-shell");
    auto enter = [&](const std::string& space) {
        return call("POST", "context/space", json{{"spaceId", space}}.dump()).status;
    };
    const std::string locked = locals(mail_id)[2].id;
    struct Case {
        const char* what;
        std::string space;
        const char* analysis;  // the row's analysis status afterwards
        std::size_t ai_calls;
        std::string line;  // "{id}" stands for the row id
    };
    const Case cases[] = {
        {"a team of the mail's organization", support, "completed", 1, ""},
        {"a space of another organization", elsewhere, "failed", 0,
         "[附件] {id} 分析失败（第 1 次）：团队与付款账号不匹配"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        standin->control("DELETE", "rows/email_attachments");
        standin->control("DELETE", "requests");
        // The case before left another space active. The seeding and the request have to run in
        // the mail's own team, so that the switch falls between the request and the background
        // work.
        ASSERT_EQ(enter(team_id), 200);
        const std::string row_id = seed_row(2, {{"password_required", true}});

        // Two signals: held tells the test that the background thread has started, release lets it
        // go on. The hook keeps its own hold on what it uses, because it runs on another thread
        // and does not depend on the locals of this round.
        auto held = std::make_shared<std::promise<void>>();
        auto release = std::make_shared<std::promise<void>>();
        // The hook stops the thread at its start, before it builds its context. get_future may be
        // called once per promise; turning it into a shared future lets the hook be copied.
        attachment_processing_testing::hold_next_start([held, go = release->get_future().share()] {
            held->set_value();
            go.wait();
        });
        test_support::LogCapture log;
        // Returns while the background thread is still held, since the route does not wait for it.
        auto answer = call("POST", "emails/" + mail_id + "/attachments",
                           json{{"attachmentId", locked}, {"password", "secret"}}.dump());
        // The outcomes up to the release are stored and asserted afterwards. An assertion in
        // between would leave the test before the thread had been let go.
        const bool started = held->get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        const int switched = enter(c.space);
        release->set_value();
        ASSERT_EQ(answer.status, 200) << answer.raw.body;
        ASSERT_TRUE(started);
        ASSERT_EQ(switched, 200);

        // The route has already claimed the analysis, so the row says "processing" until the run
        // ends. The loop waits for it to leave that state, which serves the completed and the
        // failed case alike.
        for (int i = 0; i < 200 && gateway_row(row_id)["analysis_status"] == "processing"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        EXPECT_EQ(gateway_row(row_id)["analysis_status"], c.analysis);
        const json calls = standin->requests("*/tessaline-attachment-analysis");
        // For the space of another organization the count is zero: the mismatch of team and payer
        // is found before the AI is called, and the row ends as "failed" with the first attempt
        // logged.
        ASSERT_EQ(calls.size(), c.ai_calls);
        if (c.ai_calls == 1) {
            EXPECT_EQ(calls[0]["body"]["team_id"], team_id) << "billed to the mail's team";
        }
        EXPECT_EQ(attachment_lines(log), expected_line(c.line, row_id));
    }
}

}  // namespace
}  // namespace corvane
