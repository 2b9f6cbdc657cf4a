// Forwards through the local API against real peers: aiosmtpd receives the mail, the gateway
// stand-in holds the sent record, the handling event, the audit entry and the signature, and the
// source mail (an inline picture and a PDF) is stored into a real local database by the sync's
// own store step.

#include "api/send/forward.h"

#include <gtest/gtest.h>

#include <future>

#include "base/base64.h"
#include "base/database.h"
#include "base/read_file.h"
#include "base/unicode.h"
#include "fixtures/net_hooks.h"
#include "fixtures/smtp_fixture.h"
#include "mail/store_message.h"
#include "support/build_paths.h"
#include "support/form_body.h"
#include "support/mime_tree.h"
#include "support/sending_world.h"
#include "updater/state.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::file_part;
using test_support::FormPart;
using test_support::text_part;

constexpr const char* kForwardMailbox = "ann@corvane.test";
constexpr const char* kForwardPassword = "Forward-Smtp-Secret-pw4";
constexpr const char* kSignatureImage = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
const std::string kForwardPng = std::string("\x89PNG\r\n\x1a\n", 8) + "signature-pixels";

std::string forward_header(const testing::ParsedMime& mail, std::string_view name) {
    for (const auto& h : mail.headers)
        if (ascii_iequals(h.name, name)) return std::string(trim_unicode_space(h.value));
    return "<none>";
}

