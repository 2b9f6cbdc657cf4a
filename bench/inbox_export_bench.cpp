// The inbox export: building the CSV lines of 2,000 canned rows (name maps, the organization's
// zone, both languages; target under 50 ms), and once the whole export against the stand-in with
// 2,300 matching mails (four pages of 500, the name reads and the audit record).
// target: BM_ExportLinesOfTwoThousandRows time <= 50 ms
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>

#include "api/inbox/export.h"
#include "support/inbox_world.h"

namespace corvane {
namespace {

void BM_ExportLinesOfTwoThousandRows(benchmark::State& state) {
    std::vector<nlohmann::json> rows;
    NameMap rules, members;
    for (int i = 0; i < 2000; ++i) {
        const std::string rule = fmt::format("rule-{}", i % 20), owner = fmt::format("member-{}", i % 30);
        rules[rule] = fmt::format("规则 {}", i % 20);
        members[owner] = fmt::format("成员 {}", i % 30);
        // The values cover the costly cases of CSV: commas, quotes, a line break inside a field,
        // and in every seventh row a subject that a spreadsheet would take for a formula. The
        // times need converting too: 02:00 UTC is 10:00 in Asia/Shanghai.
        nlohmann::json row = {{"email_id", fmt::format("{:08x}-0000-4000-8000-000000000000", i)},
                              {"received_at", "2026-03-01T02:00:00.000Z"},
                              {"sender_name", "Bob"},
                              {"sender_address", "bob@example.com"},
                              {"subject", i % 7 == 0 ? "=cmd|' /C calc'!A0" : "Invoice, March \"final\""},
                              {"effective_display_state", i % 3 == 0 ? "done" : "todo"},
                              {"state_changed_at", "2026-03-02T02:00:00.000Z"},
                              {"status_note", "called back\r\nand closed"},
                              {"has_run", i % 2 == 0},
                              {"rule_id", rule},
                              {"owner_profile_id", owner},
                              {"level", "P2"},
                              {"effective_deadline_at", "2026-03-03T02:00:00.000Z"}};
        // Only 400 of the rows carry the workflow fields; in the others the keys are absent, not
        // null.
        if (i % 5 == 0) {
            row["mail_workflow_run_id"] = "run";
            row["mail_workflow_name"] = "回款";
            row["mail_workflow_assignee_profile_id"] = owner;
        }
        rows.push_back(std::move(row));
    }
    for (auto _ : state) {
        for (const char* lang : {"zh", "en"}) {
            // Started anew for each language, so one pass formats 4,000 rows in all, and the
            // reported time covers both languages.
            std::vector<std::string> lines = {"header"};
            export_lines(lines, rows, rules, members, "Asia/Shanghai", lang);
            benchmark::DoNotOptimize(export_csv_text(lines));
        }
    }
}
BENCHMARK(BM_ExportLinesOfTwoThousandRows)->Unit(benchmark::kMillisecond)->Iterations(10);

// Lets a test fixture be used outside a test: TestBody is defined so that the class can be
// instantiated, and the using lines make the needed members public.
class ExportWorld : public test_support::InboxWorld {
public:
    void TestBody() override {}
    // Nothing else calls SetUp here, so this must come before any use of the members.
    void open() { SetUp(); }
    using InboxWorld::organization_id;
    using InboxWorld::standin;
    using InboxWorld::state;
    using InboxWorld::team_id;
};

void BM_WholeExportOf2300Mails(benchmark::State& bench) {
    ExportWorld world;
    world.open();
    nlohmann::json rows = nlohmann::json::array();
    // Days run from 01 to 28, all valid in February: mail 2,299 gets 1 + 3 = 04. Each timestamp is
    // shared by 82 or 83 mails.
    for (int i = 0; i < 2300; ++i)
        rows.push_back({{"id", new_uuid_v4()}, {"organization_id", world.organization_id},
                        {"team_id", world.team_id}, {"subject", "s"},
                        {"received_at", fmt::format("2026-02-{:02}T00:00:00.000Z", 1 + i % 28)}});
    world.standin->control("POST", "rows/email_messages", rows);
    ApiRequest request;
    request.method = "GET";
    request.query = {{"tab", "all"}};
    const auto now = [] { return std::chrono::system_clock::now(); };
    for (auto _ : bench) {
        // Building the response is inside the timing, so the cost of producing the body counts as
        // well.
        auto answer = build_response(export_inbox_csv(world.state, request, now));
        if (answer.status != 200) bench.SkipWithError(answer.body.c_str());
    }
}
BENCHMARK(BM_WholeExportOf2300Mails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace corvane
