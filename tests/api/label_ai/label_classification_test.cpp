// The label-AI gates as every route runs them (administrators only, then the smart-inbox app), and
// the classification test of a typed mail: its cuts, the labels it keeps from the AI's answer and
// the note, through the real router against the stand-in.
#include <gtest/gtest.h>

#include "api/label_ai/label_ai_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::LabelAiWorld;

struct GateCase {
    std::string role;
    bool app_on;
    int status;          // of every route with a usable body
    std::string error;   // its text, empty for a pass
};

class LabelAiGates : public LabelAiWorld, public ::testing::WithParamInterface<GateCase> {
protected:
    // Both overrides read the test parameter, which GoogleTest provides before SetUp runs; the
    // base SetUp needs app_on() there to decide whether to delete the app purchase.
    std::string role() const override { return GetParam().role; }
    bool app_on() const override { return GetParam().app_on; }
};

TEST_P(LabelAiGates, RefusalsComeInOrderAndNothingFollowsThem) {
    const GateCase& c = GetParam();
    // The label, mail and AI answers give the routes something to work on, so a refused route that
    // sends nothing was stopped by its gate and not by a lack of data.
    seed_label("a");
    seed_analysed(1);
    script_classify({{"labels", json::array()}}, 1);
    orl_answers_subject("Hello", "a");
    const std::pair<std::string, json> routes[] = {
        {"email-labels/test", {{"body", "text"}}},
        {"onboarding/labels/relabel", json::object()},
        {"onboarding/labels/relabel-untagged", json::object()},
        {"onboarding/labels/relabel-untagged/status", {{"ids", {new_uuid_v4()}}}},
    };
    for (const auto& [path, body] : routes) {
        // Without this, requests from seeding or from the route before would count against the
        // current one.
        forget_requests();
        const auto answer = post(path, body);
        EXPECT_EQ(answer.status, c.status) << path << " " << answer.raw.body;
        // The passing case ends here, because an admitted route may well read labels and mail,
        // which the checks below forbid.
        if (c.error.empty()) continue;
        EXPECT_EQ(answer.body, (json{{"error", c.error}})) << path;
        EXPECT_TRUE(requests_to("email_labels", "GET").empty()) << path;
        EXPECT_TRUE(requests_to("email_messages", "GET").empty()) << path;
        EXPECT_TRUE(requests_to("email_messages", "PATCH").empty()) << path;
        EXPECT_TRUE(standin->requests("/workflow/*/tessaline-label-classify").empty()) << path;
        EXPECT_TRUE(standin->requests("/workflow/*/desktop-orl-classify").empty()) << path;
        // The role is refused before the app switch is even asked (for an administrator it is asked
        // once and then remembered).
        if (c.role != "team_admin") {
            EXPECT_TRUE(standin->requests("*/rpc/organization_app_enabled").empty()) << path;
        }
    }
    // A blank test body is refused before every gate, for every role and either switch.
    for (const std::string blank : {R"({"body": "  \n\t "})", "", "not json", "[1]", R"({"body": 5})"}) {
        // Uses call instead of post, because post serialises a JSON value and could not send an
        // empty or malformed body.
        const auto answer = call("POST", "email-labels/test", blank);
        EXPECT_EQ(answer.status, 400) << blank;
        EXPECT_EQ(answer.body, (json{{"error", "请填写邮件正文"}})) << blank;
    }
}

const char* const kRoleText = "只读成员不能执行这项 AI 分类操作";
const char* const kAppText = "「智能分类」还没启用。请账户管理员在「应用中心」启用后再使用。";

// The rows with a wrong role and the app off expect the role text, which pins the role check ahead
// of the app check. The generator gives names such as team_admin_off; GoogleTest requires them to
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    RolesAndSwitch, LabelAiGates,
    ::testing::Values(GateCase{"member", true, 403, kRoleText}, GateCase{"member", false, 403, kRoleText},
                      GateCase{"viewer", true, 403, kRoleText}, GateCase{"viewer", false, 403, kRoleText},
                      GateCase{"team_admin", false, 403, kAppText}, GateCase{"team_admin", true, 200, ""}),
    [](const auto& info) { return info.param.role + (info.param.app_on ? "_on" : "_off"); });

