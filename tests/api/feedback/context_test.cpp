// Loading a feedback request's context against the gateway stand-in: which mails exist for the
// chat, the labels and rules it offers, the work's title, the three reads in flight together,
// and how their failures are answered.
#include "api/feedback/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/uuid.h"
#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;

// Replies use the text of the request's language, but the log checks below expect the Chinese text
// even when the request is English.
const LocalizedText kFallback{"聊天没有成功，请稍后重试", "The chat didn't go through. Please try again later."};

// The "K:" prefix and the language suffix prove that the kit ran and what it was given: title
// "Rent" with "en" gives "K:Rent:en".
constexpr const char* kTitleKit = R"(var kit = { async workTitle(work, lang) { return "K:" + work.title + ":" + lang; } };)";
constexpr const char* kThrowingKit = R"(var kit = { async workTitle() { throw new Error("broken kit"); } };)";
// Resolves to a number, so the call succeeds but yields no usable title.
constexpr const char* kNumberKit = R"(var kit = { async workTitle() { return 7; } };)";

// Fixture whose label set covers the cases that decide what a user is offered: enabled, disabled,
// members-only with the user and members-only without the user.
class FeedbackContextLoad : public test_support::EmailWorld {
protected:
    void SetUp() override {
        EmailWorld::SetUp();
        other_profile = new_uuid_v4();
        add_label("bill", {{"name", "Bills"}, {"description", "Money owed"}});
        add_label("news", {{"name", "News"}, {"enabled", false}});
        // Visible to another profile alone, so this user must neither be offered it nor see mails
        // that carry it.
        add_label("secret", {{"name", "Secret"}, {"visibility", "members"}, {"visible_profile_ids", {other_profile}}});
        add_label("mine", {{"name", "Mine"}, {"visibility", "members"}, {"visible_profile_ids", {profile_id}}});
        add_label("hr", {{"name", "Hr"}});
    }

    // Each call raises sort_order by one, so labels sort in the order they were added; the key
    // doubles as the name unless a field replaces it.
    void add_label(const std::string& key, json fields) {
        json row = {{"organization_id", organization_id}, {"team_id", team_id}, {"key", key},
                    {"name", key}, {"enabled", true}, {"sort_order", ++label_order}};
        row.update(fields);
        standin->control("POST", "rows/email_labels", row);
    }

    // Builds a mail that loads without trouble; a test overrides just the fields it is about.
    std::string mail(json fields = json::object()) {
        json row = {{"sender_address", "Ann <ann@mail.example.com>"}, {"ai_labels", {"bill"}},
                    {"received_at", "2026-03-01T09:00:00.000Z"}, {"ai_summary", "A bill"},
                    {"ai_reason", "Money"}, {"body_preview", "Pay"}, {"action_type", "action_required"}};
        row.update(fields);
        return seed_mail(row);
    }

    // Stores the examples under the fixed version_id, so a test can compare the loaded
    // guidance_version_id with it.
    void active_guidance(json examples) {
        standin->control("POST", "rows/ai_guidance_versions",
                         {{"id", version_id}, {"organization_id", organization_id}, {"team_id", team_id},
                          {"status", "active"}, {"version_no", 1}, {"revision", 1},
                          {"content", {{"examples", std::move(examples)}}}});
    }

    // Writes two rows, the work itself and the work_emails link that ties it to the mail; without
    // the link the work would have no relation to the mail.
    std::string work_for(const std::string& mail_id, json fields) {
        const std::string id = new_uuid_v4();
        json row = {{"id", id}, {"organization_id", organization_id}, {"team_id", team_id}, {"status", "todo"}};
        row.update(fields);
        standin->control("POST", "rows/works", row);
        standin->control("POST", "rows/work_emails",
                         {{"work_id", id}, {"email_id", mail_id}, {"organization_id", organization_id},
                          {"team_id", team_id}});
        return id;
    }

    ApiResult<FeedbackContext> load(const std::string& mail_id, const std::string& lang = "zh",
                                    const char* kit = kTitleKit) {
        // The load runs as a task on the blocking pool. Capturing by reference holds because get()
        // waits for the task before the arguments go out of scope.
        auto answer = state.blocking_pool
                          ->submit_task([&] {
                              return load_feedback_context(state, context(), mail_id, lang, kFallback, kit);
                          })
                          .get();
        // Separates a task that broke down from a load that answered with an error: the first
        // throws, the second is returned for the test to inspect.
        if (!answer) throw std::runtime_error("the load panicked: " + answer.error().message);
        return std::move(*answer);
    }

