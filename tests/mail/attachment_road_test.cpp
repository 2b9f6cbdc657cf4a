// The road of a new mail with files, against a real Dovecot, the gateway stand-in and the real
// extraction program: the sync engine stores it, the processing round reads its attachments
// (text, scan by vision, Word), and screening judges the mail with the texts it found.

#include <gtest/gtest.h>

#include <set>

#include "app/background_services.h"
#include "api/attachments/requests.h"
#include "base/database.h"
#include "base/uuid.h"
#include "fixtures/dovecot_fixture.h"
#include "fixtures/net_hooks.h"
#include "mail/sync_pass.h"
#include "mail/sync_supervisor.h"
#include "support/api_world.h"
#include "support/attachment_mail.h"
#include "support/build_paths.h"
#include "support/extraction_print.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::DovecotFixture;

// The same address is the Dovecot login, the mailbox's email in each store and the recipient of
// the delivered mail, so these must stay equal.
constexpr const char* kUser = "road@corvane.test";
constexpr const char* kPassword = "road-pw";

class AttachmentRoad : public test_support::ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        set_desktop_screening(true);
        seed_member("member");
        script_shell(shell_account("member"));
        sign_in_seeded();
        state.shell = &shell;
        docs::ExtractLimits limits;
        limits.program = test_support::extract_program();
        // This setting lives outside the fixture, which is why TearDown puts the defaults back.
        // Only the program's path differs from the default limits.
        attachment_requests_testing::set_extract_limits(limits);

        // Dovecot has to exist before the account and the registry row are built, since both take
        // their IMAP port from it.
        dovecot = std::make_unique<DovecotFixture>(std::vector<testing::DovecotUser>{{kUser, kPassword}});
        mailbox_id = new_uuid_v4();
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db->exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at, team_id) "
                             "VALUES ('" + mailbox_id + "', '" + kUser + "', 't', 't', '" + team_id + "')"));
        standin->seed({{"rows",
                        {{"mailbox_connections",
                          {{{"id", mailbox_id}, {"organization_id", organization_id}, {"team_id", team_id},
                            {"email", kUser}, {"status", "pending"}}}}}}});
        // The test hands this account straight to the sync pass. Code that is given only the state
        // finds the same settings through the registry, so a change here belongs in the row below
        // as well.
        account = MailAccount{mailbox_id, kUser,
                              ServerSettings{"imap.corvane.test", dovecot->imaps_port(), true,
                                             "smtp.corvane.test", 465, SmtpSecurity::tls},
                              kPassword};
        state.mail_accounts->set_mail_accounts(
            "key", {MailAccountRow{mailbox_id, kUser, "connected", std::string(kPassword),
                                   {{"host", "imap.corvane.test"}, {"port", dovecot->imaps_port()},
                                    {"secure", true}, {"smtpHost", "smtp.corvane.test"},
                                    {"smtpPort", 465}, {"smtpSecurity", "tls"}}}});

        standin->control("POST", "rows/organization_app_purchases",
                         {{"organization_id", organization_id}, {"app_id", "smart-inbox"}, {"enabled", true}});
        // Here data is a string that itself holds JSON, while the analysis and vision replies
        // below carry data as an object.
        standin->script({{"name", "tessaline-email-screening"},
                         {"reply",
                          {{"body",
                            {{"success", true},
                             {"data", "{\"importance\": \"high\", \"action_type\": \"reply_required\", "
                                      "\"summary\": \"Sign the contract\"}"}}}}},
                         {"sticky", true}});
        standin->script({{"name", "tessaline-attachment-analysis"},
                         {"reply", {{"body", {{"success", true}, {"data", {{"summary", "合同"}}}}}}},
                         {"sticky", true}});
        // This text is the only source for the words of scan.pdf, and the test looks for it again
        // in the screening request.
        standin->script({{"name", "tessaline-attachment-vision"},
                         {"reply", {{"body", {{"success", true}, {"data", {{"text", "扫描件上的字"}}}}}}},
                         {"sticky", true}});
    }
    void TearDown() override { attachment_requests_testing::set_extract_limits({}); }

    json gateway_row_named(const std::string& filename) {
        for (const json& row : standin->control("GET", "rows/email_attachments"))
            if (row["filename"] == filename) return row;
        return nullptr;
    }

    testing::ScopedNetHooks hooks;
    test_support::FakeShell shell;
    std::unique_ptr<DovecotFixture> dovecot;
    std::string mailbox_id;
    MailAccount account;
};

