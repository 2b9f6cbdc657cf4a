// Feeds arbitrary text as the query string of the tidy estimate and remote count, and as a fetch
// cursor. Beyond "no crash", a scope the readers accept must hold only 36-character mailbox ids,
// each once, and a start time only for a range of 30 or 90 days; an accepted cursor written again
// must read back the same.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "api/http.h"
#include "api/tidy/fetch_cursor.h"
#include "api/tidy/scope.h"
#include "base/time_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto cursor = corvane::parse_tidy_fetch_cursor(text)) {
        const auto again = corvane::parse_tidy_fetch_cursor(corvane::format_tidy_fetch_cursor(*cursor));
        if (!again || again->mailbox_id != cursor->mailbox_id || again->uid != cursor->uid ||
            again->uid_validity != cursor->uid_validity)
            std::abort();
    }
    std::map<std::string, std::string> query;
    for (auto& [key, value] : corvane::parse_form_urlencoded(text)) query[key] = value;

    const corvane::SysTime now = *corvane::parse_rfc3339("2026-12-19T05:00:00.000Z");
    const nlohmann::json input = corvane::tidy_query_object(query);
    const nlohmann::json steps = input.contains("steps") ? input["steps"] : nlohmann::json();
    (void)corvane::parse_tidy_steps(steps);
    const auto scope = corvane::parse_tidy_scope(input, [now] { return now; });
    if (!scope) return 0;

    for (std::size_t i = 0; i < scope->mailbox_ids.size(); ++i) {
        if (scope->mailbox_ids[i].size() != 36) std::abort();
        if (std::count(scope->mailbox_ids.begin(), scope->mailbox_ids.end(), scope->mailbox_ids[i]) != 1)
            std::abort();
    }
    if (scope->since) {
        const auto since = corvane::parse_rfc3339(*scope->since);
        if (!since) std::abort();
        const auto days = std::chrono::duration_cast<std::chrono::seconds>(now - *since).count() / 86'400;
        if (days != 30 && days != 90) std::abort();
    }
    return 0;
}
