// GET and PATCH me/work-notify through the scheme handler against the stand-in: defaults and
// stored values that are not allowed, the scope a space chooses, which channels a member can use,
// the order of the body's checks, what is written, which changes re-plan the space's reminders,
// and that a refused or failed write leaves the stored row alone and re-plans nothing.
#include "api/works/work_notify.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/works/reschedule.h"
#include "session/session_store.h"
#include "works_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::QueryPairs;

class WorkNotify : public test_support::WorksWorld {
protected:
    // The status is only expected, not asserted, because googletest's ASSERT macros can't be used
    // in a function that returns a value; after a bad status the caller still gets the body. The
    // scope goes into the URL as it is, so callers percent-encode it themselves.
    json get(const std::string& scope = "") {
        auto answer = call("GET", scope.empty() ? "me/work-notify" : "me/work-notify?scope=" + scope);
        EXPECT_EQ(answer.status, 200) << answer.body.dump();
        return answer.body;
    }

    // Returns the whole answer without checking its status, so refusals can be examined too. The
    // body is always valid JSON here; tests that need malformed text use call directly.
    Answer patch(const json& body, const std::string& scope = "") {
        return call("PATCH", scope.empty() ? "me/work-notify" : "me/work-notify?scope=" + scope,
                    body.dump());
    }

    // Ann's row of a preference table, as the stand-in holds it.
    void seed_prefs(const std::string& table, json fields) {
        // The two ids are set after the caller's fields and win over them, so the seeded row is
        // Ann's whatever was passed in.
        fields["organization_id"] = org;
        fields["profile_id"] = profile_id;
        seed_rows(table, json::array({fields}));
    }

    json rows(const std::string& table) { return standin->control("GET", "rows/" + table); }

    // The writes (POST and PATCH) either preference table received.
    std::size_t prefs_writes() {
        std::size_t writes = 0;
        for (const auto& request : standin->requests("*work_notify_prefs"))
            if (request["method"] != "GET") ++writes;
        return writes;
    }

    // The flags are merged over the id and name. An empty object therefore gives an organization
    // row that has neither platform switch, which is not the same as switches stored as false.
    void seed_org(const json& flags) {
        json row = {{"id", org}, {"name", "Org"}};
        row.update(flags);
        seed_rows("organizations", json::array({row}));
    }
};

