/*
 * Answers whether a text holds a money, fee or date pattern, picks an icon from its words, and
 * checks field names, dotted addresses and template placeholders. A caller runs decode once and
 * hands the code points to the matchers, which scan from left to right and stop at the first hit;
 * the last four functions work on the UTF-8 bytes directly, since what they accept is ASCII. The
 * helpers at the top test a word at one position or step over white space, and the matchers
 * combine them with checks on the neighbouring characters. Nothing is kept between calls.
 */
#include "api/user_scenes/patterns.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"

namespace corvane::scene_patterns {

namespace {

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_word(char32_t c) { return is_digit(c) || is_ascii_letter(c) || c == U'_'; }
// Moves A to Z by 32 and leaves the rest as it is, so a caseless comparison of Chinese words or
// signs is still exact.
char32_t fold(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

// Whether `word` stands at `at`; `caseless` folds ASCII letters of the text (words are lower case).
bool word_at(std::u32string_view text, std::size_t at, std::u32string_view word, bool caseless) {
    // Callers pass positions that may equal the text's length, as skip_space returns them; this
    // test answers false there and keeps the loop inside the text. An empty word would match at
    // such a position too, so tables padded with empty entries must skip them first.
    if (at + word.size() > text.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char32_t c = caseless ? fold(text[at + i]) : text[at + i];
        if (c != word[i]) return false;
    }
    return true;
}

bool contains_any(std::u32string_view text, std::initializer_list<std::u32string_view> words,
                  bool caseless) {
    // An empty text gives false, since no position is tried. Words are found inside longer ones as
    // well: "pay" is found in "payment".
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (std::u32string_view word : words) {
            if (word_at(text, at, word, caseless)) return true;
        }
    }
    return false;
}

// Returns the text's length when nothing but white space is left, so a caller must check the
// result before indexing with it.
std::size_t skip_space(std::u32string_view text, std::size_t at) {
    while (at < text.size() && is_unicode_space(text[at])) ++at;
    return at;
}

// Each code has to be three lower-case letters: word_at folds the text but not the word, and the
// two code matchers step over a code with a fixed 3.
constexpr std::array<std::u32string_view, 14> kCurrencyCodes = {
    U"cny", U"rmb", U"usd", U"hkd", U"eur", U"gbp", U"jpy",
    U"krw", U"sgd", U"aud", U"cad", U"twd", U"mop", U"chf"};

bool code_at(std::u32string_view text, std::size_t at) {
    return std::any_of(kCurrencyCodes.begin(), kCurrencyCodes.end(),
                       [&](std::u32string_view code) { return word_at(text, at, code, true); });
}

// Compared right after the number, so a compound word needs its own entry: in "5美元" the character
// after the digit is 美, and U"元" alone would not match there.
constexpr std::array<std::u32string_view, 15> kMoneyWords = {
    U"元", U"块", U"美元", U"美金", U"港币", U"港元", U"欧元", U"英镑",
    U"日元", U"韩元", U"人民币", U"新台币", U"澳元", U"加元", U"新币"};

}  // namespace

std::u32string decode(std::string_view text) {
    std::u32string out;
    // The byte count is enough room, since a code point takes at least one byte in UTF-8.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) out.push_back(utf8_next(text, pos));
    return out;
}

bool currency_sign(std::u32string_view text) {
    return std::any_of(text.begin(), text.end(), [](char32_t c) {
        return c == U'¥' || c == U'￥' || c == U'$' || c == U'€' || c == U'£' || c == U'₩' ||
               c == U'₹';
    });
}

bool digit_money_word(std::u32string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_digit(text[i])) continue;
        // Each digit is tried as the last one of its number. In "100 万元" the first two fail
        // because a digit follows; the third, at 2, skips the space to 万 at 4, steps over it and
        // finds 元 at 5.
        std::size_t at = skip_space(text, i + 1);
        // No money word starts with 万 or 千, so taking the optional sign never hides a match.
        if (at < text.size() && (text[at] == U'万' || text[at] == U'千')) at = skip_space(text, at + 1);
        for (std::u32string_view word : kMoneyWords) {
            if (word_at(text, at, word, false)) return true;
        }
    }
    return false;
}

bool code_then_digit(std::u32string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A letter, digit or underscore before the code rules it out, so "xusd 5" fails, while a
        // Chinese character before it does not: "共USD 5" matches.
        if (i > 0 && is_word(text[i - 1])) continue;
        if (!code_at(text, i)) continue;
        // code_at has matched three characters here, so i + 3 is at most the text's length.
        const std::size_t at = skip_space(text, i + 3);
        if (at < text.size() && is_digit(text[at])) return true;
    }
    return false;
}

