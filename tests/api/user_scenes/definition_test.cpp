// Scene definitions: the normal form and the validator's messages, sender domains and matching,
// placeholders, header texts, the money test and reminder days, the fixed-rule draft and the AI
// merge. Shared cases come from tests/fixtures/scenes/.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>
#include <thread>

#include "api/user_scenes/definition.h"
#include "api/user_scenes/draft_rules.h"
#include "api/user_scenes/validate.h"
#include "base/json_dump.h"
#include "base/read_file.h"
#include "support/build_paths.h"
#include "support/text_fixtures.h"
#include "base/unicode.h"

namespace corvane {
namespace {

// Built from the source directory, so the fixtures are found whatever directory the tests are
// started in.
const std::filesystem::path kFixtures =
    std::filesystem::path(test_support::source_dir()) / "tests" / "fixtures" / "scenes";

nlohmann::json fixture(const char* name) { return test_support::read_json_fixture(kFixtures / name); }

using test_support::repeat_text;

TEST(SceneDefinition, FixtureDefinitions) {
    for (const auto& row : fixture("definitions.json")) {
        // Each row picks strict or lenient checking itself. A "message" member means that a
        // refusal with exactly that text is expected; otherwise "normal" holds the whole expected
        // result.
        auto result = validate_scene_definition(row["definition"], row["strict"].get<bool>());
        if (row.contains("message")) {
            ASSERT_FALSE(result) << row["name"];
            EXPECT_EQ(result.error(), row["message"].get<std::string>()) << row["name"];
        } else {
            ASSERT_TRUE(result) << row["name"] << ": " << result.error();
            // Converting to nlohmann::json sorts the keys, so this compares content only. The
            // order of members is checked separately on the result itself.
            EXPECT_EQ(nlohmann::json(*result), row["normal"]) << row["name"];
            // Keys in the normal form's order.
            std::vector<std::string> keys;
            for (auto it = result->begin(); it != result->end(); ++it) keys.push_back(it.key());
            // Only the first three keys are compared, and taking begin() + 3 relies on the normal
            // form having at least that many members.
            EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 3),
                      (std::vector<std::string>{"domains", "senderAddresses", "keywords"}));
        }
    }
}

TEST(SceneDefinition, FixtureSenderPieces) {
    for (const auto& row : fixture("sender_pieces.json")) {
        const std::string piece = row["piece"];
        // Each piece is extracted alone, so it ends in one of three ways: a usable domain, a
        // public one, or nothing in either list.
        const SenderDomains found = extract_sender_domains({piece});
        if (row.contains("domain")) {
            EXPECT_EQ(found.domains, std::vector<std::string>{row["domain"].get<std::string>()}) << piece;
            EXPECT_TRUE(found.public_domains.empty()) << piece;
        } else if (row.contains("public")) {
            EXPECT_TRUE(found.domains.empty()) << piece;
            EXPECT_EQ(found.public_domains, std::vector<std::string>{row["public"].get<std::string>()}) << piece;
        } else {
            EXPECT_TRUE(found.domains.empty() && found.public_domains.empty()) << piece;
        }
    }
}

nlohmann::json with_domains(int count, int repeats = 0) {
    // Gives count different domains, then repeats of D0.COM, which differs from d0.com only in
    // case. The single field and the matterKey naming it are well formed, so a refusal can come
    // only from the domains.
    nlohmann::json domains = nlohmann::json::array();
    for (int i = 0; i < count; ++i) domains.push_back("d" + std::to_string(i) + ".com");
    for (int i = 0; i < repeats; ++i) domains.push_back("D0.COM");
    return {{"domains", domains},
            {"fields", {{{"name", "title"}, {"type", "text"}, {"hint", "h"}}}},
            {"matterKey", {"title"}}};
}

