// Our fixed matchers against PCRE2 running the same patterns, over generated text of Chinese,
// ASCII, full-width signs and digits, emoji and every White_Space character.
#include "api/user_scenes/patterns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

#include "api/user_scenes/validate.h"
#include "base/unicode.h"
#include "support/pcre2_pattern.h"

namespace corvane {
namespace {

// Only the bare alternatives stand here, with no group of their own. Both code patterns wrap the
// list in (?:...), without which the first | would split the whole pattern and a lone "RMB" would
// match with no digit near it.
const std::string kCodes = "CNY|RMB|USD|HKD|EUR|GBP|JPY|KRW|SGD|AUD|CAD|TWD|MOP|CHF";

// One recogniser in its two forms. The name is also a lookup key: kRows and MoneyTestRows find
// cases by it, so renaming one here means renaming it there too.
struct Case {
    const char* name;
    // PCRE2 source, searched anywhere in the text unless it carries its own ^ and $, as the field
    // name and ipv4 patterns do.
    std::string source;
    std::function<bool(std::string_view)> ours;
};

std::vector<Case> cases() {
    // Adapts matchers that work on code points to the UTF-8 signature of Case, decoding the text
    // on each call. The function pointer is captured by value, so the returned lambda stays valid
    // after this function ends. is_field_name and is_dotted_ipv4 need no adapter and go into the
    // table directly.
    auto points = [](bool (*f)(std::u32string_view)) {
        return [f](std::string_view text) { return f(scene_patterns::decode(text)); };
    };
    return {
        {"currency sign", "[¥￥$€£₩₹]", points(scene_patterns::currency_sign)},
        {"digit money word",
         "[0-9]\\s*(?:万|千)?\\s*(?:元|块|美元|美金|港币|港元|欧元|英镑|日元|韩元|人民币|新台币|"
         "澳元|加元|新币)",
         points(scene_patterns::digit_money_word)},
        {"code then digit", "(?i)(?:^|[^A-Za-z0-9_])(?:" + kCodes + ")\\s*[0-9]",
         points(scene_patterns::code_then_digit)},
        {"digit then code", "(?i)[0-9]\\s*(?:" + kCodes + ")(?:$|[^A-Za-z0-9_])",
         points(scene_patterns::digit_then_code)},
        {"thousands", "[0-9]{1,3}(?:,[0-9]{3})+", points(scene_patterns::thousands_separated)},
        // The maximal-run rule, written with look-around in the reference only.
        {"two decimals", "(?<![0-9.])[0-9]+\\.[0-9]{2}(?![0-9.])",
         points(scene_patterns::two_decimal_amount)},
        {"fee", "缴费|交费|物业费", points(scene_patterns::fee_words)},
        {"date words", "(?i)到期|截止|deadline|(?:^|[^a-z])due(?:[^a-z]|$)",
         points(scene_patterns::date_words)},
        {"numeric date", "[0-9]{4}[-/.][0-9]{1,2}[-/.][0-9]{1,2}",
         points(scene_patterns::numeric_date)},
        {"chinese month", "[0-9]{1,2}月", points(scene_patterns::month_in_chinese)},
        {"slash date", "[0-9]{1,2}/[0-9]{1,2}", points(scene_patterns::slash_date)},
        {"english month",
         "(?i)(?:^|[^A-Za-z0-9_])(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|jun(?:e)?|"
         "jul(?:y)?|"
         "aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\\.?\\s+[0-9]{1,"
         "2}(?:$|[^A-Za-z0-9_])",
         points(scene_patterns::english_month_day)},
        {"money words", "(?i)金额|amount|总额|invoice|[¥$€£]", points(scene_patterns::money_words)},
        {"field name", "^[a-zA-Z][a-zA-Z0-9]{0,39}$", scene_patterns::is_field_name},
        {"ipv4", "^(?:[0-9]{1,3}\\.){3}[0-9]{1,3}$", scene_patterns::is_dotted_ipv4},
    };
}

// The Part's reading where PCRE2 reads otherwise: "\s" is the White_Space property (PCRE2 10.42
// leaves out U+0085 and counts none of the others differently here), and "(?i)" folds letter case
// of ASCII letters only (PCRE2 also folds the Kelvin sign into "k" and the long s into "s").
std::string part_reading(std::string_view text) {
    // Rewrites just three code points and copies the rest, so a text without them comes back
    // unchanged. U+0085 turns into a plain space, which \s surely matches. The Kelvin sign and the
    // long s turn into U+2603, which no pattern names and which folds to no letter. For "due"
    // followed by a long s, the folded [^a-z] refuses the s, while after the rewrite it accepts
    // U+2603 and the date word matches.
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // utf8_next moves pos past the code point it returns; nothing else advances the loop.
        const char32_t c = utf8_next(text, pos);
        if (c == 0x85) utf8_append(out, U' ');
        else if (c == 0x212A) utf8_append(out, U'\u2603');
        else if (c == 0x17F) utf8_append(out, U'\u2603');
        else utf8_append(out, c);
    }
    return out;
}

std::string generated(std::mt19937& rng) {
    // Whole fragments rather than random characters, so that matches and near misses come up
    // often: "12", "/" and "5" join into a slash date, and "x" before "usd" spoils a currency
    // code. U+0085, U+212A and U+017F are in the list to exercise part_reading.
    static const std::vector<std::string> pieces = {
        "0", "1", "2", "5", "12", "2024", "3", ".", ",", "/", "-", "_", "a", "Z", "x", "k", "s", "e",
        "due", "DUE", "deadline", "Sept", "sep", "jan", "May", "december", "usd", "USD", "cny", "krw",
        "元", "万", "千", "块", "美元", "人民币", "新台币", "月", "到期", "截止", "缴费", "物业费", "交", "费",
        "金额", "amount", "Invoice", "¥", "￥", "$", "€", "£", "₩", "₹", "０", "５", "，", "：", "😀",
        "中", "文", "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0", "\u1680", "\u2000", "\u2005",
        "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\ufeff", "\u212a", "\u017f"};
    // The distribution includes both ends, so the upper one must be size() - 1; size() itself
    // would index past the last piece.
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    // Zero is a possible length, so empty texts turn up among the generated ones too.
    std::uniform_int_distribution<int> length(0, 12);
    std::string out;
    // The length is drawn once, before the pieces, and i only counts down from it.
    for (int i = length(rng); i > 0; --i) out += pieces[pick(rng)];
    return out;
}

// The edge cases of each recogniser, with the answer the pattern gives: ours and PCRE2 must both
// give it, so a row that is wrong about the pattern fails as loudly as a faulty matcher.
struct Row {
    // Must equal the name of a Case exactly; a name that is not found stops
    // EdgeRowsAgreeWithPcre2.
    const char* pattern;
    std::string text;
    // Whether the pattern is found anywhere in the text, not whether it covers the text: "12月底" is
    // true for the month although a character follows it.
    bool matches;
};

// Many false rows are one step away from a match. "May 123" fails because after "12" comes another
// digit, where the pattern wants the end or a non-word character, and taking only "1" meets the
// same trouble. "due5" and "due_date" match because the date pattern bars only letters beside
// "due", while the currency code patterns bar digits and the underscore as well.
const Row kRows[] = {
    // "due" standing as a word, in any case; a letter right before it makes another word.
    {"date words", "due tomorrow", true},
    {"date words", "Payment DUE", true},
    {"date words", "pay by Due.", true},
    {"date words", "due5", true},
    {"date words", "due_date", true},
    {"date words", "_due", true},
    {"date words", "overdue", false},
    {"date words", "subdue", false},
    {"date words", "dues", false},
    {"date words", "到期提醒", true},
    {"date words", "截止", true},
    {"date words", "DEADLINE", true},
    {"numeric date", "2024-05-01", true},
    {"numeric date", "2024/5/1", true},
    {"numeric date", "2024.12.31", true},
    {"numeric date", "2024-05", false},
    {"numeric date", "24-05-01", false},
    {"chinese month", "3月", true},
    {"chinese month", "12月底", true},
    {"chinese month", "月底", false},
    {"slash date", "5/1", true},
    {"slash date", "12/31", true},
    {"slash date", "/1", false},
    {"english month", "Jan 5", true},
    {"english month", "january  15", true},
    {"english month", "Sept. 5", true},
    {"english month", "sep 5", true},
    {"english month", "DEC. 31,", true},
    {"english month", "Jan5", false},
    {"english month", "Janitor 5", false},
    {"english month", "xJan 5", false},
    {"english month", "May 123", false},
    // Money, pattern by pattern.
    {"currency sign", "¥", true},
    {"currency sign", "￥", true},
    {"currency sign", "$", true},
    {"currency sign", "€", true},
    {"currency sign", "£", true},
    {"currency sign", "₩", true},
    {"currency sign", "₹", true},
    {"currency sign", "¢", false},
    {"digit money word", "5元", true},
    {"digit money word", "3万元", true},
    {"digit money word", "2 千 块", true},
    {"digit money word", "8 人民币", true},
    {"digit money word", "元", false},
    {"code then digit", "USD 5", true},
    {"code then digit", "usd5", true},
    {"code then digit", "pay Rmb 5", true},
    {"code then digit", "xusd 5", false},
    {"digit then code", "5 usd", true},
    {"digit then code", "5CHF", true},
    {"digit then code", "5 usdx", false},
    {"thousands", "1,234", true},
    {"thousands", "12,345,678", true},
    {"thousands", "1,23", false},
    {"two decimals", "12.50", true},
    {"two decimals", "共 0.99 元", true},
    {"two decimals", "12.5", false},
    {"two decimals", "1.2.34", false},
    {"two decimals", "12.345", false},
    {"money words", "Invoice", true},
    {"money words", "总额", true},
    {"money words", "five dollars", false},
    // Field keys: 1 to 40 ASCII letters and digits after a leading letter.
    {"field name", "a", true},
    {"field name", "dueDate2", true},
    {"field name", "a" + std::string(39, 'b'), true},
    {"field name", "a" + std::string(40, 'b'), false},
    {"field name", "1abc", false},
    {"field name", "due_date", false},
    {"field name", "due date", false},
    {"field name", "", false},
    // Dotted IPv4 without a range check.
    {"ipv4", "999.1.1.1", true},
    {"ipv4", "256.300.1.1", true},
    {"ipv4", "1.2.3", false},
    {"ipv4", "1.2.3.4.5", false},
    {"ipv4", "1.2.3.1234", false},
};

TEST(ScenePatterns, EdgeRowsAgreeWithPcre2) {
    const auto all = cases();
    for (const Row& row : kRows) {
        // The string_view makes this a comparison of characters; two const char* would be compared
        // by address.
        const auto found = std::find_if(all.begin(), all.end(), [&](const Case& c) { return row.pattern == std::string_view(c.name); });
        // Has to be an ASSERT, since the next line dereferences the iterator. It ends the whole
        // test, so the rows after a misspelt name are not run.
        ASSERT_NE(found, all.end()) << row.pattern;
        EXPECT_EQ(found->ours(row.text), row.matches) << row.pattern << ": " << row.text;
        // The text goes to PCRE2 as it stands, without part_reading, so a row should not depend on
        // U+0085, the Kelvin sign or the long s, where the two sides differ by design.
        EXPECT_EQ(test_support::Pcre2Pattern(found->source).search(row.text), row.matches) << row.pattern << ": " << row.text;
    }
}

// The money test as a whole: any of the five money patterns, else a lone two-decimal number run.
TEST(ScenePatterns, MoneyTestRows) {
    const auto all = cases();
    std::vector<std::unique_ptr<test_support::Pcre2Pattern>> money;
    for (const Case& c : all) {
        const std::string_view name = c.name;
        // The "money words" case is left out on purpose of this list: a word such as "amount" or
        // "invoice" does not make a text contain money, as the row "twelve dollars" shows for
        // words without figures.
        if (name == "currency sign" || name == "digit money word" || name == "code then digit" ||
            name == "digit then code" || name == "thousands" || name == "two decimals") {
            money.push_back(std::make_unique<test_support::Pcre2Pattern>(c.source));
        }
    }
    // Guards the selection by name above. If a case were renamed, the reference would silently
    // lose a pattern and could answer false for a text that does hold money.
    ASSERT_EQ(money.size(), 6u);
    // "1.2.34" is refused although "2.34" looks like an amount: the look-behind sees the dot
    // before the 2, and starting from the 1 only one digit follows the first dot. "第 3 期" has a
    // digit but no money word after it.
    const std::pair<const char*, bool> rows[] = {
        {"￥88", true},   {"3万元", true},   {"2 千 块", true},  {"usd 10", true}, {"10 EUR", true},
        {"1,000", true},  {"12.34", true},   {"12.3", false},    {"1.2.34", false}, {"twelve dollars", false},
        {"第 3 期", false}, {"", false},
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(contains_money(text), expected) << text;
        // A yes from one pattern is enough, so the order of the patterns cannot change the answer.
        const bool reference = std::any_of(money.begin(), money.end(), [&](const auto& p) { return p->search(text); });
        EXPECT_EQ(reference, expected) << text;
    }
}

// Placeholders and icons against the same patterns run by PCRE2.
TEST(ScenePatterns, PlaceholderAndIconRows) {
    // Group 1 holds the name without its braces, which is what placeholder_names returns.
    const test_support::Pcre2Pattern placeholder("\\{([a-zA-Z][a-zA-Z0-9]{0,39})\\}");
    // The last row sets the length limit: "a" and 39 more letters make 40 and are kept, "a" and 40
    // more make 41 and are dropped. In "{{name}}" the outer brace cannot start a match, because a
    // brace and not a letter follows it, but the inner one can.
    const std::pair<std::string, std::vector<std::string>> templates[] = {
        {"{title} 在 {dueDate} 前", {"title", "dueDate"}},
        {"{ title }", {}},
        {"{_title}", {}},
        {"{due-date}", {}},
        {"{{name}}", {"name"}},
        {"{a" + std::string(39, 'b') + "}{a" + std::string(40, 'b') + "}", {"a" + std::string(39, 'b')}},
    };
    for (const auto& [text, names] : templates) {
        EXPECT_EQ(scene_patterns::placeholder_names(text), names) << text;
        EXPECT_EQ(placeholder.groups(text, 1), names) << text;
    }

    // The order is part of the rule, for the first pattern found decides the icon. "Trip BILL"
    // fits both the first and the second pair and gets the payment icon.
    const std::pair<const char*, const char*> hint_sources[] = {
        {"(?i)缴费|账单|费|款|invoice|bill|pay", "CircleDollarSign"},
        {"(?i)行程|机票|航班|出行|flight|trip", "Plane"},
        {"(?i)提醒|到期|notice|remind", "BellRing"},
    };
    std::vector<std::pair<std::unique_ptr<test_support::Pcre2Pattern>, std::string>> hints;
    for (const auto& [source, icon] : hint_sources)
        hints.emplace_back(std::make_unique<test_support::Pcre2Pattern>(source), icon);
    // Tries the pairs in listed order and falls back to "Tags" when none is found, as for the
    // empty prompt.
    auto reference_icon = [&](const std::string& text) -> std::string {
        for (const auto& [pattern, icon] : hints)
            if (pattern->search(text)) return icon;
        return "Tags";
    };
    const std::pair<std::string, const char*> prompts[] = {
        {"机票出票后提醒我", "Plane"},          // the trip pair comes before the reminder pair
        {"缴费到期提醒", "CircleDollarSign"},    // a payment and a reminder
        {"Repayment schedule", "CircleDollarSign"},  // "pay" inside another word still counts
        {"Display settings", "Tags"},                // d-i-s-p-l-a-y holds no "pay"
        {"Trip BILL", "CircleDollarSign"},
        {"FLIGHT changes", "Plane"},
        {"Remind me", "BellRing"},
        {"其它邮件", "Tags"},
        {"", "Tags"},
    };
    for (const auto& [text, icon] : prompts) {
        EXPECT_EQ(scene_patterns::icon_for(scene_patterns::decode(text)), icon) << text;
        EXPECT_EQ(reference_icon(text), icon) << text;
    }
}

TEST(ScenePatterns, AgreeWithPcre2) {
    // A fixed seed gives the same texts on every run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 rng(1603);
    const auto all = cases();
    std::vector<std::unique_ptr<test_support::Pcre2Pattern>> compiled;
    // Compiled once each and kept in the order of all, because the loop below pairs the two
    // vectors by index. With 15 patterns and 20,012 texts, compiling inside the loop would happen
    // some 300,000 times.
    for (const Case& c : all) compiled.push_back(std::make_unique<test_support::Pcre2Pattern>(c.source));
    // Texts that random pieces would seldom form, such as field names of exactly 40 and 41
    // letters. "residue" ends in "due" with a letter before it, and "1.2.3.4567" has one digit too
    // many in its last part.
    std::vector<std::string> corpus = {"", "Invoice due 2024/05/01", "residue", "12.50", "1.2.34", "5usd",
                                       "USD 5", "Sept. 5", "1.2.3.4567", "a" + std::string(39, 'b'),
                                       "a" + std::string(40, 'b'), "999.1.1.1"};
    for (int i = 0; i < 20000; ++i) corpus.push_back(generated(rng));
    for (const std::string& text : corpus) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            const bool ours = all[i].ours(text);
            // Agreement on the raw text settles the pair. Only a disagreement is tried again on
            // the rewritten text, and it passes just when the three rewritten code points explain
            // it.
            if (ours == compiled[i]->search(text)) continue;
            EXPECT_EQ(ours, compiled[i]->search(part_reading(text))) << all[i].name << ": " << text;
        }
    }
}

