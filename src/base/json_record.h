// The one reader of fixed records from JSON. A record type describes its JSON form once, as a
// table of fields (key, required or not, value reader), and every record is read by these rules:
//
// - From an object: members are matched by exact key; members with other names are ignored; a
//   missing required member fails with "missing field `key`"; a missing optional member leaves
//   the field at its default (the value the record's struct initialises it to); a member whose
//   value does not suit its reader fails with the reader's text, for example
//   "invalid type: null, expected a boolean". A field member that occurs twice fails with
//   "duplicate field `key`" (see below for where this can be seen).
// - From an array (the array form): the values in field order; at least `min_array_values` and
//   at most one per field, else "invalid length N, expected struct Name with K elements" (K the
//   number of fields, "1 element" in the singular). Fields after the array's end keep their
//   defaults; each value is read as in the object form.
// - Anything else fails with "invalid type: <what>, expected struct Name".
//
// Duplicate members are only visible in text: a parsed nlohmann::json object has already kept a
// single value per key. So `read_json_text` (and `parse_json_text` followed by `read_record`)
// refuses repeated field members, while `read_json` from an already parsed value cannot.
//
// Failure texts name kinds and numbers but never quote string values, so they can be logged even
// when the record holds secrets. Everything here is pure and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"

namespace corvane {

// The member names that occurred more than once in each object of a parsed text.
class DuplicateMembers {
public:
    void add(const nlohmann::json::object_t* object, std::vector<std::string> names);
    // The repeated names of `object` in the order of their second occurrence; nullptr when there
    // are none or `object` is not an object of the text this was gathered from.
    const std::vector<std::string>* of(const nlohmann::json& object) const;

private:
    std::unordered_map<const nlohmann::json::object_t*, std::vector<std::string>> by_object_;
};

// Deepest nesting of arrays and objects that `parse_json_text` accepts.
inline constexpr int kMaxJsonNesting = 128;

// A value parsed from text together with its repeated members. Move-only: the repeated members
// are keyed by the storage of the value's objects, which a copy would not share.
struct JsonText {
    nlohmann::json value;
    DuplicateMembers duplicates;

    JsonText() = default;
    JsonText(JsonText&&) = default;
    JsonText& operator=(JsonText&&) = default;
    JsonText(const JsonText&) = delete;
    JsonText& operator=(const JsonText&) = delete;
};

// Parses exactly one JSON value; only JSON white space (blank, tab, line feed, carriage return)
// may surround it. Strings must be valid UTF-8. A repeated member keeps its first value in
// `value` and is listed in `duplicates`. Failures: "invalid JSON at line L, column C",
// "trailing characters at line L, column C", "number out of range",
// "JSON nested more than 128 levels deep". Memory is proportional to the text.
Result<JsonText> parse_json_text(std::string_view text);
// The same reading by nlohmann's parser alone: `parse_json_text` reads with simdjson and leaves to
// this every text simdjson refuses, so that the answer and the error text are always this one's.
Result<JsonText> parse_json_text_by_nlohmann(std::string_view text);

// One member of the rows of a text (the text's value when it is an object, else each object
// element of its top-level array) that the caller reads itself, without the value being built for
// it: a reply of large rows whose one big column the caller only looks up by content.
struct RowMemberReading {
    std::string member;
    // What the row holds in the member's place, called once per row that has the member (its first
    // occurrence). `content` is an unambiguous encoding of the value as `parse_json_text` would
    // hold it (types, lengths and bytes; object members in the text's order, repeated ones
    // left out): equal encodings are equal values. `build` builds that value.
    std::function<nlohmann::json(std::string_view content, const std::function<nlohmann::json()>& build)> read;
};
// The pieces of that encoding, for a reader that encodes values of its own the same way: a tag
// byte, a number as eight bytes, a text as its length and its bytes.
void put_content_tag(std::string& out, char tag);
void put_content_u64(std::string& out, std::uint64_t value);
void put_content_text(std::string& out, std::string_view text);
// `parse_json_text` with the member of every row read by `reading`: the same answer and failures
// otherwise, except that the member's value lists no repeated members in `duplicates`.
Result<JsonText> parse_json_text(std::string_view text, const RowMemberReading& reading);

// A value being read, with the repeated members of the text it came from (none for a value that
// was parsed elsewhere).
struct JsonIn {
    const nlohmann::json& value;
    const DuplicateMembers* duplicates = nullptr;

