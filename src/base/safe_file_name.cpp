/*
 * Walks the name once by code point, keeping what follows the last separator, then trims both ends
 * and cuts it to length. The input is made valid UTF-8 first, so the later cut can find character
 * boundaries by looking at continuation bytes alone.
 */
#include "base/safe_file_name.h"

#include "base/unicode.h"

namespace corvane {

namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMaxKeptExtension = 16;

std::size_t char_boundary_before(std::string_view text, std::size_t pos) {
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

}  // namespace

std::string safe_file_name(std::string_view name, std::string_view fallback) {
    std::string valid = to_valid_utf8(name);
    std::string clean;
    std::size_t pos = 0;
    while (pos < valid.size()) {
        std::size_t start = pos;
        char32_t cp = utf8_next(valid, pos);
        if (cp == '/' || cp == '\\') {
            clean.clear();  // only what follows the last separator counts
            continue;
        }
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) continue;
        clean.append(valid, start, pos - start);
    }
    std::size_t begin = clean.find_first_not_of(". ");
    if (begin == std::string::npos) return std::string(fallback);
    std::size_t end = clean.find_last_not_of(' ');
    std::string result = clean.substr(begin, end - begin + 1);

    if (result.size() > kMaxNameBytes) {
        std::size_t dot = result.rfind('.');
        std::string extension;
        if (dot != std::string::npos && result.size() - dot <= kMaxKeptExtension)
            extension = result.substr(dot);
        // A 300-byte name ending in ".pdf" keeps at most 251 bytes of its start plus those 4. The
        // index lies inside `result`, which is longer than 255 bytes here, and stepping back only
        // shortens the kept part.
        std::size_t keep = char_boundary_before(result, kMaxNameBytes - extension.size());
        result = result.substr(0, keep) + extension;
    }
    return result;
}

}  // namespace corvane
