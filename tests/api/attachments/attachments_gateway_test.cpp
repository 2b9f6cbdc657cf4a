// The team's gateway rows of attachments, against the gateway stand-in: creation with its cuts
// and its "already there" answers, and the exact bodies of the status writes.
#include <gtest/gtest.h>

#include <string>

#include "api/attachments/attachments.h"
#include "gateway/request_context.h"
#include "base/time_text.h"
#include "base/uuid.h"
#include "support/api_world.h"
#include "support/text_fixtures.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::repeat_text;

class GatewayAttachments : public test_support::ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        seed_member("member");
        sign_in_seeded();
        script_shell(shell_account("member"));
        auto made = gateway_request_context(state);
        ASSERT_TRUE(made) << made.error().message;
        request = *made;
        mail = EmailRef{new_uuid_v4(), organization_id, team_id, new_uuid_v4(), "Invoice", "a@example.com"};
        standin->control("DELETE", "requests");
    }

    LocalAttachment attachment(std::string filename, std::string content_type = "application/pdf") {
        LocalAttachment a;
        a.id = new_uuid_v4();
        a.email_message_id = mail.id;
        a.part_index = 0;
        a.filename = std::move(filename);
        a.content_type = std::move(content_type);
        a.size_bytes = 1234;
        a.content_hash = std::string(64, 'a');
        return a;
    }

    ApiResult<std::optional<json>> create(const LocalAttachment& a) {
        const AttachmentMailContext context{mail, state, request};
        return create_gateway_attachment(context, a);
    }

    json stored_rows() { return standin->control("GET", "rows/email_attachments"); }

    // The body of the last PATCH on the table, with the filter it went out with.
    json last_patch(std::string* filter = nullptr) {
        const json sent = standin->requests("*/email_attachments");
        for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
            if ((*it)["method"] != "PATCH") continue;
            if (filter != nullptr) {
                for (const auto& pair : (*it)["query"])
                    if (pair[0] == "id.eq") *filter = pair[1];
            }
            return (*it)["body"];
        }
        ADD_FAILURE() << "no PATCH was sent";
        return nullptr;
    }

    RequestContext request;
    EmailRef mail;
};

TEST_F(GatewayAttachments, CreateSendsTheRowWithItsCutsAndTakesAnExistingRowAsNone) {
    // 600 characters of three bytes each: the cut counts characters.
    LocalAttachment a = attachment(repeat_text("报", 600) + ".pdf", std::string(250, 't'));
    a.content_id = repeat_text("é", 501);
    auto created = create(a);
    ASSERT_TRUE(created) << created.error().message;
    ASSERT_TRUE(created->has_value());
    const json& row = **created;
    EXPECT_TRUE(row["id"].is_string());

    const json sent = standin->requests("*/email_attachments").back()["body"];
    EXPECT_EQ(sent, (json{{"organization_id", organization_id},
                          {"team_id", team_id},
                          {"mailbox_id", mail.mailbox_id},
                          {"email_message_id", mail.id},
                          {"filename", repeat_text("报", 500)},
                          {"content_type", std::string(200, 't')},
                          {"content_disposition", "attachment"},
                          {"content_id", repeat_text("é", 500)},
                          {"size_bytes", 1234},
                          {"content_hash", std::string(64, 'a')},
                          {"storage_type", "database"},
                          {"extraction_status", "processing"},
                          {"analysis_status", "processing"},
                          {"processing_attempts", 1}}));
    EXPECT_TRUE(row["created_at"].is_string());
    EXPECT_TRUE(row["updated_at"].is_string());

    // The same attachment from a second client: the gateway refuses the row, which is no error.
    auto again = create(a);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_FALSE(again->has_value());
    EXPECT_EQ(stored_rows().size(), 1u);

    // Without a hash or a content id the row carries nulls (and nulls never clash).
    LocalAttachment unhashed = attachment("notes.txt", "text/plain");
    unhashed.content_hash.reset();
    ASSERT_TRUE(create(unhashed).value().has_value());
    const json plain = standin->requests("*/email_attachments").back()["body"];
    EXPECT_TRUE(plain["content_hash"].is_null());
    EXPECT_TRUE(plain["content_id"].is_null());
}

