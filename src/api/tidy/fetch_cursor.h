// Where a tidy job's fetch step stands, kept as text in the job's cursor: "{mailbox}:{uid}:" to
// begin (or go on with) a mailbox under whatever UID validity it has, "{mailbox}:{uid}:{validity}"
// to continue after a UID taken under that UID validity. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct TidyFetchCursor {
    std::string mailbox_id;
    std::uint32_t uid = 0;
    std::optional<std::uint32_t> uid_validity;
};

// Decimal digits with an optional leading "+", within the unsigned 32-bit range; none otherwise.
std::optional<std::uint32_t> parse_cursor_number(std::string_view text);

// The mailbox is the text before the first ":", the UID what follows up to the next ":", the UID
// validity the rest (empty or unreadable: none). None when the text has no ":" or its UID is
// empty or unreadable, which begins the fetch again with the first mailbox.
std::optional<TidyFetchCursor> parse_tidy_fetch_cursor(std::string_view text);

// "{mailbox}:{uid}:{validity}", the validity left empty when there is none.
std::string format_tidy_fetch_cursor(const TidyFetchCursor& cursor);

}  // namespace corvane
