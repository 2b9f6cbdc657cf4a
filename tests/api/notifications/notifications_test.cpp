#include "api/notifications/notifications.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/request_context.h"
#include "app/tray.h"
#include "support/api_world.h"
#include "support/fake_shell.h"
#include "base/time_text.h"
#include "base/uuid.h"

namespace corvane {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// An accepted time is rewritten to one shape without being converted to another zone: a blank
// becomes "T", and the offset gets its colon and minutes, so "+08" turns into "+08:00" and "-0530"
// into "-05:30". Fraction digits are kept as given, up to six. Seconds and a zone are required;
// whatever does not fit gives no cursor.
TEST(NotificationCursor, KeepsOnlyTimesTheGatewayCompares) {
    struct Case {
        const char* after;
        std::optional<std::string> cursor;
    };
    const Case cases[] = {
        {"2026-12-17T05:00:00Z", "2026-12-17T05:00:00Z"},
        {"2026-12-17 05:00:00.123+08", "2026-12-17T05:00:00.123+08:00"},
        {"2026-12-17T05:00:00.123456-0530", "2026-12-17T05:00:00.123456-05:30"},
        {"2026-12-17T05:00:00+01:00", "2026-12-17T05:00:00+01:00"},
        {"2026-12-17T05:00:00", std::nullopt},              // no zone
        {"2026-12-17T05:00:00.1234567Z", std::nullopt},     // seven fraction digits
        {"2026-12-17T05:00:00.Z", std::nullopt},            // an empty fraction
        {"2026-12-17T05:00:00\xc3\xa9Z", std::nullopt},     // not ASCII
        {"2026-13-17T05:00:00Z", std::nullopt},             // month 13
        {"2026-12-17X05:00:00Z", std::nullopt},
        {"2026-12-17T05:00:00+8", std::nullopt},
        {"2026-12-17T05:00:00+08:0", std::nullopt},
        {"2026-12-17T05:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_notification_cursor(c.after), c.cursor) << c.after;
}

// Each filter set stands for a query of its own. A team space needs one; a personal space adds a
// second for rows whose team is null. That one uses "is", since an equality test never matches
// null. The params are compared as a list, so their order is checked too.
TEST(NotificationOwners, APersonalSpaceAlsoReadsNotificationsOfNoTeam) {
    RequestContext context;
    context.profile_id = "me";
    context.organization_id = "org";
    context.team_id = "team";
    const Pairs team = {{"profile_id.eq", "me"}, {"organization_id.eq", "org"}, {"team_id.eq", "team"}};
    auto sets = notification_owner_filters(context);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].params, team);
    context.is_personal = true;
    sets = notification_owner_filters(context);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].params, team);
    EXPECT_EQ(sets[1].params, (Pairs{{"profile_id.eq", "me"},
                                     {"organization_id.eq", "org"},
                                     {"team_id.is", "null"}}));
}

// A created_at that is missing or not a string counts as undated and goes last. Ties keep their
// input order: b and e share a time and stay b, e, just as the undated a and c stay a, c.
TEST(NotificationRows, NewestFirstWithUndatedRowsLast) {
    std::vector<nlohmann::json> rows = {{{"id", "a"}},
                                        {{"id", "b"}, {"created_at", "2026-12-01T00:00:00Z"}},
                                        {{"id", "c"}, {"created_at", 5}},
                                        {{"id", "d"}, {"created_at", "2026-12-02T00:00:00Z"}},
                                        {{"id", "e"}, {"created_at", "2026-12-01T00:00:00Z"}}};
    newest_notification_first(rows);
    std::vector<std::string> order;
    for (const auto& row : rows) order.push_back(row["id"]);
    EXPECT_EQ(order, (std::vector<std::string>{"d", "b", "e", "a", "c"}));

    const auto items = notification_items_json(nlohmann::json::array(
        {{{"id", "x"}, {"title", "t"}, {"read_at", "2026-12-01T00:00:00Z"}, {"extra", 1}}, {{"id", "y"}}}));
    // Comparing the dumped text fixes the order of the keys as well. "read" is derived from
    // read_at being set, absent members come out as null, and unknown ones such as "extra" are
    // dropped.
    EXPECT_EQ(items.dump(),
              R"([{"id":"x","kind":null,"title":"t","body":null,"link":null,"read":true,"createdAt":null},)"
              R"({"id":"y","kind":null,"title":null,"body":null,"link":null,"read":false,"createdAt":null}])");
    // Input that is not an array gives an empty list instead of an error.
    EXPECT_EQ(notification_items_json(nlohmann::json::object()).dump(), "[]");
}