// What a member with nothing linked sees; the tables of the channel reads, in order, and the
// queries that keep them to Ann's organization and profile.
TEST_F(WorkNotify, AMemberWithoutARowReadsTheDefaultsAndTheChannelReadsInOrder) {
    use_space(personal);
    // Forgetting after the space is chosen keeps the requests of the setup out of the ordered list
    // checked below.
    forget_requests();
    // The whole object is compared, so an extra key in the reply fails here just as a missing or
    // changed one does.
    EXPECT_EQ(get(), (json{{"scope", "personal"},
                           {"inApp", true},
                           {"notifyVia", "auto"},
                           {"remindHour", 9},
                           {"timeZone", "Asia/Shanghai"},
                           {"email", email},
                           {"platformMail", false},
                           {"orvia", {{"configured", false}, {"bound", false}}},
                           {"feishu", {{"configured", false}, {"enabled", false}, {"bound", false}}},
                           {"dingtalk", {{"configured", false}, {"enabled", false}, {"bound", false}}},
                           {"wecom", {{"configured", false}, {"enabled", false}, {"bound", false}}},
                           {"replan", {{"running", false}, {"finishedAt", nullptr}}}}));

    std::vector<std::string> tables;
    for (const auto& request : standin->requests("*/api/v1/*")) {
        const std::string path = request["path"];
        // The table is the last segment of the path: a path ending in "/api/v1/profiles" gives
        // "profiles".
        tables.push_back(path.substr(path.rfind('/') + 1));
    }
    // Comparing the whole vector pins the order and the number of reads; a table read twice would
    // fail as well.
    EXPECT_EQ(tables, (std::vector<std::string>{"work_notify_prefs", "organizations", "organization_im_apps",
                                                "mail_alert_member_accounts", "mail_alert_member_bindings",
                                                "profiles", "mail_workflow_settings"}));
    const QueryPairs mine = {{"organization_id.eq", org}, {"profile_id.eq", profile_id}};
    // Takes the head by value and appends the tail to the copy, so "mine" can be reused. The order
    // of the pairs counts in the comparison: select first, then the two ids, then limit.
    auto with = [](QueryPairs head, const QueryPairs& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // at(0) throws if the table was never read, which fails the test instead of indexing an empty
    // list.
    EXPECT_EQ(reads_of("work_notify_prefs").at(0),
              with(with({{"select", "in_app,notify_via,remind_hour"}}, mine), {{"limit", "1"}}));
    EXPECT_EQ(reads_of("organizations").at(0),
              (QueryPairs{{"select", "platform_orvia_enabled,platform_mail_enabled"}, {"id.eq", org}, {"limit", "1"}}));
    EXPECT_EQ(reads_of("organization_im_apps").at(0),
              (QueryPairs{{"select", "provider,enabled,app_key"}, {"organization_id.eq", org}, {"limit", "10"}}));
    EXPECT_EQ(reads_of("mail_alert_member_accounts").at(0),
              with(with({{"select", "provider,app_key,external_user_id"}}, mine), {{"limit", "100"}}));
    EXPECT_EQ(reads_of("mail_alert_member_bindings").at(0),
              with(with({{"select", "orvia_user_id"}}, mine), {{"limit", "10"}}));
    EXPECT_EQ(reads_of("profiles").at(0),
              (QueryPairs{{"select", "identity_subject"}, {"id.eq", profile_id}, {"limit", "1"}}));
}

TEST_F(WorkNotify, StoredValuesThatAreNotAllowedReadAsTheDefaults) {
    // One stored row and the three values the reply must show for it. A column missing from the
    // row is part of the case, as in "negative hour, nothing else".
    struct Case {
        const char* name;
        json row;
        bool in_app;
        const char* via;
        int hour;
    };
    // Hours from 0 to 23 are kept. 24 and -1 lie just outside and read as 9, as does 7.5, while
    // 23.0 is a whole number and reads as 23. Hour 0 must stay 0 and not be taken for a missing
    // value. The text "false" is not a boolean, so in-app reads true, and "WeCom" is not "wecom",
    // so the channel reads auto.
    const Case cases[] = {
        {"no channel, hour 24, in-app null", {{"notify_via", "sms"}, {"remind_hour", 24}, {"in_app", nullptr}}, true, "auto", 9},
        {"capitals, a fraction, a text flag", {{"notify_via", "WeCom"}, {"remind_hour", 7.5}, {"in_app", "false"}}, true, "auto", 9},
        {"negative hour, nothing else", {{"remind_hour", -1}}, true, "auto", 9},
        {"all allowed, hour 0", {{"notify_via", "wecom"}, {"remind_hour", 0}, {"in_app", false}}, false, "wecom", 0},
        {"a whole hour written as 23.0", {{"notify_via", "email"}, {"remind_hour", 23.0}}, true, "email", 23},
    };
    use_space(personal);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The read takes a single row (limit 1), so a row left from the previous case could be the
        // one that answers.
        standin->control("DELETE", "rows/work_notify_prefs");
        seed_prefs("work_notify_prefs", c.row);
        const json reply = get();
        EXPECT_EQ(reply["inApp"], c.in_app);
        EXPECT_EQ(reply["notifyVia"], c.via);
        EXPECT_EQ(reply["remindHour"], c.hour);
    }
}

