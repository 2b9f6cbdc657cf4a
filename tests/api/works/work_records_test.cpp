// One work as the page receives it, and the three enrichment steps against the stand-in: owner
// names by space, the kit's wording of user-scene works, and what a failing lookup leaves.
#include "api/works/work_records.h"

#include <gtest/gtest.h>

#include "gateway/request_context.h"
#include "api/works/row_mappings.h"
#include "support/log_capture.h"
#include "works_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::LogCapture;

// In milliseconds, and passed in as "now" so that the overdue cases can sit exactly on the
// boundary.
constexpr std::int64_t kWorkRecordsNow = 1'906'848'000'000;  // 2030-06-05T00:00:00.000Z

// Each case builds an item from a row with just the columns it is about and checks one key; an
// empty row then shows what every other key falls back to.
TEST(WorkItem, EveryKeyAndItsEdgeCases) {
    struct Case {
        json row;
        const char* key;
        json expected;
    };
    // Due one millisecond before now is overdue; 08:00+08:00 is the same instant as now and is
    // not. A done work is never overdue, nor is one whose date can't be read (month 13). Counts
    // must be whole and not negative: 2.0 gives 2, while 2.5, -1 and "3" give 0. Only boolean true
    // suggests closing. A title of the wrong type passes through unchanged.
    const Case cases[] = {
        {{{"status", "todo"}, {"due_at", "2030-06-04T23:59:59.999Z"}}, "overdue", true},
        {{{"status", "todo"}, {"due_at", "2030-06-05T08:00:00.000+08:00"}}, "overdue", false},
        {{{"status", "done"}, {"due_at", "2029-06-05T00:00:00.000Z"}}, "overdue", false},
        {{{"status", "todo"}, {"due_at", "2030-13-01T00:00:00.000Z"}}, "overdue", false},
        {{{"status", "todo"}, {"due_at", nullptr}}, "overdue", false},
        {{{"fields", {1, 2}}}, "fields", json::object()},
        {{{"fields", {{"a", 1}}}}, "fields", {{"a", 1}}},
        {{{"field_changes", nullptr}}, "fieldChanges", json::array()},
        {{{"suggest_close", "true"}}, "suggestClose", false},
        {{{"suggest_close", true}}, "suggestClose", true},
        {{{"email_count", -1}}, "emailCount", 0},
        {{{"email_count", 2.5}}, "emailCount", 0},
        {{{"email_count", 2.0}}, "emailCount", 2},
        {{{"email_count", "3"}}, "emailCount", 0},
        {{{"app_id", "bills"}}, "appName", "bills"},
        {{{"owner_profile_id", "p1"}}, "ownerName", nullptr},
        {{{"title", 7}}, "title", 7},
    };
    for (const Case& c : cases) {
        const json item = work_row_to_item(c.row, kWorkRecordsNow);
        EXPECT_EQ(item[c.key], c.expected) << c.row.dump();
        // The number of keys is the same for every row: the 19 that can be null below, the two
        // lists, and overdue, fields, fieldChanges, suggestClose and emailCount. A new key has to
        // be counted here.
        EXPECT_EQ(item.size(), 26u);
    }
    const json item = work_row_to_item(json::object(), kWorkRecordsNow);
    // at throws on a missing key, so each of these has to be present with the value null.
    for (const char* key : {"id", "appId", "appName", "title", "nextStep", "status", "dueAt",
                            "suggestCloseReason", "lastEmailAt", "createdAt", "updatedAt",
                            "closedAt", "closeNote", "ownerId", "ownerName", "level",
                            "enforcement", "doneLabel", "summary"})
        EXPECT_TRUE(item.at(key).is_null()) << key;
    EXPECT_EQ(item["highlight"], json::array());
    EXPECT_EQ(item["facts"], json::array());
}