    std::string other_profile;
    std::string version_id = new_uuid_v4();
    int label_order = 0;
};

TEST_F(FeedbackContextLoad, TheMailAsTheAiJudgedIt) {
    // The label list mixes padding, a duplicate, an empty string, a number and an unknown key. "
    // bill " is trimmed and merged with "bill", "" and 3 are dropped, "ghost" remains.
    const std::string id = mail({{"subject", "Invoice 7"}, {"ai_labels", {" bill ", "bill", "", 3, "ghost"}},
                                 {"body_preview", std::string(600, 'p')}, {"handling_state", "open"}});
    // Of the three labels in "from", just "hr" is still offered to this user: "news" is disabled
    // and "secret" is hidden. That leaves labels_before with one entry.
    seed_event(id, {{"action_key", "labels_edited"}, {"actor_type", "user"}, {"event_kind", "labels"},
                    {"metadata", {{"from", {"hr", "news", "secret"}}, {"to", {"bill", "ghost"}}}}});
    auto loaded = load(id);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->id, id);
    EXPECT_EQ(loaded->subject, "Invoice 7");
    EXPECT_EQ(loaded->sender_address, "Ann <ann@mail.example.com>");
    // Taken from inside the angle brackets, with the subdomain kept.
    EXPECT_EQ(loaded->sender_domain, "mail.example.com");
    EXPECT_EQ(loaded->received_at, "2026-03-01T09:00:00.000Z");
    EXPECT_EQ(loaded->ai_summary, "A bill");
    EXPECT_EQ(loaded->ai_reason, "Money");
    // The stored preview has 600 characters and is cut to 500.
    EXPECT_EQ(loaded->preview, std::string(500, 'p'));
    EXPECT_EQ(loaded->handling_state, "open");
    EXPECT_EQ(loaded->action_type, "action_required");
    // An unknown key does not block the load and stays.
    EXPECT_EQ(loaded->label_keys, (std::vector<std::string>{"bill", "ghost"}));
    // Disabled and hidden labels are not offered, nor taken-off ones the user cannot choose.
    std::vector<std::string> offered;
    for (const auto& label : loaded->labels) offered.push_back(label.key);
    // The order is checked too; it follows sort_order, so "mine" comes before "hr".
    EXPECT_EQ(offered, (std::vector<std::string>{"bill", "mine", "hr"}));
    EXPECT_EQ(loaded->labels[0].description, "Money owed");
    EXPECT_EQ(loaded->labels_before, (std::vector<std::string>{"hr"}));
    EXPECT_TRUE(loaded->rules.empty());
    // No guidance row and no linked work were seeded. Both are optional, and the load succeeds
    // with empty values for them.
    EXPECT_FALSE(loaded->guidance_version_id);
    EXPECT_TRUE(loaded->guidance.examples.empty());
    EXPECT_FALSE(loaded->work);
    EXPECT_FALSE(loaded->work_title);
    EXPECT_EQ(loaded->lang, "zh");
}

TEST_F(FeedbackContextLoad, MailsThatDoNotExistForTheChat) {
    const std::string other_team = new_uuid_v4();
    standin->seed({{"rows", {{"teams", {{{"id", other_team}, {"organization_id", organization_id}, {"name", "Ops"}}}}}}});
    const std::string elsewhere = seed_mail({{"team_id", other_team}});
    const std::string binned = mail({{"deleted_at", "2026-03-02T00:00:00.000Z"}});
    // The user may see "bill" but not "secret"; one hidden label is enough to hide the whole mail.
    const std::string hidden = mail({{"ai_labels", {"bill", "secret"}}});
    // The four reasons share one 404 and carry no code, so the reply does not tell them apart.
    // "en" gets the English text, while "en-US" gets the Chinese one: a language tag is not
    // matched by its prefix.
    const struct {
        const char* what;
        std::string id;
        const char* lang;
        const char* message;
    } cases[] = {
        {"another team's mail", elsewhere, "zh", "未找到该邮件"},
        {"a mail in the bin", binned, "en", "Email not found"},
        {"a members-only label without the user", hidden, "zh", "未找到该邮件"},
        {"an unknown id", new_uuid_v4(), "en-US", "未找到该邮件"},
    };
    for (const auto& row : cases) {
        auto loaded = load(row.id, row.lang);
        ASSERT_FALSE(loaded) << row.what;
        EXPECT_EQ(loaded.error().status, 404) << row.what;
        EXPECT_EQ(loaded.error().message, row.message) << row.what;
        EXPECT_FALSE(loaded.error().code) << row.what;
    }
    // Counted before the call so that the comparison below shows a malformed id is turned down
    // without a single gateway request.
    const std::size_t before = standin->requests("*/api/v1/*").size();
    auto not_an_id = load("not-a-uuid", "en");
    ASSERT_FALSE(not_an_id);
    EXPECT_EQ(not_an_id.error().status, 404);
    EXPECT_EQ(not_an_id.error().message, "Email not found");
    EXPECT_EQ(standin->requests("*/api/v1/*").size(), before);
}

