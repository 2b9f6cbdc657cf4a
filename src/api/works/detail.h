// GET works/{id}: one work as the page's work view shows it: the work item, its linked mails
// (newest first, none from the bin), their listed attachments (the newest mails' first, at most
// 100) and the work's timeline (newest first, at most 200), with the names of the user scenes
// the timeline moved the work to. Two rounds of three reads run side by side: the work, its
// links and its timeline; then the mails with their attachments, the work's decoration and the
// timeline's scene names. Blocking (gateway reads, kit calls): call from the blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/api_result.h"
#include "api/http.h"
#include "api/works/scene_names.h"
#include "core/app_state.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

// The names of the side reads: a links or timeline read that ends by an exception answers
// 500 "<name>崩溃了"; the decoration and the scene names fall back to none. Tests make a read of
// this name throw through `fail_inbox_read_for_tests`.
inline constexpr std::string_view kWorkMailsRead = "读工作的邮件";
inline constexpr std::string_view kWorkTimelineRead = "读工作时间线";
inline constexpr std::string_view kWorkDecorationRead = "装饰工作";
inline constexpr std::string_view kTimelineSceneNamesRead = "读时间线插件名";

// 200 {"attachments", "emails", "events", "work"}; 404 "工作不存在" for an id that is no hyphenated
// UUID (nothing read) or a work the space does not hold. The id is used as written.
ApiReply get_work_detail(const AppState& state, const ApiRequest& request, std::string_view id,
                         const std::function<SysTime()>& now);

// The "email_id" texts of the space's links of this work, in row order (at most 1000).
ApiResult<std::vector<std::string>> load_work_email_ids(const RequestContext& context,
                                                        std::string_view work_id);
// The space's timeline rows of this work, newest first, at most 200.
ApiResult<std::vector<nlohmann::json>> load_work_events(const RequestContext& context,
                                                        std::string_view work_id);
// The "toAppId" of each "moved" event to a user scene ("us:…"), in row order, repeats kept.
std::vector<std::string> timeline_scene_app_ids(std::span<const nlohmann::json> events);
// Names of those scene apps; none read without any. Best effort: a failure is logged and gives
// no names.
SceneNameMap load_timeline_scene_names(const RequestContext& context,
                                       std::span<const std::string> app_ids);

// Whether an attachment row is shown among a work's files: a disposition "attachment" (any
// case) always; otherwise not with a content id, nor with the disposition "inline".
bool is_listed_attachment(const nlohmann::json& row);
// The entry of an attachment row of one of `mails` (by id) with its mail's received time in
// milliseconds (0 without one) as sort key; none for a row of another mail.
std::optional<std::pair<std::int64_t, nlohmann::json>> work_attachment_entry(
    const std::map<std::string, const nlohmann::json*>& mails, const nlohmann::json& row);
// The first non-blank "ai_summary" of the rows, trimmed and cut to 300 characters.
std::optional<std::string> latest_mail_summary(std::span<const nlohmann::json> mails);
nlohmann::json work_detail_mail_json(const nlohmann::json& mail);
nlohmann::json work_event_json(const nlohmann::json& event, const SceneNameMap& names);

}  // namespace corvane
