/*
 * Filters an event's properties by walking the JSON value recursively and building a screened
 * copy; the input is not changed. Objects, arrays and single values each have a function, and
 * these call one another with a growing depth, which bounds the recursion. They share one list of
 * dropped keys, filled on the way and used only for the log line. The size limit comes last, since
 * it applies to what survives.
 */
#include "analytics/property_screen.h"

#include <algorithm>
#include <array>

#include "base/logging.h"
#include "base/unicode.h"

namespace corvane {

namespace {

// Content, credentials and personal data, matched against the whole lower-cased key.
constexpr std::array<std::string_view, 23> kDeniedKeys = {
    "body",         "html",          "text",          "subject",       "content",
    "message",      "attachment",    "attachments",   "attachment_content", "filename",
    "token",        "access_token",  "refresh_token", "authorization", "password",
    "passwd",       "secret",        "cookie",        "email",         "sender_email",
    "recipient_email", "ip",         "raw_ip",
};

// Searched for in lower-cased text, so an entry with a capital letter would never match.
constexpr std::array<std::string_view, 7> kContentPatterns = {
    "<script", "<img", "<iframe", "onerror=", "data:/", "file:/", "union select",
};

// Only the whole key counts: "Subject" is denied, "subject_length" is not.
bool denied_key(const std::string& key) {
    const std::string lower = unicode_lower(key);
    return std::find(kDeniedKeys.begin(), kDeniedKeys.end(), lower) != kDeniedKeys.end();
}

// Counts characters rather than bytes, with utf8_next moving the position on. 4096 Chinese
// characters of 3 bytes each pass this limit at 12288 bytes.
std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) utf8_next(text, at);
    return count;
}

bool holds_content_pattern(std::string_view text) {
    const std::string lower = unicode_lower(text);
    return std::any_of(kContentPatterns.begin(), kContentPatterns.end(), [&](std::string_view p) {
        return lower.find(p) != std::string::npos;
    });
}

// A word with an at sign after its first character and a dot after its first at sign.
bool looks_like_address(std::string_view word) {
    const std::size_t first_at = word.find('@');
    if (first_at == std::string_view::npos) return false;
    if (word.find('@', 1) == std::string_view::npos) return false;
    return word.find('.', first_at + 1) != std::string_view::npos;
}

bool holds_email(std::string_view text) {
    std::size_t at = 0;
    std::size_t word_start = 0;
    while (at < text.size()) {
        // The start of the character just read: the word ends here when that is a space, and the
        // next word begins after it, however many bytes the space takes.
        const std::size_t before = at;
        const char32_t cp = utf8_next(text, at);
        if (is_unicode_space(cp)) {
            if (looks_like_address(text.substr(word_start, before - word_start))) return true;
            word_start = at;
        }
    }
    // The last word has no space behind it to trigger the test in the loop. After a trailing space
    // it is empty and does not match.
    return looks_like_address(text.substr(word_start));
}

bool is_ipv4(std::string_view run) {
    if (run.size() > 15) return false;
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = run.find('.', start);
        const std::string_view part =
            run.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.size() > 3) return false;
        if (part.size() > 1 && part[0] == '0') return false;
        int value = 0;
        for (char c : part) value = value * 10 + (c - '0');
        // At most three digits reach this point, so the value is 999 at most and cannot overflow.
        if (value > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

// Runs of ASCII digits and dots; every other byte separates them.
bool holds_ipv4(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto in_run = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
        if (!in_run(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && in_run(text[end])) ++end;
        if (is_ipv4(text.substr(at, end - at))) return true;
        at = end;
    }
    return false;
}

std::optional<nlohmann::json> screen_text(const std::string& key, const std::string& text,
                                          DroppedKeys& dropped) {
    const auto remove = [&]() -> std::optional<nlohmann::json> {
        dropped.push_back(key);
        return std::nullopt;
    };
    // The length is tested first, so the searches below run only on text within the limit.
    if (scalar_count(text) > kMaxPropertyTextChars) return remove();
    // Stands before the "_domain" exception, so markup is removed under those keys as well.
    if (holds_content_pattern(text)) return remove();
    // Domains are what "_domain" properties are for; they are no address.
    if (key.size() >= 7 && key.ends_with("_domain")) return nlohmann::json(text);
    if (holds_email(text)) return remove();
    if (holds_ipv4(text)) return remove();
    return nlohmann::json(text);
}

}  // namespace

nlohmann::json screen_property_keys(const nlohmann::json& object, int depth,
                                    DroppedKeys& dropped) {
    nlohmann::json result = nlohmann::json::object();
    if (!object.is_object()) return result;
    for (const auto& [key, value] : object.items()) {
        // A denied key takes its whole subtree with it and is recorded once; nothing below it is
        // visited.
        if (denied_key(key)) {
            dropped.push_back(key);
            continue;
        }
        if (auto kept = screen_property_value(key, value, depth, dropped)) result[key] = std::move(*kept);
    }
    return result;
}

std::optional<nlohmann::json> screen_property_value(const std::string& key,
                                                    const nlohmann::json& value, int depth,
                                                    DroppedKeys& dropped) {
    // Tested before the type, so it applies to plain values too and ends the recursion. In a chain
    // of nested objects the value at depth 5 is still visited; if that is an object, its entries
    // are at depth 6 and are dropped, and it stays as {}.
    if (depth > kMaxPropertyDepth) {
        dropped.push_back(key);
        return std::nullopt;
    }
    // The entries are one level deeper than the object. Objects inside an array therefore cost two
    // levels: for an array at depth 1 the elements are at 2 and their entries at 3.
    if (value.is_object()) return screen_property_keys(value, depth + 1, dropped);
    if (value.is_array()) return screen_property_array(key, value, depth, dropped);
    if (value.is_string()) return screen_text(key, value.get_ref<const std::string&>(), dropped);
    return value;  // null, booleans, numbers
}

nlohmann::json screen_property_array(const std::string& key, const nlohmann::json& array,
                                     int depth, DroppedKeys& dropped) {
    nlohmann::json result = nlohmann::json::array();
    std::size_t taken = 0;
    for (const nlohmann::json& element : array) {
        // Counts the elements looked at, not those kept: if 3 of the first 100 are removed, 97
        // remain and the 101st is not tried in their place. Elements cut off here are not recorded
        // as dropped.
        if (taken++ == kMaxPropertyArrayItems) break;
        if (auto kept = screen_property_value(key, element, depth + 1, dropped))
            result.push_back(std::move(*kept));
    }
    return result;
}

nlohmann::json screen_event_properties(const nlohmann::json& properties) {
    DroppedKeys dropped;
    nlohmann::json screened = screen_property_keys(properties, 1, dropped);
    if (!dropped.empty()) {
        std::string shown;
        // A key can show up more than once, as each removed element of an array adds the array's
        // key again.
        for (std::size_t i = 0; i < dropped.size() && i < kDroppedKeysShown; ++i) {
            if (i > 0) shown += "、";
            shown += dropped[i];
        }
        log_line("[ANALYTICS] 丢弃不合规的属性键：" + shown);
    }
    // Dumped with the same settings as the final record, so the size measured is the size these
    // properties take up there. Exactly 16384 bytes still pass.
    const std::string compact =
        screened.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (compact.size() > kMaxPropertiesBytes) {
        log_line("[ANALYTICS] 属性超过 16384 字节，整体丢弃");
        return nlohmann::json::object();
    }
    return screened;
}

}  // namespace corvane
