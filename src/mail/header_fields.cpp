/*
 * Reads message ids and header fields out of raw text in single forward passes, without a MIME
 * parser. Both functions first turn their input into valid UTF-8, so the later steps can walk it
 * by character. The id reader collects candidate tokens and then cleans them in a second loop; the
 * header test unfolds the block into one string and then checks it line by line.
 */
#include "mail/header_fields.h"

#include <algorithm>
#include <cctype>

#include "base/unicode.h"

namespace corvane {

std::vector<std::string> parse_message_id_list(std::string_view raw_text) {
    // The ids go out as JSON text, which must be valid UTF-8.
    const std::string valid = to_valid_utf8(raw_text);
    const std::string_view text = valid;
    std::vector<std::string> tokens;
    for (std::size_t at = text.find('<'); at != std::string_view::npos;) {
        std::size_t next = text.find_first_of("<>", at + 1);
        if (next == std::string_view::npos) break;
        // A second "<" before any ">" restarts the token there, so "<a <b@c>" yields b@c.
        if (text[next] == '<') {
            at = next;
            continue;
        }
        std::string_view inside = text.substr(at + 1, next - at - 1);
        bool blank = inside.empty();
        for (std::size_t p = 0; p < inside.size() && !blank;) {
            // One space anywhere inside the brackets rejects the token: "<a b>" is dropped.
            if (is_unicode_space(utf8_next(inside, p))) blank = true;
        }
        if (!blank) tokens.emplace_back(inside);
        at = text.find('<', next + 1);
    }
    // Only when no bracketed id was accepted is the text split, so "a@x, b@y" gives two ids while
    // "a@x <b@y>" gives just b@y.
    if (tokens.empty()) {
        std::string piece;
        for (std::size_t p = 0; p < text.size();) {
            std::size_t start = p;
            char32_t c = utf8_next(text, p);
            if (c == ',' || is_unicode_space(c)) {
                if (!piece.empty()) tokens.push_back(std::move(piece));
                piece.clear();
            } else {
                piece.append(text.substr(start, p - start));
            }
        }
        if (!piece.empty()) tokens.push_back(std::move(piece));
    }
    std::vector<std::string> ids;
    for (const std::string& token : tokens) {
        std::string_view t = trim_unicode_space(token);
        while (!t.empty() && t.front() == '<') t.remove_prefix(1);
        while (!t.empty() && t.back() == '>') t.remove_suffix(1);
        t = trim_unicode_space(t);
        if (t.empty() || std::find(ids.begin(), ids.end(), t) != ids.end()) continue;
        ids.emplace_back(t);
    }
    // Erasing from the front keeps the newest end of the list: of 53 ids the first 3 go.
    if (ids.size() > 50) ids.erase(ids.begin(), ids.end() - 50);
    return ids;
}

bool raw_has_header(std::string_view raw, std::string_view name) {
    std::size_t end = raw.find("\r\n\r\n");
    // With no empty line at all, `end` stays npos and the whole input counts as header.
    if (end == std::string_view::npos) end = raw.find("\n\n");
    std::string head = to_valid_utf8(raw.substr(0, end));
    std::string unfolded;
    for (std::size_t i = 0; i < head.size(); ++i) {
        // Dropping the CR here lets the fold test below look for LF alone: "A: x\r\n y" becomes
        // "A: x y".
        if (head[i] == '\r' && i + 1 < head.size() && head[i + 1] == '\n') continue;
        if (head[i] == '\n' && i + 1 < head.size() && (head[i + 1] == ' ' || head[i + 1] == '\t')) {
            unfolded += ' ';
            ++i;
            continue;
        }
        unfolded += head[i];
    }
    std::size_t at = 0;
    while (at <= unfolded.size()) {
        std::size_t line_end = unfolded.find('\n', at);
        if (line_end == std::string::npos) line_end = unfolded.size();
        std::string_view line(unfolded.data() + at, line_end - at);
        auto colon = line.find(':');
        if (colon != std::string_view::npos && colon > 0) {
            std::string_view key = line.substr(0, colon);
            // A key with a space or other punctuation, as in "Subject : x", is not taken as a
            // field name.
            bool plain = std::all_of(key.begin(), key.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
            });
            // A blank value does not end the search, as a later field of the same name may hold
            // text.
            if (plain && ascii_iequals(key, name) &&
                !trim_unicode_space(line.substr(colon + 1)).empty()) {
                return true;
            }
        }
        at = line_end + 1;
    }
    return false;
}

}  // namespace corvane