TEST(SceneDefinition, DomainAndAddressLimits) {
    // 250 entries pass because the 50 repeats fold into d0.com and leave exactly 200. The limit
    // therefore applies to different domains, not to list length, and 201 different ones are
    // refused.
    EXPECT_TRUE(validate_scene_definition(with_domains(200, 50), true));
    auto over = validate_scene_definition(with_domains(201), true);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "发件域名最多 200 个");

    std::vector<std::string> addresses;
    for (int i = 0; i < 250; ++i) addresses.push_back("a" + std::to_string(i) + "@x.com");
    nlohmann::json definition = with_domains(1);
    definition["senderAddresses"] = addresses;
    auto checked = validate_scene_definition(definition, false);
    ASSERT_TRUE(checked);
    // Too many addresses are cut to the first 200, where too many domains refuse the whole
    // definition.
    EXPECT_EQ((*checked)["senderAddresses"].size(), 200u);

    // Addresses are trimmed but keep their spelling, and repeats are found without regard to case,
    // so the first spelling wins. Empty texts and public mailboxes are dropped.
    EXPECT_EQ(keep_sender_addresses({" Ann@X.com ", "ann@x.COM", "b@gmail.com", "", "c@y.org"}),
              (std::vector<std::string>{"Ann@X.com", "c@y.org"}));
    // Repeats in another case after many kept addresses (past the seen-set's first arena block).
    std::vector<std::string> repeated;
    // The second loop adds the same 150 addresses in another case and in reverse order. The result
    // must equal the first half, which shows that every repeat was recognised and that first
    // appearance sets the order.
    for (int i = 0; i < 150; ++i) repeated.push_back("Bills.Team" + std::to_string(i) + "@Mail.Example.com");
    for (int i = 149; i >= 0; --i) repeated.push_back("bills.team" + std::to_string(i) + "@MAIL.EXAMPLE.COM");
    const std::vector<std::string> once = keep_sender_addresses(repeated);
    EXPECT_EQ(once, std::vector<std::string>(repeated.begin(), repeated.begin() + 150));
}

TEST(SceneDefinition, TextRules) {
    EXPECT_EQ(clean_line("  two \t\n words ", 40), "two words");
    EXPECT_EQ(clean_line(5, 40), "");
    EXPECT_EQ(clean_line(nlohmann::json::array(), 40), "");
    EXPECT_EQ(clean_line(nullptr, 40), "");
    // The limit counts code points, not bytes or UTF-16 units: 中 takes three bytes and 😀 takes
    // four, yet 40 and 2 of them are kept.
    EXPECT_EQ(clean_line(repeat_text("中", 50), 40), repeat_text("中", 40));
    EXPECT_EQ(clean_line(repeat_text("😀", 3), 2), "😀😀");
    // The ideographic space, the no-break space and the line separator count as whitespace and
    // collapse to one plain space, while U+FEFF stays as an ordinary character.
    EXPECT_EQ(clean_line("a\u3000\u00a0\u2028b\ufeff", 10), "a b\ufeff");

    // Surrounding spaces and all trailing dots go before the domain is lower-cased. Letters
    // outside ASCII are not converted: such a domain gives nullopt.
    EXPECT_EQ(normalize_scene_domain("  Bank.COM.. "), "bank.com");
    EXPECT_EQ(normalize_scene_domain("BÜCHER.de"), std::nullopt);

    EXPECT_EQ(sender_name_key(std::string(" Ann \t LEE ")), "ann lee");
    EXPECT_EQ(sender_name_key(std::nullopt), "");

    // A sender is a repeat only if both address and name agree without regard to case. So "ann"
    // falls to "Ann", while the nameless entry and Bob stay separate senders at the same address.
    nlohmann::ordered_json senders = sample_senders(
        {{"a@x.com", std::nullopt}, {"A@X.com", "Ann"}, {"a@x.com", "ann"}, {"a@x.com", "Bob"}});
    EXPECT_EQ(senders.size(), 3u);
    EXPECT_EQ(senders[0]["name"], nullptr);
    EXPECT_EQ(senders[1]["name"], "Ann");
    EXPECT_EQ(senders[2]["name"], "Bob");
}