TEST_F(FeedbackContextLoad, RulesThatSpeakAboutTheSender) {
    // The sender is at mail.example.com, so the example.com rule applies to it as a parent domain.
    // A rule without sender_domain fits every sender, and one without an action type is not
    // offered as a rule.
    active_guidance(json::parse(R"([
        {"sender_domain":"example.com","subject":"Bill","expected":{"action_type":"fyi","note":"parent domain"}},
        {"sender_domain":"other.com","expected":{"action_type":"fyi","note":"unrelated"}},
        {"expected":{"action_type":"reply_required","note":"every mail"}},
        {"expected":{"importance":"high","note":"no action type"}}])"));
    auto loaded = load(mail());
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->guidance_version_id, version_id);
    // The guidance keeps all four examples; the filtering affects just the rules list.
    EXPECT_EQ(loaded->guidance.examples.size(), 4u);
    ASSERT_EQ(loaded->rules.size(), 2u);
    EXPECT_EQ(loaded->rules[0].note, "parent domain");
    // The action type is turned into a handling: "fyi" becomes "skip", and "reply_required" below
    // becomes "handle".
    EXPECT_EQ(loaded->rules[0].handling, "skip");
    EXPECT_EQ(loaded->rules[0].index, 0u);
    EXPECT_EQ(loaded->rules[1].note, "every mail");
    EXPECT_EQ(loaded->rules[1].handling, "handle");
    // index is the position in the guidance examples, not in the filtered list, so the second rule
    // has index 2 because the unrelated one was passed over.
    EXPECT_EQ(loaded->rules[1].index, 2u);

    // Without a usable sender domain only the rules for any sender apply.
    auto domainless = load(mail({{"sender_address", "nobody"}}));
    ASSERT_TRUE(domainless);
    EXPECT_FALSE(domainless->sender_domain);
    ASSERT_EQ(domainless->rules.size(), 1u);
    EXPECT_EQ(domainless->rules[0].note, "every mail");
}

TEST_F(FeedbackContextLoad, TheWorkAndItsTitle) {
    const std::string scene_mail = mail();
    // For this app id the stored title is used as it is; a kit call would have given
    // "K:Stored:zh".
    work_for(scene_mail, {{"app_id", "us:trips"}, {"title", "Stored"}});
    const std::string app_mail = mail();
    work_for(app_mail, {{"app_id", "bills"}, {"title", "Rent"}});
    const std::string plain_mail = mail();
    work_for(plain_mail, {{"title", "Plain"}});
    const std::string odd_mail = mail();
    // The stored title is a number, so there is no text to fall back to when the kit fails.
    work_for(odd_mail, {{"app_id", "bills"}, {"title", 5}});

    auto scene = load(scene_mail);
    ASSERT_TRUE(scene) << scene.error().message;
    ASSERT_TRUE(scene->work);
    EXPECT_EQ((*scene->work)["title"], "Stored");
    EXPECT_EQ(scene->work_title, "Stored");
    EXPECT_EQ(load(app_mail, "en")->work_title, "K:Rent:en");
    EXPECT_EQ(load(plain_mail)->work_title, "Plain");
    // The kit's 7 is not text, so the stored title takes its place.
    EXPECT_EQ(load(app_mail, "zh", kNumberKit)->work_title, "Rent");

    // Started after the loads above, so the logged line must come from the throwing kit.
    test_support::LogCapture log;
    auto failed_kit = load(odd_mail, "zh", kThrowingKit);
    ASSERT_TRUE(failed_kit) << failed_kit.error().message;
    // The title is present but empty: a broken kit together with an unusable stored title does not
    // fail the load.
    EXPECT_EQ(failed_kit->work_title, "");
    EXPECT_TRUE(log.contains("[FEEDBACK] 拼工作标题没跑起来，用存的标题：")) << "the kit's failure is logged";
}