class LabelTest : public LabelAiWorld {
protected:
    void SetUp() override {
        LabelAiWorld::SetUp();
        // Finance has to be seeded before invoice, which takes its parent's row id from label_ids;
        // a lookup before that would insert an empty id.
        seed_label("finance", {{"name", "Finance"}});
        seed_label("invoice", {{"name", "Invoice"}, {"parent_id", label_ids["finance"]}});
        seed_label("travel", {{"name", "Travel"}});
        seed_label("solo", {{"name", "Solo"}, {"allow_overlap", false}});
        seed_label("gone", {{"name", "Gone"}, {"enabled", false}});
        seed_label("old", {{"name", "Old"}, {"enabled", false}});
        // The name of this enabled label equals the key of the disabled label above, so an answer
        // of "old" can be resolved in two ways.
        seed_label("k_new", {{"name", "old"}});
    }

    // Queues exactly one reply for the one request that follows, so no reply is left over for the
    // next case. The mail text does not matter, since the answer is scripted.
    Answer test_mail(const json& data) {
        script_classify(data);
        return post("email-labels/test", {{"subject", "Hi"}, {"body", "Please pay"}});
    }
};

TEST_F(LabelTest, SendsTheCutMailWithTheEnabledLabels) {
    const std::string subject(600, 's');
    std::string body;
    for (int i = 0; i < 6000; ++i) body += "正";
    script_classify({{"labels", json::array()}, {"note", "ok"}});
    // The surrounding blanks show that trimming precedes cutting: cutting first would spend two of
    // the 500 characters on blanks and leave 498 letters. The body is cut at 5000 characters,
    // which are 15000 bytes here.
    const auto answer = post("email-labels/test", {{"subject", "  " + subject + " "}, {"body", "\n " + body}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    const auto inputs = classify_inputs();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0]["subject"], std::string(500, 's'));
    EXPECT_EQ(inputs[0]["body"], body.substr(0, 5000 * 3));
    std::vector<std::string> keys;
    for (const auto& label : inputs[0]["labels"]) keys.push_back(label["key"]);
    // The disabled labels gone and old are missing, and the rest keep the order in which they were
    // seeded.
    EXPECT_EQ(keys, (std::vector<std::string>{"finance", "invoice", "travel", "solo", "k_new"}));
    // The row stores its parent as a row id, but the prompt must name the parent by key.
    EXPECT_EQ(inputs[0]["labels"][1],
              (json{{"key", "invoice"}, {"name", "Invoice"}, {"description", ""}, {"examples", ""},
                    {"enabled", true}, {"allowOverlap", true}, {"parentKey", "finance"}}));
    const auto sent = standin->requests("/workflow/*/tessaline-label-classify")[0]["body"];
    EXPECT_EQ(sent["mode"], "preview");
    EXPECT_EQ(sent["resource"], (json{{"type", "team"}, {"id", team_id}}));
    EXPECT_EQ(sent["actor_id"], profile_id);
    EXPECT_EQ(answer.body, (json{{"labels", json::array()}, {"note", "ok"}}));
    // No subject at all is sent as the empty text.
    script_classify({{"labels", json::array()}});
    ASSERT_EQ(post("email-labels/test", {{"body", "x"}}).status, 200);
    // The first request is still recorded, so the newest one is read from the end.
    EXPECT_EQ(classify_inputs().back()["subject"], "");
}