TEST(WorkRowMappings, ForwardedNamesAndAppChoices) {
    std::string long_name;
    // The character takes three bytes in UTF-8, so the name is 900 bytes long.
    for (int i = 0; i < 300; ++i) long_name += "票";
    std::vector<ForwardedAttachment> stored = {
        {"a1", "Q1\r\nreport.pdf", "application/pdf", std::string("c1"), "bytes"},
        {"a2", long_name, "text/plain", std::nullopt, ""},
    };
    // The stored list is moved from and must not be read afterwards; the checks use long_name and
    // literals.
    const auto outgoing = outgoing_attachment_from_stored(std::move(stored));
    ASSERT_EQ(outgoing.size(), 2u);
    EXPECT_EQ(outgoing[0].filename, "Q1report.pdf");
    EXPECT_EQ(outgoing[0].content_type, "application/pdf");
    EXPECT_EQ(outgoing[0].content_id, "c1");
    EXPECT_EQ(outgoing[0].data, "bytes");
    // The cut is at 255 characters, not bytes: 255 times 3 is 765 bytes, so no character is split.
    EXPECT_EQ(outgoing[1].filename, long_name.substr(0, 255 * 3));
    EXPECT_EQ(outgoing[1].content_id, std::nullopt);

    // Deliberately out of alphabetical order: the JSON must keep the order of the pairs and not
    // sort them.
    const std::vector<std::pair<std::string, std::string>> pairs = {{"us:b", "B"}, {"us:a", "A"}};
    EXPECT_EQ(json(app_name_pairs_to_json(pairs)),
              json::parse(R"([{"appId":"us:b","appName":"B"},{"appId":"us:a","appName":"A"}])"));
}

class WorkEnrichment : public test_support::WorksWorld {
protected:
    // Runs the call on the blocking pool and waits for it. A panic comes back as an error and is
    // thrown again here, so the test fails with its message. The call must return a value, as the
    // result is moved out.
    template <class F>
    auto on_pool(F&& call) {
        auto answer = state.blocking_pool->submit_task(std::forward<F>(call)).get();
        if (!answer) throw std::runtime_error("the call panicked: " + answer.error().message);
        return std::move(*answer);
    }

    RequestContext live_context() {
        auto context = on_pool([&] { return gateway_request_context(state); });
        EXPECT_TRUE(context) << context.error().message;
        return *context;
    }

    // A team-mate of Ann in "Sales" with this profile row.
    std::string team_mate(const json& profile) {
        // The membership and the profile share this id; it is set after the caller's fields, so
        // the two always belong together.
        const std::string id = new_uuid_v4();
        json row = profile;
        row["id"] = id;
        standin->seed({{"memberships",
                        {{{"profile_id", id}, {"organization_id", org}, {"team_id", sales}, {"role", "member"}}}},
                       {"rows", {{"profiles", json::array({row})}}}});
        return id;
    }

    json listed_items() {
        auto answer = call("GET", "works?limit=10");
        EXPECT_EQ(answer.status, 200) << answer.body.dump();
        return answer.body["items"];
    }
};

TEST_F(WorkEnrichment, OwnerNamesInATeamSpaceAndNoneInThePersonalSpace) {
    use_space(sales);
    // A blank display name falls back to the trimmed email, and two empty values give "". An owner
    // without a profile row gives null, so "" and null mean different things.
    const std::string blank = team_mate({{"display_name", "  "}, {"email", " bob@example.com "}});
    const std::string nameless = team_mate({{"display_name", nullptr}, {"email", ""}});
    const std::string unknown = new_uuid_v4();
    // Five works but four owners: one owner comes twice, to show that an id is asked for once.
    for (const auto& owner : {blank, nameless, unknown, profile_id, blank})
        seed_work({{"owner_profile_id", owner}, {"updated_at", "2030-01-01T00:00:00.000Z"}});
    forget_requests();

    std::map<std::string, json> names;
    for (const auto& item : listed_items()) names[item["ownerId"]] = item["ownerName"];
    EXPECT_EQ(names[blank], "bob@example.com");
    EXPECT_EQ(names[nameless], "");
    EXPECT_EQ(names[unknown], nullptr);
    EXPECT_EQ(names[profile_id], "Ann");
    // The ids are random, so they are sorted to match the read, which lists them in sorted order.
    std::vector<std::string> asked = {blank, nameless, unknown, profile_id};
    std::sort(asked.begin(), asked.end());
    const auto reads = reads_of("profiles");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0], (test_support::QueryPairs{{"select", "id,display_name,email"},
                                                  {"limit", "1000"},
                                                  {"id.in", fmt::format("{}", fmt::join(asked, ","))}}));

    use_space(personal);
    seed_work({{"owner_profile_id", profile_id}});
    forget_requests();
    EXPECT_EQ(listed_items()[0]["ownerName"], nullptr);
    // The work has an owner, yet a personal space doesn't look the name up at all.
    EXPECT_TRUE(reads_of("profiles").empty());
}

