// Readable test failures for extraction outcomes, and the committed document fixtures.
#pragma once

#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>

#include "base/read_file.h"
#include "docs/extract.h"
#include "support/build_paths.h"

namespace corvane::docs {

inline void PrintTo(const ExtractionOutcome& o, std::ostream* os) {
    const char* kinds[] = {"Text", "Unsupported", "PasswordRequired", "Failed"};
    *os << kinds[static_cast<int>(o.kind)] << "(\"" << o.text << "\")";
}

// tests/fixtures/<relative>; throws when the file is missing, so the test fails on it.
inline std::string read_test_fixture(const std::string& relative) {
    const auto path = std::filesystem::path(test_support::source_dir()) / "tests" / "fixtures" / relative;
    auto bytes = read_whole_file(path);
    if (!bytes) throw std::runtime_error("missing fixture " + path.string());
    return *bytes;
}

// A file of tests/fixtures/docs/.
inline std::string fixture(const std::string& name) { return read_test_fixture("docs/" + name); }

}  // namespace corvane::docs