TEST_F(LabelTest, KeepsResolvedLabelsOnceNarrowedWithTheirReasons) {
    const std::string long_reason(250, 'r');
    const std::string long_note(400, 'n');
    struct Case {
        const char* what;
        json data;
        // Three texts per entry keep this a list of lists; nlohmann would read braces holding only
        // pairs that start with a text as an object.
        json labels;  // [[key, name, reason]…]
        std::string note;
    };
    // An answer may name a label by key or by name in any case, and only enabled labels count. For
    // travel and then tRAVEL both resolve to one label, which keeps the first reason. A dropped
    // parent takes its reason with it. The standard note appears only when no label is kept and
    // the AI gave no usable note, so the numeric note beside a kept travel becomes empty. Reasons
    // are cut at 200 characters and notes at 300.
    const Case cases[] = {
        {"same label by key and by name in other case",
         {{"labels", {{{"key", "travel"}, {"reason", " first "}}, {{"key", "tRAVEL"}, {"reason", "second"}}}}},
         {{"travel", "Travel", "first"}}, ""},
        {"parent with child",
         {{"labels", {{{"key", "finance"}, {"reason", "p"}}, {{"key", "Invoice"}, {"reason", "c"}}}}},
         {{"invoice", "Invoice", "c"}}, ""},
        {"second label exclusive",
         {{"labels", {{{"key", "travel"}, {"reason", "t"}}, {{"key", "solo"}, {"reason", "s"}}}}},
         {{"solo", "Solo", "s"}}, ""},
        {"disabled key dropped",
         {{"labels", {{{"key", "gone"}, {"reason", "g"}}}}}, json::array(), "不属于任何现有分类"},
        {"disabled key that an enabled label bears as its name",
         {{"labels", {{{"key", "old"}, {"reason", "o"}}}}, {"note", " seen "}},
         {{"k_new", "old", "o"}}, "seen"},
        {"unknown label, own note", {{"labels", {{{"key", "ghost"}}}}, {"note", " 自定义 "}},
         json::array(), "自定义"},
        {"nothing at all", json::object(), json::array(), "不属于任何现有分类"},
        {"labels not a list", {{"labels", "travel"}}, json::array(), "不属于任何现有分类"},
        {"keys that are numbers, entries that are texts",
         {{"labels", {{{"key", 5}}, "travel", nullptr}}}, json::array(), "不属于任何现有分类"},
        {"reason not a text, note not a text",
         {{"labels", {{{"key", "travel"}, {"reason", 7}}}}, {"note", 3}}, {{"travel", "Travel", ""}}, ""},
        {"long reason and note", {{"labels", {{{"key", "travel"}, {"reason", long_reason}}}}, {"note", long_note}},
         {{"travel", "Travel", long_reason.substr(0, 200)}}, long_note.substr(0, 300)},
        {"blank note with no label", {{"labels", json::array()}, {"note", "   "}}, json::array(), "不属于任何现有分类"},
    };
    for (const Case& c : cases) {
        const auto answer = test_mail(c.data);
        ASSERT_EQ(answer.status, 200) << c.what << " " << answer.raw.body;
        json expected = json::array();
        // The key and name expected are the catalogue's, not the AI's spelling: an answer of
        // "Invoice" comes back with the key invoice.
        for (const auto& l : c.labels) expected.push_back({{"key", l[0]}, {"name", l[1]}, {"reason", l[2]}});
        EXPECT_EQ(answer.body["labels"], expected) << c.what;
        EXPECT_EQ(answer.body["note"], c.note) << c.what;
        // The reply keeps its declared key order.
        EXPECT_EQ(answer.raw.body.rfind("{\"labels\":", 0), 0u) << c.what;
    }
    // A test writes nothing.
    EXPECT_TRUE(requests_to("email_messages", "PATCH").empty());
    EXPECT_TRUE(requests_to("email_labels", "PATCH").empty());
}

TEST_F(LabelTest, NoEnabledLabelAnswersWithoutTheAiAndAFailedAiIsItsError) {
    // Disabling all labels of the team leaves nothing to classify into; the route then answers 200
    // with a note of its own, different from the one for a mail that fits no label.
    standin->control("PATCH", "rows/email_labels?team_id.eq=" + team_id, {{"enabled", false}});
    auto answer = post("email-labels/test", {{"body", "Please pay"}});
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body,
              (json{{"labels", json::array()}, {"note", "还没有启用的分类，请先创建或让 AI 建议分类"}}));
    EXPECT_TRUE(classify_inputs().empty());

    // One label has to be enabled again, or the route would answer before reaching the AI and the
    // scripted failure would never show.
    standin->control("PATCH", "rows/email_labels?key.eq=travel", {{"enabled", true}});
    standin->script({{"name", "tessaline-label-classify"},
                     {"reply", {{"status", 503}, {"body", {{"success", false}, {"code", "AI_SERVICE_UNAVAILABLE"}}}}},
                     {"times", 1}});
    answer = post("email-labels/test", {{"body", "Please pay"}});
    // The status and code of the failed workflow reach the caller, instead of an empty label list
    // that would look like a mail without a match.
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body["code"], "AI_SERVICE_UNAVAILABLE");
    EXPECT_TRUE(answer.body.contains("request_id"));
}

}  // namespace
}  // namespace corvane