// Holds the answers of all three reads. If they were sent one after another, the first would block
// the rest and the wait below would reach its deadline.
TEST_F(FeedbackContextLoad, TheThreeReadsAreInFlightTogether) {
    const std::string id = mail();
    // Keeps the id of each held fault, needed to release it later.
    std::vector<int> holds;
    for (const char* path : {"*/work_emails", "*/ai_guidance_versions", "*/email_handling_events"})
        holds.push_back(standin->control("POST", "faults", {{"path", path}, {"hold", true}})["ids"][0]);
    // Runs on its own thread because the load cannot finish until this thread releases the holds.
    auto loading = std::async(std::launch::async, [&] { return load(id); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto arrived = [&] {
        return !standin->requests("*/work_emails").empty() && !standin->requests("*/ai_guidance_versions").empty() &&
               !standin->requests("*/email_handling_events").empty();
    };
    while (!arrived()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the three reads were not sent together";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // All the holds have to be released before get(), which otherwise would wait for a load that
    // is itself waiting.
    for (int hold : holds) standin->control("POST", "faults/" + std::to_string(hold) + "/release");
    auto loaded = loading.get();
    ASSERT_TRUE(loaded) << loaded.error().message;
}

TEST_F(FeedbackContextLoad, FailedReads) {
    const std::string id = mail();
    // Permission failures, 401 or 403 from the gateway, answer 403 with their own message and are
    // not logged under the feedback prefix. A 500 answers 502 with the fallback in the request's
    // language and is logged.
    const struct {
        const char* what;
        json faults;
        const char* lang;
        int status;
        std::string message;
        bool logged;
    } cases[] = {
        {"the work's error wins over the guidance's",
         {{{"path", "*/work_emails"}, {"status", 401}}, {{"path", "*/ai_guidance_versions"}, {"status", 500}}}, "zh",
         403, "没有权限访问这些数据，请重新登录后再试", false},
        {"a gateway error becomes the fallback", {{{"path", "*/ai_guidance_versions"}, {"status", 500}}}, "en", 502,
         kFallback.en, true},
        {"the label edit read", {{{"path", "*/email_handling_events"}, {"status", 500}}}, "zh", 502, kFallback.zh, true},
        {"the catalogue", {{{"path", "*/email_labels"}, {"status", 403}}}, "zh", 403,
         "没有权限访问这些数据，请重新登录后再试", false},
        {"the mail read", {{{"path", "*/email_messages"}, {"status", 500}}}, "en", 502, kFallback.en, true},
    };
    for (const auto& row : cases) {
        // Taken by value, since the case is const and the count is added here. In the first case
        // two faults are active at once, which is what tests their precedence.
        for (json fault : row.faults) {
            fault["times"] = 1;
            standin->fault(fault);
        }
        test_support::LogCapture log;
        auto loaded = load(id, row.lang);
        // Removes faults the load did not use up, before an assertion can end the test, so they
        // cannot reach the next case.
        standin->control("DELETE", "faults");
        ASSERT_FALSE(loaded) << row.what;
        EXPECT_EQ(loaded.error().status, row.status) << row.what;
        EXPECT_EQ(loaded.error().message, row.message) << row.what;
        // Checked in both directions: a permission failure must leave no such line.
        EXPECT_EQ(log.contains("[FEEDBACK] 聊天没有成功，请稍后重试："), row.logged) << row.what;
    }
}

// Covers the step that collects a read from its future: an exception thrown on the thread becomes
// an error value and does not escape to the caller.
TEST(FeedbackContextJoin, AThreadThatThrowsIsAnError) {
    auto throwing = std::async(std::launch::async, []() -> ApiResult<int> { throw std::runtime_error("boom"); });
    // get() on a future rethrows the thread's exception in the waiting thread; here it comes out
    // as a 500 in the requested language, without the "boom" text.
    auto joined = join_context_read(throwing, "en");
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().status, 500);
    EXPECT_EQ(joined.error().message, "Something went wrong while loading. Please try again.");
    EXPECT_FALSE(joined.error().code);
    auto fine = std::async(std::launch::async, []() -> ApiResult<int> { return 3; });
    // A read that worked passes through with its value unchanged.
    auto three = join_context_read(fine, "zh");
    ASSERT_TRUE(three);
    EXPECT_EQ(*three, 3);
    // Through the feedback mapping such a failure reaches the page as the fallback, logged with it.
    test_support::LogCapture log;
    // The 500 of a broken read is turned into the 502 fallback, while its own message is kept in
    // the log line after the fallback text.
    const ApiError answered = feedback_error_reply(context_read_failed("zh"), "zh", kFallback);
    EXPECT_EQ(answered.status, 502);
    EXPECT_TRUE(log.contains("[FEEDBACK] 聊天没有成功，请稍后重试：读取中途出错了"));
}

}  // namespace
}  // namespace corvane