    JsonIn at(const nlohmann::json& child) const { return JsonIn{child, duplicates}; }
};

// "null", "boolean `true`", "integer `-5`", "floating point `5.5`", "string", "array", "object".
std::string describe_json_value(const nlohmann::json& value);
// "invalid type: <describe_json_value>, expected <expected>".
Error invalid_type(const nlohmann::json& value, std::string_view expected);

// Value readers. Integer readers take JSON integers only: a number with a fraction or an exponent
// is refused ("invalid type: floating point `5.0`, expected u64"), and so is a value out of the
// type's range ("invalid value: integer `-5`, expected u64").
Result<std::string> read_string(JsonIn in);
Result<bool> read_bool(JsonIn in);
Result<std::int64_t> read_i64(JsonIn in);
Result<std::uint16_t> read_u16(JsonIn in);
Result<std::uint32_t> read_u32(JsonIn in);
Result<std::uint64_t> read_u64(JsonIn in);
// Any value, copied unchanged.
Result<nlohmann::json> read_any(JsonIn in);

template <class Reader>
using read_value_t = typename std::invoke_result_t<const Reader&, JsonIn>::value_type;

// Null reads as none; anything else through `reader`.
template <class Reader>
auto read_optional(Reader reader) {
    using V = read_value_t<Reader>;
    return [reader](JsonIn in) -> Result<std::optional<V>> {
        if (in.value.is_null()) return std::optional<V>();
        auto v = reader(in);
        if (!v) return fail(std::move(v.error()));
        return std::optional<V>(std::move(*v));
    };
}

// The elements of an array, each through `reader`; the first failing element fails the list.
template <class Reader>
auto read_array_of(Reader reader) {
    using V = read_value_t<Reader>;
    return [reader](JsonIn in) -> Result<std::vector<V>> {
        if (!in.value.is_array()) return fail(invalid_type(in.value, "an array"));
        std::vector<V> items;
        items.reserve(in.value.size());
        for (const nlohmann::json& element : in.value) {
            auto v = reader(in.at(element));
            if (!v) return fail(std::move(v.error()));
            items.push_back(std::move(*v));
        }
        return items;
    };
}

enum class Presence { required, optional };

struct FieldRule {
    std::string_view key;
    Presence presence = Presence::optional;
};

template <class T>
struct Field {
    FieldRule rule;
    std::function<Result<void>(JsonIn, T&)> read;
};

// A field stored in `member` and read with `reader` (a callable JsonIn -> Result<V> whose V can
// be assigned to the member).
template <class T, class M, class Reader>
Field<T> field(std::string_view key, M T::*member, Reader reader,
               Presence presence = Presence::optional) {
    return Field<T>{FieldRule{key, presence},
                    [member, reader](JsonIn in, T& record) -> Result<void> {
                        auto v = reader(in);
                        if (!v) return fail(std::move(v.error()));
                        record.*member = std::move(*v);
                        return {};
                    }};
}

// The JSON form of record type T: its name in failure texts ("Account" gives "struct Account"),
// the fewest values its array form may hold, and its fields in declared order.
template <class T>
class RecordForm {
public:
    RecordForm(std::string_view name, std::size_t min_array_values, std::vector<Field<T>> fields)
        : name_(name), min_array_values_(min_array_values) {
        for (Field<T>& f : fields) {
            rules_.push_back(f.rule);
            readers_.push_back(std::move(f.read));
        }
    }

    std::string_view name() const { return name_; }
    std::size_t min_array_values() const { return min_array_values_; }
    std::span<const FieldRule> rules() const { return rules_; }
    Result<void> read_field(std::size_t index, JsonIn in, T& record) const {
        return readers_[index](in, record);
    }

private:
    std::string_view name_;
    std::size_t min_array_values_;
    std::vector<FieldRule> rules_;
    std::vector<std::function<Result<void>(JsonIn, T&)>> readers_;
};

// The shared rules above, for any record: `read_field(index, value)` stores field `index`.
Result<void> read_record_members(
    JsonIn in, std::string_view record_name, std::span<const FieldRule> rules,
    std::size_t min_array_values,
    const std::function<Result<void>(std::size_t, JsonIn)>& read_field);

// Reads a T, starting from the defaults of T's own initialisers.
template <class T>
Result<T> read_record(JsonIn in, const RecordForm<T>& form) {
    T record{};
    auto done = read_record_members(
        in, form.name(), form.rules(), form.min_array_values(),
        [&](std::size_t index, JsonIn value) { return form.read_field(index, value, record); });
    if (!done) return fail(std::move(done.error()));
    return record;
}

// Records that describe their form with `static const RecordForm<T>& json_form()`.
template <class T>
Result<T> read_nested(JsonIn in) {
    return read_record(in, T::json_form());
}

// From an already parsed value (repeated members are no longer visible).
template <class T>
Result<T> read_json(const nlohmann::json& value) {
    return read_record(JsonIn{value}, T::json_form());
}

// From text: `parse_json_text`, then the record, repeated field members refused.
template <class T>
Result<T> read_json_text(std::string_view text) {
    auto parsed = parse_json_text(text);
    if (!parsed) return fail(std::move(parsed.error()));
    return read_record(JsonIn{parsed->value, &parsed->duplicates}, T::json_form());
}

}  // namespace corvane