// The domain rule read a word of eight bytes at a time: every byte just outside an allowed range,
// texts around a word's length, long labels, and public domains shorter and longer than a word.
TEST(SceneDefinition, DomainBytesAndPublicEndings) {
    // DNS allows labels of at most 63 bytes, so these two lie on either side of that limit.
    const std::string label63(63, 'a'), label64(64, 'a');
    const std::vector<std::pair<std::string, std::optional<std::string>>> domains = {
        {"a.b", "a.b"},
        {"abcdef.g", "abcdef.g"},
        {"abcdefg.h", "abcdefg.h"},
        {"ABCDEFGHIJKLMN.XYZ", "abcdefghijklmn.xyz"},
        {"mail-0.example9.com", "mail-0.example9.com"},
        {"az.AZ.09-.com", "az.az.09-.com"},
        {label63 + ".com", label63 + ".com"},
        {label64 + ".com", std::nullopt},
        {"example.com" + std::string(1, '\0'), std::nullopt},
        {"ab`.com", std::nullopt},
        {"ab{.com", std::nullopt},
        {"ab@x.com", std::nullopt},
        {"ab[.com", std::nullopt},
        {"ab/.com", std::nullopt},
        {"ab:.com", std::nullopt},
        {"ab,.com", std::nullopt},
        {"ab_.com", std::nullopt},
        {"ab\x7f.com", std::nullopt},
        {"a b.com", std::nullopt},
        {"a..com", std::nullopt},
        {".a.com", std::nullopt},
        {"abcdefgh", std::nullopt},
        {"10.0.0.1", std::nullopt},
        {"\tmail.example.com.\n", "mail.example.com"},
    };
    for (const auto& [text, normal] : domains) EXPECT_EQ(normalize_scene_domain(text), normal) << text;

    // An ending counts only at a label boundary: mail.qq.com is public because a dot stands before
    // qq.com, while xqq.com and home.com merely end in the same letters as qq.com and me.com.
    const std::vector<std::pair<std::string, bool>> publics = {
        {"qq.com", true},        {"mail.qq.com", true},       {"xqq.com", false},
        {"gmail.com", true},     {"a.b.gmail.com", true},     {"agmail.com", false},
        {"googlemail.com", true}, {"ooglemail.com", false},   {"mail.com", false},
        {"me.com", true},        {"home.com", false},         {"com", false},
    };
    for (const auto& [domain, is_public] : publics) EXPECT_EQ(is_public_mailbox_domain(domain), is_public) << domain;

    // Addresses the short ASCII way and the general one keep alike: repeats that differ only in
    // case, an unclosed bracket read as a whole, a domain of other letters, invalid UTF-8.
    EXPECT_EQ(keep_sender_addresses({"Bills <Bills@Mail.Example.com>", "bills <bills@mail.example.COM>",
                                     "\u3000Ann <ann@b\u00fc.de>", "Ann <a@x.com", "Ann <a@qq.com>",
                                     "\xff <c@y.org>", "Zoë <z@y.org>", "zoë <z@y.org>", "ZOË <Z@Y.ORG>"}),
              (std::vector<std::string>{"Bills <Bills@Mail.Example.com>", "Ann <a@x.com", "\xef\xbf\xbd <c@y.org>",
                                        "Zoë <z@y.org>"}));
}

TEST(SceneDefinition, SenderMatching) {
    // The number among the domains must be passed over, neither matching anything nor stopping the
    // check of the others.
    const nlohmann::json definition = {{"domains", {"bank.com", 5}}};
    EXPECT_TRUE(scene_matches_sender("Ann@BANK.com", definition));
    EXPECT_TRUE(scene_matches_sender("a@mail.bank.com", definition));
    EXPECT_FALSE(scene_matches_sender("a@mybank.com", definition));
    // A text without an @ is no address, so it does not match even when it equals the domain.
    EXPECT_FALSE(scene_matches_sender("bank.com", definition));
    // With an empty or absent domain list a scene matches no sender at all.
    EXPECT_FALSE(scene_matches_sender("a@bank.com", nlohmann::json{{"domains", nlohmann::json::array()}}));
    EXPECT_FALSE(scene_matches_sender("a@bank.com", nlohmann::json::object()));
}

