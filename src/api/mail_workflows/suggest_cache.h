// The last accepted workflow suggestion of each team label, kept in the gateway table
// "mail_workflow_suggestions" so that an unchanged first ask within seven days costs no AI call.
// Whether anything changed is a SHA-256 fingerprint of a canonical text of what the suggestion was
// made from. The fingerprint and the age test are pure; the read and the write block on the
// gateway (call them from the blocking pool), and the write never fails its caller.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/labels/catalogue.h"
#include "base/api_result.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr std::string_view kSuggestionTable = "mail_workflow_suggestions";
inline constexpr std::int64_t kSuggestionFreshSeconds = 604800;

// A candidate's profile id and the channels that reach that member.
using SuggestionCandidate = std::pair<std::string, std::vector<std::string>>;

struct SuggestionFingerprintInputs {
    const EmailLabel* focus = nullptr;
    std::optional<std::string> parent_name;
    const std::vector<EmailLabel>* catalog = nullptr;
    const std::vector<nlohmann::json>* workflows = nullptr;  // routing entries in workflow form
    std::vector<SuggestionCandidate> candidates;
    std::string language;  // "en" or "zh"
};

// The compact JSON text the fingerprint hashes: {"focus": {"key","name","description",
// "examples","parentName","childNames"}, "labels", "workflows", "candidates", "language"}, every
// list sorted by UTF-16 code units (stable), so input order never changes it.
std::string suggestion_canonical_text(const SuggestionFingerprintInputs& inputs);

// 64 lowercase hex digits: the SHA-256 of the canonical text.
std::string compute_suggestion_fingerprint(const SuggestionFingerprintInputs& inputs);

// Whether "updated_at" is an RFC 3339 time at most 604800 seconds before `now` (a future time is
// fresh); anything else is stale.
bool is_suggestion_fresh(const nlohmann::json& updated_at, SysTime now);

// The team's row for the label ("id,fingerprint,suggestion,reply,replies,updated_at"), none
// without one. A failed read is logged "[SUGGEST_CACHE] 读取失败：…" and counts as none.
std::optional<nlohmann::json> read_suggestion_cache(const RequestContext& context, std::string_view label_key);

// Updates the team's row for the label, inserts it when there was none, and updates once more
// when the insert met a row another writer inserted first. Failures are logged
// "[SUGGEST_CACHE] 写入失败：…" (at most 200 characters of the error) and never reported.
void write_suggestion_cache(const RequestContext& context, std::string_view label_key, std::string_view fingerprint,
                            const nlohmann::ordered_json& suggestion, std::string_view reply,
                            const std::vector<std::string>& replies, SysTime now);

}  // namespace corvane
