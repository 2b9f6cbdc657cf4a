// Our fixed matchers against PCRE2 running the same patterns, over generated text of Chinese,
// ASCII, full-width signs and digits, emoji and every White_Space character.
#include "api/user_scenes/patterns.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "base/unicode.h"
#include "support/pcre2_pattern.h"

namespace corvane {
namespace {

using namespace scene_patterns;

const std::string kCodes = "CNY|RMB|USD|HKD|EUR|GBP|JPY|KRW|SGD|AUD|CAD|TWD|MOP|CHF";

struct Case {
    const char* name;
    std::string source;
    std::function<bool(std::string_view)> ours;
};

std::vector<Case> cases() {
    auto points = [](bool (*f)(std::u32string_view)) {
        return [f](std::string_view text) { return f(decode(text)); };
    };
    return {
        {"currency sign", "[¥￥$€£₩₹]", points(currency_sign)},
        {"digit money word",
         "[0-9]\\s*(?:万|千)?\\s*(?:元|块|美元|美金|港币|港元|欧元|英镑|日元|韩元|人民币|新台币|澳元|加元|新币)",
         points(digit_money_word)},
        {"code then digit", "(?i)(?:^|[^A-Za-z0-9_])(?:" + kCodes + ")\\s*[0-9]", points(code_then_digit)},
        {"digit then code", "(?i)[0-9]\\s*(?:" + kCodes + ")(?:$|[^A-Za-z0-9_])", points(digit_then_code)},
        {"thousands", "[0-9]{1,3}(?:,[0-9]{3})+", points(thousands_separated)},
        // The maximal-run rule, written with look-around in the reference only.
        {"two decimals", "(?<![0-9.])[0-9]+\\.[0-9]{2}(?![0-9.])", points(two_decimal_amount)},
        {"fee", "缴费|交费|物业费", points(fee_words)},
        {"date words", "(?i)到期|截止|deadline|(?:^|[^a-z])due(?:[^a-z]|$)", points(date_words)},
        {"numeric date", "[0-9]{4}[-/.][0-9]{1,2}[-/.][0-9]{1,2}", points(numeric_date)},
        {"chinese month", "[0-9]{1,2}月", points(month_in_chinese)},
        {"slash date", "[0-9]{1,2}/[0-9]{1,2}", points(slash_date)},
        {"english month",
         "(?i)(?:^|[^A-Za-z0-9_])(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|jun(?:e)?|jul(?:y)?|"
         "aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\\.?\\s+[0-9]{1,2}(?:$|[^A-Za-z0-9_])",
         points(english_month_day)},
        {"money words", "(?i)金额|amount|总额|invoice|[¥$€£]", points(money_words)},
        {"field name", "^[a-zA-Z][a-zA-Z0-9]{0,39}$", is_field_name},
        {"ipv4", "^(?:[0-9]{1,3}\\.){3}[0-9]{1,3}$", is_dotted_ipv4},
    };
}

// The Part's reading where PCRE2 reads otherwise: "\s" is the White_Space property (PCRE2 10.42
// leaves out U+0085 and counts none of the others differently here), and "(?i)" folds letter case
// of ASCII letters only (PCRE2 also folds the Kelvin sign into "k" and the long s into "s").
std::string part_reading(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = utf8_next(text, pos);
        if (c == 0x85) utf8_append(out, U' ');
        else if (c == 0x212A) utf8_append(out, U'\u2603');
        else if (c == 0x17F) utf8_append(out, U'\u2603');
        else utf8_append(out, c);
    }
    return out;
}

std::string generated(std::mt19937& rng) {
    static const std::vector<std::string> pieces = {
        "0", "1", "2", "5", "12", "2024", "3", ".", ",", "/", "-", "_", "a", "Z", "x", "k", "s", "e",
        "due", "DUE", "deadline", "Sept", "sep", "jan", "May", "december", "usd", "USD", "cny", "krw",
        "元", "万", "千", "块", "美元", "人民币", "新台币", "月", "到期", "截止", "缴费", "物业费", "交", "费",
        "金额", "amount", "Invoice", "¥", "￥", "$", "€", "£", "₩", "₹", "０", "５", "，", "：", "😀",
        "中", "文", "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0", "\u1680", "\u2000", "\u2005",
        "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\ufeff", "\u212a", "\u017f"};
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 12);
    std::string out;
    for (int i = length(rng); i > 0; --i) out += pieces[pick(rng)];
    return out;
}

TEST(ScenePatterns, AgreeWithPcre2) {
    std::mt19937 rng(1603);
    const auto all = cases();
    std::vector<std::unique_ptr<test_support::Pcre2Pattern>> compiled;
    for (const Case& c : all) compiled.push_back(std::make_unique<test_support::Pcre2Pattern>(c.source));
    std::vector<std::string> corpus = {"", "Invoice due 2024/05/01", "residue", "12.50", "1.2.34", "5usd",
                                       "USD 5", "Sept. 5", "1.2.3.4567", "a" + std::string(39, 'b'),
                                       "a" + std::string(40, 'b'), "999.1.1.1"};
    for (int i = 0; i < 20000; ++i) corpus.push_back(generated(rng));
    for (const std::string& text : corpus) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            const bool ours = all[i].ours(text);
            if (ours == compiled[i]->search(text)) continue;
            EXPECT_EQ(ours, compiled[i]->search(part_reading(text))) << all[i].name << ": " << text;
        }
    }
}

TEST(ScenePatterns, Placeholders) {
    EXPECT_EQ(placeholder_names("{a}{b1} {} {a-b} {9x} {x" + std::string(39, 'y') + "} {" + std::string(41, 'z') + "}"),
              (std::vector<std::string>{"a", "b1", "x" + std::string(39, 'y')}));
    EXPECT_EQ(placeholder_names("{{title}}"), std::vector<std::string>{"title"});
    EXPECT_EQ(icon_for(decode("每月物业费提醒")), "CircleDollarSign");
    EXPECT_EQ(icon_for(decode("Flight notice")), "Plane");
    EXPECT_EQ(icon_for(decode("REMIND me")), "BellRing");
    EXPECT_EQ(icon_for(decode("其它")), "Tags");
}

}  // namespace
}  // namespace corvane
