// AI screening of a mail: the lines of past misjudged examples that go into its guidance text.
// Pure; any thread may call these.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/guidance/guidance.h"

namespace corvane {

// One example as a prompt line: "发件域 d" or "任意发件域", "，主题像“s”" when it has a subject, "："
// and its parts joined by "；" (expected action type, importance, note; with `note_only` only the
// note). None when no part is left.
std::optional<std::string> format_guidance_example(const GuidanceRule& example, bool note_only);

// Where `next_matching_example` stands: the pass (domain-bound examples first, then general
// ones) and the next index in it. Start with a default value.
struct ExampleCursor {
    int pass = 0;
    std::size_t index = 0;
};

// The next example line for a mail from `sender_domain` (normalised; "" when none): first, in
// stored order, the examples whose domain covers the sender's, then those without a domain.
// Examples that give no line are passed over. None when the examples are used up.
std::optional<std::string> next_matching_example(std::span<const GuidanceRule> examples,
                                                 std::string_view sender_domain, bool note_only,
                                                 ExampleCursor& cursor);

}  // namespace corvane