TEST(SceneDefinition, PlaceholdersHeaderPromptAndDoneLabel) {
    const FieldNames names = {"title"};
    // {name} is accepted although the list holds only "title". Of the placeholders that are not
    // accepted, the function returns the name so that a message can quote it.
    EXPECT_EQ(unlisted_placeholder("{name} {title}", names), std::nullopt);
    EXPECT_EQ(unlisted_placeholder("{title} {other}", names), "other");
    // Empty braces, a hyphen inside and a run of 41 letters are not read as placeholders, so they
    // pass as plain text.
    EXPECT_EQ(unlisted_placeholder("{} {a-b} {" + repeat_text("a", 41) + "}", names), std::nullopt);
    EXPECT_EQ(unlisted_placeholder("{title}", {}), "title");

    auto header = normalize_scene_header("x", "", "Plane", "y");
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error(), "名称要 2 到 40 个字");
    // The refusal comes from the one-character prompt, not from the null description: the next
    // call passes a number there and gets an empty description without complaint.
    header = normalize_scene_header("账单", nullptr, "plane", "y");
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error(), "说明要 2 到 200 个字");
    header = normalize_scene_header(" 账单 提醒 ", 5, "plane", "每月 账单");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->name, "账单 提醒");
    EXPECT_EQ(header->description, "");
    // Icon names are matched with their case, so "plane" is unknown and becomes the default.
    EXPECT_EQ(header->icon, "Tags");

    // The prompt is trimmed at its ends only. The double space inside stays, unlike in clean_line,
    // which collapses it.
    EXPECT_EQ(*read_scene_prompt({{"prompt", "  a  b "}}), "a  b");
    EXPECT_EQ(read_scene_prompt({{"prompt", " a "}}).error().status, 400);
    EXPECT_EQ(read_scene_prompt(nlohmann::json::array()).error().message, "说明要 2 到 200 个字");

    // Both words occur and 缴费 wins although it comes later, so a fixed precedence decides and not
    // the position in the text. A prompt with no known word gets the plain 完成.
    EXPECT_EQ(default_done_label("还款和缴费"), "已缴费");
    EXPECT_EQ(default_done_label("还款"), "已还款");
    EXPECT_EQ(default_done_label("处理完成"), "已处理");
    EXPECT_EQ(default_done_label("每月物业费提醒"), "完成");
}

TEST(SceneDefinition, MoneyAndDays) {
    struct Row {
        const char* text;
        bool money;
    };
    // A number alone needs two decimals or a thousands group, so 12.50 and 1,000 count while 1.5
    // does not, nor do parts of dotted runs such as 12.34.56. A currency sign counts alone. A code
    // needs a digit beside it and no letter joined to its outer side: "5usd" passes, while "5usdx"
    // and "xusd 5" fail. The numeral 五 is no digit.
    for (const Row& row : std::vector<Row>{{"12.50", true},      {"¥", true},        {"5 元", true},
                                           {"5万元", true},      {"5 千 块", true},  {"USD 5", true},
                                           {"5usd", true},       {"5 HKD.", true},   {"1,000", true},
                                           {"1.5", false},       {"1.2.34", false},  {"usd5x", true},
                                           {"xusd 5", false},    {"5usdx", false},   {"v12.505", false},
                                           {"￥3", true},        {"₹", true},        {"五元", false},
                                           {"12.34.56", false},  {"a.12", false}}) {
        EXPECT_EQ(contains_money(row.text), row.money) << row.text;
    }
    // Whole numbers from zero up count, as numbers or as text. The empty text is not read as 0,
    // and 2.5 and -1 are dropped. The four forms of 3 leave two entries, so the result can still
    // hold a repeat.
    EXPECT_EQ(parse_days_before(nlohmann::json::array({3, " 3", "3", 3.0, "", "x", nullptr, 2.5, -1, "0"})),
              (std::vector<std::int64_t>{3, 3, 0}));
    EXPECT_TRUE(parse_days_before("3").empty());
}