class Notifications : public test_support::ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        tray_testing::reset();
        // The reset has to come first, so that the tray is set up afresh with this test's shell.
        ASSERT_TRUE(setup_tray(shell));
        seed_member("viewer");
        sign_in_seeded();
    }
    // Runs before the members are destroyed, so the tray is cleared while the shell it was set up
    // with still exists.
    void TearDown() override { tray_testing::reset(); }

    // Makes the account active in a personal or a team space and derives context from it through
    // the same call the application code uses. The ASSERT leaves only this helper, so a failure is
    // recorded but the test continues with an unset context.
    void use_space(bool personal) {
        auto account = shell_account("viewer");
        if (personal) account["activeSpace"]["spaceKind"] = "personal";
        script_shell(account);
        // The log is emptied before the context is built, so requests made while building it stay
        // in. The tests count only requests to notifications.
        standin->control("DELETE", "requests");
        auto made = gateway_request_context(state);
        ASSERT_TRUE(made) << made.error().message;
        context = *made;
    }

    // Builds an unread row that belongs to the signed-in user's team; fields replaces or adds
    // single members, for example a null team_id for a row of no team.
    nlohmann::json notification(std::string created_at, nlohmann::json fields = {}) const {
        nlohmann::json row = {{"id", new_uuid_v4()},
                              {"profile_id", profile_id},
                              {"organization_id", organization_id},
                              {"team_id", team_id},
                              {"kind", "work_reminder"},
                              {"title", "Reply to Bo"},
                              {"read_at", nullptr},
                              {"created_at", std::move(created_at)}};
        // The default argument is a null JSON value, and update() throws on anything but an
        // object.
        if (fields.is_object()) row.update(fields);
        return row;
    }

    void seed_rows(const std::vector<nlohmann::json>& rows) {
        standin->seed({{"rows", {{"notifications", rows}}}});
    }

    // Counts reads and writes alike, because the pattern names only the path.
    std::size_t requests_to_notifications() { return standin->requests("*/notifications").size(); }

    // Returns the text of the latest tooltip call, or an empty string if there was none. The 8 is
    // the length of the prefix "tooltip ".
    std::string tooltip() const {
        std::string last;
        for (const auto& call : shell.calls())
            if (call.starts_with("tooltip ")) last = call.substr(8);
        return last;
    }

    // Calls the handler directly, without the router, so that the body reaches it exactly as
    // written, even when it is not JSON.
    ApiReply mark(const std::string& body) {
        ApiRequest request;
        request.method = "POST";
        request.segments = {"notifications", "read"};
        request.body = body;
        return mark_notifications_read(state, request);
    }

    test_support::FakeShell shell;
    RequestContext context;
};

// Handles just the two reply forms used here; std::get throws on any other form, which fails the
// test.
std::uint16_t status_of(const ApiReply& reply) {
    if (const auto* error = std::get_if<ApiError>(&reply.form)) return error->status;
    return std::get<JsonReply>(reply.form).status;
}

// Of the four rows, three belong to the user: one unread in the team, one unread with no team, one
// already read in the team. The team space sees the first and third, so 1 is unread and 2 are
// listed; the personal space adds the second for 2 and 3. Another user's row never shows.
TEST_F(Notifications, APersonalSpaceAsksTwiceATeamSpaceOnce) {
    const std::string someone_else = new_uuid_v4();
    seed_rows({notification("2026-12-01T00:00:00Z"),
               notification("2026-12-02T00:00:00Z", {{"team_id", nullptr}}),
               notification("2026-12-03T00:00:00Z", {{"read_at", "2026-12-03T01:00:00Z"}}),
               notification("2026-12-04T00:00:00Z", {{"profile_id", someone_else}})});
    use_space(false);
    EXPECT_EQ(count_unread_notifications(context).value(), 1u);
    EXPECT_EQ(fetch_notification_page(context, std::nullopt).value().size(), 2u);
    // One request for the count and one for the page. The personal space below needs two for each,
    // hence 4.
    EXPECT_EQ(requests_to_notifications(), 2u);

    context.is_personal = true;  // the same user in the personal space of that organization
    standin->control("DELETE", "requests");
    EXPECT_EQ(count_unread_notifications(context).value(), 2u);
    const auto page = fetch_notification_page(context, std::nullopt).value();
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(page[0]["created_at"], "2026-12-03T00:00:00Z");
    EXPECT_EQ(page[1]["created_at"], "2026-12-02T00:00:00Z");
    EXPECT_EQ(requests_to_notifications(), 4u);
}

