// The catalogue read routes, the memo and the AI label insert against the gateway stand-in, with
// the stand-in's own hiding of members-only mail off unless a case says otherwise: the client
// alone must keep hidden labels and mails out of what it answers.
#include "api/labels/routes.h"

#include <gtest/gtest.h>

#include "api/labels/ai_labels.h"
#include "api/labels/catalogue.h"
#include "support/email_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::EmailWorld;

// Seeds labels straight into the gateway's table, so a case can set up rows without calling a
// write route. The cases then compare what the routes answer with what was sent to the gateway.
class LabelRoutes : public EmailWorld {
protected:
    // A label of the member's team; `fields` are merged over the defaults.
    void seed_label(const std::string& key, json fields = json::object()) {
        // The key doubles as the name, so a case that doesn't care about names can leave the name
        // out.
        json row = {{"organization_id", organization_id},
                    {"team_id", team_id},
                    {"key", key},
                    {"name", key}};
        // A field given by the case replaces the default of the same name, so {"name", "beta"}
        // wins over the key. An array such as visible_profile_ids is taken whole, not merged.
        row.update(fields);
        standin->control("POST", "rows/email_labels", row);
    }

    // Keeps the order of the answer, so comparing with a fixed list checks sorting as well as
    // which labels are present.
    std::vector<std::string> keys_of(const json& labels) {
        std::vector<std::string> keys;
        for (const auto& label : labels) keys.push_back(label["key"]);
        return keys;
    }

    // A new profile id that is not the caller's. A members-only label listing just this id is
    // therefore hidden from the caller.
    const std::string stranger = new_uuid_v4();
};

// b is seeded before a with the same sort_order, so insertion order alone would fail the check.
// The hidden label has the lowest sort_order and would come first if it leaked into the picking
// list.
TEST_F(LabelRoutes, PickingListLeavesHiddenLabelsOutAndTheManageViewMarksThem) {
    seed_label("b", {{"sort_order", 1}, {"name", "beta"}});
    seed_label("a", {{"sort_order", 1}, {"name", "Alpha"}});
    seed_label("hid", {{"sort_order", 0}, {"visibility", "members"}, {"visible_profile_ids", {stranger}}});
    seed_label("mine", {{"sort_order", 2}, {"visibility", "members"}, {"visible_profile_ids", {profile_id}}});

    auto picking = call("GET", "email-labels");
    ASSERT_EQ(picking.status, 200) << picking.raw.body;
    EXPECT_EQ(keys_of(picking.body["labels"]), (std::vector<std::string>{"a", "b", "mine"}));
    EXPECT_EQ(picking.body["labels"][2]["restricted"], true);
    // Near misses of the flag: the whole value has to match, so "1x" does not count as 1. What is
    // checked is that the answer has no "ready" field.
    for (const char* other : {"manage=yes", "manage=0", "manage=", "manage=1x"})
        EXPECT_FALSE(call("GET", std::string("email-labels?") + other).body.contains("ready")) << other;

    // Decodes to " 1 ". The spaces are trimmed before the flag is compared, so this asks for the
    // manage view.
    auto manage = call("GET", "email-labels?manage=%201%20");
    ASSERT_EQ(manage.status, 200) << manage.raw.body;
    EXPECT_EQ(keys_of(manage.body["labels"]), (std::vector<std::string>{"hid", "a", "b", "mine"}));
    // The manage view returns the hidden label but marks it: index 0 is restricted to the
    // stranger, index 3 to the caller.
    EXPECT_EQ(manage.body["labels"][0]["selfVisible"], false);
    EXPECT_EQ(manage.body["labels"][3]["selfVisible"], true);
    // The row's database id stays out of the answer; labels are addressed by key.
    EXPECT_FALSE(manage.body["labels"][0].contains("id"));
    EXPECT_EQ(manage.body["canManage"], false);
    // canAct and canManage are separate rights: this caller has the first without the second, and
    // the viewer in the next case has neither.
    EXPECT_EQ(manage.body["canAct"], true);
    EXPECT_EQ(manage.body["canManageTenant"], false);
    EXPECT_EQ(manage.body["currentProfileId"], profile_id);
    EXPECT_EQ(manage.body["chainName"], "Sales");
    EXPECT_EQ(manage.body["members"].size(), 1u);
    EXPECT_EQ(manage.body["members"][0]["id"], profile_id);
    EXPECT_EQ(manage.body["members"][0]["role"], "owner");
    // Compared as a whole object, so a new or changed limit has to be entered here too. The total
    // of 100 is the same cap at which insert_email_label stops adding.
    EXPECT_EQ(manage.body["limits"],
              json({{"name", 20}, {"description", 500}, {"examples", 2000}, {"total", 100}}));
    // Neither view may create label rows as a side effect. The seeds went through the control
    // channel and do not count as POSTs.
    EXPECT_TRUE(requests_to("email_labels", "POST").empty());
}