TEST(SceneDefinition, StoredDefinitionsReadWithoutRefusal) {
    const nlohmann::json valid = with_domains(1);
    // The definition is passed as JSON text here, so it is parsed first and then normalised like
    // an object.
    EXPECT_EQ(normalize_stored_definition(valid.dump())["domains"], nlohmann::ordered_json({"d0.com"}));
    EXPECT_EQ(normalize_stored_definition("not json"), fallback_definition());
    EXPECT_EQ(normalize_stored_definition(nullptr), fallback_definition());
    // Ten thousand nested brackets must end in the fallback too, without using up the stack.
    EXPECT_EQ(normalize_stored_definition(repeat_text("[", 10000) + repeat_text("]", 10000)), fallback_definition());
    // Deeper than the JSON text reader allows, though the object would pass.
    EXPECT_EQ(normalize_stored_definition(R"({"x":)" + repeat_text("[", 200) + repeat_text("]", 200) + "}"),
              fallback_definition());
    // A row without a definition gets the fallback under definition_json, and its other members
    // stay as they were.
    const nlohmann::ordered_json row = normalize_row_definition({{"id", "s1"}, {"name", "n"}});
    EXPECT_EQ(row["id"], "s1");
    EXPECT_EQ(row["definition_json"], fallback_definition());
    EXPECT_EQ(fallback_definition().size(), 11u);
}

// The text of a value put in the normal form's member order, written without building it, is the
// text of the value built in that order: for normal forms and for every shape a stored value
// may take (members out of order, unknown members, lists and objects where they do not belong).
TEST(SceneDefinition, NormalOrderWrittenStraightIsTheBuiltOrdersText) {
    using nlohmann::json;
    json full = with_domains(3);
    // nlohmann::json keeps keys sorted, so these members arrive as hint, label, name, type
    // whatever order is written here. The writer has to look them up in its own order and still
    // deal with unknown members, a text and a null in the list.
    full["fields"] = {{{"label", "Fällig"}, {"type", "date"}, {"name", "due"}, {"hint", "h \"q\""}},
                      {{"name", "t"}, {"zzz", 1}}, "not an object", nullptr};
    full["senders"] = {{{"name", "N"}, {"address", "a@b.c"}, {"extra", {1, 2.5, -3}}}};
    full["suggestClose"] = {{"equals", "x"}, {"field", "f"}, {"other", true}};
    // The control character has to be escaped alike on both paths, and daysBefore is a bare number
    // where a list belongs.
    full["reminders"] = {{"textTemplate", "\x01 {{t}}"}, {"daysBefore", std::uint64_t(3)}};
    full["zUnknown"] = {{"b", 1}, {"a", json::array()}};
    // 0xff is not valid UTF-8, and nlohmann's dump() throws on it by default. Both paths have to
    // get past it and produce the same text.
    full["aUnknown"] = "\xff bad";
    const json values[] = {
        json(*validate_scene_definition(with_domains(2), false)),
        full,
        json::object(),
        json::array({1, "a"}),
        "text",
        nullptr,
        json{{"fields", "not a list"}, {"senders", json::object()}, {"suggestClose", json::array()},
             {"reminders", 5}, {"domains", json::object()}},
    };
    for (const json& value : values) {
        // The text starts with a bracket so that a writer which overwrites its target, instead of
        // appending to it, fails the comparison.
        std::string written = "[";
        append_definition_in_normal_order(written, value);
        EXPECT_EQ(written, "[" + dump_json_compact(definition_in_normal_order(value))) << value.dump();
    }
}

TEST(SceneDefinition, PluginDomains) {
    auto text = read_whole_file(kFixtures / "plugin_module.ts");
    ASSERT_TRUE(text);
    // The parser returns the literals as written: it neither lower-cases nor trims them, and a
    // repeated a.com appears twice.
    EXPECT_EQ(parse_plugin_domains(*text),
              (std::vector<std::string>{"a.com", "Mixed.Case.COM", "a.com", " spaced.org"}));
    // A type declaration has the same "domains:" prefix but holds no literals, so it must give
    // nothing.
    EXPECT_TRUE(parse_plugin_domains("domains: string[];").empty());
    // The embedded kit modules hold lower-case domains only.
    for (const auto* list : {&bank_domains(), &carrier_domains()}) {
        for (const std::string& domain : *list) EXPECT_EQ(domain, unicode_lower(domain));
    }
    // The kit's tables as embedded: 20 banks holding 23 domains, 33 carriers holding 36.
    EXPECT_EQ(bank_domains().size(), 23u);
    EXPECT_EQ(carrier_domains().size(), 36u);
    EXPECT_EQ(bank_domains().front(), "cmbchina.com");
    EXPECT_EQ(public_mailbox_domains().size(), 11u);
    // The check trims and lower-cases its argument itself, and it accepts subdomains, so callers
    // may pass a raw domain.
    EXPECT_TRUE(is_public_mailbox_domain(" Mail.FOXMAIL.com "));
    EXPECT_FALSE(is_public_mailbox_domain("notqq.com"));
}

