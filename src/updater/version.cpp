/*
 * Parses version texts into digit strings and identifier lists, and orders two parsed versions.
 * Parsing cuts the build part off first, then the pre-release, and what is left must be exactly
 * three numbers. Comparing relies on what parsing has checked: core numbers have no leading zeros
 * and no identifier is empty. Numbers are never converted to integers, so their length cannot
 * overflow anything.
 */
#include "updater/version.h"

#include <algorithm>

namespace corvane {

namespace {

bool version_is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
    return version_is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// True for an empty text as well, so callers must rule that out; `is_number` does so itself, and
// `split_identifiers` lets no empty piece through.
bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), version_is_digit);
}

// A numeric part: digits only, no leading zero unless it is "0".
bool is_number(std::string_view text) {
    return !text.empty() && all_digits(text) && (text.size() == 1 || text[0] != '0');
}

// Splits on '.'; false when a piece is empty or holds a character outside [0-9A-Za-z-].
bool split_identifiers(std::string_view text, std::vector<std::string>& out) {
    std::size_t start = 0;
    // "rc.1" gives "rc" and "1". After a trailing dot, as in "1.", the last piece is empty and the
    // text fails. On failure `out` may already hold earlier pieces.
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (piece.empty() || !std::all_of(piece.begin(), piece.end(), is_identifier_char)) return false;
        out.emplace_back(piece);
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::strong_ordering version_compare_numbers(std::string_view a, std::string_view b) {
    // Without leading zeros the longer number is the larger: "10" beats "9", though it sorts
    // before it as text. At equal length, text order is numeric order.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

// One identifier against another: numeric ones numerically and below alphanumeric ones, which
// compare by ASCII.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    // "2" ranks below "11" as a number, and "11" below "1a" because the latter is not all digits.
    const bool a_number = all_digits(a);
    const bool b_number = all_digits(b);
    if (a_number && b_number) {
        // Build identifiers may carry leading zeros; those decide only when the values are equal.
        const std::string_view a_value = a.substr(std::min(a.find_first_not_of('0'), a.size()));
        const std::string_view b_value = b.substr(std::min(b.find_first_not_of('0'), b.size()));
        // "007" and "7" both reduce to "7", so the full texts decide and "007" ranks lower. An
        // identifier of zeros only reduces to an empty text, which ranks below any other value.
        if (auto order = version_compare_numbers(a_value, b_value); order != 0) return order;
        return a.compare(b) <=> 0;
    }
    if (a_number) return std::strong_ordering::less;
    if (b_number) return std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// Field by field; a shorter list that is a prefix of the longer ranks below it.
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i)
        if (auto order = compare_identifier(a[i], b[i]); order != 0) return order;
    // All shared fields are equal here, so "rc" ranks below "rc.1", and an empty list below any
    // other.
    return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVersion> parse_version(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    SemVersion version;
    // The build part must go before looking for '-', since it may contain one: in "1.0.0+a-b" the
    // dash starts no pre-release.
    const std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        if (!split_identifiers(text.substr(plus + 1), version.build)) return std::nullopt;
        text = text.substr(0, plus);
    }
    const std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        if (!split_identifiers(text.substr(dash + 1), version.pre_release)) return std::nullopt;
        // "1.0.0-01" is refused while "1.0.0-0a" passes, as only all-digit identifiers count as
        // numbers. Build identifiers skip this check, so "1.0.0+01" parses.
        for (const std::string& id : version.pre_release)
            if (all_digits(id) && !is_number(id)) return std::nullopt;
        text = text.substr(0, dash);
    }
    std::vector<std::string> core;
    if (!split_identifiers(text, core) || core.size() != 3) return std::nullopt;
    for (const std::string& part : core)
        if (!is_number(part)) return std::nullopt;
    version.major = core[0];
    version.minor = core[1];
    version.patch = core[2];
    return version;
}

std::strong_ordering compare_versions(const SemVersion& a, const SemVersion& b) {
    if (auto order = version_compare_numbers(a.major, b.major); order != 0) return order;
    if (auto order = version_compare_numbers(a.minor, b.minor); order != 0) return order;
    if (auto order = version_compare_numbers(a.patch, b.patch); order != 0) return order;
    // This must come before the list comparison, which would rank the empty list lowest and put
    // 1.0.0 below 1.0.0-rc.1.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto order = compare_lists(a.pre_release, b.pre_release); order != 0) return order;
    // Reached only when everything before it is equal: 1.0.0 ranks below 1.0.0+1.
    return compare_lists(a.build, b.build);
}

}  // namespace corvane
