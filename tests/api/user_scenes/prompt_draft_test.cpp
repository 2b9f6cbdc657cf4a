// Drafting a scene's prompt from a label's mail against the gateway stand-in: the input checks,
// which label and which of its mails, what the AI service is sent, and how its answers are read.
#include "api/user_scenes/prompt_draft.h"

#include <gtest/gtest.h>

#include "scene_writes_world.h"

namespace corvane {
namespace {

using nlohmann::json;

class ScenePromptDraft : public test_support::SceneWritesWorld {
protected:
    // The pattern that picks the AI calls out of the recorded requests. script_prompt names the
    // same workflow without the path, so the two names have to change together.
    static constexpr const char* kPromptPath = "/workflow/*/tessaline-custom-scene-prompt";

    // The base set-up comes first because seed_label uses standin, org and personal, which this
    // class does not define itself.
    void SetUp() override {
        SceneWritesWorld::SetUp();
        seed_label("orders", "Orders", "everyone", json::array());
    }

    // The description is built from the name, so "Orders" gives "Orders description", the text a
    // later test expects in the AI's input. viewers matters for visibility "members"; a label for
    // everyone passes an empty list.
    void seed_label(const std::string& key, const std::string& name, const std::string& visibility,
                    const json& viewers) {
        const json label = {{"organization_id", org}, {"team_id", personal}, {"key", key}, {"name", name},
                            {"description", name + " description"}, {"examples", "e"},
                            {"visibility", visibility}, {"visible_profile_ids", viewers}};
        standin->seed({{"rows", {{"email_labels", {label}}}}});
    }

    // The age sets the order of the mails: fewer minutes means newer. The time is taken from the
    // clock at each call, so mails have to be whole minutes apart to keep a dependable order.
    std::string labelled_mail(const std::string& subject, const json& labels, int minutes_ago,
                              const std::string& body = "body") {
        return add_mail(subject, "shop@acme.example", body,
                        {{"ai_labels", labels},
                         {"sender_name", "Shop"},
                         {"received_at", format_rfc3339_millis(std::chrono::system_clock::now() -
                                                               std::chrono::minutes(minutes_ago))}});
    }

    void script_prompt(const json& reply, int times = 1) {
        standin->script({{"name", "tessaline-custom-scene-prompt"}, {"reply", reply}, {"times", times}});
    }

    // The language defaults to Chinese, which is why most expected error texts are Chinese. Tests
    // of the English page pass "en".
    test_support::ApiWorld::Answer draft(const json& body, const std::string& lang = "zh") {
        return call("POST", "user-scenes/prompt-draft", body.dump(), lang);
    }

