/*
 * Walks text word by word and picks usable entries out of JSON settings. for_each_word is the
 * shared core: it reads one UTF-8 character at a time and hands out the pieces between white
 * space, which collapse_white_space joins and strip_dash_markers counts. match_row_flag collapses
 * its example lines before comparing, so its target must have been collapsed the same way. The
 * JSON readers test a value's type before reading it, so entries of another shape are passed over
 * instead of raising an exception.
 */
#include "base/text_filters.h"

#include <algorithm>

#include "base/unicode.h"

namespace corvane {

namespace {

// Calls `word` for each maximal run of non-white-space characters, in order.
template <class F>
void for_each_word(std::string_view text, F&& word) {
    std::size_t pos = 0;
    std::size_t word_start = std::string_view::npos;
    while (pos < text.size()) {
        // Saved before utf8_next moves pos past the character, so a word ends where its following
        // space begins. In "ab  c" the loop reports bytes 0 to 2, and the call after the loop
        // reports "c", which no space closes.
        const std::size_t start = pos;
        const bool space = is_unicode_space(utf8_next(text, pos));
        if (space && word_start != std::string_view::npos) {
            word(text.substr(word_start, start - word_start));
            word_start = std::string_view::npos;
        } else if (!space && word_start == std::string_view::npos) {
            word_start = start;
        }
    }
    if (word_start != std::string_view::npos) word(text.substr(word_start));
}

bool all_ascii_digits(std::string_view word) {
    // std::all_of is true for an empty range, so an empty word has to be ruled out separately.
    return !word.empty() &&
           std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_word(text, [&](std::string_view word) {
        // Words are never empty, so an empty out means that none has been written and no blank is
        // due.
        if (!out.empty()) out += ' ';
        out += word;
    });
    return out;
}

bool match_row_flag(bool enabled, std::string_view examples, std::string_view collapsed_target) {
    if (!enabled) return false;
    std::size_t start = 0;
    while (start < examples.size()) {
        std::size_t end = examples.find('\n', start);
        const bool has_feed = end != std::string_view::npos;
        if (!has_feed) end = examples.size();
        std::string_view line = examples.substr(start, end - start);
        if (has_feed && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (collapse_white_space(line) == collapsed_target) return true;
        start = end + 1;
    }
    return false;
}

bool is_listed_attachment(bool has_file_name, std::optional<std::string_view> disposition_type) {
    if (has_file_name || !disposition_type) return true;
    return !ascii_iequals(*disposition_type, "inline");
}

bool strip_dash_markers(std::string_view line) {
    const std::string_view t = trim_unicode_space(line);
    // Four bytes keep the two pairs of dashes from sharing one: "---" starts and ends with "--"
    // but is kept. "--3 of 12--" has 11 bytes, which leaves the 7 bytes "3 of 12" to split.
    if (t.size() < 4 || !t.starts_with("--") || !t.ends_with("--")) return true;
    std::vector<std::string_view> words;
    for_each_word(t.substr(2, t.size() - 4), [&](std::string_view w) { words.push_back(w); });
    const bool marker = words.size() == 3 && all_ascii_digits(words[0]) && words[1] == "of" &&
                        all_ascii_digits(words[2]);
    return !marker;
}

std::vector<std::string> known_app_ids(const std::vector<std::string>& ids) {
    std::vector<std::string> known;
    for (const std::string& id : ids)
        if (id == "bills" || id == "trips" || id == "smart-inbox") known.push_back(id);
    return known;
}

std::vector<std::string> collect_enabled_app_ids(const std::vector<nlohmann::json>& rows) {
    std::vector<std::string> ids;
    for (const nlohmann::json& row : rows) {
        if (!row.is_object()) continue;
        const auto enabled = row.find("enabled");
        const auto app_id = row.find("app_id");
        // The type test must come first, because get<bool>() throws on anything else. The number 1
        // or the text "true" does not count as enabled.
        if (enabled == row.end() || !enabled->is_boolean() || !enabled->get<bool>()) continue;
        if (app_id == row.end() || !app_id->is_string()) continue;
        ids.push_back(app_id->get<std::string>());
    }
    return ids;
}

std::vector<std::string> configured_link_schemes(const nlohmann::json& plugins) {
    std::vector<std::string> schemes;
    // Points into plugins, so descending through the three steps copies nothing.
    const nlohmann::json* node = &plugins;
    for (const char* step : {"deep-link", "desktop", "schemes"}) {
        if (!node->is_object()) return schemes;
        const auto it = node->find(step);
        if (it == node->end()) return schemes;
        node = &*it;
    }
    if (!node->is_array()) return schemes;
    for (const nlohmann::json& scheme : *node)
        if (scheme.is_string())
            schemes.push_back(unicode_lower(scheme.get_ref<const std::string&>()));
    return schemes;
}

std::string strip_chars(std::string_view text, char a, char b, char c) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text)
        if (ch != a && ch != b && ch != c) out += ch;
    return out;
}

}  // namespace corvane