TEST_F(WorkNotify, TheScopeIsTheSpacesUnlessTheQueryNamesOne) {
    // The hours 7 and 20 tell which table answered. Neither is the default 9, so a read that found
    // no row would show up too.
    seed_prefs("work_notify_prefs", {{"remind_hour", 7}});
    seed_prefs("team_work_notify_prefs", {{"remind_hour", 20}});
    struct Case {
        std::string space;
        const char* query;
        const char* scope;
        int hour;
    };
    // The query wins over the space in both directions. "%20personal%20" is decoded and trimmed to
    // "personal"; "%20" trims to nothing, which counts as no scope, so the team space answers with
    // its own hour, 20.
    const Case cases[] = {
        {personal, "", "personal", 7}, {sales, "", "team", 20},
        {sales, "personal", "personal", 7}, {personal, "team", "team", 20},
        {sales, "%20personal%20", "personal", 7}, {sales, "%20", "team", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.space == personal ? "personal" : "team") + " space, scope '" + c.query + "'");
        use_space(c.space);
        const json reply = get(c.query);
        EXPECT_EQ(reply["scope"], c.scope);
        EXPECT_EQ(reply["remindHour"], c.hour);
    }
    // The match is exact: capitals, an unknown word and a list are each refused.
    for (const char* bad : {"Team", "all", "personal,team"}) {
        SCOPED_TRACE(bad);
        for (const char* method : {"GET", "PATCH"}) {
            // PATCH gets "{}", a body the handler accepts, so the 400 can only come from the
            // scope. GET sends no body.
            auto answer = call(method, std::string("me/work-notify?scope=") + bad, method[0] == 'P' ? "{}" : "");
            EXPECT_EQ(answer.status, 400);
            EXPECT_EQ(answer.body["error"], "scope 只能是 personal 或 team");
        }
    }
    EXPECT_EQ(prefs_writes(), 0u);
}

