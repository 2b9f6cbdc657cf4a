// Replies through the local API against real peers: aiosmtpd receives the mail, the gateway
// stand-in holds the sent record, the handling event, the audit entry and the signature, and the
// original mail is a row of a real local database.

#include "api/send/reply.h"

#include <gtest/gtest.h>

#include <future>

#include "base/base64.h"
#include "base/database.h"
#include "base/read_file.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "fixtures/net_hooks.h"
#include "fixtures/smtp_fixture.h"
#include "support/build_paths.h"
#include "support/form_body.h"
#include "support/log_capture.h"
#include "support/mime_tree.h"
#include "support/sending_world.h"
#include "updater/state.h"

namespace corvane {
namespace {

using test_support::file_part;
using test_support::FormPart;
using test_support::text_part;

// Posts replies to emails/<id>/reply and follows them through each stage: the answer, the message
// a real SMTP server received, the sent record, the handling event and the audit entry. The record
// has to exist before the mail goes out and is marked sent or failed afterwards; the failure tests
// break one of these steps at a time. One server serves the whole suite, so tests note its message
// or connection count first and compare with that instead of zero. seed_original() must come
// before a reply, because it puts the mail being answered in both stores.
constexpr const char* kReplyMailbox = "ann@corvane.test";
constexpr const char* kReplyPassword = "Reply-Smtp-Secret-pw9";
constexpr const char* kReplySignatureImage = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Starts with the PNG signature, but what follows is plain text and no decodable image. The bytes
// have to travel untouched to compare equal at the end. The hex escape ends at the P, which is not
// a hex digit.
const std::string kReplyPng = std::string("\x89PNG\r\n\x1a\n", 8) + "signature-pixels";

// Keeps the order, which the tests compare too; display names are left out and checked separately.
std::vector<std::string> reply_addresses(const nlohmann::json& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r["address"]);
    return out;
}

// The header's value, trimmed; "<none>" when the message has no such header.
std::string reply_header(const testing::ParsedMime& mail, std::string_view name) {
    // Names are compared without regard to case, and the first match wins.
    for (const auto& h : mail.headers)
        if (ascii_iequals(h.name, name)) return std::string(trim_unicode_space(h.value));
    return "<none>";
}

// Line ends at the end of a part may come from the mail format rather than the text, so they are
// dropped before comparing. Blanks stay, so a stray one still fails a test.
std::string without_final_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

class Reply : public test_support::SendingWorld {
protected:
    // Runs once, before the first test's SetUp(), so the pointer is set by the time smtp_port() is
    // asked for.
    static void SetUpTestSuite() { smtp = new testing::SmtpFixture(kReplyMailbox, kReplyPassword); }
    static void TearDownTestSuite() {
        delete smtp;
        smtp = nullptr;
    }

    std::string mailbox_address() const override { return kReplyMailbox; }
    std::uint16_t smtp_port() const override { return smtp->tls_port(); }
    std::string smtp_password() const override { return kReplyPassword; }

    // The mail being answered, in the local store and on the gateway; `fields` override the
    // columns of a mail from Bob to the mailbox.
    std::string seed_original(nlohmann::json fields = nlohmann::json::object()) {
        nlohmann::json row = {
            {"sender_name", "Bob"},
            {"sender_address", "bob@corvane.test"},
            {"to_recipients", R"([{"name":"Ann","address":"ann@corvane.test"}])"},
            {"cc_recipients", "[]"},
            {"reply_to", "[]"},
            {"rfc_message_id", "<original-1@corvane.test>"},
            {"subject", "Quote"},
        };
        // A table row that writes {} for its original passes a null value, not an empty object,
        // and update() throws on null. Null therefore means that the defaults stay.
        if (fields.is_object()) row.update(fields);
        const std::string id = new_uuid_v4();
        // The raw mail is the same for every test. Senders, recipients and subject come from the
        // columns, which the tests vary without touching this file.
        auto raw = read_whole_file(std::filesystem::path(test_support::source_dir()) / "tests" /
                                   "fixtures" / "mail" / "alternative_gbk.eml");
        auto db = open_database(*state.db_path);
        auto stmt = db->prepare(
            "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, rfc_message_id, "
            "subject, sender_name, sender_address, to_recipients, cc_recipients, reply_to, "
            "received_at, raw, created_at) VALUES (?1, ?2, 'INBOX', 1, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
            "?10, 't', ?11, 't')");
        // Null becomes an empty optional. Message-ID and sender name are bound that way, while the
        // other columns fall back to an empty text or an empty list.
        auto text = [&](const char* key) -> std::optional<std::string> {
            if (row[key].is_null()) return std::nullopt;
            return row[key].get<std::string>();
        };
        EXPECT_TRUE(stmt->bind_all(id, mailbox_id, ++uid, text("rfc_message_id"),
                                   text("subject").value_or(""), text("sender_name"),
                                   text("sender_address").value_or(""), text("to_recipients").value_or("[]"),
                                   text("cc_recipients").value_or("[]"), text("reply_to").value_or("[]"),
                                   raw.value_or("")));
        EXPECT_TRUE(stmt->run());
        // The gateway gets the same id but neither addresses nor subject, so the local row is the
        // one that holds the values a test overrides.
        seed_mail({{"id", id}, {"mailbox_id", mailbox_id}});
        return id;
    }

