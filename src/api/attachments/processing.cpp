#include "api/attachments/processing.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "api/attachments/attachment_ai.h"
#include "gateway/request_context.h"
#include "base/logging.h"
#include "gateway/failures.h"
#include "runtime/named_thread.h"

namespace corvane {
namespace {

std::mutex hooks_lock;
std::function<void()> next_hold;  // guarded by hooks_lock
std::atomic<bool> refuse_next{false};

std::function<void()> take_hold() {
    std::lock_guard lock(hooks_lock);
    return std::exchange(next_hold, nullptr);
}

ApiResult<> process(const AppState& state, const AttachmentProcessingJob& job) {
    auto request = gateway_request_context(state);
    if (!request) return refuse(std::move(request.error()));
    if (!state.access.gateway || !request->tables) {
        ApiError error = api_error_with_status(503, "AI 服务暂时不可用，请稍后再试");
        error.code = "AI_SERVICE_UNAVAILABLE";
        return refuse(std::move(error));
    }
    // No space or deletion filter: the gateway's own access rules decide whether the user still
    // sees the mail.
    GatewayQuery query;
    query.query_param("select", "id,organization_id,team_id,mailbox_id,subject,sender_address")
        .query_filter("id", "eq", job.mail_id);
    auto row = gateway_select_one(*request->tables, request->access_token, "email_messages", query);
    if (!row) return refuse(map_gateway_error(std::move(row.error())));
    if (!*row) return refuse(api_error_with_status(404, "附件不存在或无权访问"));
    const AttachmentMailContext context{email_ref_from_row(**row), state, *request};
    if (job.text) return analyze_attachment(context, job.attachment, job.server_attachment_id, *job.text);
    if (job.vision_bytes)
        return process_attachment_ai(context, job.attachment, job.server_attachment_id,
                                     job.vision_content_type, *job.vision_bytes);
    return {};
}

}  // namespace

void run_attachment_processing(const AppState& state, const AttachmentProcessingJob& job) {
    if (auto done = process(state, job); !done)
        log_line(fmt::format("[附件] {} 后台处理没做完：{}", job.server_attachment_id,
                             done.error().message));
}

void start_attachment_processing(const AppState& state, AttachmentProcessingJob job) {
    struct Work {
        AppState state;
        AttachmentProcessingJob job;
        std::function<void()> hold;
        void operator()() const {
            if (hold) hold();
            run_attachment_processing(state, job);
        }
    };
    auto body = std::make_shared<Work>(Work{state, std::move(job), take_hold()});
    Result<std::thread> thread = refuse_next.exchange(false)
                                     ? Result<std::thread>(fail("failed to spawn thread"))
                                     : spawn_named_thread("attachment-ai", [body] { (*body)(); });
    if (thread) {
        thread->detach();
        return;
    }
    if (std::shared_ptr<WorkerPool> pool = state.blocking_pool) {
        // A task must not own the pool that runs it: its last release would join the pool's own
        // thread. The job never needs the pool.
        body->state.blocking_pool.reset();
        pool->submit([body] { (*body)(); });
        return;
    }
    (*body)();
}

namespace attachment_processing_testing {
void hold_next_start(std::function<void()> hold) {
    std::lock_guard lock(hooks_lock);
    next_hold = std::move(hold);
}
void refuse_next_thread() { refuse_next = true; }
}  // namespace attachment_processing_testing

}  // namespace corvane