// The same world with a viewer as the caller; the label helpers are inherited unchanged.
class ReadOnlyLabelRoutes : public LabelRoutes {
protected:
    std::string role() const override { return "viewer"; }
};

TEST_F(ReadOnlyLabelRoutes, AReadOnlyCallerMayNeitherManageNorAct) {
    auto manage = call("GET", "email-labels?manage=1");
    ASSERT_EQ(manage.status, 200) << manage.raw.body;
    // A team without labels gets an empty array, not null or an absent field.
    EXPECT_EQ(manage.body["labels"], json::array());
    EXPECT_EQ(manage.body["canManage"], false);
    EXPECT_EQ(manage.body["canAct"], false);
    // The whole body is compared, so the picking answer carries nothing beside the labels, and
    // none of the manage view's flags.
    EXPECT_EQ(call("GET", "email-labels").body, json({{"labels", json::array()}}));
}

TEST_F(LabelRoutes, FacetStatsSendOnlyTheVisibleGroupsAndUnwrapTheAnswer) {
    seed_label("a");
    seed_label("hid", {{"visibility", "members"}, {"visible_profile_ids", {stranger}}});
    seed_mail({{"ai_labels", {"a"}}});
    seed_mail({{"ai_labels", {"a", "hid"}}});
    // Drops the requests recorded so far, so the count below covers just the stats call.
    forget_requests();
    auto stats = call("GET", "email-labels/stats?scope=%20all%20");
    ASSERT_EQ(stats.status, 200) << stats.raw.body;
    // Both mails carry a, hence 2. The second one also carries hid, yet hid does not appear in the
    // counts. scanned is null because the gateway did the counting and no mail rows were read
    // here.
    EXPECT_EQ(stats.body, json({{"scope", "all"}, {"scanned", nullptr}, {"capped", false},
                                {"counts", {{"a", 2}}}}));
    auto calls = standin->requests("*/rpc/count_inbox_label_facet_counts");
    ASSERT_EQ(calls.size(), 1u);
    // The hidden label is left out of the groups sent, so its count is never asked for and need
    // not be removed from the reply.
    EXPECT_EQ(calls[0]["body"]["p_label_groups"], json::array({{{"label", "a"}, {"matchKeys", {"a"}}}}));
    EXPECT_EQ(calls[0]["body"]["p_variants"],
              json::array({{{"organization_id.eq", organization_id}, {"team_id.eq", team_id}}}));

    // One payload in four wrappings: bare, in a one-element array, under the procedure's name, and
    // under that name inside an array. They must unwrap to the same counts.
    const json counts = {{"counts", {{"a", 7}}}};
    const json shapes[] = {counts, json::array({counts}),
                           {{"count_inbox_label_facet_counts", counts}},
                           json::array({{{"count_inbox_label_facet_counts", counts}}})};
    for (const json& shape : shapes) {
        // The scripted reply replaces the real count, which would be 2 for these mails, so a 7 can
        // only come from the shape under test.
        standin->script({{"name", "count_inbox_label_facet_counts"},
                         {"target", "rpc"},
                         {"reply", {{"body", shape}}}});
        EXPECT_EQ(call("GET", "email-labels/stats?scope=all").body["counts"], json({{"a", 7}}))
            << shape.dump();
    }
    // A reply without "counts" is still answered, with null, so the caller can tell "no figures"
    // from an empty set of counts.
    standin->script({{"name", "count_inbox_label_facet_counts"},
                     {"target", "rpc"},
                     {"reply", {{"body", {{"untagged", 1}}}}}});
    EXPECT_EQ(call("GET", "email-labels/stats?scope=all").body["counts"], nullptr);
    // The same word in capitals is the scan mode.
    EXPECT_EQ(call("GET", "email-labels/stats?scope=ALL").body["days"], 30);
}

