// Program versions as the update feed and the server's minimum name them: Semantic Versioning
// 2.0.0, read strictly, after any leading lower-case "v"s. Both inputs come from outside (the
// feed's "version", the server's minimum), so anything else does not parse rather than being
// guessed at. Ordering is SemVer precedence, with build metadata as a last tie-break so that two
// different texts never compare equal unless they are the same version.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct SemVersion {
    // Numeric parts are kept as their digits (no leading zeros), so any length compares right.
    std::string major;
    std::string minor;
    std::string patch;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;
};

// Strips every leading "v" (an upper-case "V" is kept and then fails), then parses
// MAJOR.MINOR.PATCH[-pre][+build]. The text is not trimmed.
std::optional<SemVersion> parse_version(std::string_view text);

// Precedence: major, minor, patch numerically; a version without pre-release above one with;
// pre-release identifiers by the standard's rules; then build metadata by the same identifier
// rules (none ranks below any).
std::strong_ordering compare_versions(const SemVersion& a, const SemVersion& b);

}  // namespace corvane