// Who may use which channel: the organization's switches and chat apps against Ann's accounts
// and bindings. Rows of another member and of Ann's other organization never count.
TEST_F(WorkNotify, ChannelsAreConfiguredEnabledAndBoundFromTheOrganizationsAndTheMembersRows) {
    // A fresh id for a second member, whose account and binding rows lie in Ann's organization and
    // must still not count for her.
    const std::string bob = new_uuid_v4();
    // Builds an account row in Ann's organization, for Ann unless another profile id is given. App
    // key and external user id come from the caller, so a case can leave either out.
    auto account = [&](const char* provider, json fields, const std::string& who = "") {
        fields["organization_id"] = org;
        fields["profile_id"] = who.empty() ? profile_id : who;
        fields["provider"] = provider;
        return fields;
    };
    // Builds an app row, in Ann's organization unless another is named.
    auto app = [&](const char* provider, json fields, const std::string& in = "") {
        fields["organization_id"] = in.empty() ? org : in;
        fields["provider"] = provider;
        return fields;
    };
    // The three flags of a chat app. Orvia's reply has no "enabled", so the cases write that one
    // out by hand.
    auto status = [](bool configured, bool enabled, bool bound) {
        return json{{"configured", configured}, {"enabled", enabled}, {"bound", bound}};
    };
    // The first group of fields is seeded, the second is the expected reply. profile_read tells
    // whether the profiles table must be asked for Ann's identity or left alone.
    struct Case {
        const char* name;
        json org_flags, apps, accounts, bindings, identity;
        json orvia, feishu, dingtalk, wecom;
        bool platform_mail;
        bool profile_read;
    };
    // The rules differ by channel. A Feishu or WeCom account counts only under the app's current
    // key: F1 against F1 is bound, W-old against W1 is not. DingTalk stays bound with D-old
    // against D1. An app row without a key and an account without one match, and an account can be
    // bound with no app at all. Flags count only as boolean true, so "true", 1 and "yes" are off.
    // For Orvia a filled orvia_user_id is enough; otherwise the identity must start with
    // lower-case "orvia:".
    const Case cases[] = {
        {"only other people's and other organizations' rows",
         {{"platform_orvia_enabled", "true"}, {"platform_mail_enabled", 1}},
         {app("feishu", {{"enabled", true}, {"app_key", "F"}}, other_org)},
         {account("feishu", {{"app_key", "F"}, {"external_user_id", "b1"}}, bob)},
         {{{"organization_id", org}, {"profile_id", bob}, {"orvia_user_id", "o-bob"}}},
         "email:ann@example.com",
         {{"configured", false}, {"bound", false}}, status(false, false, false), status(false, false, false),
         status(false, false, false), false, true},
        {"set up by the admin, Ann bound under the apps' keys and an old DingTalk key",
         {{"platform_orvia_enabled", true}, {"platform_mail_enabled", true}},
         {app("feishu", {{"enabled", true}, {"app_key", "F1"}}), app("dingtalk", {{"enabled", false}, {"app_key", "D1"}}),
          app("wecom", {{"enabled", true}, {"app_key", "W1"}})},
         {account("feishu", {{"app_key", "F1"}, {"external_user_id", "u1"}}),
          account("dingtalk", {{"app_key", "D-old"}, {"external_user_id", "u2"}}),
          account("wecom", {{"app_key", "W-old"}, {"external_user_id", "u3"}})},
         {{{"organization_id", org}, {"profile_id", profile_id}, {"orvia_user_id", "o1"}}},
         nullptr,
         {{"configured", true}, {"bound", true}}, status(true, true, true), status(true, false, true),
         status(true, true, false), true, false},
        {"accounts without an app row; an empty binding and an Orvia sign-in",
         json::object(),
         json::array(),
         {account("feishu", {{"external_user_id", "u1"}}), account("wecom", {{"external_user_id", ""}}),
          account("dingtalk", {{"external_user_id", nullptr}})},
         {{{"organization_id", org}, {"profile_id", profile_id}, {"orvia_user_id", ""}}},
         "orvia:ann",
         {{"configured", false}, {"bound", true}}, status(false, false, true), status(false, false, false),
         status(false, false, false), false, true},
        {"two missing app keys are equal; the first app row of a provider counts",
         {{"platform_orvia_enabled", true}},
         {app("feishu", {{"enabled", true}}), app("wecom", {{"enabled", "yes"}, {"app_key", "W1"}}),
          app("wecom", {{"enabled", true}, {"app_key", "W2"}})},
         {account("feishu", {{"external_user_id", "u1"}}),
          account("wecom", {{"app_key", "W2"}, {"external_user_id", "u3"}})},
         json::array(),
         "Orvia:ann",
         {{"configured", true}, {"bound", false}}, status(true, true, true), status(false, false, false),
         status(true, false, false), false, true},
    };
    use_space(sales);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The four tables are emptied for each case, because the first app row of a provider
        // counts and one left from an earlier case could decide the result.
        for (const char* table : {"organizations", "organization_im_apps", "mail_alert_member_accounts",
                                  "mail_alert_member_bindings"})
            standin->control("DELETE", std::string("rows/") + table);
        seed_org(c.org_flags);
        if (!c.apps.empty()) seed_rows("organization_im_apps", c.apps);
        if (!c.accounts.empty()) seed_rows("mail_alert_member_accounts", c.accounts);
        if (!c.bindings.empty()) seed_rows("mail_alert_member_bindings", c.bindings);
        standin->seed({{"users", {{{"email", email}, {"identity_subject", c.identity}}}}});
        // Dropping the earlier requests makes the count of profile reads below belong to this case
        // alone.
        forget_requests();

        const json reply = get();
        EXPECT_EQ(reply["orvia"], c.orvia);
        EXPECT_EQ(reply["feishu"], c.feishu);
        EXPECT_EQ(reply["dingtalk"], c.dingtalk);
        EXPECT_EQ(reply["wecom"], c.wecom);
        EXPECT_EQ(reply["platformMail"], c.platform_mail);
        // The identity is only looked up when no binding settles the question: with "o1" stored
        // there is no read, with an empty or missing binding there is exactly one.
        EXPECT_EQ(reads_of("profiles").size(), c.profile_read ? 1u : 0u);
    }
}

TEST_F(WorkNotify, TheSpacesTimeZoneByItsNameAndShanghaiWhenItsReadFails) {
    use_space(sales);
    // Stored in lower case on purpose: the reply must carry the zone's proper spelling,
    // "Europe/Berlin".
    seed_rows("mail_workflow_settings", {{{"organization_id", org}, {"team_id", sales}, {"time_zone", "europe/berlin"}}});
    EXPECT_EQ(get()["timeZone"], "Europe/Berlin");
    // The fault answers once. The time zone is the read that may fail without failing the page:
    // get still expects 200, and the stored Berlin row gives way to the default.
    standin->fault({{"path", "*/mail_workflow_settings"}, {"status", 500}, {"times", 1}});
    EXPECT_EQ(get()["timeZone"], "Asia/Shanghai");

    // A failing channel read is different: the whole request answers 502, not a reply that shows
    // Ann as unbound. That is why call is used here and not get.
    standin->fault({{"path", "*/mail_alert_member_bindings"}, {"status", 500}, {"times", 1}});
    auto failed = call("GET", "me/work-notify");
    EXPECT_EQ(failed.status, 502);
    EXPECT_EQ(failed.body["error"], "corvane 服务出错了，请稍后再试");
}

