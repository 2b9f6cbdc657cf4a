// The fixed text patterns of scene definitions and drafts, written as small matchers over code
// points: each searches a whole text for one pattern. "White space" is the Unicode White_Space
// property; case-insensitive patterns fold ASCII letters. Pure; the word tables are constants, so
// any thread may call these at any time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::scene_patterns {

// A text decoded once into code points, so several patterns can run over it.
std::u32string decode(std::string_view text);

// The five money patterns, in their order: a currency sign; a digit, optional 万/千 and a Chinese
// money word; a currency code (not glued to a word before it) then a digit; a digit then a
// currency code (not glued to a word after it); a number with thousands separators.
bool currency_sign(std::u32string_view text);
bool digit_money_word(std::u32string_view text);
bool code_then_digit(std::u32string_view text);
bool digit_then_code(std::u32string_view text);
bool thousands_separated(std::u32string_view text);
// A maximal run of ASCII digits and dots that is digits, a dot and exactly two digits.
bool two_decimal_amount(std::u32string_view text);

// The fee words 缴费, 交费, 物业费.
bool fee_words(std::u32string_view text);
// The five date patterns: 到期/截止/deadline/a standing word "due"; 2024-05-01 and the like;
// "3月"; "5/1"; an English month name or its short form followed by a day.
bool date_words(std::u32string_view text);
bool numeric_date(std::u32string_view text);
bool month_in_chinese(std::u32string_view text);
bool slash_date(std::u32string_view text);
bool english_month_day(std::u32string_view text);
// 金额, amount, 总额, invoice, ¥ $ € £.
bool money_words(std::u32string_view text);
// The icon the icon rules give a text ("Tags" when none holds).
std::string icon_for(std::u32string_view text);

// A field name: an ASCII letter then 0 to 39 ASCII letters or digits.
bool is_field_name(std::string_view text);
// Four groups of 1 to 3 ASCII digits joined by dots.
bool is_dotted_ipv4(std::string_view text);
// The placeholders "{name}" of a template, left to right: the byte range from "{" to past "}"
// and the name between them (a view into `text`).
struct PlaceholderSpan {
    std::size_t begin;
    std::size_t end;
    std::string_view name;
};
std::vector<PlaceholderSpan> placeholder_spans(std::string_view text);
// The names inside the placeholders "{name}" of a template, left to right.
std::vector<std::string> placeholder_names(std::string_view text);

}  // namespace corvane::scene_patterns