TEST_F(AttachmentRoad, ANewMailWithFilesIsReadAndScreenedWithinTwoRounds) {
    ASSERT_TRUE(dovecot->deliver(kUser, test_support::mail_with_files(kUser)));
    // The clock stands still at a fixed point, so the pass sees no time go by however slow the
    // machine is.
    auto now = std::chrono::steady_clock::time_point(10h);
    ASSERT_FALSE(sync_mailbox_once(mail_context(state), account, SyncPassClock{[&now] { return now; }}).error);

    test_support::LogCapture log;
    // The rounds are run directly on this thread, and the checks follow at once: whatever they
    // look for must be finished when the second round returns.
    for (int round = 0; round < 2; ++round) run_processing_round(mail_context(state), mail_processing_steps(state));

    const json rows = standin->control("GET", "rows/email_attachments");
    EXPECT_EQ(rows.size(), 3u) << "the inline picture has no row: " << rows.dump().substr(0, 400);
    for (const char* name : {"contract.pdf", "terms.docx"}) {
        const json row = gateway_row_named(name);
        EXPECT_EQ(row["extraction_status"], "completed") << name;
        EXPECT_EQ(row["analysis_status"], "completed") << name;
        // A missing parser_status counts as null here. Only the scan, whose text has to come from
        // vision, gets a status in this field.
        EXPECT_TRUE(row.value("parser_status", json()).is_null()) << name << ": a read text never goes to vision";
    }
    json scan = gateway_row_named("scan.pdf");
    EXPECT_EQ(scan["parser_status"], "completed");
    EXPECT_EQ(scan["analysis_status"], "completed");
    json vision = standin->control("GET", "rows/standin_vision_calls");
    // One call over both rounds shows two things: the PDF and Word files with readable text were
    // not sent, and the second round did not send the scan again.
    ASSERT_EQ(vision.size(), 1u);
    EXPECT_EQ(vision[0]["input"]["attachment"]["filename"], "scan.pdf");

    // The screening request carried the texts of the three files.
    json screenings = standin->requests("*/tessaline-email-screening");
    ASSERT_FALSE(screenings.empty());
    // Looking at the first request matters: the texts must be there when the mail is first judged,
    // not just in a later attempt.
    json& sent = screenings[0]["body"]["input"]["attachments"];
    // A set, because the order in which the files are sent does not matter.
    std::set<std::string> names;
    for (const json& a : sent) names.insert(a["filename"].get<std::string>());
    EXPECT_EQ(names, (std::set<std::string>{"contract.pdf", "scan.pdf", "terms.docx"})) << sent.dump();
    for (const json& a : sent) {
        // The PDF's text comes from the real extraction program, so only a phrase in it is looked
        // for. The scan's text is the scripted reply and must match exactly.
        if (a["filename"] == "contract.pdf") {
            EXPECT_NE(a["extracted_text"].get<std::string>().find("Hello PDF"), std::string::npos);
        }
        if (a["filename"] == "scan.pdf") {
            EXPECT_EQ(a["extracted_text"], "扫描件上的字");
        }
    }

    json mails = standin->control("GET", "rows/email_messages");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]["processing_status"], "completed");
    EXPECT_EQ(mails[0]["handling_state"], "open");
    // The summary sits inside the JSON string of the screening reply, so finding it here shows
    // that the string was parsed and its result stored with the mail.
    EXPECT_EQ(mails[0]["ai_summary"], "Sign the contract");
    EXPECT_TRUE(log.contains("[附件] 读完 3 个附件"));
}

}  // namespace
}  // namespace corvane