// ---- drafts ----

SceneDraftInput input(std::string_view prompt, std::vector<std::string> subjects = {}) {
    // No senders are set, so drafts made from this input have an empty domains list, which the
    // merge test below depends on.
    SceneDraftInput in;
    in.prompt = prompt;
    in.subjects = std::move(subjects);
    return in;
}

TEST(SceneDraft, FeePromptWithoutSamples) {
    // The prompt alone decides here. Nothing in it suggests a date, so there is no due field, the
    // reminders are null and the next step falls back to the summary.
    const auto draft = build_fallback_draft(input("每月物业费提醒"));
    EXPECT_EQ(draft["icon"], "CircleDollarSign");
    const auto& definition = draft["definition"];
    EXPECT_EQ(definition["fields"].size(), 2u);
    EXPECT_EQ(definition["fields"][0]["hint"], "哪套房子、哪一期，不要写金额和截止日期");
    EXPECT_EQ(definition["nextStepTemplate"], "{summary}");
    EXPECT_EQ(definition["dueDateField"], nullptr);
    EXPECT_EQ(definition["reminders"], nullptr);
    EXPECT_EQ(definition["highlight"], nlohmann::ordered_json({"summary"}));
    EXPECT_EQ(definition["doneLabel"], "完成");
    EXPECT_EQ(definition["keywords"], nlohmann::ordered_json({"每月物业费提醒"}));
}

TEST(SceneDraft, DatesMoneyAndKeywords) {
    // The subject holds a date but no sum, so the amount field comes from its wording. The two
    // basic fields plus dueDate and amount make four.
    const auto invoice = build_fallback_draft(input("", {"Invoice due 2024/05/01"}));
    const auto& definition = invoice["definition"];
    EXPECT_EQ(definition["fields"].size(), 4u);
    EXPECT_EQ(definition["highlight"], nlohmann::ordered_json({"title", "dueDate", "amount"}));
    EXPECT_EQ(definition["reminders"],
              (nlohmann::ordered_json{{"daysBefore", {3, 1, 0}}, {"textTemplate", "{title} 有 1 项要处理"}}));
    EXPECT_EQ(definition["nextStepTemplate"], "在 {dueDate} 前处理");
    EXPECT_EQ(invoice["name"], "自定义插件");

    struct Row {
        const char* subject;
        bool date;
    };
    // "due" must stand as a word of its own, so "residue" does not count. A month name needs a day
    // of one or two digits with nothing joined on: "Sept. 5" and "May  12" pass, while "sep 5x",
    // "jan 123" and "xjan 5" fail.
    for (const Row& row : std::vector<Row>{{"residue", false}, {"due", true}, {"Due: now", true},
                                           {"截止", true}, {"3月", true}, {"5/1", true},
                                           {"Sept. 5", true}, {"sep 5x", false}, {"May  12", true},
                                           {"jan 123", false}, {"xjan 5", false}, {"2024.5.1", true}}) {
        const auto draft = build_fallback_draft(input("", {row.subject}));
        EXPECT_EQ(draft["definition"]["dueDateField"] == "dueDate", row.date) << row.subject;
    }

    const auto keywords = build_fallback_draft(
        input(repeat_text("长", 30), {"账单，账单 " + repeat_text("字", 21) + " 物业"}))["definition"]["keywords"];
    // The 30-character prompt stays whole as the first keyword. From the subject, the second 账单 is
    // a repeat and the 21-character word is too long, which leaves 账单 and 物业.
    EXPECT_EQ(keywords, nlohmann::ordered_json({repeat_text("长", 30), "账单", "物业"}));
    // The prompt is split into its words when they are usable, and the subject then adds only what
    // is new.
    const auto shared = build_fallback_draft(input("物业 账单", {"账单 通知"}))["definition"]["keywords"];
    EXPECT_EQ(shared, nlohmann::ordered_json({"物业", "账单", "通知"}));
    // Single letters are too short to be keywords, so the prompt as a whole stands in for them.
    const auto single = build_fallback_draft(input("a b c d"))["definition"]["keywords"];
    EXPECT_EQ(single, nlohmann::ordered_json({"a b c d"}));

    const auto long_prompt = build_fallback_draft(input(repeat_text("名", 50)));
    // Only the name is cut, to 40 characters; the description keeps all 50.
    EXPECT_EQ(long_prompt["name"], repeat_text("名", 40));
    EXPECT_EQ(long_prompt["description"], repeat_text("名", 50));
}