bool digit_then_code(std::u32string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_digit(text[i])) continue;
        const std::size_t at = skip_space(text, i + 1);
        if (!code_at(text, at)) continue;
        // The match at 178 guarantees at + 3 does not pass the end, so testing for equality is
        // enough before reading the next character. "5 usd" and "5 usd." hold; "5 usdt" does not.
        if (at + 3 == text.size() || !is_word(text[at + 3])) return true;
    }
    return false;
}

bool thousands_separated(std::u32string_view text) {
    // Written as an addition because text.size() - 4 would wrap round for a text shorter than
    // four. "1,234" has five characters and is tested once, at 0.
    for (std::size_t i = 0; i + 4 < text.size(); ++i) {
        if (is_digit(text[i]) && text[i + 1] == U',' && is_digit(text[i + 2]) &&
            is_digit(text[i + 3]) && is_digit(text[i + 4])) {
            return true;
        }
    }
    return false;
}

bool two_decimal_amount(std::u32string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_digit(text[i]) && text[i] != U'.') {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && (is_digit(text[i]) || text[i] == U'.')) ++i;
        // The run is taken whole before it is judged, so a part of a longer number cannot pass:
        // "2024.05.01" is one run with two dots and fails. For "12.50" the dot is at 2 and 5 - 2 -
        // 1 = 2 digits follow. A run that starts with the dot, such as ".50", fails on dot > 0.
        const std::u32string_view run = text.substr(start, i - start);
        const std::size_t dot = run.find(U'.');
        if (dot != std::u32string_view::npos && dot > 0 && run.size() - dot - 1 == 2 &&
            run.find(U'.', dot + 1) == std::u32string_view::npos) {
            return true;
        }
    }
    return false;
}

bool fee_words(std::u32string_view text) {
    return contains_any(text, {U"缴费", U"交费", U"物业费"}, false);
}

bool date_words(std::u32string_view text) {
    // These words count wherever they stand, even inside a longer word; "due" is tested apart
    // below because it is part of words such as "residue".
    if (contains_any(text, {U"到期", U"截止", U"deadline"}, true)) return true;
    for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
        if (!word_at(text, i, U"due", true)) continue;
        // Only ASCII letters glue the word to its neighbours, so "due5" and "到due" still hold.
        const bool before = i == 0 || !is_ascii_letter(text[i - 1]);
        const bool after = i + 3 == text.size() || !is_ascii_letter(text[i + 3]);
        if (before && after) return true;
    }
    return false;
}

bool numeric_date(std::u32string_view text) {
    auto sep = [](char32_t c) { return c == U'-' || c == U'/' || c == U'.'; };
    // Both probes answer false past the end, which lets the tests below look as far as i + 8
    // although the loop guarantees just seven characters.
    auto digit = [&](std::size_t at) { return at < text.size() && is_digit(text[at]); };
    auto separator = [&](std::size_t at) { return at < text.size() && sep(text[at]); };
    // "2024-5-1" passes with separators at 4 and 6 and a digit at 7; "2024-05-01" passes with the
    // second separator at 7 and a digit at 8. The two separators need not be the same character.
    for (std::size_t i = 0; i + 7 <= text.size(); ++i) {
        if (!(digit(i) && digit(i + 1) && digit(i + 2) && digit(i + 3) && separator(i + 4) &&
              digit(i + 5))) {
            continue;
        }
        // A month of one digit, or of two.
        if (separator(i + 6) && digit(i + 7)) return true;
        if (digit(i + 6) && separator(i + 7) && digit(i + 8)) return true;
    }
    return false;
}

bool month_in_chinese(std::u32string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        // One digit before 月 is enough, so "12月" is found at its 2.
        if (is_digit(text[i]) && text[i + 1] == U'月') return true;
    }
    return false;
}

bool slash_date(std::u32string_view text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        // The digits next to the slash decide alone, so "2024/05/01" holds too, through its "4/0".
        if (is_digit(text[i]) && text[i + 1] == U'/' && is_digit(text[i + 2])) return true;
    }
    return false;
}

