#include "api/tidy/fetch_cursor.h"

#include <fmt/format.h>

namespace corvane {

std::optional<std::uint32_t> parse_cursor_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<TidyFetchCursor> parse_tidy_fetch_cursor(std::string_view text) {
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(first + 1);
    const std::size_t second = rest.find(':');
    const std::string_view uid_text = rest.substr(0, second);
    auto uid = parse_cursor_number(uid_text);
    if (!uid) return std::nullopt;
    TidyFetchCursor cursor;
    cursor.mailbox_id = std::string(text.substr(0, first));
    cursor.uid = *uid;
    if (second != std::string_view::npos) cursor.uid_validity = parse_cursor_number(rest.substr(second + 1));
    return cursor;
}

std::string format_tidy_fetch_cursor(const TidyFetchCursor& cursor) {
    return cursor.uid_validity
               ? fmt::format("{}:{}:{}", cursor.mailbox_id, cursor.uid, *cursor.uid_validity)
               : fmt::format("{}:{}:", cursor.mailbox_id, cursor.uid);
}

}  // namespace corvane
