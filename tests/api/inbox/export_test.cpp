// GET inbox/export: the file bytes against golden files, the paging of a large export, the audit
// record written before any file, and the pure pieces (name maps, filters, id lists).
#include "api/inbox/export.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/build_paths.h"
#include "support/inbox_world.h"

namespace corvane {
namespace {

using nlohmann::json;

std::string golden(const std::string& name) {
    std::ifstream in(std::string(test_support::source_dir()) + "/tests/fixtures/inbox_export/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(InboxExportPieces, NamesFiltersAndIds) {
    const std::vector<json> profiles = {{{"id", "a"}, {"display_name", ""}, {"email", "a@x.com"}},
                                        {{"id", "b"}},
                                        {{"id", "c"}, {"display_name", "Cy"}, {"email", "c@x.com"}},
                                        {{"id", 4}, {"display_name", "Four"}}};
    EXPECT_EQ(member_name_map(profiles), (NameMap{{"a", "a@x.com"}, {"b", "成员"}, {"c", "Cy"}}));
    EXPECT_EQ(rule_name_map({{{"id", "r"}, {"name", "VIP"}}, {{"id", "s"}, {"name", 3}}, {{"name", "x"}}}),
              (NameMap{{"r", "VIP"}, {"s", ""}}));

    const std::string q(250, 'q');
    const std::string long_chinese(210, 'x');
    auto filters = export_filters(
        {{"tab", "todo"}, {"q", q}, {"limit", "500"}, {"offset", "0"}, {"focus", "abc"}});
    EXPECT_EQ(filters.dump(), json({{"focus", "abc"}, {"q", q.substr(0, 200)}, {"tab", "todo"}}).dump());
    std::string han;
    for (int i = 0; i < 250; ++i) han += "理";
    EXPECT_EQ(export_filters({{"q", han}})["q"].get<std::string>().size(), 200u * 3);

    const std::vector<json> rows = {{{"k", "b"}}, {{"k", "a"}}, {{"k", "b"}}, {{"k", 1}}, {}};
    EXPECT_EQ(collect_distinct_ids(rows,
                                   [](const json& row) -> std::optional<std::string> {
                                       auto it = row.find("k");
                                       if (it == row.end() || !it->is_string()) return std::nullopt;
                                       return it->get<std::string>();
                                   }),
              (std::vector<std::string>{"a", "b"}));
    std::vector<std::string> lines = {"h"};
    export_lines(lines, {}, {}, {}, "Asia/Shanghai", "zh");
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(export_csv_text({"h", "r"}), "\xEF\xBB\xBFh\r\nr\r\n");
}

class InboxExportFile : public test_support::InboxWorld {
protected:
    json audits() { return standin->control("GET", "rows/audit_logs"); }

    std::vector<std::string> page_offsets() {
        std::vector<std::string> offsets;
        for (const auto& r : requests_to("inbox_mail_workflow_feed", "GET"))
            if (query_value(r, "select").find("alert_no") != std::string::npos)
                offsets.push_back(query_value(r, "offset"));
        return offsets;
    }

    std::string content_disposition(const Answer& answer) {
        for (const auto& [name, value] : answer.raw.headers)
            if (name == "Content-Disposition") return value;
        return "";
    }
};

TEST_F(InboxExportFile, NoMatchingMailIsTheHeaderAlone) {
    auto zh = call("GET", "inbox/export?tab=todo");
    ASSERT_EQ(zh.status, 200) << zh.raw.body;
    EXPECT_EQ(zh.raw.body, golden("empty_zh.csv"));
    EXPECT_TRUE(page_offsets().empty());
    ASSERT_EQ(audits().size(), 1u);
    const json audit = audits()[0];
    EXPECT_EQ(audit["action"], "inbox.export");
    EXPECT_EQ(audit["resource_type"], "monitoring_chain");
    EXPECT_EQ(audit["resource_id"], team_id);
    EXPECT_EQ(audit["actor_profile_id"], profile_id);
    EXPECT_EQ(audit["changes"], (json{{"capped", false}, {"chain", "Sales"}, {"filters", {{"tab", "todo"}}},
                                     {"rows", 0}, {"total", 0}}));
    auto en = call("GET", "inbox/export?tab=todo", "", "en");
    EXPECT_EQ(en.raw.body, golden("empty_en.csv"));
}

TEST_F(InboxExportFile, ThreeRowsInBothLanguages) {
    const std::string rule = new_uuid_v4();
    standin->control("POST", "rows/mail_alert_rules",
                     {{"id", rule}, {"organization_id", organization_id}, {"team_id", team_id}, {"name", "VIP 客户"}});
    inbox_mail("2026-03-01T02:00:00.000Z",
               {{"subject", "=SUM(A1)"}, {"sender_name", "Bob"}, {"sender_address", "bob@x.com"},
                {"handling_state", "open"}},
               {{"has_run", true}, {"rule_id", rule}, {"alert_no", "A-1"}, {"owner_profile_id", profile_id},
                {"level", "P1"}, {"effective_deadline_at", "2026-03-02T02:00:00.000Z"}});
    inbox_mail("2026-03-01T01:00:00.000Z",
               {{"subject", "Hello, \"world\""}, {"sender_address", "amy@x.com"}},
               {{"effective_display_state", "done"}, {"state_changed_at", "2026-03-01T03:30:00.000Z"},
                {"state_reason", "-handled\r\nby phone"}});
    inbox_mail("2026-03-01T00:00:00.000Z", {{"subject", "Run mail"}, {"sender_address", "cy@x.com"}, {"handling_state", "open"}},
               {{"mail_workflow_run_id", new_uuid_v4()}, {"mail_workflow_name", "回款"},
                {"mail_workflow_assignee_profile_id", new_uuid_v4()}, {"mail_workflow_level", "P0"},
                {"status_note", "@call back"}});
    auto zh = call("GET", "inbox/export?tab=all&offset=2&limit=1");
    ASSERT_EQ(zh.status, 200) << zh.raw.body;
    EXPECT_EQ(zh.raw.body, golden("three_rows_zh.csv"));
    EXPECT_EQ(page_offsets(), std::vector<std::string>{"0"});
    const std::string disposition = content_disposition(zh);
    EXPECT_NE(disposition.find("%E6%94%B6%E4%BB%B6%E7%AE%B1%E5%AF%BC%E5%87%BA-"), std::string::npos) << disposition;
    auto en = call("GET", "inbox/export?tab=all", "", "en");
    EXPECT_EQ(en.raw.body, golden("three_rows_en.csv"));
    const std::string name = content_disposition(en);
    const auto at = name.find("inbox-export-");
    ASSERT_NE(at, std::string::npos) << name;
    const std::string digits = name.substr(at + 13, 12);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_EQ(name.substr(at + 25, 4), ".csv");
    EXPECT_EQ(audits()[0]["changes"]["filters"], (json{{"tab", "all"}}));
}

TEST_F(InboxExportFile, TwoThousandRowsAtMostInPagesOfFiveHundred) {
    json rows = json::array();
    for (int i = 0; i < 2300; ++i)
        rows.push_back({{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                        {"subject", "s"}, {"received_at", fmt::format("2026-02-{:02}T00:00:00.000Z", 1 + i % 28)}});
    standin->control("POST", "rows/email_messages", rows);
    auto answer = call("GET", "inbox/export?tab=all");
    ASSERT_EQ(answer.status, 200) << answer.raw.body.substr(0, 200);
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = answer.raw.body.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    EXPECT_EQ(lines, 2001u);
    EXPECT_EQ(page_offsets(), (std::vector<std::string>{"0", "500", "1000", "1500"}));
    const json changes = audits()[0]["changes"];
    EXPECT_EQ(changes["rows"], 2000);
    EXPECT_EQ(changes["total"], 2300);
    EXPECT_EQ(changes["capped"], true);
}

TEST_F(InboxExportFile, AShortPageEndsThePaging) {
    json rows = json::array();
    for (int i = 0; i < 600; ++i)
        rows.push_back({{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id}});
    standin->control("POST", "rows/email_messages", rows);
    // The count promises more than the feed holds.
    standin->fault({{"path", "*/inbox_mail_workflow_feed"}, {"times", 1}, {"status", 200},
                    {"body", json::array({{{"email_id", "x"}}})}, {"headers", {{"Content-Range", "0-0/1200"}}}});
    auto answer = call("GET", "inbox/export?tab=all");
    ASSERT_EQ(answer.status, 200) << answer.raw.body.substr(0, 200);
    EXPECT_EQ(page_offsets(), (std::vector<std::string>{"0", "500"}));
    const json changes = audits()[0]["changes"];
    EXPECT_EQ(changes["rows"], 600);
    EXPECT_EQ(changes["total"], 1200);
    EXPECT_EQ(changes["capped"], true);
}

TEST_F(InboxExportFile, NoAuditNoFile) {
    inbox_mail("2026-03-01T02:00:00.000Z");
    standin->fault({{"path", "*/audit_logs"}, {"status", 500}});
    auto answer = call("GET", "inbox/export?tab=all");
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.raw.body, R"({"error":"corvane 服务出错了，请稍后再试"})");
    EXPECT_TRUE(content_disposition(answer).empty());
}

}  // namespace
}  // namespace corvane