    // Repeats one character that takes three bytes in UTF-8, so chinese(200) is 600 bytes long. A
    // limit that counted bytes would refuse the row that has to pass with 200 characters.
    static std::string chinese(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "字";
        return s;
    }
};

TEST_F(ScenePromptDraft, InputChecksAndTheLabel) {
    labelled_mail("Order 1", {"orders"}, 1);
    // The blanks around the prompt are deliberate: the successful row expects the text without
    // them. Five replies are scripted although one row is expected to get as far as an answer.
    script_prompt({{"body", {{"success", true}, {"data", {{"prompt", "  识别订单邮件  "}}}}}}, 5);
    struct Row {
        const char* what;
        json body;
        int status;
        std::string error;
    };
    // Both sides of the limit are covered: 201 characters are refused and 200 pass. The passing
    // row also has blanks around its key, so " orders " must find the label "orders", while a key
    // of blanks alone counts as missing.
    const Row rows[] = {
        {"no body", nullptr, 400, "请选择一个分类"},
        {"a key of blanks", {{"labelKey", "   "}}, 400, "请选择一个分类"},
        {"a requirement of 201", {{"labelKey", "orders"}, {"requirement", chinese(201)}}, 400, "要求最多 200 个字"},
        {"a prompt of 201", {{"labelKey", "orders"}, {"currentPrompt", chinese(201)}}, 400, "现有提示词最多 200 个字"},
        {"an unknown label", {{"labelKey", "nope"}}, 404, "这个分类不存在或你看不到"},
        {"a requirement of 200", {{"labelKey", " orders "}, {"requirement", chinese(200)}}, 200, ""},
    };
    for (const Row& row : rows) {
        // A null body is sent as an empty string, because dump() would turn it into the text
        // "null", which is valid JSON and a different case.
        auto answer = call("POST", "user-scenes/prompt-draft", row.body.is_null() ? "" : row.body.dump());
        EXPECT_EQ(answer.status, row.status) << row.what << answer.raw.body;
        if (!row.error.empty()) {
            EXPECT_EQ(answer.body["error"], row.error) << row.what;
        } else {
            // The whole body is compared, so an additional key in the answer fails the test as
            // well.
            EXPECT_EQ(answer.body, (json{{"emailCount", 1},
                                         {"label", {{"key", "orders"}, {"name", "Orders"}}},
                                         {"prompt", "识别订单邮件"}}))
                << row.what;
        }
    }
    // A label restricted to others is missing, though its key exists.
    seed_label("secret", "Secret", "members", {new_uuid_v4()});
    // This mail makes the next check meaningful: with a mail under the label, the 404 can only
    // come from its visibility. A visible label without mails answers 400 instead.
    labelled_mail("Secret 1", {"secret"}, 1);
    EXPECT_EQ(draft({{"labelKey", "secret"}}).status, 404);
}

TEST_F(ScenePromptDraft, TheNewestVisibleMailsOfTheLabelAreSent) {
    // The viewer is a fresh id, so the caller is not among those who may see this label.
    seed_label("secret", "Secret", "members", {new_uuid_v4()});
    // 50 newest mails of the label all carry the hidden label too: nothing to draft from.
    for (int i = 0; i < 50; ++i) labelled_mail(fmt::format("Hidden {}", i), {"orders", "secret"}, i + 1);
    // This is the 51st newest mail: the hidden ones are 1 to 50 minutes old and this one 500. The
    // refusal below shows that the search does not go on past the newest 50 to reach it.
    labelled_mail("Older visible", {"orders"}, 500);
    auto none = draft({{"labelKey", "orders"}});
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.body["error"], "这个分类下还没有邮件，先给几封邮件归类后再生成");

    standin->control("DELETE", "rows/email_messages");
    // Twelve mails, one to twelve minutes old, with "Order 0" the newest. Ten are sent, so "Order
    // 10" and "Order 11" drop out, and the 900 letters of the first body have to arrive cut to
    // 800.
    for (int i = 0; i < 12; ++i)
        labelled_mail(fmt::format("Order {}", i), {"orders"}, i + 1, i == 0 ? std::string(900, 'b') : "body");
    script_prompt({{"body", {{"success", true}, {"data", {{"prompt", "识别订单邮件"}}}}}}, 2);
    standin->control("DELETE", "requests");
    // A key's "%", "\\" and "," are left out of the feed's pattern.
    seed_label("o%r,d\\", "Odd", "everyone", json::array());
    auto answer = draft({{"labelKey", "o%r,d\\"}});
    EXPECT_EQ(answer.status, 400);
    auto odd_reads = requests_to("*/inbox_mail_workflow_feed", "GET");
    ASSERT_EQ(odd_reads.size(), 1u);
    // In the address %25 is an encoded percent sign and %2C a comma, so the filter reads like
    // %,ord,%. The commas on both sides keep a key from matching inside a longer one: ",ord," is
    // not found in ",orders,".
    EXPECT_NE(odd_reads[0]["search"].get<std::string>().find("labels_text.like=%25%2Cord%2C%25"), std::string::npos)
        << odd_reads[0]["search"];
    // Cleared again so that the feed read for the odd key is not counted among the reads of the
    // next draft.
    standin->control("DELETE", "requests");

