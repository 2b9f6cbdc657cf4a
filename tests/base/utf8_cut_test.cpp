/*
 * Checks cutting, measuring and ordering UTF-8 text by units other than bytes: first_chars counts
 * decoded characters, and the other functions count or compare UTF-16 code units. Inputs mix one-,
 * three- and four-byte characters, so a function that counted bytes would fail.
 */
#include "base/utf8_cut.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

std::string utf8_cut_repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// An ill-formed byte counts as one character and comes out as U+FFFD, so the result can be longer
// in bytes than the part it replaces. A count past the end returns the whole text.
TEST(FirstChars, KeepsWholeCharacters) {
    struct Row {
        std::string text;
        std::size_t count;
        std::string expected;
    };
    const Row rows[] = {
        {"", 3, ""},
        {"abc", 0, ""},
        {"abc", 5, "abc"},
        {utf8_cut_repeat("邮", 2500), 2000, utf8_cut_repeat("邮", 2000)},
        {"a😀b", 2, "a😀"},
        {"é\xff"
         "x",
         2, "é\uFFFD"},
        {"\xe9\x82"
         "x",
         1, "\uFFFD"},  // a truncated sequence is one character
    };
    for (const Row& row : rows)
        EXPECT_EQ(first_chars(row.text, row.count), row.expected) << row.text.size();
}

TEST(Utf16Length, CountsSupplementaryCharactersTwice) {
    EXPECT_EQ(utf16_length(""), 0u);
    EXPECT_EQ(utf16_length("Ann Lee"), 7u);
    EXPECT_EQ(utf16_length(utf8_cut_repeat("李", 60)), 60u);
    EXPECT_EQ(utf16_length(utf8_cut_repeat("😀", 30)), 60u);
    EXPECT_EQ(utf16_length(utf8_cut_repeat("😀", 31)), 62u);
}

// In the last case 1999 units are used and the next character needs two, which would make 2001, so
// the result stops one short of the limit.
TEST(FirstUtf16Units, NeverHalvesASupplementaryCharacter) {
    EXPECT_EQ(first_utf16_units("", 5), "");
    EXPECT_EQ(first_utf16_units("abc", 5), "abc");
    EXPECT_EQ(first_utf16_units("李李李", 2), "李李");
    EXPECT_EQ(first_utf16_units("a😀b", 2), "a");  // the pair would straddle the limit
    EXPECT_EQ(first_utf16_units("a😀b", 3), "a😀");
    EXPECT_EQ(utf16_length(
                  first_utf16_units(utf8_cut_repeat("x", 1999) + utf8_cut_repeat("😀", 500), 2000)),
              1999u);
}

// Surrogates lie at U+D800 to U+DFFF, so characters above U+FFFF sort before those from U+E000 to
// U+FFFF, although their code points are higher.
TEST(CompareUtf16, OrdersByCodeUnitsNotBytes) {
    struct Row {
        std::string a, b;
        int sign;
    };
    const Row rows[] = {
        {"", "", 0},
        {"", "a", -1},
        {"a", "b", -1},
        {"ab", "a", 1},
        {"1", "a", -1},
        {"é", "z", 1},
        {"😀", "！", -1},  // surrogates (U+D83D…) before U+FF01; byte order says the opposite
        {"😀", "😁", -1},
        {"a😀", "a😀", 0},
        {"\uE000", "😀", 1},
    };
    for (const Row& row : rows) {
        const int got = compare_utf16(row.a, row.b);
        // Reduces the result to -1, 0 or 1, since only its sign is being checked.
        EXPECT_EQ((got > 0) - (got < 0), row.sign) << row.a << " / " << row.b;
        EXPECT_EQ(utf16_less(row.a, row.b), row.sign < 0);
    }
}

}  // namespace
}  // namespace corvane
