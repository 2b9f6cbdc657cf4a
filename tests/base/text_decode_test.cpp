/*
 * Checks the decoding of bytes in a named character set to UTF-8. encoding_for_label maps the many
 * spellings of a label to one encoding name, or to nothing; decode_text takes the bytes with a
 * label, lets a byte order mark override that label, and puts U+FFFD where bytes make no
 * character. The tables cover labels first, then multi-byte, UTF-16 and special encodings, then
 * the single-byte ones, and finally the marks.
 */
#include "base/text_decode.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(TextDecode, LabelsResolveByTheWebTable) {
    struct Row {
        const char* label;
        const char* encoding;  // nullptr: names no encoding
    };
    // Several labels resolve to an encoding with another name: latin1 and us-ascii give
    // windows-1252, and GB2312 gives GBK. Case and surrounding ASCII white space do not matter,
    // but extra words do.
    const Row rows[] = {
        {"gbk", "GBK"},
        {"GB2312", "GBK"},
        {"x-gbk", "GBK"},
        {"gb18030", "gb18030"},
        {"latin1", "windows-1252"},
        {"ISO-8859-1", "windows-1252"},
        {"us-ascii", "windows-1252"},
        {" utf8 ", "UTF-8"},
        {"\t\r\nUTF-8\f", "UTF-8"},
        {"unicode-1-1-utf-8", "UTF-8"},
        {"utf-16", "UTF-16LE"},
        {"unicodefffe", "UTF-16BE"},
        {"Shift_JIS", "Shift_JIS"},
        {"big5-hkscs", "Big5"},
        {"ks_c_5601-1987", "EUC-KR"},
        {"iso-2022-kr", "replacement"},
        {"hz-gb-2312", "replacement"},
        {"tis-620", "windows-874"},
        {"x-user-defined", "x-user-defined"},
        {"nonsense", nullptr},
        {"", nullptr},
        {"utf-8 extra", nullptr},
        {"\vutf-8", nullptr},        // vertical tab is not ASCII white space here
        {"\xC2\xA0utf-8", nullptr},  // nor is a no-break space
        {"utf-7", nullptr},
    };
    for (const Row& row : rows) {
        const auto encoding = encoding_for_label(row.label);
        // A null expectation is handled apart because it cannot be compared as text; below,
        // value_or turns a missing encoding into a readable mismatch.
        if (row.encoding == nullptr) {
            EXPECT_FALSE(encoding.has_value()) << row.label;
        } else {
            EXPECT_EQ(encoding.value_or("(none)"), row.encoding) << row.label;
        }
    }
}

