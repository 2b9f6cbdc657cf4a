// The background reading of queued attachments against the gateway stand-in, the real extraction
// program and a real SQLite file whose mails were stored as sync stores them, with the round's
// clock fixed: which rows are taken, the budget per round, how a found gateway row is taken
// (created, claimed, taken over, left to another writer or finished), the text and its outcomes
// (cut, scan, remembered passwords, damaged files, vision) and the errors that end a round.
#include "api/attachments/round.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <random>
#include <set>
#include <thread>

#include "api/attachment_passwords/password_exchange.h"
#include "api/attachments/requests.h"
#include "base/base64.h"
#include "base/time_text.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "mail/store_message.h"
#include "support/api_world.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/extraction_print.h"
#include "support/log_capture.h"
#include "support/text_fixtures.h"
#include "support/zip_writer.h"

namespace corvane {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::minutes;

// One attachment of a test mail, with its bytes as they are; store_mail does the base64 encoding.
struct Part {
    std::string name, type, bytes;
};

Part text_part(const std::string& name, const std::string& text) { return {name, "text/plain", text}; }

class AttachmentRound : public test_support::ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        set_desktop_screening(true);
        seed_member("member");
        sign_in_seeded();
        script_shell(shell_account("member"));
        // The extraction limits are set outside this object, so they would outlast the test;
        // TearDown puts the defaults back.
        docs::ExtractLimits limits;
        limits.program = test_support::extract_program();
        attachment_requests_testing::set_extract_limits(limits);
        // Cut to whole milliseconds because the tests write times with millisecond precision. A
        // finer clock would differ from its own written form, and the retry test depends on the
        // two being equal.
        now = std::chrono::time_point_cast<milliseconds>(std::chrono::system_clock::now());
        // The clock reads the member on each call, so a test that changes now moves the round's
        // time without building new options.
        options.clock = [this] { return now; };
        // The sticky reply keeps answering analyses. A test can still script a single reply of its
        // own, as the rate limit test does, after which this one applies again.
        standin->script({{"name", "tessaline-attachment-analysis"},
                         {"reply", {{"body", {{"success", true}, {"data", {{"summary", "读过了"}}}}}}},
                         {"sticky", true}});
    }
    void TearDown() override { attachment_requests_testing::set_extract_limits({}); }

    // A registered mail of "mb-1" with its gateway row; newer `received` mails come first.
    std::string store_mail(const std::vector<Part>& parts, int received = 0, bool on_gateway = true) {
        // The same id goes to the local mail, its Message-ID and the gateway row, which is how the
        // round can find the mail on the gateway.
        const std::string id = new_uuid_v4();
        // The received number becomes the minute of the mail, so it must stay between 0 and 59.
        std::string raw = fmt::format(
            "Message-ID: <{}@example.com>\r\nFrom: ann@partner.example\r\nSubject: files\r\n"
            "Date: Mon, 1 Jun 2026 10:{:02}:00 +0000\r\n"
            "Content-Type: multipart/mixed; boundary=o\r\n\r\n"
            "--o\r\nContent-Type: text/plain\r\n\r\nbody\r\n",
            id, received);
        for (const Part& p : parts)
            raw += "--o\r\nContent-Type: " + p.type + "\r\nContent-Disposition: attachment; filename=\"" +
                   p.name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_encode(p.bytes) + "\r\n";
        raw += "--o--\r\n";
        // The mail goes through the regular store function, so the attachment rows come from real
        // MIME parsing and are not written by hand.
        auto db = open_database(*state.db_path);
        EXPECT_TRUE(db->exec("INSERT OR IGNORE INTO mailbox_connections (id, email, created_at, updated_at) "
                             "VALUES ('mb-1', 'me@example.com', 't', 't')"));
        // Each mail takes the next uid, so several mails in one mailbox remain distinct messages.
        EXPECT_TRUE(store_fetched_messages(*db, "mb-1", 7, FetchedMessage{raw, ++uid, {}, false}, id));
        // The receiving time is set by hand to make the queue order certain: minute 3 is newer
        // than minute 2 and is taken first.
        sql(fmt::format("UPDATE email_messages SET received_at = '2026-06-01T10:{:02}:00.000Z' WHERE id = '{}'",
                        received, id));
        // Without this row the mail exists locally alone, which is the case of a mail that the
        // gateway no longer knows.
        if (on_gateway)
            standin->control("POST", "rows/email_messages",
                             json{{"id", id}, {"organization_id", organization_id}, {"team_id", team_id},
                                  {"mailbox_id", "mb-1"}, {"subject", "files"},
                                  {"sender_address", "ann@partner.example"}});
        return id;
    }

    void round(std::vector<std::string> mailboxes = {"mb-1"}) {
        run_attachment_round(state, mailboxes, options);
    }

    // The rows come in part order, so index 0 is the first part given to store_mail. They are a
    // snapshot; use local_state for values after a round.
    std::vector<LocalAttachment> locals(const std::string& mail) {
        auto db = open_database(*state.db_path);
        return list_local_attachments(*db, mail).value();
    }

    // What a round leaves behind for one attachment: processed is 1 once it is out of the queue,
    // server_id is the linked gateway row and stays empty until there is one, and text is the
    // stored extraction.
    struct LocalState {
        std::int64_t processed;
        std::optional<std::string> server_id, text;
    };
    // In this client's database, or in another client's.
    LocalState local_state(const std::string& attachment_id, const std::filesystem::path& db_path = {}) {
        auto db = open_database(db_path.empty() ? *state.db_path : db_path);
        auto stmt = db->prepare("SELECT processed, server_id, extracted_text FROM email_attachments WHERE id = ?1");
        EXPECT_TRUE(stmt && stmt->bind_all(attachment_id));
        // The id must exist; a missing row fails here and does not show up as an unprocessed
        // attachment.
        EXPECT_EQ(*stmt->step(), Stmt::Step::row);
        return {stmt->column_int64(0), stmt->column_optional_text(1), stmt->column_optional_text(2)};
    }
    // Counts over the whole database and not per mail, so tests that run several cases reset or
    // empty the queue between them.
    std::int64_t processed_count(const std::filesystem::path& db_path = {}) {
        auto db = open_database(db_path.empty() ? *state.db_path : db_path);
        auto stmt = db->prepare("SELECT count(*) FROM email_attachments WHERE processed = 1");
        EXPECT_EQ(*stmt->step(), Stmt::Step::row);
        return stmt->column_int64(0);
    }

    void sql(const std::string& text) {
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db->exec(text)) << text;
    }

    // A gateway row for the local attachment, matched by its hash and name.
    std::string seed_row(const std::string& mail, const LocalAttachment& local, json extra) {
        json row = {{"id", new_uuid_v4()},           {"organization_id", organization_id},
                    {"team_id", team_id},            {"email_message_id", mail},
                    {"filename", local.filename},    {"content_hash", *local.content_hash},
                    {"extraction_status", "pending"}, {"analysis_status", "pending"}};
        // Applied last so that the case's values win, including an explicit null.
        row.update(extra);
        standin->control("POST", "rows/email_attachments", row);
        return row["id"];
    }
    // The local rows with their hashes, as the list request fills them.
    std::vector<LocalAttachment> hashed(const std::string& mail) {
        auto db = open_database(*state.db_path);
        auto rows = list_local_attachments(*db, mail).value();
        EXPECT_TRUE(fill_content_hashes(*db, mail, rows, false));
        return rows;
    }

    json gateway_rows() { return standin->control("GET", "rows/email_attachments"); }
    // Gives JSON null when no row has the id, so a lookup can also prove that a row is absent.
    json gateway_row(const std::string& id) {
        for (const json& row : gateway_rows())
            if (row["id"] == id) return row;
        return nullptr;
    }
    // Returns the first row with this name; tests that use it give their files distinct names.
    json gateway_row_named(const std::string& filename) {
        for (const json& row : gateway_rows())
            if (row["filename"] == filename) return row;
        return nullptr;
    }
    // The analysis inputs, in call order.
    std::vector<json> analysed() {
        std::vector<json> out;
        for (const json& seen : standin->requests("*/tessaline-attachment-analysis"))
            out.push_back(seen["body"]["input"]["attachment"]);
        return out;
    }
    // Reads are left out: a round may look at a table freely, and the tests care whether it
    // changed something.
    std::size_t writes_to(const std::string& glob) {
        std::size_t n = 0;
        for (const json& seen : standin->requests(glob))
            if (seen["method"] != "GET") ++n;
        return n;
    }
    json vision_calls() { return standin->control("GET", "rows/standin_vision_calls"); }

    SysTime now;
    AttachmentRoundOptions options;
    std::uint32_t uid = 0;
};

