// Where the tests' build of the works kit lies, fixed when the build is configured (defined in
// build_paths.cpp beside the other absolute paths).
#pragma once

namespace corvane::test_support {

// The works kit built with the tests' entry (kit-dist/kit-test.js): the real prelude and exports,
// plus the modules the tests call by name.
const char* kit_test_script();

}  // namespace corvane::test_support