TEST(TextDecode, DecodesEachEncoding) {
    struct Row {
        const char* label;
        std::string bytes;
        const char* text;
    };
    // Bytes containing zeros are built with an explicit length, since a plain literal would stop
    // at the first zero. Some literals are split because a hex escape would otherwise swallow a
    // following letter such as 'a' or 'b'. The replacement encoding gives one U+FFFD for a whole
    // non-empty input and nothing for an empty one. An unknown or empty label falls back to UTF-8,
    // and x-user-defined maps 0x80 to U+F780.
    const Row rows[] = {
        {"latin1", "caf\xE9", "café"},
        {"windows-1252", "\x80", "€"},
        {"windows-1252", "\x81", "\u0081"},
        {"gbk", "\xC4\xE3\xBA\xC3", "你好"},
        {"gbk", "\x80", "€"},
        {"gb18030", "\x81\x30\x81\x30", "\u0080"},
        {"gbk", "\xC4", "\uFFFD"},  // a lead byte with nothing after it
        {"big5", "\xA4\xA4", "中"},
        {"shift_jis", "\x82\xA0", "あ"},
        {"shift_jis", "\x81", "\uFFFD"},  // never ICU's U+001A
        {"euc-jp", "\xA4\xA2", "あ"},
        {"iso-2022-jp", "\x1B$B$\"\x1B(B!", "あ!"},
        {"euc-kr", "\xC7\xD1", "한"},
        {"koi8-r", "\xC1", "а"},
        {"iso-8859-16", "\xAA\xA4", "Ș€"},
        {"utf-16le", std::string("h\0i\0", 4), "hi"},
        {"utf-16be", std::string("\0h\0i", 4), "hi"},
        {"utf-16le", std::string("h\0i", 3), "h\uFFFD"},  // odd last byte
        {"utf-16le",
         std::string("\x00\xD8"
                     "a\0",
                     4),
         "\uFFFDa"},                                                     // lone lead surrogate
        {"utf-16le", std::string("\x00\xDC", 2), "\uFFFD"},              // lone trail surrogate
        {"utf-16le", std::string("\x3D\xD8\x00\xDE", 4), "\U0001F600"},  // surrogate pair
        {"iso-2022-kr", "abc", "\uFFFD"},
        {"iso-2022-kr", "", ""},
        {"x-user-defined", "a\x80\xFF", "a\uF780\uF7FF"},
        {"utf-8",
         "a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"no-such-charset", "中文", "中文"},
        {"", "\xE4\xB8", "\uFFFD"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(decode_text(row.bytes, row.label), row.text) << row.label << " " << row.text;
}

TEST(TextDecode, SingleByteEncodingsUseTheirOwnTables) {
    // The bytes C1 E4 E9 in each encoding; a converter that failed to open would give U+FFFD.
    struct Row {
        const char* label;
        const char* text;
    };
    // The same byte differs between tables: C1 is U+0430 in KOI8-R but U+0411 in windows-1251. In
    // the two ISO-8859-8 rows C1 has no character, so U+FFFD is the right answer there for that
    // byte alone.
    const Row rows[] = {
        {"IBM866", "\u2534\u0444\u0449"},       {"ISO-8859-2", "\u00C1\u00E4\u00E9"},
        {"ISO-8859-3", "\u00C1\u00E4\u00E9"},   {"ISO-8859-4", "\u00C1\u00E4\u00E9"},
        {"ISO-8859-5", "\u0421\u0444\u0449"},   {"ISO-8859-6", "\u0621\u0644\u0649"},
        {"ISO-8859-7", "\u0391\u03B4\u03B9"},   {"ISO-8859-8", "\uFFFD\u05D4\u05D9"},
        {"ISO-8859-8-I", "\uFFFD\u05D4\u05D9"}, {"ISO-8859-10", "\u00C1\u00E4\u00E9"},
        {"ISO-8859-13", "\u012E\u00E4\u00E9"},  {"ISO-8859-14", "\u00C1\u00E4\u00E9"},
        {"ISO-8859-15", "\u00C1\u00E4\u00E9"},  {"ISO-8859-16", "\u00C1\u00E4\u00E9"},
        {"KOI8-R", "\u0430\u0414\u0418"},       {"KOI8-U", "\u0430\u0414\u0418"},
        {"macintosh", "\u00A1\u2030\u00C8"},    {"windows-874", "\u0E21\u0E44\u0E49"},
        {"windows-1250", "\u00C1\u00E4\u00E9"}, {"windows-1251", "\u0411\u0434\u0439"},
        {"windows-1252", "\u00C1\u00E4\u00E9"}, {"windows-1253", "\u0391\u03B4\u03B9"},
        {"windows-1254", "\u00C1\u00E4\u00E9"}, {"windows-1255", "\u05B1\u05D4\u05D9"},
        {"windows-1256", "\u0621\u0646\u00E9"}, {"windows-1257", "\u012E\u00E4\u00E9"},
        {"windows-1258", "\u00C1\u00E4\u00E9"}, {"x-mac-cyrillic", "\u0405\u0434\u0439"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(decode_text("\xC1\xE4\xE9", row.label), row.text) << row.label;
}

TEST(TextDecode, ByteOrderMarkWinsOverTheLabelAndIsRemoved) {
    struct Row {
        std::string bytes;
        const char* label;
        const char* text;
    };
    // The mark wins even over a label that names the replacement encoding: FF FE with iso-2022-kr
    // gives an empty text and no U+FFFD. Input that is nothing but a mark decodes to an empty
    // string.
    const Row rows[] = {
        {std::string("\xFF\xFEh\0i\0", 6), "gbk", "hi"},
        {std::string("\xFE\xFF\0h\0i", 6), "utf-8", "hi"},
        {"\xEF\xBB\xBF\xE4\xB8\xAD", "utf-16le", "中"},
        {"\xEF\xBB\xBF", "latin1", ""},
        {std::string("\xFF\xFE", 2), "iso-2022-kr", ""},
        {"\xEF\xBB", "utf-8", "\uFFFD"},  // half a mark is just malformed UTF-8
    };
    for (const Row& row : rows) EXPECT_EQ(decode_text(row.bytes, row.label), row.text) << row.label;
}

}  // namespace
}  // namespace corvane
