// What happens to a scene after it is saved: the one write of edited fields (`save_scene_edit`), and the
// background refinement a new scene gets: a detached thread asks the AI service for a better
// draft and writes it once, only while the row is still exactly as creation left it (its
// updated_at still equals its created_at), so an edit made meanwhile always wins. The refinement
// is kept nowhere: when the program quits first, it is lost and the scene keeps its rule-based
// definition. Nothing waits for it; it reports only to the log.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/user_scenes/senders.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "base/error.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

// How scene writes take the time and new ids, and how the refinement thread is started; tests
// put their own in.
using SceneThreadStarter = Result<std::thread> (*)(std::string name, std::function<void()> body);
struct SceneHooks {
    SysTime (*now)() = [] { return std::chrono::system_clock::now(); };
    std::string (*new_id)() = nullptr;  // none: `new_uuid_v4`
    SceneThreadStarter start_thread = nullptr;  // none: `spawn_named_thread`
};

// What creation hands the refinement; the thread owns it.
struct SceneRefineJob {
    std::string id;
    std::string organization_id;
    std::string created_at;  // as the gateway stored it
    std::string prompt;      // trimmed
    std::vector<nlohmann::json> samples;
    std::vector<std::string> sender_texts;
    bool name_supplied = false;
    bool description_supplied = false;
    bool icon_supplied = false;
    SysTime (*now)() = [] { return std::chrono::system_clock::now(); };
};

// Starts the refinement on a detached thread of its own holding a copy of `state` (without its
// blocking pool, so the pool is never left to one of its own workers). When no thread can be
// started, logs "[USER_SCENES] 后台完善插件配置没有启动：…" and returns; the scene stays as stored.
void start_scene_refinement(const AppState& state, SceneRefineJob job,
                            SceneThreadStarter start_thread = nullptr);

// The thread's body: refines once with the state it was given, then releases the state and job.
void run_scene_refine_thread(AppState state, SceneRefineJob job);

// The refinement itself: only in the personal space of the job's organisation, with a gateway;
// every failure ends in a log line.
void refine_scene_in_background(const AppState& state, SceneRefineJob job);

// Refinements started and not yet ended (their state released). Tests wait on it; it changes no
// behaviour.
std::size_t running_scene_refinements();
// Waits until none runs or the time is up; whether none runs.
bool wait_for_scene_refinements(std::chrono::milliseconds limit);

// The edited fields of a scene; an absent field keeps the stored one, an absent status the column.
struct SceneEdit {
    std::optional<nlohmann::json> name;
    std::optional<nlohmann::json> description;
    std::optional<nlohmann::json> icon;
    std::optional<nlohmann::json> prompt;
    std::optional<nlohmann::json> definition;
    std::optional<std::string> status;
};

// Writes the folded header, the definition (a given one checked leniently, else the stored one
// as it is) and a new updated_at over the stored row; the last writer wins. 400 with the header's
// or the validator's message, or the reply of `map_gateway_error`. The saved row (definition in
// normal form), or the stored row when the gateway returned none.
ApiResult<nlohmann::json> save_scene_edit(const RequestContext& context, const nlohmann::json& row,
                                          const SceneEdit& edit, SysTime (*now)());

}  // namespace corvane
