// The normal forms of stored definitions, kept by content. Every scene read passes each stored
// definition through the validator, and a list at its caps reads hundreds of full-size ones that
// rarely change between two lists; a definition is therefore validated once per distinct content
// and its verdict kept, so that the next read of the same bytes reuses it. The key is a SHA-256
// of an unambiguous encoding of the whole value (types, lengths and bytes), so an edited
// definition, however small the edit, never meets the verdict of its earlier text.
//
// A verdict is usually "the value is its own normal form" (the program stores normal forms), and
// then only the key is kept; a definition that reads as something else keeps its normal form.
// The store is process-wide, bounded by an estimate of the memory it holds (the least recently
// used go first), and safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvane {

using DefinitionReader = std::function<nlohmann::ordered_json(const nlohmann::json&)>;
// Appends the compact JSON text of `in_order(value)` to the text, without building that value.
using InOrderWriter = std::function<void(std::string&, const nlohmann::json&)>;

// A reader of stored definitions: its name (part of every key, so that two readers never meet
// each other's results), the reading itself, a pure function of the value's content, and how it
// orders a value that is already what it reads as (its result's key order, nothing else changed).
struct DefinitionReading {
    std::string name;
    DefinitionReader read;
    DefinitionReader in_order;
    // The text of `in_order`, for a reader that writes it straight; none: `in_order` dumped.
    InOrderWriter write_in_order = {};
};

// `reading.read(value)`, read once per content and kept for the next caller.
nlohmann::ordered_json kept_reading(const DefinitionReading& reading, const nlohmann::json& value);
// `read(read(value))`: what a reader gets of a stored definition that its loader had already
// read once, kept with the content, so that a list asks for one digest per definition.
nlohmann::ordered_json kept_reading_twice(const DefinitionReading& reading, const nlohmann::json& value);

// `kept_reading_twice` as the caller may use it without a copy: `value` itself when the reading
// is the value in the reader's order (what almost every stored definition reads as), else the
// reading's tree.
struct KeptForm {
    const nlohmann::json* value = nullptr;
    std::shared_ptr<const nlohmann::ordered_json> tree;
};
KeptForm kept_form_twice(const DefinitionReading& reading, const nlohmann::json& value);
// The compact JSON text of `kept_reading_twice(reading, value)` appended to `out`.
void append_kept_form(std::string& out, const DefinitionReading& reading, const KeptForm& form);

// The compact text of `kept_reading_twice(reading, value)` and one fact of its form, for a value
// first known by an encoding of its content (`RowMemberReading`'s): kept per content, so that a
// reader that met the content before neither builds the value nor walks it. `build` gives the
// value and `fact` tells the fact of its `kept_form_twice`; each runs only for a content not kept.
struct KeptText {
    std::string text;
    bool fact = false;
};
std::shared_ptr<const KeptText> kept_text_twice(const DefinitionReading& reading, std::string_view content,
                                                const std::function<nlohmann::json()>& build,
                                                const std::function<bool(const KeptForm&)>& fact);

struct NormalFormStoreFigures {
    std::size_t entries = 0;
    std::size_t estimated_bytes = 0;
    std::size_t reads = 0;  // how often `read` ran since the process started
};
NormalFormStoreFigures normal_form_store_figures();

// The estimated memory the store may hold before it lets the least recently used go.
inline constexpr std::size_t kNormalFormStoreBytes = 24u << 20;

}  // namespace corvane