TEST_F(LabelRoutes, ScanStatsCountEveryLabelOverTheWindowAndReportTheCap) {
    seed_label("a");
    seed_label("hid", {{"visibility", "members"}, {"visible_profile_ids", {stranger}}});
    seed_label("idle");
    // "a" and " a " are the same key once trimmed and count once for this mail; "unknown" is not
    // in the catalogue and is dropped. The next mail holds a plain string instead of an array: it
    // is scanned but adds nothing, so a ends at 1 with 2 scanned.
    seed_mail({{"ai_labels", {"a", " a ", "hid", "unknown"}}, {"received_at", now_rfc3339_millis()}});
    seed_mail({{"ai_labels", "a"}, {"received_at", now_rfc3339_millis()}});
    auto stats = call("GET", "email-labels/stats?days=7");
    ASSERT_EQ(stats.status, 200) << stats.raw.body;
    // Unlike the facet mode, the scan also reports the hidden label, and a label found on no mail
    // is listed with 0.
    EXPECT_EQ(stats.body, json({{"days", 7}, {"scanned", 2}, {"capped", false},
                                {"counts", {{"a", 1}, {"hid", 1}, {"idle", 0}}}}));

    struct Days {
        const char* query;
        int days;
    };
    // Taken once before the loop. The 120-second tolerance below absorbs the time the requests
    // take.
    const SysTime now = std::chrono::system_clock::now();
    // Zero, negative, fractional and unreadable values fall back to 30, while 400 is cut to 365.
    // The twenty-digit value does not fit 64 bits and also gives 30, not 365. "%2B9" decodes to
    // "+9" and is read as 9.
    for (const Days& d : {Days{"0", 30}, Days{"-3", 30}, Days{"abc", 30}, Days{"400", 365},
                          Days{"%2B9", 9}, Days{"1.5", 30}, Days{"", 30},
                          Days{"99999999999999999999", 30}, Days{"+-3", 30}}) {
        forget_requests();
        auto answer = call("GET", std::string("email-labels/stats?days=") + d.query);
        ASSERT_EQ(answer.status, 200) << d.query;
        EXPECT_EQ(answer.body["days"], d.days) << d.query;
        auto reads = requests_to("email_messages", "GET");
        ASSERT_EQ(reads.size(), 1u);
        auto cutoff = parse_rfc3339(query_value(reads[0], "received_at.gte"));
        ASSERT_TRUE(cutoff) << d.query;
        const auto back = std::chrono::duration_cast<std::chrono::seconds>(now - *cutoff).count();
        // For 9 days the cutoff must lie 777,600 seconds back, give or take two minutes.
        EXPECT_NEAR(back, std::int64_t{d.days} * 86'400, 120) << d.query;
        EXPECT_EQ(query_value(reads[0], "deleted_at.is"), "null");
        EXPECT_EQ(query_value(reads[0], "limit"), "5000");
        EXPECT_EQ(query_value(reads[0], "select"), "ai_labels");
    }

    struct Cap {
        std::size_t rows;
        bool capped;
    };
    // The read is limited to 5000 rows. A full page cannot show whether more rows exist, so
    // exactly 5000 reports capped and 4999 does not.
    for (const Cap& cap : {Cap{4999, false}, Cap{5000, true}}) {
        json rows = json::array();
        for (std::size_t i = 0; i < cap.rows; ++i) rows.push_back({{"ai_labels", {"a"}}});
        // Answers the next read with prepared rows, so thousands of mails need not be seeded. The
        // fault is used up after one request.
        standin->fault({{"path", "*/email_messages"}, {"method", "GET"}, {"times", 1},
                        {"status", 200}, {"body", rows}});
        auto answer = call("GET", "email-labels/stats");
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body["scanned"], cap.rows);
        EXPECT_EQ(answer.body["capped"], cap.capped);
        EXPECT_EQ(answer.body["counts"]["a"], cap.rows);
    }
}

