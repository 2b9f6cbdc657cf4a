// The fixed read blocks of the inbox list and the mail detail: each starts a few independent
// gateway reads at once, every read but one on a thread of its own and the last on the calling
// thread, and joins every thread before it returns, also when a read failed, so the threads may
// borrow the caller's context, ids and rows. A block hands back one outcome per read and drops
// none; a read whose thread ended by an exception gives 500 "<stage>崩溃了" for that read alone.
// A thread that cannot be started runs its read on the calling thread instead.
// Blocking (gateway reads): call from the blocking pool.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/api_result.h"
#include "api/labels/catalogue.h"
#include "core/app_state.h"
#include "base/timing.h"
#include "gateway/request_context.h"
#include "runtime/panic_report.h"

namespace corvane {

using WorkMap = std::map<std::string, std::string>;  // mail id → work id
using ReadMarks = std::unordered_map<std::string, bool>;
using MemberMap = std::map<std::string, std::vector<nlohmann::json>>;  // conversation → rows

struct LabelsAndTimeZone {
    ApiResult<std::string> time_zone;
    ApiResult<std::vector<EmailLabel>> catalogue;
};
// The organization's zone on a thread ("读组织时区"), the cached catalogue on the caller.
LabelsAndTimeZone read_labels_and_time_zone(const RequestContext& context);

struct ConversationsAndWorkLinks {
    ApiResult<MemberMap> members;
    ApiResult<WorkMap> work_links;
};
// The works of the listed mails on a thread ("读邮件所属工作"), the hidden members of the
// listed conversations on the caller.
ConversationsAndWorkLinks read_conversations_and_work_links(
    const RequestContext& context, const std::vector<std::string>& mail_ids,
    const std::vector<nlohmann::json>& rows, const std::vector<EmailLabel>& catalogue);

struct StatesAndWorkMails {
    ApiResult<WorkMap> member_links;
    ApiResult<WorkMap> work_mails;
    ApiResult<ReadMarks> read_states;
};
// The works of the members ("读邮件所属工作") and the mails of the works found so far
// ("读工作的邮件") on two threads, the caller's read marks of `marked_ids` on the caller.
StatesAndWorkMails read_states_and_work_mails(const RequestContext& context,
                                              const std::vector<std::string>& member_ids,
                                              const std::vector<std::string>& work_ids,
                                              const std::vector<std::string>& marked_ids);

struct MissingWorkMails {
    ApiResult<std::vector<nlohmann::json>> rows;
    ApiResult<ReadMarks> read_states;
};
// The read marks of mails of the page's works not yet listed ("读已读状态") on a thread, their
// feed rows (the space's team, 100 ids and at most 1000 rows a request) on the caller.
MissingWorkMails read_missing_work_mails(const RequestContext& context,
                                         const std::vector<std::string>& missing_ids);

struct DetailSources {
    ApiResult<std::optional<nlohmann::json>> feed_row;
    ApiResult<std::vector<EmailLabel>> catalogue;
    ApiResult<std::optional<nlohmann::json>> email;
    ApiResult<std::vector<nlohmann::json>> events;
    ApiResult<WorkMap> work_link;
};
// The catalogue ("读分类目录"), the mail record ("读邮件"), its handling events ("读处理记录")
// and its work link ("读邮件所属工作") on four threads, its feed row on the caller.
DetailSources read_detail_sources(const RequestContext& context, const std::string& view_id);

struct RelatedRows {
    std::vector<nlohmann::json> rows;  // same-conversation rows, then the work's missing mails
    ReadMarks read_states;             // of the present and the missing mails
};
struct DetailRelations {
    ApiResult<RelatedRows> related;
    ApiResult<std::optional<nlohmann::json>> owning_work;
};

// At most this many mails of the owning work are read besides those already present.
inline constexpr std::size_t kDetailWorkMailLimit = 200;

// The owning work ("读所属工作") on an outer thread while the work's mails ("读工作的邮件") and
// the same-conversation rows (without alert rows) are read, then the read marks ("读已读状态")
// of the present mails and of the work's missing ones, the first 200 in id order, beside those
// mails' rows. Marks the stages "同会话和工作里的邮件" and "补工作里的邮件和已读状态". A failed
// read of the work's mails is logged and counts as none; another failure skips what follows and
// becomes `related`.
DetailRelations read_detail_relations(const AppState& state, const RequestContext& context,
                                      const std::string& view_id,
                                      const std::optional<std::string>& conversation_id,
                                      const std::optional<std::string>& work_id,
                                      std::string_view lang, TimingSpan& span,
                                      std::int64_t now_ms);

// The crash error of a read: 500 "<stage>崩溃了".
ApiError read_crash_error(std::string_view stage);

// Test-only: the reads (and list tasks) named `stage` throw instead of reading; none: off.
void fail_inbox_read_for_tests(std::optional<std::string> stage);
// Throws a `Panic` when `stage` was named by `fail_inbox_read_for_tests`.
void throw_if_failing_for_tests(std::string_view stage);

// A read on the calling thread, with the same crash rule as the thread reads: an exception
// (or the test fault of `stage`) gives `read_crash_error(stage)`.
template <class T, class F>
ApiResult<T> caller_read(std::string_view stage, F&& read) {
    std::optional<ApiResult<T>> outcome;
    run_catching([&] {
        throw_if_failing_for_tests(stage);
        outcome.emplace(read());
    });
    if (!outcome) return refuse(read_crash_error(stage));
    return std::move(*outcome);
}

}  // namespace corvane