    answer = draft({{"labelKey", "orders"}, {"requirement", " 订单号 "}, {"currentPrompt", "旧的"}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["emailCount"], 10);
    auto calls = requests_to(kPromptPath, "POST");
    ASSERT_EQ(calls.size(), 1u);
    // This refers into calls, so it is valid only until calls is assigned again further down.
    // Later checks go through calls once more.
    const json& input = calls[0]["body"]["input"];
    // An exact comparison: the label's key, visibility and viewers must not be sent to the AI.
    EXPECT_EQ(input["label"], (json{{"name", "Orders"}, {"description", "Orders description"}, {"examples", "e"}}));
    EXPECT_EQ(input["requirement"], "订单号");
    EXPECT_EQ(input["currentPrompt"], "旧的");
    EXPECT_EQ(input["lang"], "zh");
    ASSERT_EQ(input["emails"].size(), 10u);
    EXPECT_EQ(input["emails"][0]["subject"], "Order 0");
    EXPECT_EQ(input["emails"][0]["sender"], "Shop <shop@acme.example>");
    EXPECT_EQ(input["emails"][0]["body"], std::string(800, 'b'));
    const auto feed_reads = requests_to("*/inbox_mail_workflow_feed", "GET");
    ASSERT_EQ(feed_reads.size(), 1u);
    EXPECT_NE(feed_reads[0]["search"].get<std::string>().find("labels_text.like=%25%2Corders%2C%25"), std::string::npos)
        << feed_reads[0]["search"];

    // Two identical calls are two requests; a mail gone before its body was read is sent bodiless.
    standin->fault({{"path", "*/email_messages"}, {"method", "GET"}, {"status", 200}, {"body", json::array()}, {"times", 1}});
    // The fault empties one read of email_messages. The feed has a path of its own, so the mails
    // are still listed and keep their place, just without a body.
    answer = draft({{"labelKey", "orders"}, {"requirement", " 订单号 "}, {"currentPrompt", "旧的"}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    calls = requests_to(kPromptPath, "POST");
    // The requests were not cleared after the first draft, so both calls are here, the older one
    // at index 0.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0]["body"]["request_id"], calls[1]["body"]["request_id"]);
    // rfind with position 0 can match only at the start, so a result of 0 means that the id begins
    // with this prefix.
    EXPECT_EQ(calls[1]["body"]["request_id"].get<std::string>().rfind("custom_scene_prompt:", 0), 0u);
    EXPECT_EQ(calls[1]["body"]["input"]["emails"][0]["body"], "");
}

TEST_F(ScenePromptDraft, AnswersThatAreNoPromptAndAiErrors) {
    labelled_mail("Order 1", {"orders"}, 1);
    struct Row {
        const char* what;
        json reply;
        std::string lang;
        int status;
        std::string code, error;
    };
    const std::string bad = "AI 没有返回 2 到 200 字的提示词";
    // The limits apply to the trimmed text: " x " is one character and too short. An empty error
    // means that the text is checked for its language only. The two "en" rows with a fixed text
    // show that this message stays Chinese on the English page.
    const Row rows[] = {
        {"one character", {{"body", {{"success", true}, {"data", {{"prompt", " x "}}}}}}, "zh", 502, "AI_RESULT_INVALID", bad},
        {"201 characters", {{"body", {{"success", true}, {"data", {{"prompt", chinese(201)}}}}}}, "en", 502, "AI_RESULT_INVALID", bad},
        {"not a text", {{"body", {{"success", true}, {"data", {{"prompt", 5}}}}}}, "en", 502, "AI_RESULT_INVALID", bad},
        {"a refusal in English", {{"body", {{"success", false}, {"code", "AI_FORBIDDEN"}}}}, "en", 403, "AI_FORBIDDEN", ""},
        {"no data object", {{"body", {{"success", true}, {"data", "x"}}}}, "en", 502, "AI_RESULT_INVALID", ""},
    };
    for (const Row& row : rows) {
        script_prompt(row.reply);
        auto answer = draft({{"labelKey", "orders"}}, row.lang);
        EXPECT_EQ(answer.status, row.status) << row.what << answer.raw.body;
        EXPECT_EQ(answer.body["code"], row.code) << row.what;
        if (!row.error.empty()) {
            EXPECT_EQ(answer.body["error"], row.error) << row.what;
        } else {
            // The page's English text of the code.
            const std::string text = answer.body["error"];
            // These are the lead bytes of the three-byte UTF-8 characters from U+4000 to U+9FFF,
            // the range that holds the common Chinese characters. Finding none of them shows that
            // the text is not Chinese, without fixing its wording.
            EXPECT_EQ(text.find_first_of("\xE4\xE5\xE6\xE7\xE8\xE9"), std::string::npos) << row.what << text;
        }
    }
}

}  // namespace
}  // namespace corvane