TEST(SceneDraft, MergeTakesTrustedKeysOnly) {
    const SceneDraftInput in = input("出差行程");
    const auto fallback = build_fallback_draft(in);

    // An answer with a header but no definition members changes the header alone, and the fallback
    // definition is kept in full.
    auto merged = merge_ai_draft({{"name", "报销"}, {"icon", "Plane"}}, in, fallback);
    EXPECT_EQ(merged["name"], "报销");
    EXPECT_EQ(merged["icon"], "Plane");
    EXPECT_EQ(merged["definition"], fallback["definition"]);

    // A one-character name is refused and the fallback's stands, but a blank description is taken
    // as a wish for none and does not bring the fallback's text back.
    merged = merge_ai_draft({{"name", "x"}, {"icon", "plane"}, {"description", "  "}}, in, fallback);
    EXPECT_EQ(merged["name"], fallback["name"]);
    EXPECT_EQ(merged["icon"], "Plane");
    EXPECT_EQ(merged["description"], "");

    const nlohmann::json good = {
        {"fields", {{{"name", "trip"}, {"type", "text"}, {"hint", "行程"}}}},
        {"matterKey", {"trip"}},
        {"keywords", {"出差", "机票", 3}},
        {"suggestClose", {{"field", "trip"}, {"equals", "done"}}},
        {"doneLabel", ""},
        {"domains", {"evil.com"}}};
    // The AI's fields are usable, so its definition is taken, but member by member: the number is
    // dropped from keywords and the empty doneLabel becomes null.
    merged = merge_ai_draft(good, in, fallback);
    const auto& definition = merged["definition"];
    EXPECT_EQ(definition["keywords"], nlohmann::ordered_json({"出差", "机票"}));
    EXPECT_EQ(definition["suggestClose"], nullptr);
    EXPECT_EQ(definition["doneLabel"], nullptr);
    // Domains never come from the AI answer. They follow the input's senders, of which there are
    // none here, so evil.com has to disappear.
    EXPECT_EQ(definition["domains"], nlohmann::ordered_json::array());
    EXPECT_EQ(definition["fields"][0]["name"], "trip");
}

// ---- properties ----

nlohmann::json random_definition(std::mt19937& rng) {
    // Mixes valid values with near misses: numbers as text with and without a space, a fraction,
    // empty and blank texts, a template naming an unknown field, and an emoji outside the basic
    // plane.
    static const std::vector<nlohmann::json> pieces = {
        nullptr, 3, " 3", "3", 31, 1.5, "x", "", "title", "amount", "due", "{title}", "{x}", "12.50",
        "bank.com", "a@b.org", "gmail.com", "😀", "\u3000", "text", "date", "money"};
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> count(0, 6);
    auto list = [&] {
        nlohmann::json out = nlohmann::json::array();
        for (int i = count(rng); i > 0; --i) out.push_back(pieces[pick(rng)]);
        return out;
    };
    // Mostly well-formed fields, so that most definitions get past the field checks.
    static const std::vector<std::string> names = {"title", "amount", "due", "x"};
    static const std::vector<std::string> types = {"text", "date", "money", "number"};
    std::uniform_int_distribution<std::size_t> four(0, 3);
    // One complete field named title is always present, and title is also added to matterKey
    // below, so that key always names a real field.
    nlohmann::json fields = nlohmann::json::array({{{"name", "title"}, {"type", "date"}, {"hint", "h"}}});
    // The remainder gives zero to two extra fields. The index in the name, as in amount2 and due1,
    // keeps them from clashing with each other or with title.
    for (int i = count(rng) % 3; i > 0; --i) {
        fields.push_back({{"name", names[four(rng)] + std::to_string(i)}, {"type", types[four(rng)]},
                          {"hint", pieces[pick(rng)]}, {"label", pieces[pick(rng)]}});
    }
    nlohmann::json matter = list();
    matter.push_back("title");
    nlohmann::json domains = list();
    for (auto& domain : domains) {
        // gmail.com is a public mailbox domain, so it is replaced in this list only; the other
        // lists may still contain it.
        if (domain == "gmail.com") domain = "bank.org";
    }
    return {{"domains", domains},       {"keywords", list()},          {"senderAddresses", list()},
            {"fields", fields},         {"matterKey", matter},         {"titleTemplate", pieces[pick(rng)]},
            {"dueDateField", pieces[pick(rng)]},
            {"reminders", {{"daysBefore", list()}, {"textTemplate", pieces[pick(rng)]}}},
            {"highlight", list()}};
}

