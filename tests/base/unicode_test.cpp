#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

// Valid exactly when decoding and encoding again gives the same bytes: an ill-formed sequence
// decodes to U+FFFD, whose encoding differs from it.
bool valid_by_decoding(std::string_view bytes) {
    std::string again;
    std::size_t pos = 0;
    while (pos < bytes.size()) utf8_append(again, utf8_next(bytes, pos));
    return again == bytes;
}

// The check reads ASCII in blocks and Chinese text by a short way: every sequence is tried at
// every offset of a text longer than two blocks, at its end and before more multi-byte text.
TEST(Utf8Check, AgreesWithDecodingAtEveryOffset) {
    const std::string sequences[] = {
        "\xC3\xA9", "\xE6\x96\xB0", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xE0\xA0\x80",
        "\xED\x9F\xBF", "\xEE\x80\x80", "\xF4\x8F\xBF\xBF", "\xE1\x80\x80",
        // ill-formed: stray bytes, overlong forms, surrogates, past U+10FFFF, cut short
        "\xFF", "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF",
        "\xED\xA0\x80", "\xF0\x80\x80\x80", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xC2",
        "\xE6\x96", "\xE6\x41\xB0", "\xE6\x96\x41", "\xEF\xBF", "\xF0\x9F\x98"};
    for (const std::string& sequence : sequences) {
        const bool expected = valid_by_decoding(sequence);
        for (std::size_t at = 0; at <= 70; ++at) {
            for (const std::string& after : {std::string(), std::string("abc"), std::string("\xE5\xB7\xA5")}) {
                const std::string text = std::string(at, 'a') + sequence + after;
                EXPECT_EQ(is_valid_utf8(text), expected)
                    << "sequence of " << sequence.size() << " bytes at " << at << ", "
                    << after.size() << " bytes after";
            }
        }
    }
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8(std::string(100, 'x') + "新工作" + std::string(100, 'y')));
    EXPECT_FALSE(is_valid_utf8(std::string(100, 'x') + "新工\xE4\xBD" + std::string(100, 'y')));
}

}  // namespace
}  // namespace corvane
