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
#include <memory>
#include <unordered_set>
#include <vector>

namespace corvane {

void put_content_tag(std::string& out, char tag) { out.push_back(tag); }

void put_content_u64(std::string& out, std::uint64_t value) {
    char bytes[8];
    std::memcpy(bytes, &value, sizeof bytes);
    out.append(bytes, sizeof bytes);
}

void put_content_text(std::string& out, std::string_view text) {
    put_content_u64(out, text.size());
    out.append(text);
}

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


// The content encoding of `RowMemberReading` for a parsed element, walked as `build_value` reads
// it (numbers typed as it types them, a repeated member left out); false past the nesting limit.
bool encode_element(simdjson::dom::element element, int depth, std::string& out) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
        case Type::OBJECT: {
            if (depth >= kMaxJsonNesting) return false;
            const simdjson::dom::object members(element);
            put_content_tag(out, 'o');
            // The count of distinct members goes in front: written once they are known.
            const std::size_t count_at = out.size();
            put_content_u64(out, 0);
            std::uint64_t count = 0;
            std::unordered_set<std::string_view> seen;
            for (simdjson::dom::key_value_pair member : members) {
                if (!seen.insert(member.key).second) {
                    std::string ignored;
                    if (!encode_element(member.value, depth + 1, ignored)) return false;
                    continue;
                }
                ++count;
                put_content_text(out, member.key);
                if (!encode_element(member.value, depth + 1, out)) return false;
            }
            std::memcpy(out.data() + count_at, &count, sizeof count);
            return true;
        }
        case Type::ARRAY: {
            if (depth >= kMaxJsonNesting) return false;
            const simdjson::dom::array items(element);
            put_content_tag(out, 'a');
            put_content_u64(out, items.size());
            for (simdjson::dom::element item : items)
                if (!encode_element(item, depth + 1, out)) return false;
            return true;
        }
        case Type::STRING:
            put_content_tag(out, 's');
            put_content_text(out, std::string_view(element));
            return true;
        case Type::INT64: {
            const std::int64_t n(element);
            put_content_tag(out, n >= 0 ? 'u' : 'i');
            put_content_u64(out, static_cast<std::uint64_t>(n));
            return true;
        }
        case Type::UINT64:
            put_content_tag(out, 'u');
            put_content_u64(out, std::uint64_t(element));
            return true;
        case Type::DOUBLE: {
            const double number(element);
            std::uint64_t bits = 0;
            std::memcpy(&bits, &number, sizeof bits);
            put_content_tag(out, 'd');
            put_content_u64(out, bits);
            return true;
        }
        case Type::BOOL: put_content_tag(out, bool(element) ? 't' : 'f'); return true;
        case Type::NULL_VALUE: put_content_tag(out, 'n'); return true;
    }
    return true;
}

// The same encoding of a value already built (its members in the value's own order).
void encode_built(const json& value, std::string& out) {
    switch (value.type()) {
        case json::value_t::object:
            put_content_tag(out, 'o');
            put_content_u64(out, value.size());
            for (auto it = value.begin(); it != value.end(); ++it) {
                put_content_text(out, it.key());
                encode_built(it.value(), out);
            }
            return;
        case json::value_t::array:
            put_content_tag(out, 'a');
            put_content_u64(out, value.size());
            for (const json& item : value) encode_built(item, out);
            return;
        case json::value_t::string:
            put_content_tag(out, 's');
            put_content_text(out, value.get_ref<const std::string&>());
            return;
        case json::value_t::number_integer:
            put_content_tag(out, 'i');
            put_content_u64(out, static_cast<std::uint64_t>(value.get<std::int64_t>()));
            return;
        case json::value_t::number_unsigned:
            put_content_tag(out, 'u');
            put_content_u64(out, value.get<std::uint64_t>());
            return;
        case json::value_t::number_float: {
            const double number = value.get<double>();
            std::uint64_t bits = 0;
            std::memcpy(&bits, &number, sizeof bits);
            put_content_tag(out, 'd');
            put_content_u64(out, bits);
            return;
        }
        case json::value_t::boolean: put_content_tag(out, value.get<bool>() ? 't' : 'f'); return;
        case json::value_t::null: put_content_tag(out, 'n'); return;
        case json::value_t::binary:
        case json::value_t::discarded: put_content_tag(out, 'x'); return;
    }
}

