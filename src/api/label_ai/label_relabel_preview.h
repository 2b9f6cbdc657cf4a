// How a handful of mails would be labelled against a chosen part of the team's catalogue, with
// some label descriptions replaced: the feedback chat shows it before the user confirms new
// descriptions. The AI labels the mails; a mail whose subject is one of a label's example lines
// gets that label first. Nothing is written.
//
// The preview, its workflow call and the baseline block on gateway requests: call them on the
// blocking pool or a thread of their own. Two previews share nothing and may run side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/api_result.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr std::size_t kRelabelPreviewMaxMails = 15;
inline constexpr std::size_t kRelabelPreviewMaxKeys = 3;
inline constexpr const char* kRelabelNoResults = "AI 没有返回分类结果，请重试";

// One entry per counted id, in the order of the ids: absent when the mail was not labelled at
// all (no row, hidden from the caller, nothing chosen), else at most three label keys (possibly
// none).
using RelabelPreviewResult = std::vector<std::optional<std::vector<std::string>>>;

// The position an answer item gives: a JSON integer of at least 0 written without fraction or
// exponent, or a text of decimal digits with an optional leading "+" within the unsigned 64-bit
// range. Anything else (2.0, "-1", " 2", "", "+") gives none. Zero is returned; the caller
// checks the range.
std::optional<std::uint64_t> relabel_item_position(const nlohmann::json& n);

// The labelling of the first 15 ids against the team's enabled labels whose key is in `keys`
// (catalogue order), each label in `overrides` described by its replacement text. No id: the
// empty result and no request. A failed label or mail read, a failed workflow call, or an answer
// without a "results" list (502) ends it with that error.
ApiResult<RelabelPreviewResult> preview_relabel(const AppState& app, const RequestContext& ctx,
                                                const std::vector<std::string>& ids,
                                                const std::vector<std::string>& keys,
                                                const std::map<std::string, std::string>& overrides);

// The relabel workflow for the context's profile, billed to its team, as "execute" on an
// "email_batch" resource. A first failure with AI_TIMEOUT or AI_SERVICE_UNAVAILABLE is logged
// and the call made once more; that second result is returned whatever it is.
ApiResult<nlohmann::json> run_relabel_workflow(const AppState& app, const RequestContext& ctx,
                                               std::string_view resource_id, nlohmann::json input);

// The preview under the current descriptions: `preview_relabel` without replacements.
ApiResult<RelabelPreviewResult> preview_relabel_baseline(const AppState& app,
                                                         const RequestContext& ctx,
                                                         const std::vector<std::string>& ids,
                                                         const std::vector<std::string>& keys);

// The baseline preview on a thread of its own while the caller runs the proposed one. Holds its
// own copies of the context, ids and keys; `app` must outlive it. When the thread cannot start,
// `join` runs the baseline on the calling thread instead. Destroying it unjoined waits for the
// thread.
class BaselineRelabelPreview {
public:
    BaselineRelabelPreview(const AppState& app, RequestContext ctx, std::vector<std::string> ids,
                           std::vector<std::string> keys);
    ~BaselineRelabelPreview();
    BaselineRelabelPreview(const BaselineRelabelPreview&) = delete;
    BaselineRelabelPreview& operator=(const BaselineRelabelPreview&) = delete;

    // Whether the baseline runs on its own thread.
    bool on_own_thread() const { return thread_.joinable() || joined_on_thread_; }

    // Waits for the baseline and gives its result; call once.
    ApiResult<RelabelPreviewResult> join();

private:
    const AppState& app_;
    RequestContext ctx_;
    std::vector<std::string> ids_;
    std::vector<std::string> keys_;
    std::optional<ApiResult<RelabelPreviewResult>> result_;
    std::thread thread_;
    bool joined_on_thread_ = false;
};

}  // namespace corvane
