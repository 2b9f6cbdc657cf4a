// Emptying a space's label catalogue: every label goes through the gateway procedure
// `delete_email_label`, leaves before their parents, so the tree is never left with a child whose
// parent is gone. Called when a personal space loses its last usable mailbox. Blocking: call on
// the blocking pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "api/labels/catalogue.h"
#include "gateway/request_context.h"

namespace corvane {

// The keys of the labels of `labels` that no label of `labels` names as its parent, in list order.
std::vector<std::string> leaf_label_keys(const std::vector<EmailLabel>& labels);

// Whether some label of `labels` names `key` as its parent.
bool label_has_children(const std::vector<EmailLabel>& labels, std::string_view key);

// Removes, in place, every label whose key is among `keys`; the rest keep their order.
void remove_labels_by_key(std::vector<EmailLabel>& labels, const std::vector<std::string>& keys);

// Reads the catalogue once, then deletes it pass by pass (the leaves of what is left, each with
// p_dry_run false). An answer whose "ok" is not true is skipped; its label still leaves the
// working list, so its parent is tried next pass. Writes the audit entry "email_label.clear"
// ("team", the team id, {"removed"}) when anything went. Answers the number removed; errors: the
// catalogue read or a procedure call failing (mapped; earlier deletions stay), and 500
// "分类的上下级关系有环，没法逐个删除" when a pass finds no leaf. The audit entry is written on those
// exits too when labels had gone already, so no deletion goes unrecorded.
ApiResult<std::int64_t> clear_team_labels(const RequestContext& context);

}  // namespace corvane