// Team rows take the even seconds and rows of no team the odd ones, 30 of each. Each query can
// fill a page by itself, so the newest 30 are right only if both results are merged before the
// cut: seconds 59 down to 30, half from each set.
TEST_F(Notifications, TwoSetsOfThirtyGiveTheNewestThirty) {
    std::vector<nlohmann::json> rows;
    for (int i = 0; i < 30; ++i) {
        rows.push_back(notification(fmt::format("2026-12-01T00:00:{:02}Z", i * 2)));
        rows.push_back(notification(fmt::format("2026-12-01T00:00:{:02}Z", i * 2 + 1),
                                    {{"team_id", nullptr}}));
    }
    seed_rows(rows);
    use_space(true);
    const auto page = fetch_notification_page(context, std::nullopt).value();
    ASSERT_EQ(page.size(), 30u);
    EXPECT_EQ(page.front()["created_at"], "2026-12-01T00:00:59Z");
    EXPECT_EQ(page.back()["created_at"], "2026-12-01T00:00:30Z");
    const auto after = fetch_notification_page(context, "2026-12-01T00:00:55Z").value();
    // The cursor is exclusive: after second 55 come 56, 57, 58 and 59.
    EXPECT_EQ(after.size(), 4u);
    const auto recent = fetch_recent_notifications(context, 5).value();
    ASSERT_EQ(recent.size(), 5u);
    EXPECT_EQ(recent.front()["created_at"], "2026-12-01T00:00:59Z");

    // A repeated id and one that matches no row: neither may add an entry to the result.
    std::vector<std::string> ids = {rows[0]["id"], rows[1]["id"], rows[0]["id"], new_uuid_v4()};
    const auto found = fetch_notifications_by_ids(context, ids, "id,title").value();
    ASSERT_EQ(found.size(), 2u);
    // Only the requested columns come back.
    EXPECT_EQ(found[0], (nlohmann::json{{"id", rows[0]["id"]}, {"title", "Reply to Bo"}}));
    const std::size_t before = requests_to_notifications();
    EXPECT_TRUE(fetch_notifications_by_ids(context, {}, "id").value().empty());
    // An empty id list is answered without asking the gateway.
    EXPECT_EQ(requests_to_notifications(), before);
}