std::string upper(std::string text) {
    // toupper is undefined for negative values other than EOF, and char may be signed, hence the
    // cast first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The leaf parts in the order they appear in the message.
void leaves(const testing::MimeNode& node, std::vector<const testing::MimeNode*>& out) {
    // The collected pointers lead into the parsed tree, so the ParsedMime must outlive the list.
    if (node.children.empty()) {
        out.push_back(&node);
        return;
    }
    for (const auto& child : node.children) leaves(child, out);
}

class Forward : public test_support::SendingWorld {
protected:
    // One mail server serves all tests of the suite, so captured mails and connections add up
    // across them. Tests therefore take a count first and compare against it, and wait for one
    // mail more than before.
    static void SetUpTestSuite() {
        smtp = new testing::SmtpFixture(kForwardMailbox, kForwardPassword);
    }
    static void TearDownTestSuite() {
        delete smtp;
        smtp = nullptr;
    }

    std::string mailbox_address() const override { return kForwardMailbox; }
    std::uint16_t smtp_port() const override { return smtp->tls_port(); }
    std::string smtp_password() const override { return kForwardPassword; }

    // The fixture mail stored as the sync stores it, under a gateway id of the team.
    std::string seed_source() {
        auto raw = read_whole_file(std::filesystem::path(test_support::source_dir()) / "tests" /
                                   "fixtures" / "mail" / "related_image_and_pdf.eml");
        // The ASSERT macros need a function that returns void, so this one records the failure and
        // goes on; value_or keeps a missing file from being dereferenced.
        EXPECT_TRUE(raw);
        const std::string id = seed_mail({{"mailbox_id", mailbox_id}});
        auto db = open_database(*state.db_path);
        FetchedMessage fetched{raw.value_or(""), static_cast<std::uint32_t>(++uid), std::nullopt, false};
        // The id from seed_mail is handed on here, so that the gateway's row and the local mail
        // share it and one id addresses both.
        auto stored = store_fetched_messages(*db, mailbox_id, 1, fetched, id);
        EXPECT_TRUE(stored && *stored);
        return id;
    }

    // The attachment rows of a mail in part order: (id, filename).
    std::vector<std::pair<std::string, std::string>> attachment_rows(const std::string& mail) {
        auto db = open_database(*state.db_path);
        // The order matters to the tests, which take entry 0 as the picture and entry 1 as the
        // PDF.
        auto stmt = db->prepare(
            "SELECT id, filename FROM email_attachments WHERE email_message_id = ?1 ORDER BY part_index");
        EXPECT_TRUE(stmt->bind_all(mail));
        std::vector<std::pair<std::string, std::string>> out;
        while (*stmt->step() == Stmt::Step::row) out.emplace_back(stmt->column_text(0), stmt->column_text(1));
        return out;
    }

    // This overload hides the base class's two-argument version, so the call inside must name the
    // class.
    void seed_signature() { SendingWorld::seed_signature(kSignatureImage, kForwardPng); }

    // The body goes out as given, which lets a test send an empty body or a repeated key that a
    // json object could not hold.
    Answer forward_raw(const std::string& id, const std::string& body, const std::string& content_type) {
        return call_raw("POST", "emails/" + id + "/forward", body, content_type);
    }
    Answer forward_json(const std::string& id, const json& body) {
        return forward_raw(id, body.dump(), "application/json");
    }
    Answer forward_form(const std::string& id, const std::vector<FormPart>& parts) {
        return forward_raw(id, test_support::form_body(parts), test_support::form_content_type());
    }

    // connections_before must be read before the call under test. The tables are expected to be
    // empty, not just unchanged, so this check fits only before the first send of a test.
    void expect_nothing_sent(int connections_before) {
        EXPECT_TRUE(rows("sent_email_messages").empty());
        EXPECT_TRUE(rows("email_handling_events").empty());
        EXPECT_TRUE(rows("audit_logs").empty());
        EXPECT_EQ(smtp->connections(), connections_before);
        EXPECT_EQ(mails_in_flight(), 0u);
    }

    static testing::SmtpFixture* smtp;
    testing::ScopedNetHooks hooks;
};
testing::SmtpFixture* Forward::smtp = nullptr;

TEST_F(Forward, AFormForwardCarriesTheKeptOriginalTheUploadAndTheSignature) {
    seed_signature();
    const std::string id = seed_source();
    const auto stored = attachment_rows(id);
    ASSERT_EQ(stored.size(), 2u);
    ASSERT_EQ(stored[0].second, "chart.png");
    ASSERT_EQ(stored[1].second, "plan.pdf");
    // Upper case with a prefix differs from the stored spelling, so the PDF is left out only if
    // the id is normalised before it is compared.
    const std::string pdf_urn = "URN:UUID:" + upper(stored[1].first);
    const std::size_t before = smtp->messages().size();

    // To is separated text, Cc is a JSON array inside a text, and Bcc is a single address. DAN in
    // Cc repeats Dan in To once both are lower-cased, so Cc keeps fay alone.
    auto answer = forward_form(id, {text_part("to", "Dan@corvane.test, eve@corvane.test"),
                                    text_part("cc", "[\"fay@corvane.test\", \"DAN@corvane.test\"]"),
                                    text_part("bcc", "gus@corvane.test"),
                                    text_part("content", "  Please see below.  "),
                                    text_part("excludeAttachmentIds", pdf_urn),
                                    file_part("notes.txt", "my notes", "text/plain")});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body["success"], true);
    EXPECT_EQ(answer.body["subject"], "Fw: Quarterly plan");
    // The chart and notes.txt make two; the struck-off PDF and the signature's picture are not
    // counted.
    EXPECT_EQ(answer.body["attachmentCount"], 2);
    EXPECT_EQ(answer.body["summary"], "转发给 dan@corvane.test、eve@corvane.test、fay@corvane.test（密送 1 人，带 2 个附件）");
    EXPECT_EQ(answer.body["to"], json::parse(R"([{"address":"dan@corvane.test","name":""},{"address":"eve@corvane.test","name":""}])"));
    EXPECT_EQ(answer.body["cc"], json::parse(R"([{"address":"fay@corvane.test","name":""}])"));
    const std::string message_id = answer.body["messageId"];

    auto captured = smtp->wait_for(before + 1);
    ASSERT_TRUE(captured);
    // Bcc is delivered through the envelope, while the summary merely counts it. To, Cc and Bcc
    // follow in that order, each address once.
    EXPECT_EQ(captured->rcpt_tos, (std::vector<std::string>{"dan@corvane.test", "eve@corvane.test",
                                                             "fay@corvane.test", "gus@corvane.test"}));
    const auto mail = testing::parse_mime(captured->raw);
    EXPECT_EQ(forward_header(mail, "Subject"), "Fw: Quarterly plan");
    EXPECT_EQ(forward_header(mail, "Message-ID"), message_id);
    // A forward opens a new thread, so neither threading header may be present.
    EXPECT_EQ(forward_header(mail, "In-Reply-To"), "<none>");
    EXPECT_EQ(forward_header(mail, "References"), "<none>");

    std::vector<const testing::MimeNode*> parts;
    leaves(mail.body, parts);
    // The builder keeps the inline pictures beside the HTML and the files after it; in each group
    // the order handed over stays: the kept original before the signature's image.
    std::vector<std::string> attached;
    // Parts that are not text are named by content id; text parts are listed only if they have a
    // file name. That leaves out the two bodies and still catches notes.txt, which is text/plain
    // too.
    for (const auto* part : parts) {
        if (part->type != "text/plain" && part->type != "text/html")
            attached.push_back(part->type + " " + part->content_id);
        else if (!part->filename.empty())
            attached.push_back(part->type + " " + part->filename);
    }
    EXPECT_EQ(attached, (std::vector<std::string>{"image/png chart.7@corvane.test",
                                                  std::string("image/png signature-") + kSignatureImage + "@corvane",
                                                  "text/plain notes.txt"}))
        << mail.body.tree();
    const testing::MimeNode* chart = nullptr;
    for (const auto* part : parts)
        if (part->content_id == "chart.7@corvane.test") chart = part;
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->content.size(), 72u);

    const testing::MimeNode* text = mail.body.find("text/plain");
    ASSERT_NE(text, nullptr);
    std::string plain = text->content;
    std::erase(plain, '\r');
    EXPECT_TRUE(plain.starts_with("Please see below.\n\nAnn Lee\n\nSent by corvane.app\n\n"
                                  "---------- 转发的邮件 ----------\n发件人: Bob Li <bob@corvane.test>\n"))
        << plain;
    EXPECT_NE(plain.find("\n收件人: Ann <ann@corvane.test>\n抄送: cat@corvane.test\n\n"
                         "The plan for the quarter is attached."),
              std::string::npos)
        << plain;
    const testing::MimeNode* html = mail.body.find("text/html");
    ASSERT_NE(html, nullptr);
    // The link in the quoted HTML and the content id of the picture part have to agree, or a mail
    // program could not show the picture in its place.
    EXPECT_NE(html->content.find("cid:chart.7@corvane.test"), std::string::npos) << html->content;
    EXPECT_NE(html->content.find("<div><b>收件人:</b> Ann &lt;ann@corvane.test&gt;</div>"), std::string::npos)
        << html->content;

    auto sent = rows("sent_email_messages");
    ASSERT_EQ(sent.size(), 1u);
    const auto& row = sent[0];
    EXPECT_EQ(row["status"], "sent");
    EXPECT_EQ(row["reply_mode"], "forward");
    EXPECT_EQ(row["signature_text"], "Ann Lee");
    // The record lists the kept original with its attachmentId and the upload without one. The
    // signature's picture is absent although it was sent.
    EXPECT_EQ(row["attachments"],
              (json::array({{{"filename", "chart.png"}, {"contentType", "image/png"}, {"size", 72},
                             {"source", "original"}, {"attachmentId", stored[0].first}},
                            {{"filename", "notes.txt"}, {"contentType", "text/plain"}, {"size", 8},
                             {"source", "upload"}}})));
    // The recorded text holds the words and the quote. The signature stands apart in
    // signature_text and the footer is left out, so the record differs from the mail that was
    // delivered.
    const std::string recorded_text = row["body_text"];
    EXPECT_TRUE(recorded_text.starts_with("Please see below.\n\n---------- 转发的邮件 ----------\n")) << recorded_text;
    EXPECT_EQ(recorded_text.find("Sent by"), std::string::npos);
    EXPECT_EQ(row["body_html"].get<std::string>().find("Ann Lee"), std::string::npos);

    auto events = rows("email_handling_events");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["action_key"], "email_forwarded");
    EXPECT_EQ(events[0]["reason"],
              std::string("通过 ") + kForwardMailbox + " 转发，主题「Fw: Quarterly plan」");
    // Bcc appears as a number alone, so the event does not tell who received a blind copy. The
    // title must equal the summary in the answer, and the id ties the event to the sent record.
    EXPECT_EQ(events[0]["metadata"],
              (json{{"title", answer.body["summary"]},
                    {"sent_email_message_id", row["id"]},
                    {"to", {"dan@corvane.test", "eve@corvane.test"}},
                    {"cc", {"fay@corvane.test"}},
                    {"bcc_count", 1},
                    {"attachment_count", 2}}));
    auto audits = rows("audit_logs");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["action"], "email.forward");
    EXPECT_EQ(audits[0]["changes"]["status"], "sent");
    EXPECT_EQ(audits[0]["changes"]["message_id"], message_id);
    EXPECT_EQ(mails_in_flight(), 0u);
}

