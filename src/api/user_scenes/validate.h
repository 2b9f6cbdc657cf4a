// The one validator every scene definition passes (typed in the editor, proposed by the AI, read
// back from the gateway): the normal form, or the Chinese message of the first problem. Also the
// reading of stored definitions (a definition that no longer passes reads as the fallback, and
// nothing is written back), the money test of reminder texts, reminder days, and the sender
// domains of the kit's bank and carrier tables. Pure; any thread may call these.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "api/user_scenes/normal_forms.h"
#include "base/json_record.h"

namespace corvane {

// The normal form (keys domains, senderAddresses, keywords, fields, matterKey, titleTemplate,
// nextStepTemplate, dueDateField, doneLabel, suggestClose, highlight, reminders, then senders and
// sampleEmailIds when not empty), or the message. `require_domains` refuses a definition without
// sender domains.
tl::expected<nlohmann::ordered_json, std::string> validate_scene_definition(const nlohmann::json& value,
                                                                            bool require_domains);
// A stored definition_json (an object, or a JSON text of one) in normal form; anything that does
// not pass gives the fallback definition. Never fails.
nlohmann::ordered_json normalize_stored_definition(const nlohmann::json& value);
// `normalize_stored_definition` of `normalize_stored_definition(value)`: what an item shows of a
// row its loader normalised (the second reading can still drop a blank left by a cut), without
// building the row.
nlohmann::ordered_json normalize_stored_definition_twice(const nlohmann::json& value);
// The same reading as a form that refers to `value` where it reads as itself, and its compact
// text appended to `out` (the text of `normalize_stored_definition_twice(value)`).
KeptForm normalize_stored_definition_twice_form(const nlohmann::json& value);
void append_stored_definition_form(std::string& out, const KeptForm& form);
// The reading of the definition_json member of scene and version rows for a reader that only
// writes the twice-read definitions out (the list; a query's `row_member_reading`): each row holds
// in the member's place the text `append_stored_definition_form` writes of its value and whether
// that normal form has sender domains (`written_stored_definition`), kept per content, so that a
// definition read before is neither built nor walked again.
std::shared_ptr<const RowMemberReading> stored_definition_text_reading();
struct WrittenDefinition {
    std::string_view text;
    bool has_domains = false;
};
// What a member so read holds (views into `member`); none for any other value.
std::optional<WrittenDefinition> written_stored_definition(const nlohmann::json& member);
// A value in the normal form's member order, nothing else changed (how a stored definition that
// is already in normal form reads), and the compact text of that, written without building it.
nlohmann::ordered_json definition_in_normal_order(const nlohmann::json& value);
void append_definition_in_normal_order(std::string& out, const nlohmann::json& value);
// The row with its definition_json read by `normalize_stored_definition` (absent counts as null).
nlohmann::ordered_json normalize_row_definition(const nlohmann::json& row);

// Whether a text shows a money amount (a currency sign or code beside a number, a Chinese money
// word after a number, thousands separators, or an amount with two decimals).
bool contains_money(std::string_view text);
// The reminder days of a daysBefore value: distinct texts, each a whole number from 0 to 30.
std::vector<std::int64_t> parse_days_before(const nlohmann::json& value);

// The quoted texts inside every "domains: [...]" list of a kit module's source, as written.
std::vector<std::string> parse_plugin_domains(std::string_view module_text);
// The domains of the kit's bank and carrier tables, read once from the embedded modules.
const std::vector<std::string>& bank_domains();
const std::vector<std::string>& carrier_domains();

}  // namespace corvane
