// Small helpers of the table tests: a JSON fixture file read whole, and a text repeated.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/read_file.h"

namespace corvane::test_support {

// The parsed file; an empty list (and a test failure) when it cannot be read.
inline nlohmann::json read_json_fixture(const std::filesystem::path& path) {
    auto text = read_whole_file(path);
    EXPECT_TRUE(text) << path;
    return nlohmann::json::parse(text.value_or("[]"));
}

inline std::string repeat_text(std::string_view piece, int n) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

}  // namespace corvane::test_support
