// Label corrections on one mail: the example-line rules as tables, then PATCH emails/{id}/labels
// against the gateway stand-in, whose correction procedure checks roles and visibility itself.
#include "api/labels/corrections.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/email_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::EmailWorld;

std::string corrections_repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(ExampleLines, SubjectsBecomeLinesThatAreAddedAndRemoved) {
    EXPECT_EQ(example_line_from_subject("  Re:\t quarterly   report \u3000"), "Re: quarterly report");
    EXPECT_EQ(example_line_from_subject(corrections_repeat("字", 200)),
              corrections_repeat("字", 200));
    EXPECT_EQ(example_line_from_subject(corrections_repeat("字", 201)), std::nullopt);
    EXPECT_EQ(example_line_from_subject(" \t "), std::nullopt);

    EXPECT_EQ(examples_with_line("one\r\n\r\ntwo\r\n", "three"), "one\ntwo\nthree");
    EXPECT_EQ(examples_with_line("One\nTWO", "two"), std::nullopt);
    EXPECT_EQ(examples_with_line("", "first"), "first");
    std::string ten;
    for (int i = 1; i <= 10; ++i) ten += "line" + std::to_string(i) + "\n";
    EXPECT_EQ(examples_with_line(ten, "new"),
              "line2\nline3\nline4\nline5\nline6\nline7\nline8\nline9\nline10\nnew");
    // Past 2,000 characters the oldest lines go; a line that alone is too long changes nothing.
    EXPECT_EQ(examples_with_line(corrections_repeat("a", 1990), corrections_repeat("b", 20)),
              corrections_repeat("b", 20));
    EXPECT_EQ(examples_with_line("", corrections_repeat("c", 2001)), std::nullopt);

    EXPECT_EQ(examples_without_line("Keep\r\n  Quarterly   REPORT \nstay", "quarterly report"), "Keep\nstay");
    EXPECT_EQ(examples_without_line("keep", "gone"), std::nullopt);
}

class Corrections : public EmailWorld {
protected:
    std::string role() const override { return "team_admin"; }

    void SetUp() override {
        EmailWorld::SetUp();
        label("bill", "Invoice", "Old subject");
        label("tax", "Tax", nullptr);
        label("hid", "Board", "", {{"visibility", "members"}, {"visible_profile_ids", {new_uuid_v4()}}});
        mail = seed_mail({{"subject", "  Quarterly \t report "}, {"ai_labels", {"tax"}}});
        forget_requests();
    }

    void label(const std::string& key, const std::string& name, json examples, json more = json::object()) {
        json row = {{"organization_id", organization_id}, {"team_id", team_id}, {"key", key},
                    {"name", name}, {"examples", examples}};
        row.update(more);
        standin->control("POST", "rows/email_labels", row);
    }

    json label_row(const std::string& key) {
        for (const auto& row : standin->control("GET", "rows/email_labels"))
            if (row["key"] == key) return row;
        return nullptr;
    }

    Answer correct(json labels, const std::string& id = "") {
        return call("PATCH", "emails/" + (id.empty() ? mail : id) + "/labels",
                    json({{"labels", std::move(labels)}}).dump());
    }

    std::vector<std::string> job_keys() {
        auto db = open_database(*state.db_path);
        auto stmt = db->prepare("SELECT label_keys, subjects, include_untagged FROM orl_reclassify_jobs");
        if (*stmt->step() != Stmt::Step::row) return {"<none>"};
        return {stmt->column_text(0), stmt->column_text(1), std::to_string(stmt->column_int64(2))};
    }

    std::string mail;
};

TEST_F(Corrections, AnAdminsFixMovesTheMailTeachesTheLabelsAndQueuesTheTeam) {
    auto fixed = correct({"INVOICE", "bill"});
    ASSERT_EQ(fixed.status, 200) << fixed.raw.body;
    EXPECT_EQ(fixed.body, json({{"labels", {"bill"}}, {"success", true}}));
    EXPECT_EQ(mail_row(mail)["ai_labels"], json({"bill"}));
    EXPECT_TRUE(mail_row(mail)["labels_edited_at"].is_string());

    auto calls = standin->requests("*/rpc/apply_email_label_correction_with_evidence");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["body"]["p_target_label_keys"], json({"bill"}));
    EXPECT_EQ(calls[0]["body"]["p_instruction"], "用户手动调整了这封邮件的分类，但没有补充原因");
    auto events = standin->control("GET", "rows/email_handling_events");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["action_key"], "labels_edited");
    EXPECT_EQ(events[0]["metadata"], json({{"from", {"tax"}}, {"to", {"bill"}}}));

    // The subject joined the added label and the removed label learned nothing (NULL examples).
    EXPECT_EQ(label_row("bill")["examples"], "Old subject\nQuarterly report");
    EXPECT_EQ(label_row("bill")["updated_by"], profile_id);
    auto audits = standin->control("GET", "rows/audit_logs");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["resource_id"], "bill");
    EXPECT_EQ(audits[0]["changes"],
              json({{"changes", {{"examples", {{"from", "Old subject"}, {"to", "Old subject\nQuarterly report"}}}}},
                    {"source", "email_correction"}}));
    EXPECT_EQ(job_keys(), (std::vector<std::string>{R"(["bill","tax"])", R"(["Quarterly report"])", "1"}));

    // Back again: the line leaves "bill", and NULL examples of "tax" learn it.
    ASSERT_EQ(correct({"Tax"}).status, 200);
    EXPECT_EQ(label_row("bill")["examples"], "Old subject");
    EXPECT_EQ(label_row("tax")["examples"], "Quarterly report");

    // The same keys in the same order: nothing is called.
    forget_requests();
    auto same = correct({" tax "});
    EXPECT_EQ(same.body, json({{"labels", {"tax"}}, {"success", true}, {"unchanged", true}}));
    EXPECT_TRUE(standin->requests("*/rpc/*").empty());
}

