// Alert levels and the nudge window: the normal form and the body checks as tables, then the two
// routes against the gateway stand-in (its settings table lets only team admins write).
#include "api/alert_levels/alert_levels.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::EmailWorld;

// Fallback for missing or unusable labels, and so the expected answer of several tests below.
const json kDefaults = {{"P0", {{"name", "立即"}, {"color", "rose"}}},
                        {"P1", {{"name", "当天"}, {"color", "orange"}}},
                        {"P2", {{"name", "3 天内"}, {"color", "sky"}}},
                        {"P3", {{"name", "1 周内"}, {"color", "slate"}}}};

// A name is trimmed, the byte order mark included, then cut to 8 UTF-16 units: ten Chinese
// characters become eight. Colours are lower-cased, so Rose gives rose. A blank name or a colour
// that is no text takes that level's default, and input that is no object gives all four defaults.
TEST(AlertLevelNames, CutToEightUtf16UnitsWithDefaults) {
    EXPECT_EQ(normalize_alert_levels(nullptr), kDefaults);
    EXPECT_EQ(normalize_alert_levels("x"), kDefaults);
    json levels = normalize_alert_levels({{"P0", {{"name", " \uFEFF一二三四五六七八九十 "}, {"color", "Rose"}}},
                                          {"P1", {{"name", "abcdefg\U0001F600"}, {"color", "amber"}}},
                                          {"P2", {{"name", "abcdef\U0001F600"}, {"color", 3}}},
                                          {"P3", {{"name", " "}}}});
    EXPECT_EQ(levels["P0"], json({{"name", "一二三四五六七八"}, {"color", "rose"}}));
    // The astral character counts 2 and does not fit after seven others.
    EXPECT_EQ(levels["P1"], json({{"name", "abcdefg"}, {"color", "amber"}}));
    // Six letters and a character of two units make exactly 8, so this one fits whole.
    EXPECT_EQ(levels["P2"]["name"], "abcdef\U0001F600");
    EXPECT_EQ(levels["P2"]["color"], "sky");
    EXPECT_EQ(levels["P3"]["name"], "1 周内");
}

class AlertLevels : public EmailWorld {
protected:
    std::string role() const override { return "team_admin"; }

    json settings() { return standin->control("GET", "rows/mail_workflow_settings"); }

    // A discarded value stands for no nudge key at all. It differs from null, which is sent as a
    // null nudge and refused as a bad window.
    static json body(json nudge) {
        json b = {{"labels", {{"P2", {{"name", "本周"}, {"color", "violet"}}}}}};
        if (!nudge.is_discarded()) b["nudge"] = std::move(nudge);
        return b;
    }
};

// Without a settings row the GET answers with the defaults. The whole text is compared, and
// nlohmann::json writes keys in sorted order, so the exact bytes are pinned. Then one group target
// is enough for groupEscalationConfigured, while a channel with enabled false leaves
// groupChannelConfigured false.
TEST_F(AlertLevels, DefaultsWithoutARowAndFlagsFromTheirTables) {
    auto plain = call("GET", "alert-levels");
    ASSERT_EQ(plain.status, 200) << plain.raw.body;
    EXPECT_EQ(plain.raw.body,
              json({{"canEdit", true},
                    {"groupChannelConfigured", false},
                    {"groupEscalationConfigured", false},
                    {"labels", kDefaults},
                    {"nudge", {{"endMinute", 1140}, {"startMinute", 570}, {"timeZone", "Asia/Shanghai"}}}})
                  .dump());
    standin->control("POST", "rows/mail_workflow_group_targets",
                     {{"organization_id", organization_id}, {"team_id", team_id}, {"event", "overdue"}});
    standin->control("POST", "rows/mail_alert_group_channels",
                     {{"organization_id", organization_id}, {"team_id", team_id}, {"enabled", false}});
    // The stored start of 600.5 is no whole minute, so the answer falls back to 570.
    standin->control("POST", "rows/mail_workflow_settings",
                     {{"organization_id", organization_id}, {"team_id", team_id}, {"time_zone", ""},
                      {"nudge_start_minute", 600.5}, {"alert_level_labels", {{"P0", {{"name", "急"}}}}}});
    auto flagged = call("GET", "alert-levels");
    EXPECT_EQ(flagged.body["groupEscalationConfigured"], true);
    EXPECT_EQ(flagged.body["groupChannelConfigured"], false);
    EXPECT_EQ(flagged.body["labels"]["P0"]["name"], "急");
    EXPECT_EQ(flagged.body["nudge"], json({{"endMinute", 1140}, {"startMinute", 570}, {"timeZone", ""}}));
}

