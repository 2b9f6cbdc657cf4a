// The senders and sample ids a drafted definition carries: the sample mails' senders, then the
// sender texts the user typed, each with its display name. Used by creation, the background
// refinement and the redraft. Pure; any thread may call these.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/user_scenes/definition.h"

namespace corvane {

// One (text, display name) pair per typed sender text: the text trimmed, and the trimmed part
// before its last "<" when that is not the first character and the text ends with ">" (one pair
// of surrounding double quotes removed from a one-line name; an empty name is none).
std::vector<SenderCandidate> parse_sender_texts(const std::vector<std::string>& texts);

// The definition with "senders" (at most 10, from the samples' senders, then the typed texts) and
// "sampleEmailIds" (the samples' text ids, in order) replacing what it held. Anything but an
// object comes back unchanged. Never fails.
nlohmann::ordered_json attach_scene_senders(nlohmann::ordered_json definition,
                                            const std::vector<nlohmann::json>& samples,
                                            const std::vector<std::string>& sender_texts);

}  // namespace corvane