    void seed_signature(const std::string& image_bytes = kReplyPng) {
        // The call is qualified because this function hides the base class's one of the same name.
        SendingWorld::seed_signature(kReplySignatureImage, image_bytes);
    }

    Answer reply_json(const std::string& id, const nlohmann::json& body) {
        return call("POST", "emails/" + id + "/reply", body.dump());
    }

    // Sends the body exactly as given, which the tests need for broken JSON and cut-off forms.
    Answer reply_raw(const std::string& id, const std::string& body, const std::string& content_type) {
        return call_raw("POST", "emails/" + id + "/reply", body, content_type);
    }

    Answer reply_form(const std::string& id, const std::vector<FormPart>& parts) {
        return reply_raw(id, test_support::form_body(parts), test_support::form_content_type());
    }

    // Nothing was recorded and nothing reached the mail server.
    void expect_nothing_sent(int connections_before) {
        // Expects that no earlier reply in the same test was recorded, because it looks at the
        // whole table.
        EXPECT_TRUE(rows("sent_email_messages").empty());
        // Counts connections, not messages, so even a connection that was opened and given up
        // would show.
        EXPECT_EQ(smtp->connections(), connections_before);
        EXPECT_EQ(mails_in_flight(), 0u);
    }

    static testing::SmtpFixture* smtp;
    // As a member it is in place before SetUp() and stays until after TearDown(), anew for each
    // test.
    testing::ScopedNetHooks hooks;
};
testing::SmtpFixture* Reply::smtp = nullptr;

TEST_F(Reply, AFormReplyReachesTheServerAsOneMessageAndIsRecorded) {
    seed_signature();
    // Cat is in the original's Cc, so a reply to all has to bring her in without anyone typing her
    // address.
    const std::string id = seed_original({{"cc_recipients", R"([{"name":"Cat","address":"cat@corvane.test"}])"}});
    const std::size_t before = smtp->messages().size();

    // The mixed case of Dan, the onclick attribute and the line end after the content are there to
    // be changed on the way; the checks below expect each of them normalized.
    auto answer = reply_form(id, {text_part("mode", "reply_all"), text_part("content", "Thanks, Bob.\n"),
                                  text_part("html", "<p onclick=\"x()\">Thanks, <b>Bob</b>.</p>"),
                                  text_part("cc", "Dan@corvane.test"), text_part("bcc", "eve@corvane.test"),
                                  text_part("signature", "on"),
                                  file_part("quote.pdf", "%PDF-1.4 quote", "application/pdf")});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body["success"], true);
    EXPECT_EQ(answer.body["mode"], "reply_all");
    EXPECT_EQ(answer.body["to"], nlohmann::json::parse(R"([{"address":"bob@corvane.test","name":"Bob"}])"));
    // The original's Cc comes first, then the typed address, in lower case.
    EXPECT_EQ(reply_addresses(answer.body["cc"]),
              (std::vector<std::string>{"cat@corvane.test", "dan@corvane.test"}));
    EXPECT_EQ(reply_addresses(answer.body["bcc"]), (std::vector<std::string>{"eve@corvane.test"}));
    const std::string message_id = answer.body["messageId"];
    EXPECT_TRUE(message_id.starts_with("<") && message_id.ends_with("@corvane.test>")) << message_id;
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.body.items()) keys.push_back(key);
    // Exact list, in the alphabetical order in which a JSON object iterates.
    EXPECT_EQ(keys, (std::vector<std::string>{"bcc", "cc", "messageId", "mode", "success", "to"}));

    auto captured = smtp->wait_for(before + 1);
    ASSERT_TRUE(captured);
    // One message for all four recipients, not one each.
    EXPECT_EQ(smtp->messages().size(), before + 1);
    EXPECT_EQ(captured->mail_from, kReplyMailbox);
    // Eve is in the envelope like everyone else. That is how a blind copy is delivered, and it
    // must be the only place where the server sees her.
    EXPECT_EQ(captured->rcpt_tos, (std::vector<std::string>{"bob@corvane.test", "cat@corvane.test",
                                                             "dan@corvane.test", "eve@corvane.test"}));
    const auto mail = testing::parse_mime(captured->raw);
    EXPECT_EQ(reply_header(mail, "From"), kReplyMailbox);
    EXPECT_NE(reply_header(mail, "To").find("bob@corvane.test"), std::string::npos);
    EXPECT_NE(reply_header(mail, "Cc").find("dan@corvane.test"), std::string::npos);
    EXPECT_EQ(reply_header(mail, "Bcc"), "<none>");
    // Searches the whole raw message, so the address may not turn up in another header or in the
    // body either.
    EXPECT_EQ(captured->raw.find("eve@corvane.test"), std::string::npos);
    EXPECT_EQ(reply_header(mail, "Subject"), "Re: Quote");
    // The id in the answer, in the header and in the record must be the same, or later mails could
    // not be matched to this one.
    EXPECT_EQ(reply_header(mail, "Message-ID"), message_id);
    EXPECT_EQ(reply_header(mail, "In-Reply-To"), "<original-1@corvane.test>");
    EXPECT_EQ(reply_header(mail, "References"), "<original-1@corvane.test>");

    // The HTML shows the image through this content id, so the text in the img tag and the id of
    // the image part must agree exactly.
    const std::string cid = std::string("signature-") + kReplySignatureImage + "@corvane";
    const testing::MimeNode* html = mail.body.find("text/html");
    ASSERT_NE(html, nullptr) << mail.body.tree();
    // The order is the reply, a line break, then the signature. The onclick attribute is gone
    // while the tags around the words remain.
    EXPECT_NE(html->content.find("<p>Thanks, <b>Bob</b>.</p><br><div><p>Ann Lee</p><img src=\"cid:" + cid),
              std::string::npos)
        << html->content;
    EXPECT_EQ(html->content.find("onclick"), std::string::npos);
    // The footer comes last.
    const std::string html_body = without_final_line_end(html->content);
    EXPECT_TRUE(html_body.ends_with("</div><br><div style=\"color:#94a3b8;font-size:12px\">Sent by <a "
                                    "href=\"https://corvane.app\" style=\"color:#94a3b8\">corvane.app</a></div>"))
        << html_body;
    const testing::MimeNode* text = mail.body.find("text/plain");
    ASSERT_NE(text, nullptr);
    // The plain part has the same three blocks, separated by blank lines. The typed final line end
    // is trimmed first; otherwise there would be one more line break after Bob.
    EXPECT_EQ(without_final_line_end(text->content), "Thanks, Bob.\r\n\r\nAnn Lee\r\n\r\nSent by corvane.app");
    const testing::MimeNode* image = mail.body.find("image/png");
    ASSERT_NE(image, nullptr) << mail.body.tree();
    EXPECT_EQ(image->content_id, cid);
    // The image arrives byte for byte, including the line ends inside its first eight bytes.
    EXPECT_EQ(image->content, kReplyPng);
    const testing::MimeNode* pdf = mail.body.find("application/pdf");
    ASSERT_NE(pdf, nullptr);
    EXPECT_EQ(pdf->filename, "quote.pdf");

    // The record went from "sending" to "sent".
    auto posts = requests_to("sent_email_messages", "POST");
    // One insert and one update: the final state changes the same row instead of adding a second
    // one.
    ASSERT_EQ(posts.size(), 1u);
    auto patches = requests_to("sent_email_messages", "PATCH");
    ASSERT_EQ(patches.size(), 1u);
    auto sent = rows("sent_email_messages");
    ASSERT_EQ(sent.size(), 1u);
    const auto& row = sent[0];
    EXPECT_EQ(row["status"], "sent");
    EXPECT_TRUE(row["sent_at"].is_string());
    EXPECT_TRUE(row["error_message"].is_null());
    EXPECT_TRUE(row["created_at"].is_string());
    EXPECT_EQ(row["rfc_message_id"], message_id);
    EXPECT_EQ(row["reply_mode"], "reply_all");
    EXPECT_EQ(row["source_email_message_id"], id);
    EXPECT_EQ(row["mailbox_id"], mailbox_id);
    EXPECT_EQ(row["sent_by"], profile_id);
    // Only the user's own words are recorded. The signature has a column of its own and the footer
    // is not stored.
    EXPECT_EQ(row["body_text"], "Thanks, Bob.");
    // The cleaned HTML is what is kept, so the record matches what was sent.
    EXPECT_EQ(row["body_html"], "<p>Thanks, <b>Bob</b>.</p>");
    EXPECT_EQ(row["signature_text"], "Ann Lee");
    // Size is in bytes: %PDF-1.4, a blank and quote make 8 + 1 + 5 = 14.
    EXPECT_EQ(row["attachments"], nlohmann::json::parse(
                                      R"([{"contentType":"application/pdf","filename":"quote.pdf","size":14}])"));
    // The sent message itself says nothing of the blind copies, so the record has to keep them.
    EXPECT_EQ(reply_addresses(row["bcc_recipients"]),
              (std::vector<std::string>{"eve@corvane.test"}));

    auto events = rows("email_handling_events");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["action_key"], "email_replied");
    EXPECT_EQ(events[0]["email_message_id"], id);
    EXPECT_EQ(events[0]["reason"], std::string("通过 ") + kReplyMailbox + " 回复");
    // The event points to the sent record, so the row's id has to be known when the event is
    // written.
    EXPECT_EQ(events[0]["metadata"],
              (nlohmann::json{{"title", "回复全部"}, {"sent_email_message_id", row["id"]}}));

    auto audits = rows("audit_logs");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["action"], "email.reply");
    EXPECT_EQ(audits[0]["resource_type"], "email_message");
    EXPECT_EQ(audits[0]["resource_id"], id);
    const auto& changes = audits[0]["changes"];
    EXPECT_EQ(changes["mode"], "reply_all");
    EXPECT_EQ(changes["signature"], true);
    EXPECT_EQ(changes["status"], "sent");
    EXPECT_EQ(changes["message_id"], message_id);
    EXPECT_EQ(changes["mailbox"], kReplyMailbox);
    EXPECT_EQ(changes["sent_email_message_id"], row["id"]);
    // The audit entry lists bare addresses, whereas the record keeps recipient objects.
    EXPECT_EQ(changes["bcc"], nlohmann::json::array({"eve@corvane.test"}));
    // Name and size only; the content type is left to the record.
    EXPECT_EQ(changes["attachments"], nlohmann::json::parse(R"([{"filename":"quote.pdf","size":14}])"));
    EXPECT_EQ(mails_in_flight(), 0u);
}

