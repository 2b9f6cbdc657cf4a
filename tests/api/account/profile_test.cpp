/*
 * Runs a table of raw names through normalize_profile_name, where runs of blanks and control
 * characters, the wide and no-break blanks included, become one blank and vanish at the ends.
 */
#include "api/account/profile.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(NormalizeProfileName, JoinsThePiecesWithOneBlank) {
    struct Row {
        std::string_view in, out;
    };
    const Row rows[] = {
        {"  Ann\t\tLee \n", "Ann Lee"},
        {"李\x01雷\x7f", "李 雷"},
        {"a\u3000\u00a0b", "a b"},
        {"\r\n\t ", ""},
        {"", ""},
        {"Ann", "Ann"},
    };
    for (const Row& row : rows) EXPECT_EQ(normalize_profile_name(row.in), row.out) << row.in;
}

}  // namespace
}  // namespace corvane
