// Hooks for the end-to-end tests of the desktop program, off unless the environment variable
// CORVANE_TEST_SCRIPT names a script file. Then that script is put into the page after it loaded,
// may report through the message handler "corvaneTest", and every report, page-scheme request and
// back-end scheme request is written to standard output as one line "CORVANE-TEST {json}". The
// variable grants nothing that control of the process environment does not already grant.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace corvane {

// The test script's text when the hooks are on (read once, at the first call).
const std::optional<std::string>& test_script();

inline bool test_hooks_enabled() { return test_script().has_value(); }

// Writes one report line; nothing when the hooks are off. Any thread.
void test_report(const nlohmann::json& report);

}  // namespace corvane
