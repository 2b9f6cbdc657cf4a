/*
 * Reads JSON texts as StoredImage and compares each outcome, success or exact error message, with
 * a table, then checks which field each array value lands in.
 */
#include "mail/stored_image.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(StoredImage, ReadsAllSixKeysWithinTheirRanges) {
    struct Row {
        const char* text;
        const char* outcome;
    };
    // The first row holds the largest u32 and u64 values plus an extra key, alt, which must not
    // fail the read; a width one higher, 4294967296, must be refused, not wrapped to 0.
    const Row rows[] = {
        {R"({"id": "i", "content_type": "image/png", "data": "AA==", "width": 4294967295, "height": 0, "size": 18446744073709551615, "alt": "x"})",
         "read"},
        {R"({"id": "i", "content_type": "image/png", "data": "AA==", "width": -1, "height": 1, "size": 1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"id": "i", "content_type": "image/png", "data": "AA==", "width": 4294967296, "height": 1, "size": 1})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"id": "i", "content_type": "image/png", "data": "AA==", "width": 1, "height": 1})",
         "missing field `size`"},
        {R"(["i", "image/png", "AA==", 1, 2, 3])", "read"},
        {R"(["i", "image/png", "AA==", 1, 2])",
         "invalid length 5, expected struct StoredImage with 6 elements"},
        {"[]", "invalid length 0, expected struct StoredImage with 6 elements"},
        {"7", "invalid type: integer `7`, expected struct StoredImage"},
    };
    for (const Row& row : rows) {
        auto r = read_json_text<StoredImage>(row.text);
        // Success is mapped to "read", so a bad text that parses fails here too.
        EXPECT_EQ(r ? "read" : r.error().message, row.outcome) << row.text;
    }
    // Array values are matched by position, so three different numbers expose swapped fields.
    auto image = read_json_text<StoredImage>(R"(["i", "image/jpeg", "AA==", 640, 480, 1234])");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->content_type, "image/jpeg");
    EXPECT_EQ(image->width, 640u);
    EXPECT_EQ(image->height, 480u);
    EXPECT_EQ(image->size, 1234u);
}

}  // namespace
}  // namespace corvane