// Each refused body answers its own text, the first failing key in the order notifyVia,
// remindHour, inApp, and writes nothing.
TEST_F(WorkNotify, ARefusedBodyAnswersTheFirstFailingKeyAndWritesNothing) {
    use_space(sales);
    // Neither channel can be chosen, for different reasons: email because platform mail is off,
    // Orvia because Ann has no binding although the organization has it switched on.
    seed_org({{"platform_mail_enabled", false}, {"platform_orvia_enabled", true}});
    // The fixed old updated_at serves as a marker: a save renews it, so finding it unchanged at
    // the end shows that no write reached the row.
    seed_prefs("team_work_notify_prefs", {{"remind_hour", 9}, {"updated_at", "2026-01-01T00:00:00.000Z"}});
    // The body is raw text, so an empty body, a cut-off object and JSON that is not an object can
    // be sent.
    struct Case {
        std::string body;
        const char* error;
    };
    // The mixed bodies prove the order. "sms" with hour 99 and in-app "yes" is wrong in all three
    // keys and answers for notifyVia. "orvia" with hour 99 shows that whether a channel is
    // available is settled before the hour is looked at. "auto" with hour 8 passes both checks, so
    // only then does "yes" fail. In-app 0 is refused and not taken as false.
    const Case cases[] = {
        {"", "请求无效"},
        {"[{\"remindHour\":8}]", "请求无效"},
        {"\"remindHour\"", "请求无效"},
        {"{\"remindHour\":8", "请求无效"},
        {R"({"notifyVia":"EMAIL"})", "通知方式无效"},
        {R"({"notifyVia":3})", "通知方式无效"},
        {R"({"notifyVia":"sms","remindHour":99,"inApp":"yes"})", "通知方式无效"},
        {R"({"notifyVia":"email"})", "这个渠道现在还不能选"},
        {R"({"notifyVia":"orvia","remindHour":99})", "这个渠道现在还不能选"},
        {R"({"remindHour":7.5})", "提醒时刻无效"},
        {R"({"remindHour":-1})", "提醒时刻无效"},
        {R"({"remindHour":24})", "提醒时刻无效"},
        {R"({"remindHour":"8","inApp":"yes"})", "提醒时刻无效"},
        {R"({"notifyVia":"auto","remindHour":8,"inApp":"yes"})", "站内通知无效"},
        {R"({"inApp":0})", "站内通知无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto answer = call("PATCH", "me/work-notify", c.body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body["error"], c.error);
    }
    EXPECT_EQ(prefs_writes(), 0u);
    EXPECT_EQ(rows("team_work_notify_prefs")[0]["updated_at"], "2026-01-01T00:00:00.000Z");

    // The body is judged before anything else: signed out, a bad body is still "请求无效".
    ASSERT_TRUE(store_session(*state.access.session, std::nullopt));
    EXPECT_EQ(call("PATCH", "me/work-notify", "[]").body["error"], "请求无效");
    EXPECT_EQ(call("PATCH", "me/work-notify", "{}").status, 401);
}

TEST_F(WorkNotify, ASaveInsertsTheFirstRowThenChangesItKeepingWhatTheBodyLeavesOut) {
    use_space(personal);
    seed_org({{"platform_mail_enabled", true}});

    // A null value counts as left out. There is no row yet, so the insert fills the other columns
    // with the defaults, true and "auto", next to the given hour 8.
    auto first = patch({{"remindHour", 8}, {"inApp", nullptr}});
    ASSERT_EQ(first.status, 200) << first.body.dump();
    EXPECT_EQ(first.body["remindHour"], 8);
    EXPECT_EQ(first.body["scope"], "personal");
    json stored = rows("work_notify_prefs");
    // Must stop the test on a mismatch, since stored[0] is used right after.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["organization_id"], org);
    EXPECT_EQ(stored[0]["profile_id"], profile_id);
    EXPECT_EQ(stored[0]["in_app"], true);
    EXPECT_EQ(stored[0]["notify_via"], "auto");
    EXPECT_EQ(stored[0]["remind_hour"], 8);
    EXPECT_TRUE(rows("team_work_notify_prefs").empty());

    // Sets the stamp of the first save back to a known old value, so the next save can be seen to
    // renew it.
    standin->control("PATCH", "rows/work_notify_prefs?profile_id.eq=" + profile_id,
                     {{"updated_at", "2026-01-01T00:00:00.000Z"}});
    forget_requests();
    // An empty body is still a save: the hour stays 8, but the row is written and its updated_at
    // moves.
    auto again = patch(json::object());
    ASSERT_EQ(again.status, 200) << again.body.dump();
    stored = rows("work_notify_prefs");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["remind_hour"], 8);
    EXPECT_NE(stored[0]["updated_at"], "2026-01-01T00:00:00.000Z");
    const auto writes = standin->requests("*/work_notify_prefs");
    std::vector<std::string> methods;
    for (const auto& request : writes)
        if (request["method"] != "GET") methods.push_back(request["method"]);
    // Exactly one PATCH and no POST: with a row present the save changes it and does not insert a
    // second one.
    EXPECT_EQ(methods, std::vector<std::string>{"PATCH"});

    // Null for the hour keeps the stored 8, not the default 9. Email is accepted because seed_org
    // switched platform mail on.
    auto changed = patch({{"notifyVia", "email"}, {"inApp", false}, {"remindHour", nullptr}});
    ASSERT_EQ(changed.status, 200) << changed.body.dump();
    EXPECT_EQ(changed.body["notifyVia"], "email");
    EXPECT_EQ(changed.body["inApp"], false);
    EXPECT_EQ(changed.body["remindHour"], 8);
    stored = rows("work_notify_prefs");
    EXPECT_EQ(stored[0]["notify_via"], "email");
    EXPECT_EQ(stored[0]["in_app"], false);
}

