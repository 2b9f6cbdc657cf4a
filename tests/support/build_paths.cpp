/*
 * Wraps each path macro in a function with external linkage, so callers compile against the
 * declarations alone, and a macro whose value changes forces only this source to be recompiled
 * before linking again.
 */
#include "support/build_paths.h"
#include "support/kit_paths.h"

namespace corvane::test_support {

const char* source_dir() { return CORVANE_SOURCE_DIR; }
const char* standin_main() { return CORVANE_STANDIN_MAIN; }
const char* update_feed_main() { return CORVANE_UPDATE_FEED_MAIN; }
const char* harness_binary() { return CORVANE_HARNESS_BINARY; }
const char* sync_pass_tool() { return CORVANE_SYNC_PASS_TOOL; }
const char* attachment_round_tool() { return CORVANE_ATTACHMENT_ROUND_TOOL; }
const char* extract_program() { return CORVANE_EXTRACT_PROGRAM; }
const char* kit_test_script() { return CORVANE_KIT_TEST_SCRIPT; }

}  // namespace corvane::test_support
