// Paths of the programs the tests and benchmarks start, fixed when the build is configured. They
// are absolute, so they are compiled into this one small file only: every other test source stays
// free of the checkout's path and hits the compiler cache from any other clone.
#pragma once

namespace corvane::test_support {

// The checkout the build was configured from (fixture files are read from there).
const char* source_dir();
// The gateway stand-in's entry point (tests/standin/dist/main.js, built by scripts/setup).
const char* standin_main();
// The updater tests' feed host (tests/standin/dist/update_feed_main.js).
const char* update_feed_main();
// The headless harness (corvane-harness).
const char* harness_binary();
// One INBOX pass against a test mail server (sync_pass_tool).
const char* sync_pass_tool();
// Rounds of attachment reading in a process of their own (attachment_round_tool).
const char* attachment_round_tool();
// The document text reader started once per document (corvane-extract).
const char* extract_program();

}  // namespace corvane::test_support