TEST_F(WorkNotify, AChatAppIsChosenUnderItsRulesAndAutoAlways) {
    use_space(sales);
    seed_org(json::object());
    // Both apps are enabled and both of Ann's accounts carry a key other than the app's, so the
    // only difference left between the two is the rule of the provider.
    seed_rows("organization_im_apps", {{{"organization_id", org}, {"provider", "dingtalk"}, {"enabled", true},
                                        {"app_key", "D1"}},
                                       {{"organization_id", org}, {"provider", "feishu"}, {"enabled", true},
                                        {"app_key", "F1"}}});
    seed_rows("mail_alert_member_accounts",
              {{{"organization_id", org}, {"profile_id", profile_id}, {"provider", "dingtalk"},
                {"app_key", "D-other"}, {"external_user_id", "u2"}},
               {{"organization_id", org}, {"profile_id", profile_id}, {"provider", "feishu"},
                {"app_key", "F-other"}, {"external_user_id", "u1"}}});

    // Feishu needs the matching key and is refused ("F-other" against "F1"); DingTalk does not and
    // is saved.
    EXPECT_EQ(patch({{"notifyVia", "feishu"}}).body["error"], "这个渠道现在还不能选");
    auto dingtalk = patch({{"notifyVia", "dingtalk"}});
    ASSERT_EQ(dingtalk.status, 200) << dingtalk.body.dump();
    EXPECT_EQ(dingtalk.body["notifyVia"], "dingtalk");
    EXPECT_EQ(rows("team_work_notify_prefs")[0]["notify_via"], "dingtalk");
    EXPECT_EQ(patch({{"notifyVia", "auto"}}).body["notifyVia"], "auto");
}