TEST_F(LabelRoutes, LabelMailsReadTheFeedOnceAndLeaveHiddenMailOut) {
    seed_label("a");
    seed_label("hid", {{"visibility", "members"}, {"visible_profile_ids", {stranger}}});
    // A key holding both the LIKE wildcard and the list separator, looked up near the end of this
    // case.
    seed_label("x%,y");
    // A blank subject and an empty sender name make the answer fall back to the placeholder
    // subject and the sender's address.
    const std::string older = seed_mail({{"ai_labels", {"a"}},
                                         {"subject", "  "},
                                         {"sender_name", ""},
                                         {"sender_address", "bob@example.com"},
                                         {"received_at", "2026-03-01T09:00:00.000Z"}});
    // Carries the requested label and a hidden one. One hidden label is enough to keep the whole
    // mail out, even when asked for by its visible label.
    seed_mail({{"ai_labels", {"a", "hid"}}, {"received_at", "2026-03-02T09:00:00.000Z"}});
    const std::string newer = seed_mail({{"ai_labels", {"a", " a"}},
                                         {"subject", " Hi "},
                                         {"sender_name", "Bob"},
                                         {"received_at", "2026-03-03T09:00:00.000Z"}});

    // Runs with the gateway's own hiding off and on. The list must be the same both times, which
    // shows that the client filters by itself.
    for (bool gateway_hides : {false, true}) {
        standin->control("PATCH", "settings", {{"hideMembersOnlyMail", gateway_hides}});
        auto answer = call("GET", "email-labels/emails?key=a&scope=all&limit=20");
        ASSERT_EQ(answer.status, 200) << answer.raw.body;
        // The hidden mail counts in the total only when the gateway returned it.
        EXPECT_EQ(answer.body["total"], gateway_hides ? 2 : 3);
        EXPECT_EQ(answer.body["scope"], "all");
        EXPECT_FALSE(answer.body.contains("days"));
        EXPECT_EQ(answer.body["truncated"], false);
        ASSERT_EQ(answer.body["emails"].size(), 2u);
        // The whole object is compared: the subject is trimmed and the labels "a" and " a"
        // collapse into one.
        EXPECT_EQ(answer.body["emails"][0],
                  json({{"id", newer}, {"subject", "Hi"}, {"sender", "Bob"},
                        {"receivedAt", "2026-03-03T09:00:00.000Z"}, {"labels", {"a"}}}));
        EXPECT_EQ(answer.body["emails"][1]["id"], older);
        EXPECT_EQ(answer.body["emails"][1]["subject"], "（无主题）");
        EXPECT_EQ(answer.body["emails"][1]["sender"], "bob@example.com");
    }
    standin->control("PATCH", "settings", {{"hideMembersOnlyMail", false}});

    forget_requests();
    // Two visible mails match, so a limit of 1 returns one and has to report truncation.
    auto limited = call("GET", "email-labels/emails?key=a&scope=all&limit=1");
    EXPECT_EQ(limited.body["emails"].size(), 1u);
    EXPECT_EQ(limited.body["truncated"], true);
    auto reads = requests_to("inbox_mail_workflow_feed", "GET");
    ASSERT_EQ(reads.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& pair : reads[0]["query"]) keys.push_back(pair[0]);
    ASSERT_GE(keys.size(), 4u);
    // Fixes the order of the parameters: the organization and team filters come first, then the
    // columns and the label match.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
              (std::vector<std::string>{"organization_id.eq", "team_id.eq", "select",
                                        "labels_text.like"}));
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "received_at.gte"), 0);
    // Five rows are read for each mail wanted, so mails dropped afterwards as hidden still leave
    // enough to fill the answer.
    EXPECT_EQ(query_value(reads[0], "limit"), "5");
    // The commas around the key make it match a whole entry of the list: "a" does not match inside
    // "ab".
    EXPECT_EQ(query_value(reads[0], "labels_text.like"), "%,a,%");
    EXPECT_EQ(query_value(reads[0], "order"), "received_at.desc");

    struct Limit {
        const char* query;
        const char* rows;
    };
    // Rows are five times the limit: "+3" gives 15, and 0 is raised to 1 and gives 5. Negative,
    // empty and unreadable values read 100 rows, as a limit of 20 would. 500 stops at 200 rows
    // instead of reaching 2,500.
    for (const Limit& l : {Limit{"0", "5"}, Limit{"500", "200"}, Limit{"-5", "100"},
                           Limit{"abc", "100"}, Limit{"%2B3", "15"}, Limit{"", "100"}}) {
        forget_requests();
        auto answer = call("GET", std::string("email-labels/emails?key=a&limit=") + l.query);
        ASSERT_EQ(answer.status, 200) << l.query;
        auto read = requests_to("inbox_mail_workflow_feed", "GET");
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(query_value(read[0], "limit"), l.rows) << l.query;
        EXPECT_EQ(answer.body["days"], 30);
        EXPECT_FALSE(query_value(read[0], "received_at.gte").empty());
    }

    // Looked up as sent, matched without "%" and ",".
    forget_requests();
    // Decodes to "x%,y". The lookup needs the key intact, while the pattern drops both characters,
    // since "%" would match anything and "," would split the entry.
    EXPECT_EQ(call("GET", "email-labels/emails?key=x%25%2Cy&days=1000").body["days"], 365);
    EXPECT_EQ(query_value(requests_to("inbox_mail_workflow_feed", "GET")[0], "labels_text.like"),
              "%,xy,%");
    // The key is not trimmed on this route, so " a" is not found although a exists.
    EXPECT_EQ(call("GET", "email-labels/emails?key=%20a").status, 404);

    // A hidden label and one that does not exist get the same status and text, so the answer does
    // not reveal that the hidden one is there.
    auto hidden = call("GET", "email-labels/emails?key=hid");
    EXPECT_EQ(hidden.status, 404);
    EXPECT_EQ(hidden.body["error"], "这个分类不存在或你看不到");
    EXPECT_EQ(call("GET", "email-labels/emails?key=nope").body["error"], "这个分类不存在或你看不到");
    forget_requests();
    auto missing = call("GET", "email-labels/emails?scope=all");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body["error"], "缺少分类");
    // A missing key is refused before the catalogue is read.
    EXPECT_TRUE(standin->requests("*/email_labels").empty());
}

