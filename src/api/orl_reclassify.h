// The reclassification queue: after a catalogue change that can move mails between labels, the
// team's mail is to be labelled again. A change is not acted on at once; it is merged into the
// team's one row of the local table `orl_reclassify_jobs` (label keys, subjects, whether mail
// without labels counts too), which the background rounds work off later. The row survives a
// restart, and triggers close together end up in one job.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "base/database.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr std::size_t kReclassifyLabelKeysMax = 200;
inline constexpr std::size_t kReclassifySubjectsMax = 100;

struct ReclassifyRequest {
    std::vector<std::string> label_keys;
    std::vector<std::string> subjects;
    bool include_untagged = false;
};

// One team's row as stored.
struct ReclassifyJob {
    std::string team_id;
    std::string organization_id;
    std::vector<std::string> label_keys;
    std::vector<std::string> subjects;
    bool include_untagged = false;
    std::optional<std::string> cursor;
    std::string created_at;
    std::string updated_at;
};

struct ReclassifyJobLists {
    std::string label_keys;
    std::string subjects;
    bool include_untagged = false;
};

// Merges the request into the context's team's row in one immediate transaction (inserting it
// when missing), resets the row's cursor and stamps it now. Nothing for an empty request or
// without a configured gateway. Never fails its caller: a failure rolls back and is logged
// "[ORL] 记重分类任务失败：…". Blocking (one short local transaction).
void record_reclassify_job(const AppState& state, const RequestContext& context,
                           const ReclassifyRequest& request);

// The stored JSON array of texts (anything else read as empty) with the non-empty new items
// added, as a byte-ordered set of at most `cap` entries (the smallest kept), in compact JSON.
std::string merge_capped_json_list(std::string_view stored, const std::vector<std::string>& items,
                                   std::size_t cap);

// The team's stored lists and flag, or none without a row.
Result<std::optional<ReclassifyJobLists>> query_reclassify_job_lists(Db& db,
                                                                     std::string_view team_id);

}  // namespace corvane
