// The slow AI work on one attachment after a request accepted it (a password that opened a PDF,
// a vision retry): a detached thread of its own builds the user's request context afresh, reads
// the mail's gateway row and runs the analysis of a text, or the vision read of the bytes that
// goes on to the analysis. The route answers at once; the only report is one log line when the
// work does not finish, and the page sees the outcome on the attachment's row.
//
// The thread owns a copy of the application state (shared handles only) and its job; quitting
// never waits for it. When the system refuses a new thread, the job runs on the blocking pool
// instead, so the route's "queued" answer stays true.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "api/attachments/attachments.h"
#include "core/app_state.h"

namespace corvane {

struct AttachmentProcessingJob {
    std::string mail_id;
    LocalAttachment attachment;
    // The gateway row's id (empty when the row's id was no text): the row the work writes and the
    // name of the attachment in the log line.
    std::string server_attachment_id;
    std::string vision_content_type;  // read only with vision bytes
    std::optional<std::string> vision_bytes;
    std::optional<std::string> text;  // wins over the bytes
};

// Starts the job on a detached thread and returns.
void start_attachment_processing(const AppState& state, AttachmentProcessingJob job);

// The thread's body: context, mail row, then the analysis or the vision read; a failure is the
// log line "[附件] {server id} 后台处理没做完：{message}".
void run_attachment_processing(const AppState& state, const AttachmentProcessingJob& job);

namespace attachment_processing_testing {
// Runs `hold` on the next started thread before its first step (a test holds it there).
void hold_next_start(std::function<void()> hold);
// Makes the next thread start fail, as a system out of threads would.
void refuse_next_thread();
}  // namespace attachment_processing_testing

}  // namespace corvane