// Edges of the window: 0 and 1440 are allowed, the end must be later than the start (600 to 600
// fails), and minutes may come as text but not as fractions. Names are compared after normalising:
// a blank P0 becomes 立即 and then collides with the P1 sent as 立即. A body that is JSON but no
// object saves the defaults.
TEST_F(AlertLevels, TheWindowAndNamesAreCheckedBeforeAnyWrite) {
    struct Case {
        json body;
        const char* error;  // nullptr: saved
    };
    const char* kWindow = "催办时间窗口不正确";
    const Case cases[] = {
        {body({{"timeZone", "Asia/Shanghai"}, {"startMinute", 0}, {"endMinute", 1440}}), nullptr},
        {body({{"timeZone", "asia/shanghai"}, {"startMinute", "570"}, {"endMinute", "1140"}}), nullptr},
        {body({{"timeZone", "Asia/Shanghai"}, {"startMinute", 600}, {"endMinute", 600}}), kWindow},
        {body({{"timeZone", "Asia/Shanghai"}, {"startMinute", -1}, {"endMinute", 600}}), kWindow},
        {body({{"timeZone", "Asia/Shanghai"}, {"startMinute", 0}, {"endMinute", 1441}}), kWindow},
        {body({{"timeZone", "Asia/Shanghai"}, {"startMinute", 570.5}, {"endMinute", 600}}), kWindow},
        {body({{"timeZone", "Asia/Shanghai"}, {"startMinute", 570}}), kWindow},
        {body(nullptr), kWindow},
        {body({{"timeZone", " "}, {"startMinute", 0}, {"endMinute", 1}}), kWindow},
        {body({{"timeZone", "Mars/Olympus"}, {"startMinute", 0}, {"endMinute", 1}}), "催办时区不正确"},
        {{{"labels", {{"P1", {{"name", "立即"}}}, {"P0", {{"name", "  "}}}}}}, "四个档位的名称不能重复"},
        {json("not an object"), nullptr},
    };
    for (const Case& c : cases) {
        // Without an earlier row, one row afterwards proves that this case saved it. Forgetting
        // the requests lets the check below show that a refused body does not reach the settings
        // table, not even for a read.
        standin->control("DELETE", "rows/mail_workflow_settings");
        forget_requests();
        auto answer = call("PUT", "alert-levels", c.body.dump());
        if (c.error == nullptr) {
            EXPECT_EQ(answer.status, 200) << c.body.dump() << answer.raw.body;
            EXPECT_EQ(settings().size(), 1u);
        } else {
            EXPECT_EQ(answer.status, 400) << c.body.dump();
            EXPECT_EQ(answer.body["error"], c.error) << c.body.dump();
            EXPECT_TRUE(standin->requests("*/mail_workflow_settings").empty()) << c.body.dump();
        }
    }
    auto stored = settings()[0];
    EXPECT_EQ(stored["alert_level_labels"], kDefaults);

    standin->control("DELETE", "rows/mail_workflow_settings");
    auto lower = call("PUT", "alert-levels", cases[1].body.dump());
    // The zone is accepted in lower case and kept as sent, while the minutes sent as text come
    // back as numbers.
    EXPECT_EQ(lower.body["nudge"], json({{"endMinute", 1140}, {"startMinute", 570}, {"timeZone", "asia/shanghai"}}));
    EXPECT_EQ(settings()[0]["time_zone"], "asia/shanghai");
    // The English page reads the refusals in English.
    const std::pair<json, const char*> english[] = {
        {cases[2].body, "The nudge window is not valid"},
        {cases[9].body, "The nudge time zone is not known"},
        {cases[10].body, "The four levels need different names"},
    };
    // The cases are picked by position, so a row added in the middle of the table above shifts
    // them.
    for (const auto& [sent, error] : english) {
        auto answer = call("PUT", "alert-levels", sent.dump(), "en");
        EXPECT_EQ(answer.status, 400) << sent.dump();
        EXPECT_EQ(answer.body["error"], error) << sent.dump();
    }
    // Text that does not parse counts as an empty body, not as an error, and saves the default
    // names.
    auto unreadable = call("PUT", "alert-levels", "{not json");
    EXPECT_EQ(unreadable.status, 200);
    EXPECT_EQ(unreadable.body["labels"], kDefaults);
}