// A changed hour re-plans the reminders of the space being shown, when the change is to the
// scope that space plans from; anything else leaves the reminders alone.
TEST_F(WorkNotify, AChangedHourInTheSpacesOwnScopeReplansItsReminders) {
    // An empty scope leaves the choice to the space. A missing stored hour means that neither
    // table has a row, so the old hour is the default 9.
    struct Case {
        const char* name;
        std::string space;
        const char* scope;
        std::optional<int> stored;
        int hour;
        bool replans;
    };
    // What counts is the effective hour before and after. With no row, saving 9 writes a row but
    // changes nothing, since 9 was already the default, while saving 10 re-plans. Saving in the
    // other scope changes that table only, and this space does not plan from it.
    const Case cases[] = {
        {"team space, no scope, 9 to 8", sales, "", 9, 8, true},
        {"team space, personal scope, 9 to 8", sales, "personal", 9, 8, false},
        {"team space, no scope, 9 to 9", sales, "", 9, 9, false},
        {"team space, no row, 9", sales, "", std::nullopt, 9, false},
        {"personal space, no row, 9 to 10", personal, "", std::nullopt, 10, true},
        {"personal space, team scope, 9 to 10", personal, "team", 9, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* table : {"works", "work_reminders", "work_notify_prefs", "team_work_notify_prefs"})
            standin->control("DELETE", std::string("rows/") + table);
        use_space(c.space);
        // Both tables get the same hour, so the change is from 9 whichever scope the request
        // names, and only the scope decides whether a re-plan follows.
        if (c.stored) {
            seed_prefs("work_notify_prefs", {{"remind_hour", *c.stored}});
            seed_prefs("team_work_notify_prefs", {{"remind_hour", *c.stored}});
        }
        // Due 2030-03-10 23:59:59 in Shanghai: the day-before reminder at 09:00 there.
        const std::string work = seed_work({{"due_at", "2030-03-10T15:59:59Z"}, {"owner_profile_id", profile_id}});
        // The key is made of the work's id, the due date and the days before. The reminder is
        // looked up by it afterwards, so the re-plan has to keep the key while it moves the time.
        const std::string key = "work:" + work + ":2030-03-10:1";
        seed_rows("work_reminders", {{{"id", new_uuid_v4()}, {"work_id", work}, {"organization_id", org},
                                      {"team_id", c.space}, {"status", "pending"}, {"days_before", 1},
                                      {"remind_at", "2030-03-09T01:00:00.000Z"}, {"dedupe_key", key}}});
        forget_requests();

        auto answer = patch({{"remindHour", c.hour}}, c.scope);
        ASSERT_EQ(answer.status, 200) << answer.body.dump();
        EXPECT_EQ(answer.body["remindHour"], c.hour);
        // The re-plan runs behind the answer.
        ASSERT_TRUE(wait_for_reminder_replans(space_org, c.space, std::chrono::minutes(2)));
        // One read of the works table is the trace of one run.
        EXPECT_EQ(reads_of("works").size(), c.replans ? 1u : 0u);
        std::string at;
        for (const json& row : rows("work_reminders"))
            if (row["dedupe_key"] == key) at = row["remind_at"];
        // Shanghai is eight hours ahead of UTC, so hour 8 becomes 00:00Z and hour 10 becomes
        // 02:00Z. The formula holds for hours from 8 up; an earlier hour falls on the previous UTC
        // day. If the reminder had vanished, "at" would be empty and fail here.
        EXPECT_EQ(at, c.replans ? fmt::format("2030-03-09T{:02}:00:00.000Z", c.hour - 8) : "2030-03-09T01:00:00.000Z");
    }
}