bool english_month_day(std::u32string_view text) {
    // Each month's forms, long before short, as the pattern's optional tails allow.
    static constexpr std::array<std::array<std::u32string_view, 3>, 12> kMonths = {{
        {U"january", U"jan", U""},   {U"february", U"feb", U""}, {U"march", U"mar", U""},
        {U"april", U"apr", U""},     {U"may", U"", U""},         {U"june", U"jun", U""},
        {U"july", U"jul", U""},      {U"august", U"aug", U""},   {U"september", U"sept", U"sep"},
        {U"october", U"oct", U""},   {U"november", U"nov", U""}, {U"december", U"dec", U""},
    }};
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A month name must start a word. Its end needs no such test, because a dot or white space
        // has to follow it below.
        if (i > 0 && is_word(text[i - 1])) continue;
        for (const auto& forms : kMonths) {
            for (std::u32string_view form : forms) {
                // The empty entries pad the table to three forms a month; without this skip they
                // would match everywhere.
                if (form.empty() || !word_at(text, i, form, true)) continue;
                std::size_t at = i + form.size();
                // Tries the name with a dot after it, then without one: "Sept. 5" succeeds on the
                // first pass and "Sept 5" on the second.
                for (int dot = 1; dot >= 0; --dot) {
                    std::size_t p = at;
                    if (dot == 1) {
                        if (p >= text.size() || text[p] != U'.') continue;
                        ++p;
                    }
                    const std::size_t spaced = skip_space(text, p);
                    // At least one white space must stand before the day, so "may5" is no date.
                    if (spaced == p || spaced >= text.size() || !is_digit(text[spaced])) continue;
                    // One or two digits, then the end or a character that is no word character.
                    for (std::size_t digits = 1; digits <= 2; ++digits) {
                        // In "May 12" one digit is not enough, as the 2 after it is a word
                        // character, but two reach the end and match. In "May 2024" both lengths
                        // are followed by another digit, so a year is not taken for a day.
                        const std::size_t end = spaced + digits;
                        if (end > text.size() || !is_digit(text[end - 1])) break;
                        if (end == text.size() || !is_word(text[end])) return true;
                    }
                }
            }
        }
    }
    return false;
}

bool money_words(std::u32string_view text) {
    return contains_any(text, {U"金额", U"amount", U"总额", U"invoice", U"¥", U"$", U"€", U"£"}, true);
}

std::string icon_for(std::u32string_view text) {
    // The order of the three tests decides when a text fits several: "机票账单" gets the money icon,
    // not the plane.
    if (contains_any(text, {U"缴费", U"账单", U"费", U"款", U"invoice", U"bill", U"pay"}, true)) {
        return "CircleDollarSign";
    }
    if (contains_any(text, {U"行程", U"机票", U"航班", U"出行", U"flight", U"trip"}, true)) return "Plane";
    if (contains_any(text, {U"提醒", U"到期", U"notice", U"remind"}, true)) return "BellRing";
    return "Tags";
}

bool is_field_name(std::string_view text) {
    // The limit is in bytes, which equals characters here because a name with a byte outside ASCII
    // is refused below.
    if (text.empty() || text.size() > 40) return false;
    if (!is_ascii_letter(static_cast<unsigned char>(text[0]))) return false;
    return std::all_of(text.begin() + 1, text.end(), [](char c) {
        return is_ascii_letter(static_cast<unsigned char>(c)) || is_digit(static_cast<unsigned char>(c));
    });
}

bool is_dotted_ipv4(std::string_view text) {
    int groups = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
        // Refuses an empty group, and with it an empty text, two dots in a row and a dot at the
        // end.
        if (digits < 1 || digits > 3) return false;
        ++groups;
        if (i == text.size()) return groups == 4;
        // After the fourth group the text must end, so a dot there is refused as well as a foreign
        // character.
        if (text[i] != '.' || groups == 4) return false;
        ++i;
    }
}

std::vector<PlaceholderSpan> placeholder_spans(std::string_view text) {
    std::vector<PlaceholderSpan> spans;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '{') {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        // Stops after 41 characters, one more than a name may have: a 40-character name still
        // reaches its "}", a longer one is refused by is_field_name, and the work for each brace
        // stays bounded.
        while (end < text.size() && end - i - 1 < 41 &&
               (is_ascii_letter(static_cast<unsigned char>(text[end])) ||
                is_digit(static_cast<unsigned char>(text[end])))) {
            ++end;
        }
        const std::string_view name = text.substr(i + 1, end - i - 1);
        if (end < text.size() && text[end] == '}' && is_field_name(name)) {
            spans.push_back({i, end + 1, name});
            i = end + 1;
        } else {
            // Moves on by one byte only, so that a brace inside the failed stretch gets its own
            // try: in "{{name}" the brace at 0 fails and the one at 1 gives the span from 1 to 7.
            ++i;
        }
    }
    return spans;
}

std::vector<std::string> placeholder_names(std::string_view text) {
    std::vector<std::string> names;
    // The names are copied, so the result does not depend on the text's lifetime; a name used
    // twice appears twice.
    for (const PlaceholderSpan& span : placeholder_spans(text)) names.emplace_back(span.name);
    return names;
}

}  // namespace corvane::scene_patterns