// A row as `build_value` builds an object at depth 1 (or 0 for a lone row), the reading's member
// read by it.
bool build_row(simdjson::dom::element element, int depth, json& out, DuplicateMembers& duplicates,
               const RowMemberReading& reading, std::string& content) {
    if (depth >= kMaxJsonNesting) return false;
    out = json::object();
    auto& members = out.get_ref<json::object_t&>();
    std::vector<std::string> repeated;
    json ignored;
    for (simdjson::dom::key_value_pair member : simdjson::dom::object(element)) {
        auto [place, inserted] = members.try_emplace(std::string(member.key));
        if (inserted && member.key == reading.member) {
            content.clear();
            if (!encode_element(member.value, depth + 1, content)) return false;
            const simdjson::dom::element value = member.value;
            place->second = reading.read(content, [&] {
                json built;
                DuplicateMembers dropped;
                build_value(value, depth + 1, built, dropped);
                return built;
            });
            continue;
        }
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

// `build_value` of the root, its rows built by `build_row`.
bool build_rows(simdjson::dom::element root, json& out, DuplicateMembers& duplicates,
                const RowMemberReading& reading) {
    using Type = simdjson::dom::element_type;
    std::string content;
    if (root.type() == Type::OBJECT) return build_row(root, 0, out, duplicates, reading, content);
    if (root.type() != Type::ARRAY) return build_value(root, 0, out, duplicates);
    out = json::array();
    const simdjson::dom::array items(root);
    auto& values = out.get_ref<json::array_t&>();
    values.reserve(items.size());
    for (simdjson::dom::element item : items) {
        values.emplace_back();
        const bool shallow = item.type() == Type::OBJECT
                                 ? build_row(item, 1, values.back(), duplicates, reading, content)
                                 : build_value(item, 1, values.back(), duplicates);
        if (!shallow) return false;
    }
    return true;
}

// The reading's member of one built row read by it.
void read_built_row(json& row, const RowMemberReading& reading, std::string& content) {
    if (!row.is_object()) return;
    auto it = row.find(reading.member);
    if (it == row.end()) return;
    content.clear();
    encode_built(*it, content);
    json value = std::move(*it);
    *it = reading.read(content, [&] { return value; });
}

constexpr std::size_t kKeptParserCapacity = 16u << 20;

// A parser per thread and level: it keeps its buffers from one text to the next, so a list that
// reads many replies allocates them once; a thread that met a huge text gives the memory back. A
// text parsed while another one's document is still walked (a row member's reading may parse a
// text of its own) gets a parser of its own, one level up.
class ParserLease {
public:
    ParserLease() {
        if (parsers().size() <= level()) parsers().push_back(std::make_unique<simdjson::dom::parser>());
        parser_ = parsers()[level()].get();
        ++level();
    }
    ~ParserLease() {
        if (parser_->capacity() > kKeptParserCapacity) *parser_ = simdjson::dom::parser();
        --level();
    }
    ParserLease(const ParserLease&) = delete;
    ParserLease& operator=(const ParserLease&) = delete;

    simdjson::dom::parser& parser() { return *parser_; }

private:
    static std::vector<std::unique_ptr<simdjson::dom::parser>>& parsers() {
        thread_local std::vector<std::unique_ptr<simdjson::dom::parser>> kept;
        return kept;
    }
    static std::size_t& level() {
        thread_local std::size_t in_use = 0;
        return in_use;
    }
    simdjson::dom::parser* parser_;
};

}  // namespace

Result<JsonText> parse_json_text(std::string_view text) {
    // simdjson reads the text; whatever it refuses (bad syntax, bad UTF-8, a number out of its
    // range, a byte-order mark) goes to nlohmann's reading, which gives today's answer and error
    // text for it. Where simdjson reads the text, both readings agree (the table test holds them
    // to it).
    if (may_hold_negative_zero(text)) return parse_json_text_by_nlohmann(text);
    JsonText out;
    {
        ParserLease lease;
        simdjson::dom::element root;
        if (lease.parser().parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS)
            return parse_json_text_by_nlohmann(text);
        if (!build_value(root, 0, out.value, out.duplicates))
            return fail(fmt::format("JSON nested more than {} levels deep", kMaxJsonNesting));
    }
    return out;
}

Result<JsonText> parse_json_text(std::string_view text, const RowMemberReading& reading) {
    // As `parse_json_text`; a text left to nlohmann's reading has its rows' member read after.
    auto by_nlohmann = [&]() -> Result<JsonText> {
        auto parsed = parse_json_text_by_nlohmann(text);
        if (!parsed) return parsed;
        std::string content;
        if (parsed->value.is_array()) {
            for (json& row : parsed->value) read_built_row(row, reading, content);
        } else {
            read_built_row(parsed->value, reading, content);
        }
        return parsed;
    };
    if (may_hold_negative_zero(text)) return by_nlohmann();
    JsonText out;
    {
        ParserLease lease;
        simdjson::dom::element root;
        if (lease.parser().parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS)
            return by_nlohmann();
        if (!build_rows(root, out.value, out.duplicates, reading))
            return fail(fmt::format("JSON nested more than {} levels deep", kMaxJsonNesting));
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