// An attachment is stored and due throughout, so when nothing is read, the cause is the condition
// that the case takes away.
TEST_F(AttachmentRound, NothingIsReadWhenTheRoundMayNotRun) {
    const std::string mail = store_mail({text_part("a.txt", "alpha")});
    struct Case {
        const char* what;
        std::function<void(AppState&)> change;
        std::vector<std::string> mailboxes;
    };
    const Case cases[] = {
        {"no gateway", [](AppState& s) { s.access.gateway.reset(); }, {"mb-1"}},
        {"screening off",
         [this](AppState& s) {
             // Screening explicitly switched off for this client.
             GatewayClient gateway = standin->gateway();
             gateway.desktop_screening = false;
             s.access = open_gateway_access(gateway, keyring);
         },
         {"mb-1"}},
        {"the server's switch off",
         [this](AppState& s) {
             GatewayClient gateway = standin->gateway();
             // A switch with no value at all also counts as off; the round needs a definite yes.
             gateway.desktop_screening.reset();
             s.access = open_gateway_access(gateway, keyring);
         },
         {"mb-1"}},
        {"no mailboxes", [](AppState&) {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The change is made on a copy, so the fixture's state stays usable for the next case.
        AppState changed = state;
        c.change(changed);
        // Forgets earlier requests, so the zero counts below belong to this case alone.
        standin->control("DELETE", "requests");
        test_support::LogCapture log;
        run_attachment_round(changed, c.mailboxes, options);
        // Reads are counted too: a round that may not run must not even ask the gateway.
        EXPECT_EQ(standin->requests("*/email_attachments").size(), 0u);
        EXPECT_EQ(standin->requests("*/email_messages").size(), 0u);
        EXPECT_FALSE(log.contains("[附件]"));
        EXPECT_EQ(processed_count(), 0);
    }

    // Everything on but a queue of nothing due: nothing logged either.
    sql("UPDATE email_attachments SET processed = 1");
    test_support::LogCapture log;
    round();
    EXPECT_EQ(standin->requests("*/email_attachments").size(), 0u);
    EXPECT_FALSE(log.contains("[附件]"));
    (void)mail;
}

// Each of the first four mails fails one condition of the queue: not registered, deleted, without
// its raw source, or in a mailbox outside the round. They stay unprocessed, so they can still be
// read once the condition is met. A mail missing on the gateway is different, as it is taken out
// of the queue.
TEST_F(AttachmentRound, OnlyMailsOnTheGatewayWithASourceAreTaken) {
    const std::string unregistered = store_mail({text_part("u.txt", "u")}, 1);
    const std::string deleted = store_mail({text_part("d.txt", "d")}, 2);
    const std::string no_source = store_mail({text_part("n.txt", "n")}, 3);
    const std::string other_box = store_mail({text_part("o.txt", "o")}, 4);
    sql("UPDATE email_messages SET registered = 0 WHERE id = '" + unregistered + "'");
    sql("UPDATE email_messages SET deleted_at = '2026-06-01T00:00:00.000Z' WHERE id = '" + deleted + "'");
    sql("UPDATE email_messages SET raw = NULL WHERE id = '" + no_source + "'");
    // The second mailbox gets its own connection row before a mail is moved into it.
    sql("INSERT INTO mailbox_connections (id, email, created_at, updated_at) VALUES ('mb-2', 'b@example.com', 't', 't')");
    sql("UPDATE email_messages SET mailbox_id = 'mb-2' WHERE id = '" + other_box + "'");
    test_support::LogCapture log;
    round();
    EXPECT_EQ(processed_count(), 0);
    // The local query already leaves these mails out, so the gateway is never asked about them.
    EXPECT_TRUE(standin->requests("*/email_messages").empty());
    EXPECT_FALSE(log.contains("[附件]"));

    // A mail the gateway no longer knows: marked processed, nothing written there.
    const std::string forgotten = store_mail({text_part("f.txt", "f"), text_part("g.txt", "g")}, 5, false);
    round();
    // Marking them processed keeps the round from asking for the same lost mail again and again.
    for (const LocalAttachment& a : locals(forgotten)) EXPECT_EQ(local_state(a.id).processed, 1);
    EXPECT_EQ(writes_to("*/email_attachments"), 0u);
    EXPECT_TRUE(gateway_rows().empty());
    EXPECT_FALSE(log.contains("[附件] 读完")) << "nothing reached an outcome";
}

// The budget is checked between mails and not between attachments. The newest mail brings 8, which
// still leaves room to start the next; that one is finished although it takes the round to 13, and
// the third mail is not begun. Stopping inside a mail would leave it half read.
TEST_F(AttachmentRound, OneRoundFinishesTheMailThatCrossesTheBudgetAndLeavesTheNext) {
    std::vector<Part> eight, five;
    for (int i = 0; i < 8; ++i) eight.push_back(text_part(fmt::format("a{}.txt", i), fmt::format("eight {}", i)));
    for (int i = 0; i < 5; ++i) five.push_back(text_part(fmt::format("b{}.txt", i), fmt::format("five {}", i)));
    const std::string oldest = store_mail({text_part("c.txt", "third")}, 1);
    const std::string middle = store_mail(five, 2);
    const std::string newest = store_mail(eight, 3);
    test_support::LogCapture log;
    round();
    EXPECT_TRUE(log.contains("[附件] 读完 13 个附件"));
    EXPECT_EQ(processed_count(), 13);
    // The oldest mail is untouched and still queued, not dropped.
    EXPECT_EQ(local_state(locals(oldest)[0].id).processed, 0);
    const auto inputs = analysed();
    ASSERT_EQ(inputs.size(), 13u);
    EXPECT_EQ(inputs[0]["filename"], "a0.txt") << "the newest mail first, in part order";
    EXPECT_EQ(inputs[7]["filename"], "a7.txt");
    EXPECT_EQ(inputs[8]["filename"], "b0.txt");
    for (const LocalAttachment& a : locals(newest)) {
        const LocalState got = local_state(a.id);
        ASSERT_TRUE(got.server_id);
        const json row = gateway_row(*got.server_id);
        EXPECT_EQ(row["analysis_status"], "completed");
        EXPECT_EQ(row["extraction_status"], "completed");
        // A row the round creates itself already counts as the first attempt, without a separate
        // claim.
        EXPECT_EQ(row["processing_attempts"], 1);
    }
    (void)middle;
    // The 13 finished attachments are out of the queue, so this round has just the one left, and
    // its log line says 1.
    round();
    EXPECT_EQ(local_state(locals(oldest)[0].id).processed, 1);
    EXPECT_TRUE(log.contains("[附件] 读完 1 个附件"));
}

// The retry time is inclusive: an attachment whose time equals the clock is due, and one a
// millisecond later is not.
TEST_F(AttachmentRound, ARetryIsDueAtItsInstantAndNotAMillisecondBefore) {
    const std::string mail = store_mail({text_part("r.txt", "retry me")});
    const std::string id = locals(mail)[0].id;
    sql("UPDATE email_attachments SET retry_at = '" + format_rfc3339_millis(now + milliseconds(1)) + "'");
    round();
    EXPECT_EQ(local_state(id).processed, 0);
    // A retry that is not due is passed over in the local queue, before any mail lookup on the
    // gateway.
    EXPECT_TRUE(standin->requests("*/email_messages").empty());
    sql("UPDATE email_attachments SET retry_at = '" + format_rfc3339_millis(now) + "'");
    round();
    EXPECT_EQ(local_state(id).processed, 1);
}

TEST_F(AttachmentRound, AFoundRowIsClaimedTakenOverLeftOrFinishedByItsState) {
    // Eleven and nine minutes lie on either side of the age at which a row in processing counts as
    // abandoned and may be taken from its owner.
    const std::string stale = format_rfc3339_millis(now - minutes(11));
    const std::string fresh = format_rfc3339_millis(now - minutes(9));
    struct Case {
        const char* what;
        json row;
        std::int64_t local_attempts;
        bool analysed;   // claimed, read and analysed this round
        bool processed;  // out of the queue afterwards
    };
    // A row in processing is left alone while it is fresh, and taken over when it is old or has no
    // time at all. A failed row is tried again if this client has made one or two attempts; with
    // none, the failure belongs to another client and is accepted, and with three the attempts are
    // used up. A row that is finished, has an unknown status or waits for a password ends the
    // local wait without an analysis.
    const Case cases[] = {
        {"pending", {{"analysis_status", "pending"}, {"processing_attempts", 2}}, 0, true, true},
        {"processing 11 minutes", {{"analysis_status", "processing"}, {"updated_at", stale}}, 0, true, true},
        {"processing 9 minutes", {{"analysis_status", "processing"}, {"updated_at", fresh}}, 0, false, false},
        {"processing without a time", {{"analysis_status", "processing"}, {"updated_at", nullptr}}, 0, true, true},
        {"failed, one local attempt", {{"analysis_status", "failed"}}, 1, true, true},
        {"failed, two local attempts", {{"analysis_status", "failed"}}, 2, true, true},
        {"failed by another client", {{"analysis_status", "failed"}}, 0, false, true},
        {"failed three times", {{"analysis_status", "failed"}}, 3, false, true},
        {"completed", {{"analysis_status", "completed"}, {"extraction_status", "completed"}}, 0, false, true},
        {"skipped", {{"analysis_status", "skipped"}}, 0, false, true},
        {"a status that is no text", {{"analysis_status", 7}}, 0, false, true},
        {"waiting for a password", {{"analysis_status", "pending"}, {"password_required", true}}, 0, false, true},
    };
    int received = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string mail = store_mail({text_part(fmt::format("case{}.txt", received), c.what)}, ++received);
        const LocalAttachment local = hashed(mail)[0];
        // The number of local attempts is what tells this client's own failure from another
        // client's, since the gateway status is the same in both cases.
        sql(fmt::format("UPDATE email_attachments SET attempts = {} WHERE id = '{}'", c.local_attempts, local.id));
        const std::string row_id = seed_row(mail, local, c.row);
        if (c.row.contains("updated_at") && c.row["updated_at"].is_null()) {
            ASSERT_TRUE(gateway_row(row_id)["updated_at"].is_null()) << "the stand-in keeps the null";
        }
        // Earlier cases have left their analyses in the record, so this case is judged by the
        // difference.
        const std::size_t before = analysed().size();
        round();
        const LocalState got = local_state(local.id);
        // The link to the found row is stored in all cases, even when the row is left to another
        // client.
        EXPECT_EQ(got.server_id, row_id);
        EXPECT_EQ(got.processed, c.processed ? 1 : 0);
        EXPECT_EQ(analysed().size(), before + (c.analysed ? 1 : 0));
        const json row = gateway_row(row_id);
        if (c.analysed) {
            EXPECT_EQ(row["analysis_status"], "completed");
            // A claim adds one to the count it found: the pending row with 2 attempts ends at 3,
            // and a row seeded without a count ends at 1.
            const std::int64_t seen = c.row.value("processing_attempts", 0);
            EXPECT_EQ(row["processing_attempts"], seen + 1);
            EXPECT_EQ(got.text, std::string(c.what));
        } else {
            // A row that is not claimed keeps its status; the round does not overwrite another
            // writer's result.
            EXPECT_EQ(row["analysis_status"], c.row["analysis_status"]);
            EXPECT_FALSE(got.text) << "a finished row's text is read when it is needed, not now";
        }
        // Applies to the row that has been in processing for 9 minutes. Two more minutes make it
        // 11, which is old enough to take over.
        if (!c.processed) {
            // It waits round after round until the row is old enough.
            round();
            EXPECT_EQ(local_state(local.id).processed, 0);
            now += minutes(2);
            round();
            EXPECT_EQ(local_state(local.id).processed, 1);
            // The stale and fresh times were computed from the original clock, so it must be set
            // back or later cases would see older rows than they name.
            now -= minutes(2);
        }
        // Empties the queue, so an attachment from this case cannot be picked up in the rounds of
        // the next.
        sql("UPDATE email_attachments SET processed = 1");
    }
}

// Six attachments of one mail go through one round and end differently, which also shows that a
// failure in the middle does not stop those behind it.
TEST_F(AttachmentRound, TextsAndTheirOutcomes) {
    // The character takes three bytes in UTF-8, so a cut by bytes would give another result:
    // 40,000 characters are 120,000 bytes of the 150,000.
    const std::string long_text = test_support::repeat_text("长", 50'000);
    const std::string mail = store_mail({
        {"kept.pdf", "application/pdf", "%PDF-1.4 not a pdf at all"},
        {"long.txt", "text/plain", long_text},
        {"scan.pdf", "application/pdf", docs::fixture("scan.pdf")},
        {"empty.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         test_support::make_docx("")},
        {"broken.pdf", "application/pdf", "%PDF-1.4\n%%EOF garbage"},
        {"after.txt", "text/plain", "goes on"},
    });
    // The text is set before the round on a file that could not be parsed, so a completed result
    // can come from nowhere else.
    sql("UPDATE email_attachments SET extracted_text = 'known before' WHERE filename = 'kept.pdf'");
    standin->script({{"name", "tessaline-attachment-vision"},
                     {"reply", {{"body", {{"success", true}, {"data", {{"text", "扫描出来的字"}}}}}}},
                     {"sticky", true}});
    test_support::LogCapture log;
    round();
    EXPECT_TRUE(log.contains("[附件] 读完 6 个附件"));

    const auto inputs = analysed();
    // Keyed by file name. A file that was never analysed reads as an empty text here, which fails
    // the comparisons below.
    std::map<std::string, std::string> texts;
    for (const json& input : inputs) texts[input["filename"]] = input["extracted_text"];
    // A stored text is used as it is, without opening the (damaged) file.
    EXPECT_EQ(texts["kept.pdf"], "known before");
    EXPECT_EQ(gateway_row_named("kept.pdf")["extraction_status"], "completed");
    EXPECT_EQ(gateway_row_named("kept.pdf")["password_required"], false);
    // 50,000 characters are stored and analysed as their first 40,000.
    EXPECT_EQ(texts["long.txt"], first_chars(long_text, 40'000));
    const auto rows = locals(mail);
    // The local copy is cut at the same place as the text sent for analysis, so both hold the same
    // content.
    EXPECT_EQ(local_state(rows[1].id).text, first_chars(long_text, 40'000));

    // The scan was taken for one, then read by vision and analysed.
    const json scan = gateway_row_named("scan.pdf");
    EXPECT_EQ(scan["scan_suspected"], true);
    EXPECT_EQ(scan["parser_status"], "completed");
    EXPECT_EQ(scan["analysis_status"], "completed");
    // A Word file without text is not taken for a scan. It ends as unsupported and skipped, which
    // is a different outcome from the failure of a damaged file.
    const json word = gateway_row_named("empty.docx");
    EXPECT_EQ(word["scan_suspected"], false);
    EXPECT_EQ(word["extraction_status"], "unsupported");
    EXPECT_EQ(word["analysis_status"], "skipped");
    EXPECT_EQ(word["analysis_reason"], "当前格式无法提取文本");
    const json broken = gateway_row_named("broken.pdf");
    EXPECT_EQ(broken["extraction_status"], "failed");
    EXPECT_EQ(broken["analysis_status"], "failed");
    // The stored error has to name the format, so that the row itself tells what went wrong.
    EXPECT_NE(broken.value("extraction_error", "").find("PDF"), std::string::npos) << broken.dump();
    EXPECT_EQ(texts["after.txt"], "goes on") << "the damaged file did not end the mail";

    // Vision: the scan and the picture-less Word file are offered; only the scan is a type the
    // workflow reads, and the damaged PDF stays out.
    const json calls = vision_calls();
    ASSERT_EQ(calls.size(), 1u) << calls.dump();
    EXPECT_EQ(calls[0]["input"]["attachment"]["filename"], "scan.pdf");
    EXPECT_EQ(texts["scan.pdf"], "扫描出来的字");
    // Failed and skipped files are also out of the queue, which is why the log counts all six as
    // read.
    for (const LocalAttachment& a : rows) EXPECT_EQ(local_state(a.id).processed, 1) << a.filename;
}

TEST_F(AttachmentRound, RememberedPasswordsOpenEncryptedPdfs) {
    const std::string opens = store_mail({{"locked.pdf", "application/pdf", docs::fixture("encrypted.pdf")}}, 1);
    const LocalAttachment local = hashed(opens)[0];
    // The gateway row is seeded before the round because a password is remembered against its id,
    // and the round has to find that same row again.
    const std::string row_id = seed_row(opens, local, json::object());
    // A wrong password is remembered first, so the round has more than one candidate and must
    // carry on after one that does not fit.
    auto wrong = remember_attachment_password(state, row_id, "not-it", true, std::nullopt);
    ASSERT_TRUE(wrong) << wrong.error().message;
    auto right = remember_attachment_password(state, row_id, "secret", true, std::nullopt);
    ASSERT_TRUE(right) << right.error().message;
    test_support::LogCapture log;
    round();
    ASSERT_EQ(analysed().size(), 1u);
    // The text can be found only if the file was really decrypted.
    EXPECT_NE(analysed()[0]["extracted_text"].get<std::string>().find("Hello PDF"), std::string::npos);
    std::int64_t hits = 0;
    // The hits are added up over all remembered passwords, so a count for the wrong one would make
    // the sum 2.
    for (const json& memory : standin->control("GET", "rows/attachment_password_memory"))
        hits += memory.value("hit_count", 0);
    EXPECT_EQ(hits, 1) << "the use of the one that opened it is recorded";
    EXPECT_EQ(gateway_row(row_id)["analysis_status"], "completed");
    // Checks each captured line, since a password in a log would outlive the round.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

TEST_F(AttachmentRound, AnEncryptedPdfThatNoPasswordOpensWaitsForTheUser) {
    // Vision would answer if asked. The empty call list below therefore shows that a locked file
    // is not offered to it, and not that the call failed.
    standin->script({{"name", "tessaline-attachment-vision"},
                     {"reply", {{"body", {{"success", true}, {"data", {{"text", "x"}}}}}}},
                     {"sticky", true}});
    const std::string mail = store_mail({{"locked.pdf", "application/pdf", docs::fixture("encrypted.pdf")}});
    // The candidates cannot be fetched: logged, and read as none.
    standin->script({{"name", kAttachmentPasswordCandidates},
                     {"reply", {{"status", 500}, {"body", {{"success", false}, {"error", "down"}}}}}});
    test_support::LogCapture log;
    round();
    // Failing to fetch candidates is not an error of the round: the file is tried without them and
    // then marked as waiting for a password.
    const json row = gateway_rows().at(0);
    EXPECT_EQ(row["password_required"], true);
    EXPECT_EQ(row["analysis_reason"], "PDF 已加密，请输入密码后分析");
    EXPECT_EQ(row["extraction_status"], "unsupported");
    EXPECT_TRUE(log.contains(fmt::format("[附件] {} 取记住的密码失败：", row["id"].get<std::string>())));
    EXPECT_TRUE(vision_calls().empty());
    EXPECT_TRUE(analysed().empty());
    // Out of the queue although unread. Later rounds would not get further without a password, so
    // the attachment does not wait in line for one.
    EXPECT_EQ(local_state(locals(mail)[0].id).processed, 1);
    EXPECT_TRUE(log.contains("[附件] 读完 1 个附件"));
}

// A rate limit concerns the service and not the file, so the round stops at once and neither fails
// the attachment nor tries the next.
TEST_F(AttachmentRound, ARateLimitEndsTheRoundAndLeavesTheRowPending) {
    const std::string older = store_mail({text_part("later.txt", "later")}, 1);
    const std::string mail = store_mail({text_part("first.txt", "one"), text_part("second.txt", "two")}, 2);
    // Scripted without the sticky flag, so it answers one analysis; the second round gets the
    // normal reply.
    standin->script({{"name", "tessaline-attachment-analysis"},
                     {"reply", {{"status", 429}, {"body", {{"success", false}, {"code", "AI_RATE_LIMITED"},
                                                           {"error", "太忙了"}}}}}});
    test_support::LogCapture log;
    round();
    EXPECT_TRUE(log.contains("[附件] 这一轮没跑完："));
    EXPECT_FALSE(log.contains("[附件] 读完"));
    const auto rows = locals(mail);
    EXPECT_EQ(local_state(rows[0].id).processed, 0);
    // The claim is given back. Left in processing, the row would look like the work of a running
    // client, and the next round would have to wait out the takeover age.
    EXPECT_EQ(gateway_row_named("first.txt")["analysis_status"], "pending");
    EXPECT_TRUE(gateway_row_named("second.txt").is_null()) << "the rest of the mail waits";
    EXPECT_EQ(processed_count(), 0);

    // The next round claims the pending row again and goes on to the older mail.
    round();
    // All three are done: the limited one, the second file of its mail and the older mail.
    EXPECT_EQ(processed_count(), 3);
    // The limited attempt stays counted, so the second claim makes it 2.
    EXPECT_EQ(gateway_row_named("first.txt")["processing_attempts"], 2);
    (void)older;
}

// Neither a refusing gateway nor an unusable local database may escape from the round; both end in
// a log line, and the queue stays as it was.
TEST_F(AttachmentRound, FailuresBeforeTheFirstMailOnlyLog) {
    store_mail({text_part("a.txt", "a")});
    test_support::LogCapture log;
    // The mail lookup fails, which happens before any attachment row is created or claimed.
    standin->fault({{"path", "*/email_messages"}, {"status", 500}, {"body", {{"message", "down"}}}});
    round();
    EXPECT_TRUE(log.contains("[附件] 这一轮没跑完："));
    EXPECT_EQ(processed_count(), 0);

    // A local database without its tables: the queue statement fails.
    AppState lost = state;
    // The folder does not exist, so no usable database can be opened there. The path is replaced
    // in the copied state and the fixture's own database is left alone.
    lost.db_path = std::make_shared<const std::filesystem::path>(dir.path() / "missing" / "none.db");
    test_support::LogCapture again;
    run_attachment_round(lost, {"mb-1"}, options);
    EXPECT_TRUE(again.contains("[API] "));
    EXPECT_TRUE(again.contains("[附件] 这一轮没跑完："));
}

// Two clients of the team, each with its own data folder holding the same mails and each running
// its rounds in a process of its own (attachment_round_tool), against the one stand-in. The
// stand-in holds the requests named in a test until both clients have sent theirs, so the two
// writes meet at the gateway.
class AttachmentRoundClients : public AttachmentRound {
protected:
    // The data folder of a second client, holding this client's mails and attachments as they
    // are now.
    std::filesystem::path second_client() {
        // Call it after the mails are stored, and once per test: the copy holds what exists at
        // that moment, and VACUUM INTO refuses a target that already has content. Both databases
        // share the same attachment ids, so one id can be looked up in either.
        const std::filesystem::path path = other.path() / "quillnest.db";
        sql("VACUUM INTO '" + path.string() + "'");
        return path;
    }

    // A client process running `rounds` rounds on `db_path`, its clock `minutes_ahead`.
    std::unique_ptr<test_support::ChildProcess> start_client(const std::filesystem::path& db_path,
                                                             int rounds, int minutes_ahead = 0) {
        // Each process gets tokens issued for it, so the clients do not share one session.
        const json tokens = standin->control("POST", "tokens", {{"email", email}});
        return std::make_unique<test_support::ChildProcess>(
            std::vector<std::string>{test_support::attachment_round_tool(), db_path.string(), standin->url(),
                                     test_support::kStandinProject, email, tokens[0]["access_token"],
                                     tokens[0]["refresh_token"], test_support::extract_program(),
                                     std::to_string(minutes_ahead), std::to_string(rounds), "mb-1"},
            std::vector<std::pair<std::string, std::string>>{});
    }

    // Holds every `method` request to the attachment table until `release`.
    int hold(const char* method) {
        return standin->control("POST", "faults",
                                {{"path", "*/email_attachments"}, {"method", method}, {"hold", true}})["ids"][0];
    }
    // Waits (up to a minute) until `count` such requests have arrived, then lets them all go on.
    void release_after(int fault, const char* method, std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            // The record is counted anew on each poll because it holds all requests so far.
            std::size_t seen = 0;
            for (const json& request : standin->requests("*/email_attachments"))
                if (request["method"] == method) ++seen;
            if (seen >= count) break;
            // The deadline turns a client that never sends its request into a failed test instead
            // of an endless wait.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "only " << seen << " " << method << " arrived";
            std::this_thread::sleep_for(milliseconds(20));
        }
        standin->control("POST", fmt::format("faults/{}/release", fault));
    }

    // One round in this client and one in the client of `second` at once, their first `method`
    // on the attachment table held until both have sent it.
    void race(const char* method, const std::filesystem::path& second) {
        // The hold has to be in place before either client starts, or a fast one could finish its
        // write before the other has looked.
        const int fault = hold(method);
        auto first_client = start_client(*state.db_path, 1);
        auto second_one = start_client(second, 1);
        release_after(fault, method, 2);
        EXPECT_EQ(first_client->wait_exit(std::chrono::minutes(1)), 0);
        EXPECT_EQ(second_one->wait_exit(std::chrono::minutes(1)), 0);
    }

    test_support::TempDir other;
};

// Both clients find no row and try to create one. The loser must neither analyse the file nor mark
// it done, because the winner might still fail; it looks again in its next round.
TEST_F(AttachmentRoundClients, BothCreateTheRowAndTheOneRefusedWaitsForTheOther) {
    const std::string mail = store_mail({text_part("quote.txt", "the quote")});
    const std::string attachment = locals(mail)[0].id;
    const std::filesystem::path second = second_client();
    race("POST", second);

    const json rows = gateway_rows();
    ASSERT_EQ(rows.size(), 1u) << "the gateway refused the second row: " << rows.dump();
    EXPECT_EQ(rows[0]["analysis_status"], "completed");
    EXPECT_EQ(analysed().size(), 1u);
    const LocalState a = local_state(attachment), b = local_state(attachment, second);
    // Which client wins is open, so the sum is checked: one is done and one is still queued.
    EXPECT_EQ(a.processed + b.processed, 1) << "the refused client keeps it queued";
    // Continues with whichever client was refused.
    const std::filesystem::path waiting = a.processed == 0 ? *state.db_path : second;

    // Its next round finds the other's finished row: linked and done, not read again.
    auto again = start_client(waiting, 1);
    EXPECT_EQ(again->wait_exit(std::chrono::minutes(1)), 0);
    const LocalState after = local_state(attachment, waiting);
    EXPECT_EQ(after.processed, 1);
    EXPECT_EQ(after.server_id, rows[0]["id"]);
    EXPECT_EQ(analysed().size(), 1u);
    EXPECT_EQ(gateway_rows().size(), 1u);
}

// The row exists and is pending for both, so the held requests are the claims. The claim succeeds
// only while the row is as the client saw it, and the second one to arrive finds it changed.
TEST_F(AttachmentRoundClients, BothClaimThePendingRowAndOneWins) {
    const std::string mail = store_mail({text_part("quote.txt", "the quote")});
    const LocalAttachment local = hashed(mail)[0];
    const std::string row_id = seed_row(mail, local, json::object());
    // The copy is made after hashing and seeding, so both clients start from the same attachment
    // and match the same gateway row.
    const std::filesystem::path second = second_client();
    race("PATCH", second);

    const json row = gateway_row(row_id);
    EXPECT_EQ(row["analysis_status"], "completed");
    EXPECT_EQ(row["processing_attempts"], 1) << "one claim took";
    EXPECT_EQ(analysed().size(), 1u) << "the analysis ran once, for the won claim";
    const LocalState a = local_state(local.id), b = local_state(local.id, second);
    // The losing client keeps the attachment queued, so that it can take over if the winner never
    // finishes.
    EXPECT_EQ(a.processed + b.processed, 1);
    EXPECT_EQ(a.server_id, row_id);
    EXPECT_EQ(b.server_id, row_id) << "the losing client links the row it saw";
    EXPECT_EQ(gateway_rows().size(), 1u);
}

// Three mails with four files each make 12 attachments. A kill may fall between any two steps, for
// example after the gateway row is created and before its id is stored locally; the next run must
// then find that row again and not create a second.
TEST_F(AttachmentRoundClients, AClientKilledAtAnyPointLeavesNothingStuckLostOrDoubled) {
    std::vector<std::string> mails;
    for (int m = 0; m < 3; ++m) {
        std::vector<Part> parts;
        for (int p = 0; p < 4; ++p)
            parts.push_back(text_part(fmt::format("m{}-{}.txt", m, p), fmt::format("mail {} file {}", m, p)));
        mails.push_back(store_mail(parts, m));
    }
    // Killed at points spread over one round's length; each restart runs past the takeover age
    // of whatever the killed one left claimed.
    std::mt19937 random(49);
    std::uniform_int_distribution<int> wait_ms(0, 3000);
    int minutes_ahead = 0;
    for (int kill = 0; kill < 6; ++kill) {
        auto client = start_client(*state.db_path, 3, minutes_ahead);
        std::this_thread::sleep_for(milliseconds(wait_ms(random)));
        // SIGKILL cannot be caught, so the client has no chance to give back a claim or tidy its
        // database.
        client->stop(SIGKILL);
        // Eleven minutes is past the takeover age, so the next client may take over a row its
        // predecessor left in processing. After six kills the last client runs 66 minutes ahead.
        minutes_ahead += 11;
    }
    auto last = start_client(*state.db_path, 2, minutes_ahead);
    // The last client runs undisturbed to its end, and the checks below judge what it leaves.
    ASSERT_EQ(last->wait_exit(std::chrono::minutes(2)), 0);

    EXPECT_EQ(processed_count(), 12) << "every attachment reached its outcome";
    const json rows = gateway_rows();
    EXPECT_EQ(rows.size(), 12u) << "one row per attachment: " << rows.dump().substr(0, 600);
    // Collects the gateway ids, so that the links stored locally can be checked against rows that
    // really exist.
    std::set<std::string> ids;
    for (const json& row : rows) {
        EXPECT_EQ(row["analysis_status"], "completed") << row.dump();
        EXPECT_EQ(row["extraction_status"], "completed") << row.dump();
        ids.insert(row["id"].get<std::string>());
    }
    for (const std::string& mail : mails)
        for (const LocalAttachment& a : locals(mail)) {
            const LocalState got = local_state(a.id);
            ASSERT_TRUE(got.server_id) << a.filename;
            EXPECT_TRUE(ids.contains(*got.server_id)) << a.filename;
        }
    // The repeated runs have not registered the mails a second time either.
    EXPECT_EQ(standin->control("GET", "rows/email_messages").size(), 3u);
    // Nor have they added local attachment rows; together with the 12 processed ones above, none
    // is left over.
    EXPECT_EQ(local_number("SELECT count(*) FROM email_attachments"), 12);
}

}  // namespace
}  // namespace corvane
