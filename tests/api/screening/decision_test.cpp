// The decision table in its order, the platform's own notices, rule matching and the no-reply
// scanner.
#include "api/screening/decision.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

constexpr const char* kNoReply = "notice@platform.example";

// Conditions go through lowered_rule_conditions before a rule enters the context, so "Invoice" is
// compared as "invoice".
ScreeningRule decision_rule(std::string name, RuleConditions conditions) {
    return ScreeningRule{std::move(name), lowered_rule_conditions(conditions)};
}

// The four lists of a rule are addresses, domains, labels and keywords, in that order. The first
// rule matches on the domain alone, while the second needs the label and the keyword together and
// has an empty name on purpose.
ScreeningContext context_with_rules() {
    ScreeningContext context;
    context.no_reply_address = kNoReply;
    context.platform_sender = "mailer@platform.example";
    context.rules = {decision_rule("Newsletters", {{}, {"news.example"}, {}, {}}),
                     decision_rule("", {{}, {}, {"Billing"}, {"Invoice"}})};
    return context;
}

ScreeningInput decision_mail(std::string sender, std::string subject = "Hello") {
    ScreeningInput input;
    input.id = "m1";
    input.sender_address = std::move(sender);
    input.subject = std::move(subject);
    return input;
}

// The defaults describe an ordinary answer, of medium importance and without enforcement, so a
// case names just what makes it differ.
ScreeningResult decision_answer(std::optional<std::string> action,
                                std::string importance = "medium",
                                std::optional<std::string> enforcement = std::nullopt) {
    ScreeningResult result;
    result.action_type = std::move(action);
    result.importance = std::move(importance);
    result.enforcement = std::move(enforcement);
    return result;
}

