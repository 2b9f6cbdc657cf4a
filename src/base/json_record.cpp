#include "base/json_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace corvane {

namespace {

using json = nlohmann::json;

struct TooDeep {};

// One level of the containers open while parsing: for an object, the member names seen so far
// and the ones seen again.
struct OpenLevel {
    std::unordered_set<std::string> names;
    std::vector<std::string> repeated;
};

// "line L, column C" from the library's parse error text; the rest of that text quotes the input,
// which must not reach our error texts.
std::string error_position(const json::parse_error& e) {
    const std::string_view what = e.what();
    const std::string_view marker = "parse error at ";
    const std::size_t start = what.find(marker);
    if (start != std::string_view::npos) {
        const std::size_t from = start + marker.size();
        const std::size_t end = what.find(':', from);
        if (end != std::string_view::npos && what.substr(from).starts_with("line "))
            return std::string(what.substr(from, end - from));
    }
    return fmt::format("byte {}", e.byte);
}

Result<std::uint64_t> read_unsigned_up_to(JsonIn in, std::uint64_t max, std::string_view name) {
    const json& v = in.value;
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n <= max) return n;
        return fail(fmt::format("invalid value: integer `{}`, expected {}", n, name));
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
        return fail(fmt::format("invalid value: integer `{}`, expected {}", n, name));
    }
    return fail(invalid_type(v, name));
}

}  // namespace

void DuplicateMembers::add(const json::object_t* object, std::vector<std::string> names) {
    by_object_[object] = std::move(names);
}

const std::vector<std::string>* DuplicateMembers::of(const json& object) const {
    const auto* storage = object.get_ptr<const json::object_t*>();
    if (storage == nullptr) return nullptr;
    const auto it = by_object_.find(storage);
    return it == by_object_.end() ? nullptr : &it->second;
}

Result<JsonText> parse_json_text(std::string_view text) {
    JsonText out;
    // Indexed by nesting level; the callback's depth says which level an event belongs to, so
    // levels left without an end event (discarded values) are simply overwritten.
    std::vector<OpenLevel> levels;
    const json::parser_callback_t track = [&](int depth, json::parse_event_t event, json& parsed) {
        const auto level = static_cast<std::size_t>(depth);
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                if (depth >= kMaxJsonNesting) throw TooDeep{};
                levels.resize(level);
                levels.emplace_back();
                return true;
            case json::parse_event_t::key: {
                // A key event's depth counts the object it belongs to.
                OpenLevel& object = levels.at(level - 1);
                std::string name = parsed.get<std::string>();
                if (object.names.insert(name).second) return true;
                object.repeated.push_back(std::move(name));
                // Discarding the repeated member keeps the first value, so no object that was
                // already recorded is ever destroyed (its storage address stays a valid key).
                return false;
            }
            case json::parse_event_t::object_end:
                if (level < levels.size() && !levels[level].repeated.empty())
                    out.duplicates.add(parsed.get_ptr<const json::object_t*>(),
                                       std::move(levels[level].repeated));
                return true;
            default:
                return true;
        }
    };
    try {
        out.value = json::parse(text.begin(), text.end(), track);
    } catch (const TooDeep&) {
        return fail(fmt::format("JSON nested more than {} levels deep", kMaxJsonNesting));
    } catch (const json::parse_error& e) {
        const bool trailing =
            std::string_view(e.what()).find("; expected end of input") != std::string_view::npos;
        return fail(fmt::format("{} at {}", trailing ? "trailing characters" : "invalid JSON",
                                error_position(e)));
    } catch (const json::out_of_range&) {
        return fail("number out of range");
    } catch (const json::exception&) {
        return fail("invalid JSON");
    }
    return out;
}

std::string describe_json_value(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case json::value_t::number_float:
            return fmt::format("floating point `{}`", value.dump());
        case json::value_t::string:
            return "string";
        case json::value_t::array:
            return "array";
        case json::value_t::object:
            return "object";
        default:
            return "value";
    }
}

Error invalid_type(const json& value, std::string_view expected) {
    return make_error(
        fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected));
}

Result<std::string> read_string(JsonIn in) {
    if (!in.value.is_string()) return fail(invalid_type(in.value, "a string"));
    return in.value.get<std::string>();
}

Result<bool> read_bool(JsonIn in) {
    if (!in.value.is_boolean()) return fail(invalid_type(in.value, "a boolean"));
    return in.value.get<bool>();
}

Result<std::int64_t> read_i64(JsonIn in) {
    const json& v = in.value;
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(n);
        return fail(fmt::format("invalid value: integer `{}`, expected i64", n));
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return fail(invalid_type(v, "i64"));
}

Result<std::uint16_t> read_u16(JsonIn in) {
    return read_unsigned_up_to(in, std::numeric_limits<std::uint16_t>::max(), "u16")
        .map([](std::uint64_t n) { return static_cast<std::uint16_t>(n); });
}

Result<std::uint32_t> read_u32(JsonIn in) {
    return read_unsigned_up_to(in, std::numeric_limits<std::uint32_t>::max(), "u32")
        .map([](std::uint64_t n) { return static_cast<std::uint32_t>(n); });
}

Result<std::uint64_t> read_u64(JsonIn in) {
    return read_unsigned_up_to(in, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<json> read_any(JsonIn in) { return in.value; }

Result<void> read_record_members(
    JsonIn in, std::string_view record_name, std::span<const FieldRule> rules,
    std::size_t min_array_values,
    const std::function<Result<void>(std::size_t, JsonIn)>& read_field) {
    const json& value = in.value;
    if (value.is_object()) {
        if (const auto* repeated = in.duplicates ? in.duplicates->of(value) : nullptr) {
            for (const std::string& name : *repeated) {
                const bool is_field = std::any_of(
                    rules.begin(), rules.end(), [&](const FieldRule& r) { return r.key == name; });
                if (is_field) return fail(fmt::format("duplicate field `{}`", name));
            }
        }
        for (std::size_t i = 0; i < rules.size(); ++i) {
            const auto it = value.find(rules[i].key);
            if (it == value.end()) continue;
            auto done = read_field(i, in.at(*it));
            if (!done) return done;
        }
        for (const FieldRule& rule : rules) {
            if (rule.presence == Presence::required && !value.contains(rule.key))
                return fail(fmt::format("missing field `{}`", rule.key));
        }
        return {};
    }
    if (value.is_array()) {
        const std::size_t count = value.size();
        for (std::size_t i = 0; i < std::min(count, rules.size()); ++i) {
            auto done = read_field(i, in.at(value[i]));
            if (!done) return done;
        }
        if (count < min_array_values || count > rules.size()) {
            return fail(fmt::format("invalid length {}, expected struct {} with {} element{}",
                                    count, record_name, rules.size(),
                                    rules.size() == 1 ? "" : "s"));
        }
        return {};
    }
    return fail(invalid_type(value, fmt::format("struct {}", record_name)));
}

}  // namespace corvane
