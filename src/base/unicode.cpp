/*
 * Decodes, checks, repairs, trims and lower-cases UTF-8 text. Repair and trimming both go through
 * the one-value decoder, while validation walks the bytes without decoding, skipping ASCII in
 * blocks, and lets repair return well-formed input as a plain copy. The decoder and the validator
 * each hold the rules for well-formed sequences, so a change to one must be made in the other. ICU
 * supplies the white-space property and the lower-casing of non-ASCII text.
 */
#include "base/unicode.h"

#include <algorithm>
#include <bit>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane {

// `pos` must be below `s.size()`, since the lead byte is read unchecked. At least that byte is
// consumed on every path, so loops calling this always advance.
char32_t utf8_next(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos++);
    if (b0 < 0x80) return b0;
    int needed;
    char32_t cp;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        needed = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        // Only the second byte has a narrowed range: after E0 anything below A0 would be an
        // overlong form of a value under U+0800, and after ED anything above 9F would be a
        // surrogate.
        if (b0 == 0xE0) lower = 0xA0;
        if (b0 == 0xED) upper = 0x9F;
        needed = 2;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        // Likewise, F0 followed by less than 90 would be overlong for a value under U+10000, and
        // F4 followed by more than 8F would pass U+10FFFF.
        if (b0 == 0xF0) lower = 0x90;
        if (b0 == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b0 & 0x07;
    } else {
        // Stray continuation bytes, C0, C1 and F5 to FF can never start a sequence, so each one
        // becomes its own U+FFFD.
        return 0xFFFD;
    }
    for (int i = 0; i < needed; ++i) {
        if (pos >= s.size()) return 0xFFFD;
        const unsigned char b = byte(pos);
        if (b < lower || b > upper) return 0xFFFD;  // the offending byte starts the next read
        lower = 0x80;
        upper = 0xBF;
        // Each continuation byte adds six bits: E4 B8 AD starts as 4, becomes 0x138, then 0x4E2D.
        cp = (cp << 6) | (b & 0x3F);
        ++pos;
    }
    return cp;
}

void utf8_append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// The length of the well-formed sequence at `pos` (a byte of 0x80 or above), or 0: no overlong
// forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[pos + i]); };
    const auto follows = [&](std::size_t i) { return (at(i) & 0xC0) == 0x80; };
    const std::size_t left = bytes.size() - pos;
    const unsigned char lead = at(0);
    if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && follows(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // The length is checked before any later byte is read, so a sequence cut off by the end of
        // the text counts as invalid.
        if (left < 3) return 0;
        const unsigned char second = at(1);
        const bool ok = lead == 0xE0   ? second >= 0xA0 && second <= 0xBF
                        : lead == 0xED ? second >= 0x80 && second <= 0x9F
                                       : (second & 0xC0) == 0x80;
        return ok && follows(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4) return 0;
        const unsigned char second = at(1);
        const bool ok = lead == 0xF0   ? second >= 0x90 && second <= 0xBF
                        : lead == 0xF4 ? second >= 0x80 && second <= 0x8F
                                       : (second & 0xC0) == 0x80;
        return ok && follows(2) && follows(3) ? 4 : 0;
    }
    return 0;
}

// Where the run of ASCII bytes from `pos` ends: mail text and change streams are mostly ASCII,
// so whole blocks of it are checked at a time, and the first other byte is found in its block.
std::size_t skip_ascii(std::string_view bytes, std::size_t pos) {
    const std::size_t size = bytes.size();
#if defined(__SSE2__)
    while (pos + 32 <= size) {
        const auto* at = reinterpret_cast<const __m128i*>(bytes.data() + pos);
        // Collects the top bit of each of 32 bytes into one mask, the second 16 bytes in the upper
        // half, so the lowest set bit is the index of the first non-ASCII byte: 0x00020000 means
        // byte 17. The loads are unaligned because `pos` can be anywhere.
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(at))) |
                              static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(at + 1))) << 16;
        if (mask != 0) return pos + static_cast<std::size_t>(std::countr_zero(mask));
        pos += 32;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        while (pos + 8 <= size) {
            std::uint64_t word;
            // On a little-endian machine byte k has its top bit at position 8k+7, so the lowest
            // set bit divided by 8 gives the byte: bit 23 is byte 2. Other byte orders use the
            // plain loop below.
            std::memcpy(&word, bytes.data() + pos, 8);
            if (const std::uint64_t high = word & 0x8080808080808080ull; high != 0)
                return pos + static_cast<std::size_t>(std::countr_zero(high)) / 8;
            pos += 8;
        }
    }
    while (pos < size && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
    return pos;
}

}  // namespace

std::size_t ascii_run_end(std::string_view bytes, std::size_t pos) {
    return skip_ascii(bytes, pos);
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            pos = skip_ascii(bytes, pos);
            continue;
        }
        // Checked in place, without decoding: change streams and mail bodies hold whole runs of
        // Chinese text, whose three-byte sequences (leads E1-EC, EE, EF: no lower bound or
        // surrogate to check) take the short way.
        const auto lead = static_cast<unsigned char>(bytes[pos]);
        // With fewer than three bytes left this is skipped, and the general check below rejects
        // the truncated sequence.
        if (lead >= 0xE1 && lead != 0xED && lead <= 0xEF && pos + 3 <= bytes.size()) {
            if ((static_cast<unsigned char>(bytes[pos + 1]) & 0xC0) != 0x80 ||
                (static_cast<unsigned char>(bytes[pos + 2]) & 0xC0) != 0x80)
                return false;
            pos += 3;
            continue;
        }
        const std::size_t length = utf8_sequence_length(bytes, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    // A single bad byte grows to the three bytes of U+FFFD, so the output can be longer than the
    // input; the extra 8 covers four of these before the string must grow.
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) utf8_append(out, utf8_next(bytes, pos));
    return out;
}

bool is_unicode_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_unicode_space(utf8_next(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last scalar value.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t probe = start;
        // The decoded value must end exactly at `end`. In "a", blank, 0x80 the step back lands on
        // the blank, which decodes as white space but leaves the stray byte uncovered, so trimming
        // stops and both stay.
        if (!is_unicode_space(utf8_next(text, probe)) || probe != end) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view trim_space_and_bom(std::string_view text) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    for (;;) {
        // Marks and white space can alternate, so trimming restarts after each removed mark: mark,
        // blank, mark, "a" takes three passes to reach "a". Every pass that does not return
        // removes three bytes, so the loop ends.
        std::string_view trimmed = trim_unicode_space(text);
        if (trimmed.starts_with(kBom)) {
            trimmed.remove_prefix(kBom.size());
        } else if (trimmed.ends_with(kBom)) {
            trimmed.remove_suffix(kBom.size());
        } else {
            return trimmed;
        }
        text = trimmed;
    }
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Folding A-Z never changes the length, so texts of different sizes cannot match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string unicode_lower(std::string_view text) {
    // Plain ASCII lower-cases to the same bytes under the full rules, without a trip through ICU.
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return ascii_lower(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the machine's language settings, so "I"
    // becomes "i" even under a Turkish locale. The byte length may change: U+0130 goes from two
    // bytes to three.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace corvane