// The number at the start of a case is the row of the table it should hit. The first row that
// applies decides, so several cases also satisfy a later row and would change their answer if the
// order changed.
TEST(ScreeningDecision, RowsApplyInTheirOrder) {
    struct Case {
        const char* what;
        ScreeningContext context;
        ScreeningInput input;
        ScreeningResult result;
        std::vector<std::string> labels;
        ScreeningDecision expected;
    };
    // The same rules with auto-archive off, to show that row 6 depends on the switch: noise from a
    // no-reply sender is then only suggested for closing.
    ScreeningContext archive_off = context_with_rules();
    archive_off.ai_auto_archive = false;
    // The first case also has an enforcement and satisfies the second rule, so both must lose to
    // the platform notice. Enforcement is compared exactly: "None" counts as one and beats the
    // news.example rule, while "none" does not and the rule applies. High or urgent importance
    // keeps fyi and noise in triage before the sender is looked at. An action type in another
    // case, such as "FYI", is treated as no answer and goes to a person.
    const Case cases[] = {
        {"1 platform notice beats enforcement and rules",
         context_with_rules(),
         decision_mail(" Mailer@Platform.example ", "Invoice"),
         decision_answer("reply_required", "urgent", "fine"),
         {"billing"},
         {"平台系统通知，不建工作流", "no_action", "system", std::nullopt}},
        {"2 enforcement beats a rule",
         context_with_rules(),
         decision_mail("a@news.example"),
         decision_answer("noise", "low", "None"),
         {},
         {"强制保护：有强制后果", "open", "ai", "enforcement"}},
        {"2 enforcement none is no enforcement",
         context_with_rules(),
         decision_mail("a@news.example"),
         decision_answer("reply_required", "medium", "none"),
         {},
         {"命中自动无需处理规则「Newsletters」", "no_action", "rule", std::nullopt}},
        {"3 first matching rule, empty name as stored",
         context_with_rules(),
         decision_mail("b@shop.example", "Your INVOICE is ready"),
         decision_answer("reply_required"),
         {" billing "},
         {"命中自动无需处理规则「」", "no_action", "rule", std::nullopt}},
        {"4 reply required",
         context_with_rules(),
         decision_mail("b@shop.example"),
         decision_answer("reply_required"),
         {},
         {"AI 判定：需回信", "open", "ai", std::nullopt}},
        {"4 action required",
         context_with_rules(),
         decision_mail("b@shop.example"),
         decision_answer("action_required"),
         {},
         {"AI 判定：需内部动作", "open", "ai", std::nullopt}},
        {"5 important fyi from a no-reply sender stays",
         context_with_rules(),
         decision_mail("noreply@shop.example"),
         decision_answer("fyi", "high"),
         {},
         {"AI 认为重要但无需动作，请人工判断", "triaging", "ai", std::nullopt}},
        {"5 urgent noise",
         context_with_rules(),
         decision_mail("b@shop.example"),
         decision_answer("noise", "urgent"),
         {},
         {"AI 认为重要但无需动作，请人工判断", "triaging", "ai", std::nullopt}},
        {"6 noise from a no-reply sender is closed",
         context_with_rules(),
         decision_mail("no-reply@shop.example"),
         decision_answer("noise", "low"),
         {},
         {"AI 判定：营销与自动通知（系统自动发信地址）", "no_action", "ai", std::nullopt}},
        {"7 without auto-archive",
         archive_off,
         decision_mail("no-reply@shop.example"),
         decision_answer("noise"),
         {},
         {"AI 建议无需处理（营销与自动通知），请确认", "triaging", "ai", std::nullopt}},
        {"7 fyi from a person",
         context_with_rules(),
         decision_mail("ann@shop.example"),
         decision_answer("fyi"),
         {},
         {"AI 建议无需处理（仅知会），请确认", "triaging", "ai", std::nullopt}},
        {"8 action type in another case",
         context_with_rules(),
         decision_mail("ann@shop.example"),
         decision_answer("FYI"),
         {},
         {"AI 没有给出是否需要处理", "triaging", "ai", std::nullopt}},
        {"8 no action type",
         context_with_rules(),
         decision_mail("ann@shop.example"),
         decision_answer(std::nullopt),
         {},
         {"AI 没有给出是否需要处理", "triaging", "ai", std::nullopt}},
    };
    for (const Case& c : cases) {
        const ScreeningDecision d = decide_screening(c.context, c.input, c.result, c.labels);
        EXPECT_EQ(d.reason, c.expected.reason) << c.what;
        EXPECT_EQ(d.state, c.expected.state) << c.what;
        EXPECT_EQ(d.actor, c.expected.actor) << c.what;
        // Filled in by the enforcement row alone; the other rows expect it to be empty.
        EXPECT_EQ(d.force_reason, c.expected.force_reason) << c.what;
    }
}

// There are two ways to be a notice. Mail from the built-in no-reply address also needs a marker
// in its subject, while mail from the configured platform sender needs nothing more.
TEST(ScreeningDecision, PlatformNoticesAndTheirSettings) {
    struct Case {
        const char* what;
        std::string no_reply;
        std::optional<std::string> platform_sender;
        std::string sender;
        std::string subject;
        bool notice;
    };
    // Addresses are trimmed and compared in any case, but the marker is case-sensitive, so
    // "assigned to you" fails where "Assigned to you: x" passes. When both settings hold the same
    // address, the platform sender's looser test is enough. An empty setting matches nobody, not
    // even a mail whose sender is empty too.
    const Case cases[] = {
        {"built-in sender, work-flow marker", kNoReply, std::nullopt, kNoReply, "【新建工作流】x", true},
        {"built-in sender, assignment marker", kNoReply, std::nullopt, " NOTICE@platform.example",
         "Assigned to you: x", true},
        {"marker in another case", kNoReply, std::nullopt, kNoReply, "assigned to you", false},
        {"built-in sender without a marker", kNoReply, std::nullopt, kNoReply, "Weekly", false},
        {"built-in sender that is also the platform sender", kNoReply, kNoReply, kNoReply, "Weekly",
         true},
        {"configured platform sender", "", "mailer@platform.example", "Mailer@Platform.Example", "x",
         true},
        {"another sender", kNoReply, "mailer@platform.example", "ann@platform.example",
         "新建工作流", false},
        {"both settings empty", "", std::nullopt, "", "新建工作流", false},
        {"both settings empty, any sender", "", std::nullopt, kNoReply, "新建工作流", false},
    };
    for (const Case& c : cases) {
        // Just the two addresses are set, so the result cannot come from rules or other settings.
        ScreeningContext context;
        context.no_reply_address = c.no_reply;
        context.platform_sender = c.platform_sender;
        EXPECT_EQ(is_platform_notice(context, c.sender, c.subject), c.notice) << c.what;
    }
}