TEST_F(LabelRoutes, TheMemoServesThirtySecondsAndFollowsCatalogueWrites) {
    seed_label("a");
    RequestContext ctx = context();
    // The clock is shared by pointer, so moving the time here also moves it for the cache, and no
    // case has to sleep.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    ctx.tables->cache.now = [now] { return *now; };
    // Counts catalogue reads since forget_requests(). The number keeps growing through the case,
    // so each expectation includes the earlier reads.
    auto reads = [&] { return requests_to("email_labels", "GET").size(); };
    forget_requests();

    ASSERT_TRUE(fetch_team_labels_cached(ctx));
    EXPECT_EQ(reads(), 1u);
    *now += std::chrono::milliseconds(29'900);
    // At 29.9 seconds the entry still answers. The next step reaches exactly 30 seconds, which
    // already counts as expired.
    ASSERT_EQ(fetch_team_labels_cached(ctx)->size(), 1u);
    EXPECT_EQ(reads(), 1u);
    *now += std::chrono::milliseconds(100);
    ASSERT_TRUE(fetch_team_labels_cached(ctx));
    EXPECT_EQ(reads(), 2u);

    // The inbox's facet count beside it changes nothing; a catalogue write drops the entry.
    ASSERT_TRUE(rpc_or_reply(ctx, "count_inbox_label_facet_counts",
                             {{"p_variants", json::array()}, {"p_label_groups", json::array()}}));
    ASSERT_TRUE(fetch_team_labels_cached(ctx));
    EXPECT_EQ(reads(), 2u);
    GatewayQuery none;
    // The filter matches no row, yet the entry is dropped: what counts is that a write was sent,
    // not how many rows it changed.
    none.query_filter("key", "eq", "nothing");
    ASSERT_TRUE(update_or_reply(ctx, "email_labels", none, {{"name", "x"}}));
    ASSERT_TRUE(fetch_team_labels_cached(ctx));
    EXPECT_EQ(reads(), 3u);

    // A failed read stores nothing: the next one asks again.
    *now += std::chrono::seconds(31);
    // The clock was moved past the expiry first; otherwise the entry would answer and the fault
    // would go unused. The gateway's 500 reaches the caller as 502.
    standin->fault({{"path", "*/email_labels"}, {"method", "GET"}, {"times", 1}, {"status", 500}});
    auto failed = fetch_team_labels_cached(ctx);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 502);
    ASSERT_TRUE(fetch_team_labels_cached(ctx));
    // Three reads before, the failed one and the one that asked again.
    EXPECT_EQ(reads(), 5u);
}

