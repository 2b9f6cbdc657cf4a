/*
 * Compares two JSON trees recursively: containers are walked here, numbers are sorted into kinds
 * before their values are compared, and the remaining types fall to the library's `==`.
 */
#include "base/json_fields.h"

#include <cstdint>

namespace corvane {

namespace {

enum class NumberKind { non_negative, negative, floating };

NumberKind kind_of(const nlohmann::json& number) {
    if (number.is_number_float()) return NumberKind::floating;
    if (number.is_number_unsigned()) return NumberKind::non_negative;
    // Only signed integers get here; one may still hold 0 or more, so a signed 5 is of the same
    // kind as an unsigned 5.
    return number.get<std::int64_t>() < 0 ? NumberKind::negative : NumberKind::non_negative;
}

bool numbers_equal(const nlohmann::json& a, const nlohmann::json& b) {
    const NumberKind kind = kind_of(a);
    if (kind != kind_of(b)) return false;
    switch (kind) {
        case NumberKind::floating:
            // NaN differs even from itself, while 0.0 equals -0.0.
            return a.get<double>() == b.get<double>();
        case NumberKind::negative:
            return a.get<std::int64_t>() == b.get<std::int64_t>();
        case NumberKind::non_negative:
            return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    return false;
}

}  // namespace

bool json_equal_strict(const nlohmann::json& a, const nlohmann::json& b) {
    // Must precede the type test, which would tell a signed 5 from an unsigned 5.
    if (a.is_number() && b.is_number()) return numbers_equal(a, b);
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // With equal sizes and unique keys, looking up a's members in b suffices.
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !json_equal_strict(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!json_equal_strict(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

}  // namespace corvane