TEST(SceneProperties, NormalFormIsStableAndMergeAlwaysPasses) {
    // The fixed seed repeats the same definitions on each run with one standard library. The
    // distributions may give other values under another library, so no expectation below names a
    // particular case.
    std::mt19937 rng(67);
    const SceneDraftInput in = input("账单 截止 2024-01-01 ¥3");
    const auto fallback = build_fallback_draft(in);
    int accepted = 0;
    for (int round = 0; round < 1500; ++round) {
        const nlohmann::json definition = random_definition(rng);
        auto first = validate_scene_definition(definition, false);
        if (first) {
            ++accepted;
            // The second pass only has to succeed; equality is not asked of it, since one pass can
            // leave something for the next to tidy, such as the two 3s that parse_days_before may
            // return.
            auto second = validate_scene_definition(nlohmann::json(*first), false);
            ASSERT_TRUE(second) << definition.dump();
            auto third = validate_scene_definition(nlohmann::json(*second), false);
            ASSERT_TRUE(third);
            // From the second validation on the form stays.
            auto fourth = validate_scene_definition(nlohmann::json(*third), false);
            EXPECT_EQ(*fourth, *third) << definition.dump();
        }
        // Runs for refused definitions as well, because reading a stored row must never throw,
        // whatever it contains.
        EXPECT_NO_THROW(normalize_stored_definition(definition));
        const auto merged = merge_ai_draft(definition, in, fallback);
        // The merged definition must validate even when the random one was refused, so no AI
        // answer can turn a valid fallback into a draft that cannot be saved.
        EXPECT_TRUE(validate_scene_definition(nlohmann::json(merged["definition"]), false)) << definition.dump();
    }
    // Guards against an empty proof: if the generator produced almost nothing acceptable, the
    // stability checks above would hardly run and the test would still pass.
    EXPECT_GT(accepted, 10);
}

TEST(SceneProperties, SixteenThreadsFromColdStart) {
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    // Each thread writes only its own slot, so the array needs no lock, and the joins make the
    // values visible to the main thread.
    std::array<std::size_t, 16> banks{};
    for (int t = 0; t < 16; ++t) {
        // t is copied because the loop goes on changing it while threads run. The rest is captured
        // by reference and outlives the threads, which are joined before the test ends.
        threads.emplace_back([&, t] {
            banks[t] = bank_domains().size();
            const auto draft = build_fallback_draft(input("每月 还款 提醒", {"Invoice due May 3"}));
            auto checked = validate_scene_definition(
                {{"domains", {"bank" + std::to_string(t) + ".com"}},
                 {"fields", {{{"name", "title"}, {"type", "text"}, {"hint", "h"}}}},
                 {"matterKey", {"title"}},
                 {"reminders", {{"daysBefore", {1}}, {"textTemplate", "{title}"}}}},
                true);
            // The thread reports through one shared counter, so a single wrong answer in any
            // thread leaves it below 16.
            if (checked && draft["definition"]["dueDateField"] == "dueDate" &&
                is_public_mailbox_domain("qq.com")) {
                ++ok;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ok, 16);
    // Every thread saw the whole bank table, read once.
    EXPECT_FALSE(bank_domains().empty());
    for (std::size_t seen : banks) EXPECT_EQ(seen, bank_domains().size());
}

}  // namespace
}  // namespace corvane