// The handler checks the whole body first, so a refused request leaves no trace at the gateway.
// The accepted calls then show how marking, counting and the tray tooltip move together.
TEST_F(Notifications, MarkingReadChecksTheBodyBeforeWriting) {
    std::vector<nlohmann::json> rows;
    for (int i = 0; i < 3; ++i) rows.push_back(notification(fmt::format("2026-12-0{}T00:00:00Z", i + 1)));
    seed_rows(rows);
    use_space(false);
    std::vector<std::string> many;
    for (int i = 0; i < 101; ++i) many.push_back(new_uuid_v4());
    const std::string hundred_and_one = nlohmann::json{{"ids", many}}.dump();
    many.pop_back();
    // The list again has 101 entries but only 100 distinct ids, and it is accepted below: the
    // limit applies after repeats are removed.
    many.push_back(many.front());  // 100 distinct ids and a repeat
    const std::string hundred = nlohmann::json{{"ids", many}}.dump();

    for (const std::string& bad :
         {std::string(R"({"all": "true"})"), hundred_and_one,
          std::string(R"({"ids": ["0123456789abcdef0123456789abcdef"]})"), std::string(),
          std::string("[]"), std::string(R"({"ids": []})"), std::string(R"({"ids": "x"})"),
          std::string("{")}) {
        const ApiReply reply = mark(bad);
        ASSERT_EQ(status_of(reply), 400) << bad;
        EXPECT_EQ(std::get<ApiError>(reply.form).message, "请求参数不正确") << bad;
    }
    EXPECT_EQ(standin->requests("*/notifications").size(), 0u) << "nothing is written";

    // None of these ids belongs to a seeded row; unknown ids are not an error.
    EXPECT_EQ(status_of(mark(hundred)), 200);
    const ApiReply one = mark(nlohmann::json{{"ids", {rows[0]["id"], rows[0]["id"]}}}.dump());
    ASSERT_EQ(status_of(one), 200);
    // Naming one row twice marks it once, so unread goes from 3 to 2.
    EXPECT_EQ(std::get<JsonReply>(one.form).value.dump(), R"({"success":true,"unreadCount":2})");
    EXPECT_EQ(tooltip(), "Corvane \u00b7 2 条未读");
    // Kept before the next call so that it can be compared after everything has been marked.
    const auto first_read = standin->control("GET", "rows/notifications")[0]["read_at"];

    // An empty ids list is refused by itself but does no harm next to "all".
    const ApiReply all = mark(R"({"all": true, "ids": []})");
    EXPECT_EQ(std::get<JsonReply>(all.form).value.dump(), R"({"success":true,"unreadCount":0})");
    EXPECT_EQ(standin->control("GET", "rows/notifications")[0]["read_at"], first_read)
        << "a row already read keeps its first time";
    // With nothing unread the tooltip is the bare name, without a count.
    EXPECT_EQ(tooltip(), "Corvane");

    // A failed count leaves the tray as it was.
    standin->fault({{"path", "*/notifications"}, {"method", "GET"}, {"status", 500}, {"times", 1}});
    // A failure at the gateway reaches the caller as 502, not as the gateway's own 500.
    EXPECT_EQ(refresh_unread_notification_count(context).error().status, 502);
    EXPECT_EQ(tooltip(), "Corvane");
    seed_rows({notification("2026-12-09T00:00:00Z")});
    EXPECT_EQ(refresh_unread_notification_count(context).value(), 1u);
    EXPECT_EQ(tooltip(), "Corvane \u00b7 1 条未读");
}

TEST_F(Notifications, ListingReadsThePageAndTheCountThroughTheRouter) {
    seed_rows({notification("2026-12-01T00:00:00Z"), notification("2026-12-02T00:00:00.500Z"),
               notification("2026-12-03T00:00:00Z", {{"read_at", "2026-12-03T01:00:00Z"}})});
    use_space(false);
    auto answer = call("GET", "notifications");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    ASSERT_EQ(answer.body["items"].size(), 3u);
    EXPECT_EQ(answer.body["items"][0]["createdAt"], "2026-12-03T00:00:00Z");
    EXPECT_EQ(answer.body["items"][0]["read"], true);
    EXPECT_EQ(answer.body["unreadCount"], 2);
    const std::string server_time = answer.body["serverTime"];
    // 24 characters is UTC with milliseconds, in the shape of 2026-12-03T00:00:00.000Z.
    EXPECT_EQ(server_time.size(), 24u);
    EXPECT_TRUE(server_time.ends_with("Z") && parse_rfc3339(server_time)) << server_time;
    EXPECT_EQ(tooltip(), "Corvane \u00b7 2 条未读") << "every listing refreshes the tray";
    // Looks at the raw text, because comparing parsed members would not show their order.
    EXPECT_EQ(answer.raw.body.substr(0, 9), R"({"items":)") << "items, count, time in this order";

    // The cursor in the form the page sends it back, and one that does not read as a time.
    answer = call("GET", "notifications?after=2026-12-01%2000:00:00%2B0000");
    ASSERT_EQ(answer.status, 200);
    // The query decodes to "2026-12-01 00:00:00+0000", exactly the time of the oldest row, which
    // the exclusive cursor leaves out.
    EXPECT_EQ(answer.body["items"].size(), 2u);
    answer = call("GET", "notifications?after=2026-13-01T00:00:00Z");
    // A cursor that cannot be read is ignored, so the full list returns instead of an error.
    EXPECT_EQ(answer.body["items"].size(), 3u);

    // Either read failing fails the listing (the two run side by side, in either order).
    for (int skip : {0, 1}) {
        // In a team space the listing sends two GETs to this path, one for the page and one for
        // the count. Skipping 0 or 1 of them makes the single fault hit each in turn.
        standin->fault({{"path", "*/notifications"}, {"method", "GET"}, {"status", 500},
                        {"times", 1}, {"skip", skip}});
        EXPECT_EQ(call("GET", "notifications").status, 502) << skip;
    }
}

}  // namespace
}  // namespace corvane