// The recipients and options at their edges, each sent for real.
TEST_F(Reply, RecipientsModesAndSignatureChoices) {
    seed_signature();
    // Recipient lists are compared in order. The last field tells whether a signature must be on
    // record.
    struct Row {
        std::string what;
        nlohmann::json original;
        bool form;
        nlohmann::json json_body;        // when !form
        std::vector<FormPart> form_body;  // when form
        std::string mode;
        std::vector<std::string> to, cc, bcc;
        bool signature;
    };
    // Reply-To takes the sender's place: Bob must not appear in either case that uses this mail.
    // Its capital D comes back in lower case.
    const nlohmann::json other_reply_to = {
        {"reply_to", R"([{"name":"Desk","address":"Desk@corvane.test"}])"},
        {"to_recipients", R"([{"name":"Ann","address":"ann@corvane.test"},{"name":"","address":"fay@corvane.test"}])"}};
    // Here the mailbox's own address is the sender, so a reply to all goes to the people the mail
    // was sent to.
    const nlohmann::json own_mail = {
        {"sender_address", kReplyMailbox},
        {"to_recipients", R"([{"name":"Gus","address":"gus@corvane.test"}])"}};
    // Traced for reply to all: To becomes bob, hal and ida, without the own address ann. From Cc,
    // HAL repeats hal and ann is dropped again, so jo stays. Of the typed cc, ida is already in To
    // and kim is added. Of the typed bcc, jo is already in Cc, so only lou is left. Each address
    // stays in the first list that has it.
    const nlohmann::json crowded = {
        {"to_recipients",
         R"([{"name":"","address":"ann@corvane.test"},{"name":"","address":"hal@corvane.test"},{"name":"","address":"ida@corvane.test"}])"},
        {"cc_recipients",
         R"([{"name":"","address":"HAL@corvane.test"},{"name":"","address":"ann@corvane.test"},{"name":"","address":"jo@corvane.test"}])"}};
    // JSON and form fields are read by different rules. A mode with a blank in front means plain
    // reply in JSON, but is trimmed first in a form. The signature is left out by false or "off"
    // in JSON, yet a form knows only "off", so the text "false" keeps it. The full-width semicolon
    // also separates addresses.
    const Row cases[] = {
        {"a JSON mode with a blank in front means reply", {}, false,
         {{"mode", " reply_all"}, {"content", "ok"}}, {}, "reply", {"bob@corvane.test"}, {}, {}, true},
        {"a form mode is trimmed first", {}, true, {},
         {text_part("mode", " reply_all "), text_part("content", "ok")}, "reply_all", {"bob@corvane.test"}, {}, {},
         true},
        {"Reply-To names another person: only that person", other_reply_to, false, {{"content", "ok"}}, {},
         "reply", {"desk@corvane.test"}, {}, {}, true},
        {"Reply-To in reply-all: that person and the original To, never the sender", other_reply_to, false,
         {{"mode", "reply_all"}, {"content", "ok"}}, {}, "reply_all",
         {"desk@corvane.test", "fay@corvane.test"}, {}, {}, true},
        {"reply-all to one's own mail goes to its To", own_mail, false,
         {{"mode", "reply_all"}, {"content", "ok"}}, {}, "reply_all", {"gus@corvane.test"}, {}, {}, true},
        {"reply-all drops repeats and the own address", crowded, false,
         {{"mode", "reply_all"},
          {"content", "ok"},
          {"cc", "ida@corvane.test, kim@corvane.test"},
          {"bcc", "jo@corvane.test；lou@corvane.test"}},
         {}, "reply_all", {"bob@corvane.test", "hal@corvane.test", "ida@corvane.test"},
         {"jo@corvane.test", "kim@corvane.test"}, {"lou@corvane.test"}, true},
        {"a plain reply's cc is only what was typed", crowded, false,
         {{"content", "ok"}, {"cc", "kim@corvane.test"}}, {}, "reply", {"bob@corvane.test"},
         {"kim@corvane.test"}, {}, true},
        {"a cc list of objects keeps its names and drops bad entries", {}, false,
         {{"content", "ok"},
          {"cc", nlohmann::json::parse(R"([{"name":" Kim ","address":"KIM@corvane.test"},"x@y.z",{"address":"bad"}])")}},
         {}, "reply", {"bob@corvane.test"}, {"kim@corvane.test"}, {}, true},
        {"JSON false leaves the signature out", {}, false, {{"content", "ok"}, {"signature", false}}, {},
         "reply", {"bob@corvane.test"}, {}, {}, false},
        {"JSON \"off\" leaves the signature out", {}, false, {{"content", "ok"}, {"signature", "off"}}, {},
         "reply", {"bob@corvane.test"}, {}, {}, false},
        {"a form \"false\" keeps the signature", {}, true, {},
         {text_part("content", "ok"), text_part("signature", "false")}, "reply", {"bob@corvane.test"}, {}, {},
         true},
        {"a form \"off\" leaves it out", {}, true, {},
         {text_part("content", "ok"), text_part("signature", " off ")}, "reply", {"bob@corvane.test"}, {}, {},
         false},
        {"files without text", {}, true, {}, {file_part("a.txt", "abc", "text/plain")}, "reply",
         {"bob@corvane.test"}, {}, {}, true},
    };
    for (const Row& row : cases) {
        // Every case gets its own original, but the sent records pile up over the loop.
        const std::string id = seed_original(row.original);
        auto answer = row.form ? reply_form(id, row.form_body) : reply_json(id, row.json_body);
        ASSERT_EQ(answer.status, 200) << row.what << ": " << answer.body;
        EXPECT_EQ(answer.body["mode"], row.mode) << row.what;
        EXPECT_EQ(reply_addresses(answer.body["to"]), row.to) << row.what;
        EXPECT_EQ(reply_addresses(answer.body["cc"]), row.cc) << row.what;
        EXPECT_EQ(reply_addresses(answer.body["bcc"]), row.bcc) << row.what;
        auto sent = rows("sent_email_messages");
        // The newest record comes last, which is why this reads the back and not the first row.
        const auto& record = sent.back();
        EXPECT_EQ(record["signature_text"].is_string(), row.signature) << row.what;
        EXPECT_EQ(record["status"], "sent") << row.what;
        // The lists above hold only addresses, so the name needs its own check, blanks trimmed.
        // The case is found by the start of its description; rewording that would silently skip
        // the check.
        if (row.what.starts_with("a cc list")) {
            EXPECT_EQ(answer.body["cc"][0]["name"], "Kim");
        }
    }
    EXPECT_EQ(mails_in_flight(), 0u);
}

