// Looser judgements of a guidance test: comparing a mail's judgement under the guidance in force
// with its judgement under a candidate, the short reason texts of each loosening, the findings
// carried from one run of an item to the next while the draft stays at one revision, and the
// rule by which publishing asks the administrator to confirm them.
//
// Pure functions over JSON values as the gateway stores them (any shape is tolerated and never
// throws); any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// Carried entries one run state holds at most.
inline constexpr std::size_t kLooserCarriedMax = 20;

// The reasons the `after` screening object ({actionType, importance, …} or null) is looser than
// `before`: "handling:X->Y" when the action type went from reply/action required to fyi/noise,
// then "importance:X->Y" when the importance level went down. Empty when either side is null.
std::vector<std::string> looser_reasons(const nlohmann::json& before, const nlohmann::json& after);

// The looser findings a step inherits (a JSON array of {emailId, subject, looserReasons}): none
// unless `previous` ran at `revision`; its carried entries, then, for a new run, its looser
// results; one entry per mail, at most 20.
nlohmann::json collect_carried_looser(const nlohmann::json& previous, std::int64_t revision,
                                      bool new_run);

// `carried` without the entries of mails that are looser in `results`, order kept. The second form
// filters a `carried` the caller has done with where it lies instead of copying the kept entries.
nlohmann::json drop_current_looser(const nlohmann::json& carried, const nlohmann::json& results);
nlohmann::json drop_current_looser(nlohmann::json&& carried, const nlohmann::json& results);

// True when `value` is a JSON integer (signed or unsigned) equal to `revision`.
bool json_integer_equals(const nlohmann::json& value, std::int64_t revision);

// The tested revision of an item's run state: `testedRevision` when it is an integer, else
// `revision` when that is one, else none.
std::optional<std::int64_t> item_test_revision(const nlohmann::json& item_test);

// Whether publishing a tried item needs the administrator's confirmation: its run state is
// current (tested at `draft_revision`, at least one mail tried) and looser.
bool item_test_needs_looser_confirm(const nlohmann::json& item_test, std::int64_t draft_revision);

// Whether a draft row tested at its current revision asks for confirmation: its
// `test_summary`.`looser` is true, or `looser_seen_revision` is the draft's revision. The caller
// decides first that the draft's test is current.
bool draft_looser_needs_confirm(const nlohmann::json& draft_row, std::int64_t draft_revision);

// Only the JSON value true confirms: the text "true" or the number 1 do not.
bool looser_confirmed(const nlohmann::json& value);

}  // namespace corvane