// The kinds of condition are joined by "and", the entries within one kind by "or". A rule without
// conditions matches nothing; treating it as met would close every mail.
TEST(ScreeningDecision, RulesNeedEveryConditionTheyName) {
    struct Case {
        const char* what;
        RuleConditions conditions;
        std::string sender;
        std::string subject;
        std::vector<std::string> labels;
        bool matches;
    };
    const Case cases[] = {
        {"no condition matches nothing", {}, "a@x.example", "s", {"l"}, false},
        {"address, trimmed and any case", {{" Ann@X.example "}, {}, {}, {}}, "ANN@x.example ", "", {},
         true},
        {"other address", {{"ann@x.example"}, {}, {}, {}}, "bob@x.example", "", {}, false},
        {"domain", {{}, {"X.Example"}, {}, {}}, "bob@x.example", "", {}, true},
        {"subdomain is another domain", {{}, {"x.example"}, {}, {}}, "bob@mail.x.example", "", {},
         false},
        {"domain after the last at sign", {{}, {"x.example"}, {}, {}}, "\"a@b\"@x.example", "", {},
         true},
        {"sender without an at sign compared whole", {{}, {"x.example"}, {}, {}}, "x.example", "", {},
         true},
        {"label and keyword both", {{}, {}, {"Billing"}, {"invoice"}}, "a@y", "Your Invoice", {"billing"},
         true},
        {"label without keyword", {{}, {}, {"billing"}, {"invoice"}}, "a@y", "Hello", {"billing"},
         false},
        {"keyword without label", {{}, {}, {"billing"}, {"invoice"}}, "a@y", "invoice", {"travel"},
         false},
        {"one of several entries", {{}, {}, {}, {"refund", "收据"}}, "a@y", "您的收据", {}, true},
        {"Unicode case", {{}, {}, {}, {"ÉTÉ"}}, "a@y", "Offre d'été", {}, true},
    };
    for (const Case& c : cases) {
        // The conditions are lowered beforehand, but the sender and the subject go in as written,
        // so folding their case is part of the match.
        EXPECT_EQ(rule_matches(lowered_rule_conditions(c.conditions), c.sender, c.subject, c.labels),
                  c.matches)
            << c.what;
    }
}

// The scanner looks for "no reply" or "do not reply" with at most one separator (dash, underscore
// or dot) between the words. It looks on both sides of the at sign, and a letter touching the
// phrase spoils the match.
TEST(ScreeningDecision, NoReplySenders) {
    struct Case {
        const char* address;
        bool no_reply;
    };
    // "noreply2" and "bounce-noreply-7" pass because a digit or a dash may follow, while
    // "noreplyteam" and "snoreply" run on into letters. "no--reply" has two separators in one gap.
    // The bare word "noreply" is refused because it has no at sign and so is not an address.
    const Case cases[] = {
        {"noreply@x.example", true},       {"no-reply@x.example", true},
        {"no_reply@x.example", true},      {"no.reply@x.example", true},
        {"do-not-reply@x.example", true},  {"donotreply@x.example", true},
        {"noreply2@x.example", true},      {" NoReply@X.example ", true},
        {"shop+noreply@x.example", true},  {"alerts@noreply.x.example", true},
        {"do.not_reply@x.example", true},  {"bounce-noreply-7@x.example", true},
        {"noreplyteam@x.example", false},  {"snoreply@x.example", false},
        {"no--reply@x.example", false},    {"noreply", false},
        {"do-notreply-x@y.example", true}, {"donot--reply@x.example", false},
        {"", false},                       {"reply@x.example", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_no_reply_sender(c.address), c.no_reply) << c.address;
}

}  // namespace
}  // namespace corvane