TEST_F(Corrections, ExamplesChangedBetweenReadAndWriteAreReadAgain) {
    standin->fault({{"path", "*/email_labels"},
                    {"method", "PATCH"},
                    {"times", 1},
                    {"change", {{"table", "email_labels"},
                                {"where", {{"key.eq", "bill"}}},
                                {"set", {{"examples", "Someone else"}}}}}});
    ASSERT_EQ(correct({"bill"}).status, 200);
    EXPECT_EQ(label_row("bill")["examples"], "Someone else\nQuarterly report");
    EXPECT_EQ(requests_to("email_labels", "PATCH").size(), 2u);
}

TEST_F(Corrections, RefusalsWriteNothing) {
    struct Bad {
        std::string body;
        int status;
        const char* error;
    };
    const Bad bads[] = {
        {"", 400, "请选择分类"},
        {"not json", 400, "请选择分类"},
        {R"({"labels":"bill"})", 400, "请选择分类"},
        {R"({"labels":["hid"]})", 400, "有分类不存在或已被删除，请刷新后重选"},
        {R"({"labels":["Board"]})", 400, "有分类不存在或已被删除，请刷新后重选"},
        {R"({"labels":["BILL"]})", 400, "有分类不存在或已被删除，请刷新后重选"},
        {R"({"labels":[""]})", 400, "有分类不存在或已被删除，请刷新后重选"},
        {R"({"labels":[3]})", 400, "有分类不存在或已被删除，请刷新后重选"},
    };
    for (const Bad& bad : bads) {
        auto answer = call("PATCH", "emails/" + mail + "/labels", bad.body);
        EXPECT_EQ(answer.status, bad.status) << bad.body;
        EXPECT_EQ(answer.body["error"], bad.error) << bad.body;
    }
    for (int i = 0; i < 6; ++i) label("k" + std::to_string(i), "n" + std::to_string(i), "");
    auto six = correct({"k0", "k1", "k2", "k3", "k4", "k5", "n0"});
    EXPECT_EQ(six.status, 400);
    EXPECT_EQ(six.body["error"], "一封邮件最多 5 个分类");
    // A key and the same label's name count once.
    label("k6", "Six", "");
    EXPECT_EQ(correct({"k0", "n0", "k1", "k2", "k3", "k4"}).status, 200);

    forget_requests();
    auto local = correct({"bill"}, std::string(64, 'a'));
    EXPECT_EQ(local.status, 404);
    EXPECT_EQ(local.body["error"], "未找到该邮件");
    EXPECT_TRUE(standin->requests("*/email_messages").empty());
    EXPECT_TRUE(standin->requests("*/rpc/*").empty());
    EXPECT_EQ(job_keys().size(), 3u);  // the one successful fix above queued the only job
}

TEST_F(Corrections, TheProceduresRefusalsAndAVisibilityChangeInBetween) {
    struct Code {
        json answer;
        int status;
        const char* error;
    };
    const Code codes[] = {
        {{{"ok", false}, {"error", "permission_denied"}}, 403, "邮件或分类的可见范围已经变化，请重新打开后再操作"},
        {json::array({{{"ok", false}, {"error", "email_not_found"}}}), 404, "要纠正的邮件不存在"},
        {{{"apply_email_label_correction_with_evidence", {{"ok", false}, {"error", "odd"}}}}, 502, "邮件分类纠错写入失败"},
        {{{"ok", "true"}}, 502, "邮件分类纠错写入失败"},
    };
    for (const Code& code : codes) {
        standin->script({{"name", "apply_email_label_correction_with_evidence"},
                         {"target", "rpc"},
                         {"reply", {{"body", code.answer}}}});
        auto answer = correct({"bill"});
        EXPECT_EQ(answer.status, code.status) << code.answer.dump();
        EXPECT_EQ(answer.body["error"], code.error);
    }
    EXPECT_TRUE(standin->control("GET", "rows/email_handling_events").empty());

    // The target becomes members-only for someone else after the catalogue was read.
    standin->fault({{"path", "*/rpc/apply_email_label_correction_with_evidence"},
                    {"times", 1},
                    {"change", {{"table", "email_labels"},
                                {"where", {{"key.eq", "bill"}}},
                                {"set", {{"visibility", "members"}, {"visible_profile_ids", {new_uuid_v4()}}}}}}});
    auto moved = correct({"bill"});
    EXPECT_EQ(moved.status, 403);
    EXPECT_EQ(moved.body["error"], "邮件或分类的可见范围已经变化，请重新打开后再操作");
    EXPECT_EQ(mail_row(mail)["ai_labels"], json({"tax"}));
    EXPECT_EQ(job_keys(), std::vector<std::string>{"<none>"});
}

class MemberCorrections : public Corrections {
protected:
    std::string role() const override { return "member"; }
};

TEST_F(MemberCorrections, AMembersFixLearnsNothingButQueuesTheTeam) {
    ASSERT_EQ(correct({"bill"}).status, 200);
    EXPECT_EQ(mail_row(mail)["ai_labels"], json({"bill"}));
    EXPECT_EQ(label_row("bill")["examples"], "Old subject");
    EXPECT_TRUE(requests_to("email_labels", "PATCH").empty());
    EXPECT_EQ(job_keys(), (std::vector<std::string>{"[]", "[]", "1"}));
}

}  // namespace
}  // namespace corvane