// The route inserts or patches by whether a row exists. Labels are replaced as a whole: the second
// body names P0 alone, so P2 goes from 本周 back to 3 天内. A window that is left out stays stored,
// and is missing from both the answer and the audit entry.
TEST_F(AlertLevels, TheFirstSaveInsertsTheSecondPatchesAndBothAreAudited) {
    auto first = call("PUT", "alert-levels",
                      body({{"timeZone", "Asia/Tokyo"}, {"startMinute", 600}, {"endMinute", 1080}}).dump());
    ASSERT_EQ(first.status, 200) << first.raw.body;
    EXPECT_EQ(requests_to("mail_workflow_settings", "POST").size(), 1u);
    auto second = call("PUT", "alert-levels", json({{"labels", {{"P0", {{"name", "马上"}}}}}}).dump());
    ASSERT_EQ(second.status, 200) << second.raw.body;
    EXPECT_FALSE(second.body.contains("nudge"));
    EXPECT_EQ(requests_to("mail_workflow_settings", "PATCH").size(), 1u);
    auto rows = settings();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["alert_level_labels"]["P0"]["name"], "马上");
    EXPECT_EQ(rows[0]["alert_level_labels"]["P2"]["name"], "3 天内");
    EXPECT_EQ(rows[0]["time_zone"], "Asia/Tokyo");  // a save without a window keeps it
    auto audits = standin->control("GET", "rows/audit_logs");
    ASSERT_EQ(audits.size(), 2u);
    EXPECT_EQ(audits[0]["action"], "mail_workflow.level_labels_update");
    EXPECT_EQ(audits[0]["resource_type"], "team");
    EXPECT_EQ(audits[0]["resource_id"], team_id);
    EXPECT_EQ(audits[0]["changes"]["before"], kDefaults);
    EXPECT_EQ(audits[0]["changes"]["after"]["P2"]["name"], "本周");
    EXPECT_EQ(audits[0]["changes"]["nudge"],
              json({{"endMinute", 1080}, {"startMinute", 600}, {"timeZone", "Asia/Tokyo"}}));
    EXPECT_FALSE(audits[1]["changes"].contains("nudge"));
    EXPECT_EQ(audits[1]["changes"]["before"]["P2"]["name"], "本周");
}

TEST_F(AlertLevels, ARowGoneBeforeThePatchIsInsertedAgain) {
    standin->control("POST", "rows/mail_workflow_settings",
                     {{"organization_id", organization_id}, {"team_id", team_id}});
    // Holds the PATCH for 1500 ms so that the row can be deleted while it is under way. The update
    // then finds no row, and the route has to insert, or the save would store nothing.
    standin->fault({{"path", "*/mail_workflow_settings"}, {"method", "PATCH"}, {"times", 1}, {"delayMs", 1500}});
    std::thread saver([&] {
        auto saved = call("PUT", "alert-levels", body(json::value_t::discarded).dump());
        EXPECT_EQ(saved.status, 200) << saved.raw.body;
    });
    for (int i = 0; i < 100 && requests_to("mail_workflow_settings", "PATCH").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    standin->control("DELETE", "rows/mail_workflow_settings");
    saver.join();
    auto rows = settings();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["alert_level_labels"]["P2"]["name"], "本周");
    EXPECT_EQ(requests_to("mail_workflow_settings", "POST").size(), 1u);
}

TEST_F(AlertLevels, AFailedAuditIsOnlyLogged) {
    // The audit write gets one 500, yet the answer is still 200 and the saved row is not undone.
    standin->fault({{"path", "*/audit_logs"}, {"method", "POST"}, {"times", 1}, {"status", 500}});
    test_support::LogCapture log;
    auto saved = call("PUT", "alert-levels", body(json::value_t::discarded).dump());
    ASSERT_EQ(saved.status, 200) << saved.raw.body;
    EXPECT_EQ(settings().size(), 1u);
    EXPECT_TRUE(log.contains("[ALERT_LEVELS] 写审计失败："));
}

class MemberAlertLevels : public AlertLevels {
protected:
    std::string role() const override { return "member"; }
};

// An admin's unreadable body is saved as defaults, so a 403 here shows that the role is checked
// before the body, and the request count shows that the refusal comes before the settings table is
// touched.
TEST_F(MemberAlertLevels, OnlyTeamAdminsSave) {
    EXPECT_EQ(call("GET", "alert-levels").body["canEdit"], false);
    auto refused = call("PUT", "alert-levels", "not even json");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body["error"], "只有团队管理者可以修改");
    EXPECT_TRUE(standin->requests("*/mail_workflow_settings").size() == 1u);  // the GET above
    // The gateway refuses the member's token too.
    EXPECT_FALSE(insert_returning(context(), "mail_workflow_settings",
                                  {{"organization_id", organization_id}, {"team_id", team_id}}));
    EXPECT_TRUE(settings().empty());
}

}  // namespace
}  // namespace corvane