TEST_F(Forward, WithoutRawSourceOnlyAForwardWithEveryAttachmentStruckOffGoesOut) {
    const std::string id = seed_source();
    const auto stored = attachment_rows(id);
    ASSERT_EQ(stored.size(), 2u);
    // The attachment rows stay while the raw mail is gone: the list is still known, but the
    // contents have nothing to be read from.
    local("UPDATE email_messages SET raw = NULL WHERE id = '" + id + "'");
    const int connections = smtp->connections();

    // Striking off the picture leaves the PDF as the first attachment that cannot be read, and the
    // message names it. With nothing struck off, chart.png comes first in part order and is named
    // instead.
    auto refused = forward_json(id, {{"to", "dan@corvane.test"}, {"excludeAttachmentIds", {stored[0].first}},
                                     {"signature", false}});
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body["error"], "附件「plan.pdf」的内容读不出来，请在附件清单里去掉它再发");
    auto first_named = forward_json(id, {{"to", "dan@corvane.test"}});
    EXPECT_EQ(first_named.body["error"], "附件「chart.png」的内容读不出来，请在附件清单里去掉它再发");
    expect_nothing_sent(connections);

    const std::size_t before = smtp->messages().size();
    // Both attachments are struck off in one comma-separated text. The third id belongs to neither
    // and is ignored rather than refused. With no content left to read, the absent raw mail no
    // longer matters.
    auto answer = forward_json(
        id, {{"to", "dan@corvane.test"},
             {"excludeAttachmentIds", stored[0].first + "," + stored[1].first + ",7c9e6679-7425-40de-944b-e07fc1f90ae7"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body["attachmentCount"], 0);
    EXPECT_EQ(answer.body["summary"], "转发给 dan@corvane.test");
    ASSERT_TRUE(smtp->wait_for(before + 1));
}

TEST_F(Forward, BadInputIsRefusedBeforeAnythingIsSent) {
    const std::string id = seed_source();
    const int connections = smtp->connections();
    // Starts with 51 addresses, p0 to p50, one over the limit; the last is taken off further down
    // for the case that passes.
    json fifty = json::array();
    for (int i = 0; i < 51; ++i) fifty.push_back(fmt::format("p{}@corvane.test", i));
    struct Case {
        std::string what;
        std::string body;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"empty body", "", 400, "请填写收件人"},
        {"content of another type", R"({"to":"dan@corvane.test","content":5})", 400, "请填写收件人"},
        {"a field twice", R"({"to":"dan@corvane.test","to":"eve@corvane.test"})", 400, "请填写收件人"},
        {"only cc", R"({"cc":"dan@corvane.test"})", 400, "请填写收件人"},
        {"rejected texts of all lists", R"({"to":"Dan@@x.com ok@corvane.test","cc":["NoAt"],"bcc":[{"address":"b c@x.y"}]})",
         400, "这些邮箱地址格式不对：Dan@@x.com、NoAt、b c@x.y"},
        {"51 recipients", json{{"to", fifty}}.dump(), 400, "一次最多转发给 50 个地址"},
        {"content too long", json{{"to", "dan@corvane.test"}, {"content", std::string(100'001, 'a')}}.dump(), 400,
         "转发时写的话不能超过 10 万字符"},
        {"html too long", json{{"to", "dan@corvane.test"}, {"html", std::string(300'001, 'a')}}.dump(), 400,
         "转发时写的话不能超过 10 万字符"},
    };
    for (const Case& c : cases) {
        auto answer = forward_raw(id, c.body, "application/json");
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.body, (json{{"error", c.error}})) << c.what;
    }
    auto eleven = std::vector<FormPart>{text_part("to", "dan@corvane.test")};
    for (int i = 0; i < 11; ++i) eleven.push_back(file_part(fmt::format("f{}.txt", i), "x", "text/plain"));
    auto too_many = forward_form(id, eleven);
    EXPECT_EQ(too_many.status, 400);
    EXPECT_EQ(too_many.body["error"], "单封邮件最多添加 10 个附件");
    auto unknown = forward_json(new_uuid_v4(), {{"to", "dan@corvane.test"}});
    EXPECT_EQ(unknown.status, 404);
    // One check stands for all refusals above. It must come before the accepted forward below,
    // which fills the tables.
    expect_nothing_sent(connections);

    // Exactly 50 after the repeats are dropped goes out.
    fifty.erase(fifty.end() - 1);
    const std::size_t before = smtp->messages().size();
    // p0 to p49 are 50, and P0 in Cc makes 51 until it is dropped as a repeat. The limit must be
    // counted after that, or this request would be refused.
    auto fine = forward_json(id, {{"to", fifty}, {"cc", "P0@corvane.test"}, {"signature", "off"}});
    EXPECT_EQ(fine.status, 200) << fine.body;
    EXPECT_EQ(fine.body["cc"], json::array());
    EXPECT_TRUE(smtp->wait_for(before + 1));
}

TEST_F(Forward, AFailedSendAnswersTheForwardWording) {
    const std::string id = seed_source();
    // The right server with a wrong password: the request itself is valid, and the failure comes
    // at the login.
    use_account(smtp->tls_port(), "Not-The-Password-1");
    auto answer = forward_json(id, {{"to", "dan@corvane.test"}});
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.body["error"], "邮件转发失败，请检查该邮箱的 SMTP 配置后重试");
    auto sent = rows("sent_email_messages");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["status"], "failed");
    // The attempt leaves a failed record and an audit entry but no handling event, since the mail
    // was not forwarded.
    EXPECT_TRUE(rows("email_handling_events").empty());
    auto audits = rows("audit_logs");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["action"], "email.forward");
    EXPECT_EQ(audits[0]["changes"]["status"], "failed");
    // The in-flight count must return to zero on the failing path too, not just after a success.
    EXPECT_EQ(mails_in_flight(), 0u);
}

}  // namespace
}  // namespace corvane