TEST(ScenePatterns, Placeholders) {
    // The names come back in text order. "{}" has no letter, "{a-b}" holds a hyphen, "{9x}" starts
    // with a digit and the run of 41 z is too long, so none of them counts.
    EXPECT_EQ(scene_patterns::placeholder_names("{a}{b1} {} {a-b} {9x} {x" + std::string(39, 'y') +
                                                "} {" + std::string(41, 'z') + "}"),
              (std::vector<std::string>{"a", "b1", "x" + std::string(39, 'y')}));
    EXPECT_EQ(scene_patterns::placeholder_names("{{title}}"), std::vector<std::string>{"title"});
    // Holds both a payment word and a reminder word; payment is looked for first. "Flight notice"
    // below is the same contest between trip and reminder.
    EXPECT_EQ(scene_patterns::icon_for(scene_patterns::decode("每月物业费提醒")),
              "CircleDollarSign");
    EXPECT_EQ(scene_patterns::icon_for(scene_patterns::decode("Flight notice")), "Plane");
    EXPECT_EQ(scene_patterns::icon_for(scene_patterns::decode("REMIND me")), "BellRing");
    EXPECT_EQ(scene_patterns::icon_for(scene_patterns::decode("其它")), "Tags");
}

}  // namespace
}  // namespace corvane
