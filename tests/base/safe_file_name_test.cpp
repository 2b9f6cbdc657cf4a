/*
 * Checks how a name from outside is reduced to a single file name: the last path component,
 * without control characters or leading dots, and a fallback when nothing is left.
 */
#include "base/safe_file_name.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Both slash kinds separate folders, so "dir/" has an empty last part and yields the fallback.
// Dots inside a name stay, as in "a..b.txt".
TEST(SafeFileName, Rows) {
    struct Row {
        std::string in;
        std::string out;
    } rows[] = {
        {"report.pdf", "report.pdf"},
        {"报告 2024.docx", "报告 2024.docx"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\Windows\\system.ini", "system.ini"},
        {"/absolute/path/x.txt", "x.txt"},
        {"dir/", "attachment"},
        {"..", "attachment"},
        {".", "attachment"},
        {"...", "attachment"},
        {".bashrc", "bashrc"},
        {" . hidden", "hidden"},
        {"a..b.txt", "a..b.txt"},
        {"name\r\nwith\tcontrols\x7f.txt", "namewithcontrols.txt"},
        {"c1\u0085char.txt", "c1char.txt"},
        {"bad\xff.txt", "bad\uFFFD.txt"},
        {"trailing  ", "trailing"},
        {"", "attachment"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(safe_file_name(row.in), row.out);
    }
    EXPECT_EQ(safe_file_name("..", "fallback.bin"), "fallback.bin");
}

TEST(SafeFileName, LongNamesKeepTheirExtension) {
    std::string long_name;
    for (int i = 0; i < 200; ++i) long_name += "名";  // 600 bytes
    std::string safe = safe_file_name(long_name + ".pdf");
    EXPECT_LE(safe.size(), 255u);
    EXPECT_TRUE(safe.ends_with("名.pdf"));
    // The limit of 255 bytes less 4 for ".pdf" leaves 251, which holds 83 three-byte characters
    // (249 bytes), giving 253 in all.
    EXPECT_EQ(safe.size(), 83u * 3 + 4);  // whole characters only
}

}  // namespace
}  // namespace corvane