// The save answers before the re-plan: while the works read is held the page reads it running;
// two more hours while it runs leave one waiting run, the newest, and the held run gives way to
// it before planning anything. The reminders end at the last hour and the page reads when.
TEST_F(WorkNotify, AChangedHourAnswersAtOnceAndTheNewestWaitingReplanWins) {
    use_space(sales);
    seed_prefs("team_work_notify_prefs", {{"remind_hour", 9}});
    const std::string work = seed_work({{"due_at", "2030-03-10T15:59:59Z"}, {"owner_profile_id", profile_id}});
    const std::string key = "work:" + work + ":2030-03-10:1";
    seed_rows("work_reminders", {{{"id", new_uuid_v4()}, {"work_id", work}, {"organization_id", org},
                                  {"team_id", sales}, {"status", "pending"}, {"days_before", 1},
                                  {"remind_at", "2030-03-09T01:00:00.000Z"}, {"dedupe_key", key}}});
    // Set before the first save, so the re-plan's read of the works is caught however soon it
    // starts. The id in the answer is needed to release it later.
    const auto held = standin->control("POST", "faults", {{"path", "*/works"}, {"method", "GET"}, {"hold", true}});
    forget_requests();

    auto first = patch({{"remindHour", 8}});
    ASSERT_EQ(first.status, 200) << first.body.dump();
    EXPECT_EQ(first.body["replan"]["running"], true);
    // The run starts on its own time, so its read is polled for up to 400 times 25 ms, ten
    // seconds. The later saves must arrive while this read is held, or nothing would be waiting.
    for (int i = 0; i < 400 && standin->requests("*/works").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(standin->requests("*/works").size(), 1u);
    EXPECT_EQ(get()["replan"]["running"], true);
    // The personal scope re-plans nothing of this space and says so.
    EXPECT_EQ(get("personal")["replan"], json({{"running", false}, {"finishedAt", nullptr}}));
    EXPECT_EQ(patch({{"remindHour", 7}}).status, 200);
    EXPECT_EQ(patch({{"remindHour", 6}}).status, 200);
    // The held run can't finish, so even a short wait has to report that it is not done.
    EXPECT_FALSE(wait_for_reminder_replans(org, sales, std::chrono::milliseconds(50)));

    standin->control("POST", "faults/" + std::to_string(held["ids"][0].get<int>()) + "/release");
    ASSERT_TRUE(wait_for_reminder_replans(org, sales, std::chrono::minutes(2)));
    // One read by the held run and one by the run for hour 6; the run for hour 7 was replaced
    // before it read anything.
    EXPECT_EQ(reads_of("works").size(), 2u);
    // Each hour would leave its own time: 8 gives 2030-03-09T00:00Z, 7 gives 2030-03-08T23:00Z and
    // 6 gives 22:00Z, so the value shows which run planned last.
    std::string at;
    for (const json& row : rows("work_reminders"))
        if (row["dedupe_key"] == key) at = row["remind_at"];
    EXPECT_EQ(at, "2030-03-08T22:00:00.000Z");  // 06:00 in Shanghai
    const json done = get()["replan"];
    EXPECT_EQ(done["running"], false);
    EXPECT_TRUE(done["finishedAt"].is_string()) << done.dump();
}

TEST_F(WorkNotify, AFailedWriteLeavesTheRowAsItWas) {
    use_space(sales);
    seed_prefs("team_work_notify_prefs", {{"remind_hour", 9}, {"in_app", true}, {"updated_at", "2026-01-01T00:00:00.000Z"}});
    // Only the PATCH fails. The reads before it succeed, so the save gets as far as the write.
    standin->fault({{"path", "*/team_work_notify_prefs"}, {"method", "PATCH"}, {"status", 500}, {"times", 1}});
    auto failed = patch({{"remindHour", 8}});
    EXPECT_EQ(failed.status, 502);
    EXPECT_EQ(failed.body["error"], "corvane 服务出错了，请稍后再试");
    const json stored = rows("team_work_notify_prefs");
    EXPECT_EQ(stored[0]["remind_hour"], 9);
    EXPECT_EQ(stored[0]["updated_at"], "2026-01-01T00:00:00.000Z");
    // The hour went from 9 to 8 in the space's own scope, which would re-plan after a successful
    // save; here the works are not read.
    EXPECT_TRUE(reads_of("works").empty());

    // Without a row the first save is an insert, and its failure is answered the same way.
    use_space(personal);
    standin->fault({{"path", "*/work_notify_prefs"}, {"method", "POST"}, {"status", 503}, {"times", 1}});
    auto refused = patch({{"remindHour", 8}});
    EXPECT_EQ(refused.status, 502);
    EXPECT_TRUE(rows("work_notify_prefs").empty());
}

}  // namespace
}  // namespace corvane