TEST_F(LabelRoutes, AnAiLabelIsAddedOnceWithTheNextSortOrder) {
    RequestContext ctx = context();
    auto labels = [&] { return standin->control("GET", "rows/email_labels"); };

    auto first = insert_email_label(ctx, team_id, "Invoice", "Bills");
    ASSERT_TRUE(first) << first.error().message;
    // There are two layers: the outer result holds a gateway failure, the inner optional is empty
    // when no label could be added or found.
    ASSERT_TRUE(*first);
    auto rows = labels();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["key"], **first);
    EXPECT_EQ(rows[0]["sort_order"], 10);
    EXPECT_EQ(rows[0]["color"], "violet");
    // Stored without an author, unlike a label created through the route, which records the
    // caller's profile.
    EXPECT_EQ(rows[0]["created_by"], nullptr);

    // Another letter case names the same label: nothing is written.
    forget_requests();
    EXPECT_EQ(*insert_email_label(ctx, team_id, "INVOICE", "x"), *first);
    EXPECT_TRUE(requests_to("email_labels", "POST").empty());

    struct Orders {
        std::vector<int> existing;
        int next;
    };
    // The next order is 10 above the highest one, counting from at least 0: -5 and -2 give 10, not
    // 8, and 30 and 70 give 80.
    for (const Orders& o : {Orders{{-5, -2}, 10}, Orders{{30, 70}, 80}}) {
        // These rows change behind the client's back, so the insert has to work from the current
        // rows and not from the labels it saw before.
        standin->control("DELETE", "rows/email_labels");
        for (std::size_t i = 0; i < o.existing.size(); ++i)
            seed_label("k" + std::to_string(i), {{"sort_order", o.existing[i]}});
        auto key = insert_email_label(ctx, team_id, "New", "");
        ASSERT_TRUE(key && *key);
        for (const auto& row : labels()) {
            if (row["key"] == **key) {
                EXPECT_EQ(row["sort_order"], o.next);
            }
        }
    }

    // A name added meanwhile: the gateway's duplicate refusal answers the key a fresh read finds.
    standin->control("DELETE", "rows/email_labels");
    // As the POST arrives, a row named "race" is put in first. The insert of "Race" is then
    // refused as a duplicate, because names are compared without letter case.
    standin->fault({{"path", "*/email_labels"},
                    {"method", "POST"},
                    {"times", 1},
                    {"change", {{"table", "email_labels"},
                                {"insert", {{"organization_id", organization_id},
                                            {"team_id", team_id},
                                            {"key", "theirs"},
                                            {"name", "race"}}}}}});
    EXPECT_EQ(*insert_email_label(ctx, team_id, "Race", ""), "theirs");
    // 23505 is PostgreSQL's unique violation. No row named "Other" exists for the fresh read to
    // find, so the result is empty rather than an error.
    standin->fault({{"path", "*/email_labels"}, {"method", "POST"}, {"times", 1}, {"status", 409},
                    {"body", {{"code", "23505"}}}});
    EXPECT_EQ(*insert_email_label(ctx, team_id, "Other", ""), std::nullopt);

    standin->control("DELETE", "rows/email_labels");
    json hundred = json::array();
    // None of these names is "Full", so it is the cap of 100 that stops the insert, before any
    // POST is sent.
    for (int i = 0; i < 100; ++i)
        hundred.push_back({{"organization_id", organization_id}, {"team_id", team_id},
                           {"key", "k" + std::to_string(i)}, {"name", "n" + std::to_string(i)}});
    standin->control("POST", "rows/email_labels", hundred);
    forget_requests();
    EXPECT_EQ(*insert_email_label(ctx, team_id, "Full", ""), std::nullopt);
    EXPECT_TRUE(requests_to("email_labels", "POST").empty());
}

// Repeats the insert as a viewer, calling the function directly so that no route's role check
// comes first.
class ReadOnlyAiLabels : public LabelRoutes {
protected:
    std::string role() const override { return "viewer"; }
};

TEST_F(ReadOnlyAiLabels, TheGatewayRefusesAReadOnlyWriter) {
    auto refused = insert_email_label(context(), team_id, "Invoice", "");
    // A refused write is an error carrying 403, not the empty optional used for a full catalogue.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 403);
    EXPECT_TRUE(standin->control("GET", "rows/email_labels").empty());
}

}  // namespace
}  // namespace corvane
