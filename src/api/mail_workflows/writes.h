// Creating, changing and deleting a team's mail workflows (POST "mail-workflows", PATCH and
// DELETE "mail-workflows/{id}"), team admins only: guard, body checks, the gateway writes of the
// row and its webhook links, then an audit entry. Also the replacement of a workflow's links and
// the label-key rewrite the label-reference repair runs per workflow. Blocking: the handlers run
// on the blocking pool.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "api/remote/parallel_reads.h"
#include "base/api_result.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

struct AppState;

// 201 {"workflow": the page form of the inserted row with "webhookChannelIds"}. Without a
// priority the team's highest integer priority plus 10 (10 in an empty team).
ApiReply create_mail_workflow(const AppState& state, const ApiRequest& request,
                              const std::function<SysTime()>& now);

// 200 {"workflow": …}. A path id that is not a hyphenated UUID answers 404 before the body is
// read; a body without any of the seven fields 400 "没有可更新的字段".
ApiReply update_mail_workflow(const AppState& state, const ApiRequest& request, std::string_view id,
                              const std::function<SysTime()>& now);

// 200 {"ok": true}; 409 while an assignment run of the workflow is pending. Only the workflow
// row is deleted: its links and runs are the gateway's to keep or drop.
ApiReply delete_mail_workflow(const AppState& state, const ApiRequest& request, std::string_view id);

// Makes `channel_ids` the workflow's links. The channels are checked again (they may have
// changed since the request's own check; a list no longer acceptable answers the 400 channel
// refusal and writes nothing). Ids not yet linked are inserted first and only then the links of
// channels that left the list deleted, so a failed write never leaves the workflow without the
// links it had. The same set in another order writes nothing.
ApiResult<> save_workflow_webhook_targets(const RequestContext& context, std::string_view lang,
                                          std::string_view workflow_id,
                                          const std::vector<std::string>& channel_ids);

// PATCH of one workflow's "label_keys" (the row's value unchanged) and "updated_at"; no audit.
ApiResult<> rewrite_workflow_label_keys(const nlohmann::json& row, std::string_view team_id,
                                        const RequestContext& context, std::string_view time_text);

// One job per index, in order, each running `rewrite_workflow_label_keys` for that row. The jobs
// borrow `rows` and `context`, which must outlive them.
std::vector<ParallelJob<void>> label_key_rewrite_tasks(const std::vector<nlohmann::json>& rows,
                                                       const std::vector<std::size_t>& indices,
                                                       std::string_view team_id,
                                                       const RequestContext& context,
                                                       std::string_view time_text);

// 500 "创建失败" / "Could not create the workflow" and "更新失败" / "Could not update the workflow".
ApiError workflow_create_failed(std::string_view lang);
ApiError workflow_update_failed(std::string_view lang);

}  // namespace corvane