TEST_F(Reply, OwnMailHiddenSignatureAndMissingThreadingHeaders) {
    // A plain reply to one's own mail has nobody to go to.
    const std::string own = seed_original({{"sender_address", kReplyMailbox}});
    // Refused with 409 because the mail, not the input, leaves no recipient. A reply to all would
    // still have gone to its To.
    auto refused = reply_json(own, {{"content", "ok"}});
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body["error"], "原邮件没有可回复的发件人地址");

    // A Reply-To of only the own address leaves nobody either: the sender is not taken instead.
    const std::string self_reply_to = seed_original({{"reply_to", R"([{"address":"ann@corvane.test"}])"}});
    EXPECT_EQ(reply_json(self_reply_to, {{"content", "ok"}}).status, 409);
    // Both refusals come before a record is made, which is also why the row read by index 0
    // further down is the third reply's.
    EXPECT_TRUE(rows("sent_email_messages").empty());

    // No signature set: the footer alone; no stored Message-ID: no threading headers.
    const std::size_t before = smtp->messages().size();
    // The stored subject already begins with Re:, and a second one must not be added.
    const std::string bare = seed_original({{"rfc_message_id", nullptr}, {"subject", "Re: Quote"}});
    auto answer = reply_json(bare, {{"content", "Fine"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto captured = smtp->wait_for(before + 1);
    ASSERT_TRUE(captured);
    const auto mail = testing::parse_mime(captured->raw);
    EXPECT_EQ(reply_header(mail, "In-Reply-To"), "<none>");
    EXPECT_EQ(reply_header(mail, "References"), "<none>");
    EXPECT_EQ(reply_header(mail, "Subject"), "Re: Quote");
    // With neither typed HTML nor a signature, the mail has no HTML part at all.
    EXPECT_EQ(mail.body.find("text/html"), nullptr) << mail.body.tree();
    EXPECT_EQ(without_final_line_end(mail.body.find("text/plain")->content), "Fine\r\n\r\nSent by corvane.app");
    EXPECT_TRUE(rows("sent_email_messages")[0]["signature_text"].is_null());
    EXPECT_EQ(rows("audit_logs")[0]["changes"]["signature"], false);
}

TEST_F(Reply, BadInputIsRefusedBeforeAnythingIsSent) {
    // Large enough to matter only together with the attachments, in the last table row and in the
    // check after the loop.
    seed_signature(std::string(500'000, 's'));
    const std::string id = seed_original();
    const int connections = smtp->connections();
    std::vector<FormPart> eleven;
    // One more than the ten files allowed, and tiny, so the count alone can be the cause.
    for (int i = 0; i < 11; ++i) eleven.push_back(file_part("f" + std::to_string(i), "x"));
    std::vector<FormPart> heavy;
    // Ten files make 26,000,000 bytes, just under 25 MB counted as 25 x 1,048,576 = 26,214,400.
    // The signature image lifts the sum to 26,500,000, which is over.
    for (int i = 0; i < 10; ++i) heavy.push_back(file_part("f" + std::to_string(i), std::string(2'600'000, 'x')));
    std::string cut = test_support::form_body({text_part("content", "hello"), file_part("a.bin", "abc")});
    // Takes away the end of the closing boundary, so the last part is never finished.
    cut.resize(cut.size() - 30);
    struct Row {
        std::string what;
        std::string body;
        std::string content_type;
        int status;
        std::string message;
    };
    const auto form = [](const std::vector<FormPart>& parts) { return test_support::form_body(parts); };
    const std::string json = "application/json";
    const std::string multipart = test_support::form_content_type();
    const Row rows_[] = {
        {"a body that is not JSON", "{not json", json, 400, "回复内容和附件不能同时为空"},
        {"no body at all", "", json, 400, "回复内容和附件不能同时为空"},
        {"a field of the wrong type voids the body", R"({"content":"hi","mode":5})", json, 400,
         "回复内容和附件不能同时为空"},
        {"HTML alone is no content", R"({"html":"<p>hi</p>"})", json, 400, "回复内容和附件不能同时为空"},
        {"blank content", R"({"content":" \n\u3000 "})", json, 400, "回复内容和附件不能同时为空"},
        {"a cc with a name in angle brackets", R"({"content":"hi","cc":"Name <a@b.c>"})", json, 400,
         "抄送或密送中包含无效邮箱地址"},
        {"an invalid bcc", form({text_part("content", "hi"), text_part("bcc", "a@b.c; nope")}), multipart, 400,
         "抄送或密送中包含无效邮箱地址"},
        {"content over 100,000 characters",
         nlohmann::json{{"content", std::string(100'001, 'x')}}.dump(), json, 400, "回复内容不能超过 10 万字符"},
        {"HTML over 300,000 characters",
         nlohmann::json{{"content", "hi"}, {"html", std::string(300'001, 'x')}}.dump(), json, 400,
         "回复内容不能超过 10 万字符"},
        {"an eleventh file", form(eleven), multipart, 400, "单封邮件最多添加 10 个附件"},
        {"a form cut off inside a part", cut, multipart, 400, "请求格式不对"},
        {"ten 2,600,000-byte files and 500,000 bytes of signature images", form(heavy), multipart, 400,
         "加上签名图片后附件总大小超过 25MB，请去掉一些附件，或这封选择“本封不带”签名"},
    };
    for (const Row& row : rows_) {
        auto answer = reply_raw(id, row.body, row.content_type);
        EXPECT_EQ(answer.status, row.status) << row.what;
        EXPECT_EQ(answer.body["error"], row.message) << row.what;
        // These refusals carry a text only, with no code.
        EXPECT_FALSE(answer.body.contains("code")) << row.what;
    }
    // At the limits, with the signature left out, the same ten files pass the checks.
    std::vector<FormPart> heavy_unsigned = heavy;
    // Without the signature its 500,000 bytes no longer count, and the same files stay under the
    // limit.
    heavy_unsigned.push_back(text_part("signature", "off"));
    // Stops the reply at the insert, after all the input checks, so 26 MB need not go through the
    // mail server.
    standin->fault({{"path", "*/sent_email_messages"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    auto at_limit = reply_form(id, heavy_unsigned);
    EXPECT_EQ(at_limit.status, 502) << at_limit.body;  // refused only by the injected insert fault
    // The count was taken before the first case, so it covers all the refusals above as well.
    expect_nothing_sent(connections);
}

TEST_F(Reply, ATooBigMailIsRecordedAsFailed) {
    // A server of this test's own, whose size limit the 5000-byte file exceeds. The suite's server
    // stays as it is for the other tests.
    testing::SmtpFixture small(kReplyMailbox, kReplyPassword, std::chrono::seconds(60), 10, 2000);
    use_account(small.tls_port(), kReplyPassword);
    test_support::LogCapture log;
    const std::string id = seed_original();
    auto answer = reply_form(id, {text_part("content", "see file"), file_part("big.bin", std::string(5000, 'b'))});
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.body["error"], "邮件太大，被邮箱服务拒收了，请去掉一些附件后再试");
    auto sent = rows("sent_email_messages");
    ASSERT_EQ(sent.size(), 1u);
    // The row made before the attempt is kept and marked failed, so the history can show the
    // attempt.
    EXPECT_EQ(sent[0]["status"], "failed");
    const std::string error = sent[0]["error_message"];
    EXPECT_NE(error.find("552 5.3.4 Message too big"), std::string::npos) << error;
    // The server's reply can be of any length; the record keeps at most 1000 characters of it.
    EXPECT_LE(char_count(error), 1000u);
    // Handling events stand for replies that went out, so a failed one writes none. The audit
    // entry is still written and carries the failure.
    EXPECT_TRUE(rows("email_handling_events").empty());
    auto audits = rows("audit_logs");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["changes"]["status"], "failed");
    // The audit entry holds a shorter piece of the same text, at most its first 300 bytes here.
    EXPECT_EQ(audits[0]["changes"]["error"], error.substr(0, std::min<std::size_t>(error.size(), 300)));
    EXPECT_TRUE(log.contains("[SMTP] 发送失败：permanent error (552): 552 5.3.4 Message too big"));
    EXPECT_TRUE(small.messages().empty());
    EXPECT_EQ(mails_in_flight(), 0u);
}

TEST_F(Reply, GatewayFailuresAroundTheSend) {
    test_support::LogCapture log;
    // The record cannot be made: nothing goes to the mail server.
    const std::string first = seed_original();
    const int connections = smtp->connections();
    // The fault covers one request, so the next reply from the same original can be recorded
    // again.
    standin->fault({{"path", "*/sent_email_messages"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    auto refused = reply_json(first, {{"content", "ok"}});
    EXPECT_EQ(refused.status, 502);
    EXPECT_EQ(refused.body["error"], "corvane 服务出错了，请稍后再试");
    // An insert that fails has to stop the reply before the connection; otherwise a mail could go
    // out that no record shows.
    expect_nothing_sent(connections);

    // Sent, but the record cannot be marked: still a success, the row stays "sending".
    const std::size_t before = smtp->messages().size();
    standin->fault({{"path", "*/sent_email_messages"}, {"method", "PATCH"}, {"status", 500}, {"times", 1}});
    auto answer = reply_json(first, {{"content", "ok"}});
    // The mail has left and cannot be called back. An error here would invite the user to send it
    // a second time.
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_TRUE(smtp->wait_for(before + 1));
    auto sent = rows("sent_email_messages");
    // One row, because the first attempt left none. It stays at sending since only the update
    // failed.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["status"], "sending");
    EXPECT_TRUE(log.contains("[SMTP] 已发出，但发送记录改成功失败：corvane 服务出错了，请稍后再试"));
    // The failed update does not hold back the later steps: event and audit entry are both
    // written.
    EXPECT_EQ(rows("email_handling_events").size(), 1u);
    EXPECT_EQ(rows("audit_logs").size(), 1u);

    // Sent, but the handling event is refused: logged, and the answer is still a success.
    standin->fault({{"path", "*/email_handling_events"}, {"method", "POST"}, {"status", 500}, {"times", 1}});
    EXPECT_EQ(reply_json(first, {{"content", "ok"}}).status, 200);
    EXPECT_TRUE(log.contains("[SMTP] 已发出，但写处理记录失败：corvane 服务出错了，请稍后再试"));
    // One entry for each of the two delivered mails, so the refused event did not keep the second
    // one from being audited.
    EXPECT_EQ(rows("audit_logs").size(), 2u);
    EXPECT_EQ(mails_in_flight(), 0u);
}

TEST_F(Reply, NothingFromTheOriginalAddsAHeaderAndNoPasswordLeaks) {
    const std::string wrong = "Wr0ng-Reply-Secret!";
    // Both values contain a line break followed by a Bcc line. Copied unchanged into the reply's
    // headers, each would start a header of its own.
    const std::string id = seed_original({{"subject", "Offer\r\nBcc: x@example.com"},
                                          {"rfc_message_id", "<a@b.c>\r\nBcc: y@example.com"}});
    test_support::LogCapture log;
    const std::size_t before = smtp->messages().size();
    auto answer = reply_json(id, {{"content", "ok"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto captured = smtp->wait_for(before + 1);
    ASSERT_TRUE(captured);
    // The envelope must not gain a recipient either, whatever the subject says.
    EXPECT_EQ(captured->rcpt_tos, (std::vector<std::string>{"bob@corvane.test"}));
    const auto mail = testing::parse_mime(captured->raw);
    for (const auto& name : testing::all_header_names(mail)) EXPECT_FALSE(ascii_iequals(name, "Bcc"));
    // The line break became a blank: the would-be header is text of the subject.
    const std::string subject = reply_header(mail, "Subject");
    // Start and end are checked separately, because the exact blanks where the break was are not
    // part of the rule.
    EXPECT_TRUE(subject.starts_with("Re: Offer") && subject.ends_with(" Bcc: x@example.com")) << subject;
    // For the Message-ID the text after the break is not even kept as part of a value; it appears
    // nowhere in the mail.
    EXPECT_EQ(captured->raw.find("y@example.com"), std::string::npos);

    // A wrong password: refused by the server, and seen nowhere.
    use_account(smtp->tls_port(), wrong);
    auto failed = reply_json(id, {{"content", "again"}});
    EXPECT_EQ(failed.status, 502);
    EXPECT_EQ(failed.body["error"], "邮件发送失败，请检查该邮箱的 SMTP 配置后重试");
    // AUTH PLAIN sends authorization name, user name and password joined by zero bytes and encoded
    // in base64. A client may leave the first name empty, so both forms are searched for. Adding
    // the character '\0' appends a real zero byte.
    const std::string plain =
        base64_encode(std::string(kReplyMailbox) + '\0' + kReplyMailbox + '\0' + wrong);
    // The explicit length is needed: built from "\0" alone, the string would be empty and the
    // leading zero byte missing.
    const std::string plain_short =
        base64_encode(std::string("\0", 1) + kReplyMailbox + '\0' + wrong);
    // AUTH LOGIN sends the password alone in base64.
    const std::string login = base64_encode(wrong);
    // Collects the places where the failure leaves text: up to 64 MiB of the log, the sent
    // records, the audit entries and the answer as it was sent.
    const std::string everything = read_log_tail(64 << 20) + rows("sent_email_messages").dump() +
                                   rows("audit_logs").dump() + failed.raw.body;
    for (const std::string& secret : {wrong, plain, plain_short, login}) {
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
    }
    // The server's login error code must be in the searched text. Without this, the checks above
    // would also pass if the failure had left no trace at all.
    EXPECT_NE(everything.find("535"), std::string::npos);
    // Index 1 is the second reply; the first one, sent with the right password, is at index 0.
    EXPECT_EQ(rows("sent_email_messages")[1]["status"], "failed");
    EXPECT_EQ(mails_in_flight(), 0u);
}

}  // namespace
}  // namespace corvane
