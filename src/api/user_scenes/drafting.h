// Drafting a scene from one sentence and a few sample mails (POST user-scenes/draft), and the
// drafting engine the creation, the background refinement and the redraft share. A draft is
// always produced: the fixed-rule draft stands whenever the AI service is missing or fails, and
// only a log line says so. Nothing is written anywhere. Blocking: call on the blocking pool or a
// background thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "api/user_scenes/draft_rules.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "gateway/access.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr std::string_view kSceneDraftWorkflow = "tessaline-custom-scene-draft";

// The picked mail ids (the first 10 text items of "emailIds") and the typed sender texts (the first
// 200 text items of "senderAddresses"); items of other types do not count, empty texts do.
struct DraftSources {
    std::vector<std::string> email_ids;
    std::vector<std::string> sender_addresses;
};
DraftSources read_draft_sources(const nlohmann::json& body);

// The string items of the body's "keepDomains", as given; none when it is not a list.
std::vector<std::string> read_kept_domains(const nlohmann::json& body);

// The picked mails of the current space that exist and are not deleted (ids that are not
// hyphenated UUIDs are dropped without a request), with id, subject, sender, bodies, team_id and
// ai_labels. A mail carrying a label hidden from the caller is left out, as in every list.
ApiResult<std::vector<nlohmann::json>> load_sample_mails(const RequestContext& context,
                                                         const std::vector<std::string>& ids);

// The rows without those carrying a label hidden from the caller: one catalogue read, made only
// when some row carries labels.
ApiResult<std::vector<nlohmann::json>> drop_hidden_samples(const RequestContext& context,
                                                           std::vector<nlohmann::json> rows);

// The input a draft is made from; it borrows `prompt`, which must outlive it.
SceneDraftInput build_draft_input(std::string_view prompt, const std::vector<nlohmann::json>& samples,
                                  const std::vector<std::string>& sender_addresses,
                                  const std::vector<std::string>& kept_domains);

struct DraftOutcome {
    nlohmann::ordered_json draft;  // {"name", "description", "icon", "definition"}
    std::vector<std::string> dropped_public;
};

// The AI draft merged over the fixed-rule one, or the fixed-rule one alone when `access` has no
// gateway (nothing logged) or the AI call fails (one "[USER_SCENES] 起草没用上模型：" line). The
// AI service sees the prompt, subjects and bodies, never a sender address or domain.
DraftOutcome draft_scene_definition(const GatewayAccess& access, const RequestContext& context,
                                    std::string_view prompt,
                                    const std::vector<nlohmann::json>& samples,
                                    const std::vector<std::string>& sender_addresses,
                                    const std::vector<std::string>& kept_domains,
                                    std::string_view resource_id);

// POST user-scenes/draft: 200 {"draft", "droppedPublic"}.
ApiReply draft_user_scene(const AppState& state, const ApiRequest& request);

// The request body as JSON; an empty body or one that does not parse reads as null.
nlohmann::json scene_request_body(std::string_view body);

}  // namespace corvane
