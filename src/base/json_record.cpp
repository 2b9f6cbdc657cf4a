#include "base/json_record.h"

#include <fmt/format.h>

// Debian builds the library with threads, and its parser's layout depends on this definition.
#ifndef SIMDJSON_THREADS_ENABLED
#define SIMDJSON_THREADS_ENABLED 1
#define CORVANE_SET_SIMDJSON_THREADS
#endif
#include <simdjson.h>
#ifdef CORVANE_SET_SIMDJSON_THREADS
#undef SIMDJSON_THREADS_ENABLED
#undef CORVANE_SET_SIMDJSON_THREADS
#endif

#include <algorithm>
#include <cstring>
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

Result<JsonText> parse_json_text_by_nlohmann(std::string_view text) {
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

namespace {

// A "-0" token: nlohmann reads it as a signed integer and "0" as an unsigned one, where simdjson
// gives both as the same signed zero. A text that may hold one (a "-0" where a value can start,
// not followed by a fraction or an exponent; in a string too) is left to nlohmann, so that the
// two readings never differ in a value's type. Ids and dates ("…-0f3c…", "2026-01-…") do not
// count: a value never starts after a letter or a digit.
bool may_hold_negative_zero(std::string_view text) {
    for (std::size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
        if (at > 0) {
            const char before = text[at - 1];
            if (before != '[' && before != ',' && before != ':' && before != ' ' && before != '\t' &&
                before != '\n' && before != '\r')
                continue;
        }
        const std::size_t next = at + 2;
        if (next == text.size()) return true;
        const char c = text[next];
        if (c != '.' && c != 'e' && c != 'E' && (c < '0' || c > '9')) return true;
    }
    return false;
}

// The parsed document as the nlohmann reading would hold it: integers from 0 up unsigned,
// negative ones signed, every other number a double; a repeated member keeps its first value and
// is listed, once per repetition, in the order met. False when a container opens at a nesting
// level nlohmann's reading refuses (the whole value is still walked for that, repeated members
// included, as that reading does).
bool build_value(simdjson::dom::element element, int depth, json& out, DuplicateMembers& duplicates) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
        case Type::OBJECT: {
            if (depth >= kMaxJsonNesting) return false;
            out = json::object();
            auto& members = out.get_ref<json::object_t&>();
            std::vector<std::string> repeated;
            json ignored;
            for (simdjson::dom::key_value_pair member : simdjson::dom::object(element)) {
                auto [place, inserted] = members.try_emplace(std::string(member.key));
                if (inserted) {
                    if (!build_value(member.value, depth + 1, place->second, duplicates)) return false;
                    continue;
                }
                repeated.emplace_back(member.key);
                DuplicateMembers dropped;
                if (!build_value(member.value, depth + 1, ignored, dropped)) return false;
            }
            if (!repeated.empty()) duplicates.add(&members, std::move(repeated));
            return true;
        }
        case Type::ARRAY: {
            if (depth >= kMaxJsonNesting) return false;
            out = json::array();
            const simdjson::dom::array items(element);
            auto& values = out.get_ref<json::array_t&>();
            values.reserve(items.size());
            for (simdjson::dom::element item : items) {
                values.emplace_back();
                if (!build_value(item, depth + 1, values.back(), duplicates)) return false;
            }
            return true;
        }
        case Type::STRING: {
            const std::string_view text(element);
            out = std::string(text);
            return true;
        }
        case Type::INT64: {
            const std::int64_t n(element);
            if (n >= 0)
                out = static_cast<std::uint64_t>(n);
            else
                out = n;
            return true;
        }
        case Type::UINT64: out = std::uint64_t(element); return true;
        case Type::DOUBLE: out = double(element); return true;
        case Type::BOOL: out = bool(element); return true;
        case Type::NULL_VALUE: out = nullptr; return true;
    }
    return true;
}

// A parser per thread: it keeps its buffers from one text to the next, so a list that reads
// many replies allocates them once; a thread that met a huge text gives the memory back.
simdjson::dom::parser& thread_parser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

constexpr std::size_t kKeptParserCapacity = 16u << 20;

}  // namespace

Result<JsonText> parse_json_text(std::string_view text) {
    // simdjson reads the text; whatever it refuses (bad syntax, bad UTF-8, a number out of its
    // range, a byte-order mark) goes to nlohmann's reading, which gives today's answer and error
    // text for it. Where simdjson reads the text, both readings agree (the table test holds them
    // to it).
    if (may_hold_negative_zero(text)) return parse_json_text_by_nlohmann(text);
    simdjson::dom::parser& parser = thread_parser();
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) {
        if (parser.capacity() > kKeptParserCapacity) parser = simdjson::dom::parser();
        return parse_json_text_by_nlohmann(text);
    }
    JsonText out;
    const bool shallow = build_value(root, 0, out.value, out.duplicates);
    if (parser.capacity() > kKeptParserCapacity) parser = simdjson::dom::parser();
    if (!shallow) return fail(fmt::format("JSON nested more than {} levels deep", kMaxJsonNesting));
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