TEST_F(GatewayAttachments, CreateTellsDuplicatesFromFailures) {
    struct Case {
        const char* what;
        json fault;
        bool none;       // answered none without an error
        int status = 0;  // else the error reply's status
    };
    const Case cases[] = {
        {"conflict", {{"status", 409}, {"body", {{"message", "exists"}}}}, true},
        {"duplicate key text", {{"status", 400}, {"body", {{"message", "duplicate key value"}}}}, true},
        {"empty reply", {{"status", 201}, {"body", json::array()}}, true},
        {"server error", {{"status", 500}}, false, 502},
        {"refused", {{"status", 403}}, false, 403},
    };
    for (const Case& c : cases) {
        json fault = c.fault;
        fault["path"] = "*/email_attachments";
        fault["method"] = "POST";
        fault["times"] = 1;
        standin->fault(fault);
        auto created = create(attachment(std::string(c.what) + ".pdf"));
        if (c.none) {
            ASSERT_TRUE(created) << c.what << ": " << created.error().message;
            EXPECT_FALSE(created->has_value()) << c.what;
        } else {
            ASSERT_FALSE(created) << c.what;
            EXPECT_EQ(created.error().status, c.status) << c.what;
        }
    }
    EXPECT_TRUE(stored_rows().empty());
}

TEST_F(GatewayAttachments, StatusWritesSendExactlyTheirBodies) {
    auto created = create(attachment("scan.pdf"));
    ASSERT_TRUE(created && created->has_value());
    const std::string row_id = (**created)["id"];
    const auto is_now = [](const json& value) {
        return value.is_string() && value.get<std::string>().size() == 24 &&
               value.get<std::string>().ends_with("Z") && json_timestamp(value).has_value();
    };

    const std::string message = repeat_text("坏", 3000);
    ASSERT_TRUE(mark_attachment_failed(request, row_id, message));
    std::string filter;
    json body = last_patch(&filter);
    EXPECT_EQ(filter, row_id);
    EXPECT_TRUE(is_now(body["updated_at"])) << body;
    body.erase("updated_at");
    EXPECT_EQ(body, (json{{"extraction_status", "failed"},
                          {"analysis_status", "failed"},
                          {"extraction_error", repeat_text("坏", 2000)},
                          {"analysis_reason", repeat_text("坏", 2000)},
                          {"password_required", false}}));

    ASSERT_TRUE(mark_attachment_password_required(request, row_id, "PDF 需要密码"));
    body = last_patch();
    EXPECT_TRUE(is_now(body["updated_at"])) << body;
    body.erase("updated_at");
    EXPECT_EQ(body, (json{{"extraction_status", "unsupported"},
                          {"analysis_status", "skipped"},
                          {"password_required", true},
                          {"extraction_error", nullptr},
                          {"analysis_reason", "PDF 需要密码"}}));

    for (bool scan : {true, false}) {
        ASSERT_TRUE(mark_attachment_unsupported(request, row_id, scan));
        body = last_patch();
        EXPECT_TRUE(is_now(body["processed_at"])) << body;
        EXPECT_EQ(body["processed_at"], body["updated_at"]);
        body.erase("processed_at");
        body.erase("updated_at");
        EXPECT_EQ(body, (json{{"extraction_status", "unsupported"},
                              {"analysis_status", "skipped"},
                              {"analysis_reason", scan ? "没有文字层（可能是扫描件）" : "当前格式无法提取文本"},
                              {"password_required", false},
                              {"encrypted_password", nullptr},
                              {"scan_suspected", scan}}));
    }
    // The row took the last write; the stand-in knows every column the writes name.
    const json stored = stored_rows()[0];
    EXPECT_EQ(stored["analysis_reason"], "当前格式无法提取文本");
    EXPECT_EQ(stored["scan_suspected"], false);

    standin->fault({{"path", "*/email_attachments"}, {"method", "PATCH"}, {"status", 500}, {"times", 1}});
    auto failed = mark_attachment_unsupported(request, row_id, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 502);
}

TEST(EmailRefs, TakeTextMembersOnly) {
    const EmailRef ref = email_ref_from_row(json{{"id", "m1"},
                                                 {"organization_id", "o1"},
                                                 {"team_id", "t1"},
                                                 {"mailbox_id", 7},
                                                 {"subject", nullptr},
                                                 {"sender_address", "a@example.com"},
                                                 {"other", "x"}});
    EXPECT_EQ(ref.id, "m1");
    EXPECT_EQ(ref.organization_id, "o1");
    EXPECT_EQ(ref.team_id, "t1");
    EXPECT_EQ(ref.mailbox_id, "");
    EXPECT_EQ(ref.subject, "");
    EXPECT_EQ(ref.sender_address, "a@example.com");
    EXPECT_EQ(email_ref_from_row(json::array()).id, "");
}

}  // namespace
}  // namespace corvane
