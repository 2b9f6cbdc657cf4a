// The background reading of synchronised attachments, the first step of every processing round:
// a small batch of queued local attachments (newest mail first), each read once on this computer,
// recorded on the team's gateway row and then analysed, or handed to the vision workflow when no
// text can be read.
//
// Other clients of the team and this client's own requests write the same gateway rows at the
// same time. No local lock is held: a row is created (the gateway refuses a second one), or
// claimed with a conditional PATCH that states the status this client saw; an attachment whose
// row someone else holds stays queued and is looked at again next round. An attachment leaves the
// queue only once it reached an outcome, so a round cut short (an error, a killed process) loses
// nothing.
//
// Blocking: runs on the processing round's worker thread, never two at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "api/attachments/attachment_ai.h"
#include "api/attachments/attachments.h"
#include "core/app_state.h"
#include "docs/extract_process.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr std::size_t kAttachmentsPerRound = 30;
inline constexpr std::size_t kAttachmentOutcomesPerRound = 10;
inline constexpr std::chrono::minutes kAttachmentTakeover{10};
inline constexpr std::size_t kAttachmentTextChars = 40'000;
inline constexpr std::string_view kEncryptedPdfReason = "PDF 已加密，请输入密码后分析";

// What the round takes from its surroundings; tests replace the clock and name the extraction
// program.
struct AttachmentRoundOptions {
    // The instant of the queue's due test, of a claim and of its takeover cut-off.
    std::function<SysTime()> clock = [] { return std::chrono::system_clock::now(); };
    docs::ExtractLimits extract;  // the attachment requests' limits when the program is empty
};

// One round over the queued attachments of `mailbox_ids`: at most 30 read, no new mail taken
// once 10 outcomes are reached. Nothing without a gateway client, while this desktop does not
// screen mail, or without mailboxes. Never fails: a round that cannot start or is cut short logs
// "[附件] 这一轮没跑完：…"; a round with outcomes logs "[附件] 读完 N 个附件".
void run_attachment_round(const AppState& state, const std::vector<std::string>& mailbox_ids,
                          const AttachmentRoundOptions& options = {});

// One mail's queued attachments (in part order): the number that reached an outcome, or the
// error that ended the mail (and the round) at once; writes made before it stay.
ApiResult<std::size_t> process_mail_attachments(const AppState& state,
                                                const RequestContext& context,
                                                std::string_view mail_id,
                                                std::vector<LocalAttachment> attachments,
                                                const AttachmentRoundOptions& options = {});

}  // namespace corvane
