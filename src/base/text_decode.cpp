/*
 * Turns bytes in a named or marked character encoding into UTF-8 text. A byte order mark at the
 * start decides the encoding; without one, the label is looked up in a table that gives an
 * encoding name. That name picks the decoder: the UTF-8 repair, a hand-written loop, or an ICU
 * converter found through a second table. The two tables and the dispatch are joined only by the
 * exact spelling of the encoding names. Malformed input is not reported as an error, and an
 * unknown label is read as UTF-8. The tables are constant and an ICU converter lives for one call,
 * so calls share no changing state.
 */
#include "base/text_decode.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <memory>

#include "base/unicode.h"

namespace corvane {
namespace {

// One row of the label table. Several labels may lead to one encoding, and a label need not
// resemble it: "latin1" and "ascii" both give windows-1252.
struct Label {
    std::string_view label;
    // Must be spelled exactly as `decode_text_as` or `kConverters` spells it. A name that matches
    // neither raises no error; the text is then read as UTF-8.
    std::string_view encoding;
};

// Every label of the Encoding Standard with the encoding it names.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"},
    {"cp866", "IBM866"},
    {"csibm866", "IBM866"},
    {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso88592", "ISO-8859-2"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"l2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso88593", "ISO-8859-3"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"l3", "ISO-8859-3"},
    {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso88594", "ISO-8859-4"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"l4", "ISO-8859-4"},
    {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"cyrillic", "ISO-8859-5"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"},
    {"asmo-708", "ISO-8859-6"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso88598", "ISO-8859-8"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso885910", "ISO-8859-10"},
    {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"},
    {"iso_8859-15", "ISO-8859-15"},
    {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"windows-1253", "windows-1253"},
    {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"csisolatin5", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"l5", "windows-1254"},
    {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"},
    {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"windows-1256", "windows-1256"},
    {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"windows-1257", "windows-1257"},
    {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"},
    {"csgb2312", "GBK"},
    {"csiso58gb231280", "GBK"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"iso-ir-58", "GBK"},
    {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"cn-big5", "Big5"},
    {"csbig5", "Big5"},
    {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"euc-jp", "EUC-JP"},
    {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"},
    {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"},
    {"csksc56011987", "EUC-KR"},
    {"euc-kr", "EUC-KR"},
    {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"},
    {"hz-gb-2312", "replacement"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-kr", "replacement"},
    {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"},
    {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// The ICU converter behind each encoding that ICU decodes. The web's GBK decoder is its gb18030
// decoder, its Big5 is Big5-HKSCS, its Shift_JIS is Windows code page 932 and its EUC-KR is
// code page 949. Encodings not listed are decoded here by hand.
struct Converter {
    std::string_view encoding;
    // A plain C string because `ucnv_open` needs a terminated name, which a `std::string_view`
    // does not promise.
    const char* icu_name;
};
// Rows may share a converter: ISO-8859-8-I uses the one for ISO-8859-8, since both map bytes to
// the same characters and differ only in the order in which the text is stored.
constexpr Converter kConverters[] = {
    {"IBM866", "IBM866"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"macintosh", "macintosh"},
    {"windows-874", "windows-874"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"GBK", "gb18030"},
    {"gb18030", "gb18030"},
    {"Big5", "Big5-HKSCS"},
    {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO-2022-JP"},
    {"Shift_JIS", "windows-31j"},
    {"EUC-KR", "windows-949"},
};

// ISO-8859-16 bytes 0xA0..0xFF (the ICU data shipped here has no converter for it); bytes below
// 0xA0 map to the same code point.
constexpr std::array<char16_t, 96> kIso8859_16High = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// Its UTF-8 form is the three bytes EF BF BD, the same text that `decode_text_as` returns for the
// "replacement" encoding.
constexpr char32_t kReplacement = 0xFFFD;

// Tests a fixed set rather than calling `isspace`, so the locale has no influence and a vertical
// tab does not count as white space.
bool is_ascii_whitespace(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Reads two bytes at a time and joins surrogate pairs itself. A byte order mark is not looked for
// here: if one is still present, it is decoded like any other unit, to U+FEFF.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    // A two-byte unit becomes at most three bytes of UTF-8, and a four-byte surrogate pair becomes
    // four, so one and a half times the input is enough for any even length.
    out.reserve(bytes.size() + bytes.size() / 2);
    // Needs `i + 1` to be inside the input, which both callers check first. The bytes 20 AC give
    // 0x20AC in big-endian order and 0xAC20 in little-endian order. Going through `unsigned char`
    // keeps bytes from 0x80 up from being sign-extended into the other half.
    const auto unit_at = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    };
    std::size_t i = 0;
    while (i + 1 < bytes.size()) {
        const char16_t unit = unit_at(i);
        i += 2;
        // Units outside the surrogate range are complete code points. Within it, only 0xD800 to
        // 0xDBFF can open a pair.
        if (unit < 0xD800 || unit > 0xDFFF) {
            utf8_append(out, unit);
        } else if (unit <= 0xDBFF && i + 1 < bytes.size()) {
            const char16_t trail = unit_at(i);
            if (trail >= 0xDC00 && trail <= 0xDFFF) {
                // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) +
                // 0x200, which is 0x1F600. The trail is consumed only here, once it is known to
                // fit.
                utf8_append(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (trail - 0xDC00));
                i += 2;
            } else {
                // The unit after a lone lead is read again on its own.
                utf8_append(out, kReplacement);
            }
        } else {
            // Reached for a trail unit with no lead before it, and for a lead with no complete
            // unit after it.
            utf8_append(out, kReplacement);
        }
    }
    if (i < bytes.size()) utf8_append(out, kReplacement);  // an odd byte at the end
    return out;
}

// ASCII bytes stay as they are, and the upper half moves to a private-use range: 0x80 becomes
// U+F780 and 0xFF becomes U+F7FF. Each byte keeps a code point of its own, so the original bytes
// can be recovered from the text.
std::string decode_x_user_defined(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        utf8_append(out, b < 0x80 ? char32_t(b) : char32_t(0xF780 + b - 0x80));
    }
    return out;
}

std::string decode_iso8859_16(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // The table starts at 0xA0, hence the subtraction: byte 0xA4 reads entry 4, which is
        // U+20AC, the euro sign.
        utf8_append(out, b < 0xA0 ? char32_t(b) : char32_t(kIso8859_16High[b - 0xA0]));
    }
    return out;
}

// Every byte sequence ICU cannot map becomes one U+FFFD (ICU's own substitute is U+001A for some
// single-byte tables). In GBK and gb18030 the lone byte 0x80 is the euro sign, as on the web.
constexpr char kGbContext = 0;  // its address marks a GBK or gb18030 converter

// ICU calls this during conversion when it meets bytes it cannot map. One call writes one
// character, whatever the length of the rejected sequence.
void substitute_replacement(const void* context, UConverterToUnicodeArgs* args,
                            const char* code_units, int32_t length, UConverterCallbackReason reason,
                            UErrorCode* err) {
    // ICU also calls back when a converter is reset or closed. There is nothing to substitute
    // then, and `code_units` may not point at any bytes, so those calls must leave before it is
    // read.
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
    // Only the address is compared; the value stored in `kGbContext` plays no part. Other
    // converters are given a null context.
    const bool gb = context == &kGbContext;
    UChar substitute = 0xFFFD;
    if (gb && length == 1 && static_cast<unsigned char>(code_units[0]) == 0x80) substitute = 0x20AC;
    *err = U_ZERO_ERROR;
    // ICU enters the callback with the error already set, and this function does nothing while an
    // error is pending, so `err` has to be cleared first. Both possible substitutes fit in one
    // UTF-16 unit, hence the count of 1.
    ucnv_cbToUWriteUChars(args, &substitute, 1, 0, err);
}

// Lets `std::unique_ptr` close the converter on every way out of `decode_with_icu`, including the
// early returns. It is not called for a null pointer, so a failed open needs no special case.
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// Converts through UTF-16 in pieces of at most 4096 units, then to UTF-8 in one go. `gb` must be
// true exactly for GBK and gb18030, because it turns on their special reading of the byte 0x80.
std::string decode_with_icu(std::string_view bytes, const char* icu_name, bool gb) {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> cnv(ucnv_open(icu_name, &err));
    if (U_FAILURE(err) || !cnv) return to_valid_utf8(bytes);  // missing ICU data: read as UTF-8
    // Has to be installed before the first conversion call, or ICU's default substitution would
    // handle the bad bytes. The context points to a constant with static lifetime, so it is still
    // valid when closing the converter calls back.
    ucnv_setToUCallBack(cnv.get(), substitute_replacement, gb ? &kGbContext : nullptr, nullptr,
                        nullptr, &err);
    if (U_FAILURE(err)) return to_valid_utf8(bytes);

    // All pieces are gathered as UTF-16 before the change to UTF-8, so a surrogate pair split
    // between two buffers is whole again by then. Converting each piece on its own would break
    // such a pair.
    icu::UnicodeString text;
    UChar buffer[4096];
    const char* source = bytes.data();
    const char* const source_end = bytes.data() + bytes.size();
    for (;;) {
        UChar* target = buffer;
        // Must be reset on each pass: the overflow that ended the previous pass counts as a
        // failure, and ICU functions return at once when they are handed one.
        err = U_ZERO_ERROR;
        // ICU advances `source` and `target` itself, so the next pass resumes where this one
        // stopped. With flush set, the input counts as complete, and a character cut off at its
        // end goes to the callback instead of waiting for more bytes.
        ucnv_toUnicode(cnv.get(), &target, buffer + std::size(buffer), &source, source_end, nullptr,
                       /*flush=*/true, &err);
        // Done before the error is looked at, so the units written in a pass that overflowed or
        // failed are kept as well.
        text.append(buffer, static_cast<int32_t>(target - buffer));
        // A full buffer is the normal way to go round again. Output that did not fit is held
        // inside the converter and comes first in the next pass, so the same converter must be
        // used throughout.
        if (err == U_BUFFER_OVERFLOW_ERROR) continue;
        break;  // done, or a failure the callback could not absorb: keep what was decoded
    }
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

// Resolves " Latin1 " to "windows-1252". The returned view refers to a string literal in the
// table, not to `label`, so it stays valid after the caller's text is gone. An empty or blank
// label matches no row and gives none.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
    while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
    // A linear search is enough to be correct in any row order, because no label appears twice; a
    // new row can go anywhere as long as that holds.
    for (const Label& entry : kLabels)
        if (ascii_iequals(entry.label, label)) return entry.encoding;
    return std::nullopt;
}

// The mark wins over the label: bytes that begin with FE FF are read as UTF-16BE even when the
// label says "utf-8". The mark is removed before decoding and does not show up in the text.
std::string decode_text(std::string_view bytes, std::string_view label) {
    std::string_view encoding;
    // The three marks differ within their first two bytes, so the order of these tests does not
    // matter. At most one mark is removed.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        encoding = "UTF-8";
        bytes.remove_prefix(3);
    } else if (bytes.starts_with("\xFE\xFF")) {
        encoding = "UTF-16BE";
        bytes.remove_prefix(2);
    } else if (bytes.starts_with("\xFF\xFE")) {
        encoding = "UTF-16LE";
        bytes.remove_prefix(2);
    } else {
        // Covers a missing label as well as an unknown one, since both come back as none.
        encoding = encoding_for_label(label).value_or("UTF-8");
    }
    return decode_text_as(bytes, encoding);
}

// Expects an encoding name as `encoding_for_label` returns it, not a label. The comparison is
// exact, so "gbk" in lower case finds no converter here and is read as UTF-8, whereas "GBK" goes
// to the gb18030 converter.
std::string decode_text_as(std::string_view bytes, std::string_view encoding) {
    if (encoding == "UTF-8") return to_valid_utf8(bytes);
    if (encoding == "UTF-16LE") return decode_utf16(bytes, false);
    if (encoding == "UTF-16BE") return decode_utf16(bytes, true);
    if (encoding == "x-user-defined") return decode_x_user_defined(bytes);
    if (encoding == "ISO-8859-16") return decode_iso8859_16(bytes);
    // Labels of encodings that can smuggle markup past filters decode to one U+FFFD.
    if (encoding == "replacement") return bytes.empty() ? std::string() : "\xEF\xBF\xBD";
    // Compares with the encoding name, not the ICU name: GBK and gb18030 share a converter, and
    // both must pass true for `gb`.
    for (const Converter& c : kConverters)
        if (c.encoding == encoding)
            return decode_with_icu(bytes, c.icu_name, encoding == "GBK" || encoding == "gb18030");
    // Reached only by a name that no branch above and no converter row knows; the caller still
    // gets valid UTF-8 rather than an error.
    return to_valid_utf8(bytes);
}

}  // namespace corvane