TEST_F(WorkEnrichment, TheKitWordsOnlyTheUserSceneWorksItIsGiven) {
    use_space(sales);
    const RequestContext context = live_context();
    // A work of a user scene is known by the "us:" prefix of its app_id, and the bare prefix
    // counts too. So the kit should get w2, w3 and w4 but not w1.
    const std::vector<json> rows = {{{"id", "w1"}, {"app_id", "bills"}, {"title", "b"}},
                                    {{"id", "w2"}, {"app_id", "us:a"}, {"title", "s1"}},
                                    {{"id", "w3"}, {"app_id", "us:b"}, {"title", "s2"}},
                                    {{"id", "w4"}, {"app_id", "us:"}, {"title", "s3"}}};
    const std::vector<json> before = {
        work_row_to_item(rows[0], kWorkRecordsNow), work_row_to_item(rows[1], kWorkRecordsNow),
        work_row_to_item(rows[2], kWorkRecordsNow), work_row_to_item(rows[3], kWorkRecordsNow)};
    // Wraps a JavaScript return or throw into a kit script and runs it on a fresh copy of the
    // items, so no call sees the changes of another. The script notes the ids it was given, and
    // the answer can put them into a title.
    auto present = [&](const std::string& answer) {
        std::vector<json> items = before;
        const std::string script = "var kit = { presentUserSceneWorks: async function (org, works, lang, now, team) {"
                                   " globalThis.seen = works.map(function (w) { return w.id; }); " +
                                   answer + " } };";
        on_pool([&] {
            present_scene_works(state, context, rows, items, "en", kWorkRecordsNow, script);
            // on_pool needs a result to hand back; the value itself is not used.
            return 0;
        });
        return items;
    };

    // Answers go by position among the works given: null for w2 keeps it, the object rewords w3,
    // and w4, past the end of the list, stays as it was.
    auto items = present(R"(return [null, {title: "T " + seen.join("/") + " " + team}];)");
    EXPECT_EQ(items[0], before[0]);
    EXPECT_EQ(items[1], before[1]);
    json expected = before[2];
    expected["title"] = "T w2/w3/w4 " + sales;
    // Keys the kit's object leaves out become null and do not keep their old value, not even facts
    // and highlight, which were empty lists before.
    for (const char* key : {"nextStep", "doneLabel", "facts", "highlight"}) expected[key] = nullptr;
    EXPECT_EQ(items[2], expected);
    EXPECT_EQ(items[3], before[3]);

    LogCapture log;
    // An answer that is not a list, like a thrown error below, leaves all items as they were and
    // is only logged.
    EXPECT_EQ(present(R"(return {a: 1};)"), before);
    EXPECT_TRUE(log.contains(R"([WORKS] 拼自定义插件工作的显示文字回了 {"a":1})"));
    EXPECT_EQ(present(R"(throw new Error("broken");)"), before);
    EXPECT_TRUE(log.contains("[WORKS] 拼自定义插件工作的显示文字失败："));
}

TEST_F(WorkEnrichment, EachFailingLookupIsLoggedAndTheItemsKeepTheirValues) {
    use_space(sales);
    const std::string scene = new_uuid_v4();
    const std::string owner = team_mate({{"display_name", "Bob"}});
    const std::string work = seed_work({{"app_id", "us:" + scene}, {"owner_profile_id", owner}});
    // The owner's name and this summary are there to be found, so the nulls below come from the
    // failing reads and not from missing data.
    seed_linked_mail(work, {{"ai_summary", "Pay by Friday"}, {"received_at", "2030-06-01T00:00:00Z"}});
    LogCapture log;
    for (const char* table : {"profiles", "user_scenes", "email_messages"})
        standin->fault({{"path", std::string("*/") + table}, {"status", 500}});

    // listed_items expects status 200, so three failing lookups must not fail the list itself.
    // Owner name and summary stay null, and the plugin's name stays at the raw app id.
    const json items = listed_items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["ownerName"], nullptr);
    EXPECT_EQ(items[0]["appName"], "us:" + scene);
    EXPECT_EQ(items[0]["title"], "Invoice");
    EXPECT_EQ(items[0]["summary"], nullptr);
    EXPECT_TRUE(log.contains("[WORKS] 读负责人名字失败：")) << fmt::format("{}", fmt::join(log.lines(), "\n"));
    EXPECT_TRUE(log.contains("[WORKS] 读自定义插件名失败："));
    EXPECT_TRUE(log.contains("[WORKS] 读邮件摘要失败："));
}

}  // namespace
}  // namespace corvane
