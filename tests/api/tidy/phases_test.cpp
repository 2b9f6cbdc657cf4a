#include "api/tidy/phases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/api_world.h"

namespace corvane {
namespace {

using json = nlohmann::json;
using Steps = std::vector<std::string>;

// Leaving "fetch" leads to "wait" only when mail was fetched and analyze or group is among the
// steps; with relabel alone the job goes straight to it. A phase outside the known flow, such as
// "sorting", ends as "done".
TEST(TidyPhases, TheNextPhaseForEveryStartByStepsAndFetchedMail) {
    struct Case {
        std::string from;
        Steps steps;
        bool fetched;
        std::string to;
    };
    const Steps all = {"relabel", "analyze", "group"};
    const Case cases[] = {
        {"fetch", {"relabel"}, false, "relabel"},
        {"fetch", {"relabel"}, true, "relabel"},
        {"fetch", {"analyze"}, true, "wait"},
        {"fetch", {"group"}, true, "wait"},
        {"fetch", {"group"}, false, "group"},
        {"fetch", {"relabel", "group"}, true, "wait"},
        {"fetch", all, false, "relabel"},
        {"fetch", {}, false, "done"},
        {"wait", {"analyze", "group"}, true, "analyze"},
        {"wait", all, true, "relabel"},
        {"wait", {"group"}, false, "group"},
        {"relabel", all, true, "analyze"},
        {"relabel", {"relabel", "group"}, false, "group"},
        {"relabel", {"relabel"}, true, "done"},
        {"analyze", all, false, "group"},
        {"analyze", {"relabel", "analyze"}, false, "done"},
        // The steps' own order never matters.
        {"relabel", {"group", "relabel"}, false, "group"},
        {"fetch", {"group", "relabel"}, false, "relabel"},
        {"group", all, true, "done"},
        {"retry", all, true, "done"},
        {"done", all, false, "done"},
        {"sorting", all, false, "done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " " + json(c.steps).dump() + (c.fetched ? " fetched" : ""));
        TidyJob job;
        job.phase = c.from;
        job.steps = c.steps;
        // A cursor is set beforehand so that its clearing can be seen; it must go on every
        // transition, including the one to "done".
        job.cursor_id = "m9";
        job.counters = default_tidy_counters();
        // Only string ids count as fetched mail.
        job.counters["fetchedIds"] = c.fetched ? json::array({3, "m1"}) : json::array({3});
        // The call mutates the job, so it runs once and the checks below read the result.
        EXPECT_EQ(advance_tidy_phase(job), c.to != "done");
        EXPECT_EQ(job.phase, c.to);
        EXPECT_FALSE(job.cursor_id);
    }
}

class TidyPage : public test_support::ApiWorld {};

TEST_F(TidyPage, APageIsFifteenMailsInIdOrderAfterTheCursor) {
    seed_member("team_admin");
    sign_in_seeded();
    script_shell(shell_account("team_admin"));
    const RequestContext context = *gateway_request_context(state);
    json rows = json::array();
    // Ids are seeded from 20 down to 1, so insertion order cannot pass for id order.
    for (int i = 0; i < 20; ++i)
        rows.push_back({{"id", fmt::format("00000000-0000-4000-8000-{:012}", 20 - i)},
                        {"organization_id", organization_id},
                        {"team_id", team_id},
                        {"provider_message_id", std::to_string(i)},
                        {"deleted_at", nullptr}});
    standin->seed({{"rows", {{"email_messages", rows}}}});
    GatewayQuery filter = scope_filter(context);

    auto first = read_tidy_page(context, filter, std::nullopt);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_EQ(first->size(), 15u);
    EXPECT_EQ((*first)[0]["id"], "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(first->back()["id"], "00000000-0000-4000-8000-000000000015");
    // The cursor is exclusive: after 15 the page starts at 16 and holds the remaining 20 - 15 = 5
    // mails.
    auto rest = read_tidy_page(context, filter, first->back()["id"].get<std::string>());
    ASSERT_TRUE(rest);
    ASSERT_EQ(rest->size(), 5u);
    EXPECT_EQ((*rest)[0]["id"], "00000000-0000-4000-8000-000000000016");

    // The last request is the second page's, the one that carries a cursor.
    const json sent = standin->requests("*/email_messages").back()["query"];
    std::vector<std::pair<std::string, std::string>> pairs;
    // An id.neq pair is left out of the comparison; the other pairs must match in number and
    // order.
    for (const auto& pair : sent)
        if (pair[0] != "id.neq") pairs.emplace_back(pair[0], pair[1]);
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                         {"organization_id.eq", organization_id},
                         {"team_id.eq", team_id},
                         {"select", std::string(kTidyPageColumns)},
                         {"limit", "15"},
                         {"id.gt", "00000000-0000-4000-8000-000000000015"},
                         {"order", "id.asc"}}));
    EXPECT_EQ(std::count(kTidyPageColumns.begin(), kTidyPageColumns.end(), ',') + 1, 14);

    // The gateway's 500 reaches the caller as a 502 error, not as an empty page.
    standin->fault({{"path", "*/email_messages"}, {"status", 500}, {"times", 1}});
    auto failed = read_tidy_page(context, filter, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 502);
}

}  // namespace
}  // namespace corvane
