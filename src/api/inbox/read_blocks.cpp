/*
 * Runs the gateway reads an inbox page needs side by side, so a group takes about as long as its
 * slowest read. In each group a `BlockRead` starts a thread for every read but one, the calling
 * thread makes the last through `caller_read`, and the threads are joined afterwards. Each read
 * keeps its own result or error, so the caller decides which failures matter. The reads borrow the
 * function's arguments by reference, which holds because each thread is joined before its function
 * returns. The only state shared between calls is the name of the stage set to fail in tests.
 */
#include "api/inbox/read_blocks.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "api/inbox/feed.h"
#include "api/inbox/items.h"
#include "api/inbox/query.h"
#include "api/works/work_records.h"
#include "base/error.h"
#include "runtime/named_thread.h"
#include "runtime/panic_report.h"

namespace corvane {

namespace {


// Guards `g_failing_stage`, which reading threads check while a test may be setting it.
std::mutex g_fault_lock;
std::optional<std::string> g_failing_stage;

// One read on a thread of its own, joined at the latest when it goes out of scope. It holds the
// thread that writes its outcome, so it never moves.
template <class T>
class BlockRead {
public:
    BlockRead(std::string_view stage, std::function<ApiResult<T>()> read)
        : stage_(stage), read_(std::move(read)) {
        // Started in the body, once every member is built, because `run` uses the stage, the read
        // and the outcome at once. If no thread can be started the read runs right here: the group
        // gets slower but gives the same results.
        auto started = spawn_named_thread("inbox-read", [this] { run(); });
        if (started) thread_ = std::move(*started);
        else run();
    }
    ~BlockRead() {
        // Covers a path that leaves without calling `join`, including an exception: the thread
        // writes into this object, and destroying a joinable std::thread ends the process.
        if (thread_.joinable()) thread_.join();
    }
    BlockRead(const BlockRead&) = delete;
    BlockRead& operator=(const BlockRead&) = delete;

    // To be called once, since it moves the outcome out. Joining the thread first also makes its
    // write visible here, so the outcome needs no lock. An empty outcome means the read threw, and
    // it becomes the crash error of its stage.
    ApiResult<T> join() {
        if (thread_.joinable()) thread_.join();
        if (!outcome_) return refuse(read_crash_error(stage_));
        return std::move(*outcome_);
    }

private:
    // The fault check sits inside `run_catching`, so a test fault takes the same path as a real
    // crash in the read. An exception leaves `outcome_` empty.
    void run() {
        run_catching([this] {
            throw_if_failing_for_tests(stage_);
            outcome_.emplace(read_());
        });
    }

    std::string stage_;
    std::function<ApiResult<T>()> read_;
    std::optional<ApiResult<T>> outcome_;
    std::thread thread_;
};

GatewayQuery feed_rows_query(const RequestContext& context, std::uint64_t limit) {
    GatewayQuery query;
    query.query_param("select", kFeedRowColumns)
        .query_filter("team_id", "eq", context.team_id)
        .query_param_number("limit", limit);
    return query;
}

}  // namespace

ApiError read_crash_error(std::string_view stage) {
    return api_error_with_status(500, std::string(stage) + "崩溃了");
}

// An empty optional turns the fault off. The stage has to equal the text given to the read, and
// groups that use the same stage text fail together.
void fail_inbox_read_for_tests(std::optional<std::string> stage) {
    std::lock_guard lock(g_fault_lock);
    g_failing_stage = std::move(stage);
}

void throw_if_failing_for_tests(std::string_view stage) {
    std::lock_guard lock(g_fault_lock);
    if (g_failing_stage && *g_failing_stage == stage) throw Panic("test fault in " + std::string(stage));
}

LabelsAndTimeZone read_labels_and_time_zone(const RequestContext& context) {
    // Declared before the caller's read so that both are under way at once; joining it earlier
    // would put them one after the other.
    BlockRead<std::string> zone("读组织时区", [&] { return org_time_zone(context); });
    auto catalogue = caller_read<std::vector<EmailLabel>>(
        "读分类目录", [&] { return fetch_team_labels_cached(context); });
    return {zone.join(), std::move(catalogue)};
}

ConversationsAndWorkLinks read_conversations_and_work_links(
    const RequestContext& context, const std::vector<std::string>& mail_ids,
    const std::vector<nlohmann::json>& rows, const std::vector<EmailLabel>& catalogue) {
    BlockRead<WorkMap> works("读邮件所属工作", [&] {
        return load_work_ids_for_emails(context, "email_id", mail_ids);
    });
    auto members = caller_read<MemberMap>(
        "读会话子邮件", [&] { return load_conversation_members(context, rows, catalogue); });
    return {std::move(members), works.join()};
}

StatesAndWorkMails read_states_and_work_mails(const RequestContext& context,
                                              const std::vector<std::string>& member_ids,
                                              const std::vector<std::string>& work_ids,
                                              const std::vector<std::string>& marked_ids) {
    // Two lookups through the same function in opposite directions: by mail for the works of
    // `member_ids`, and by work for the mails of `work_ids`. They do not depend on each other, so
    // neither waits.
    BlockRead<WorkMap> member_links("读邮件所属工作", [&] {
        return load_work_ids_for_emails(context, "email_id", member_ids);
    });
    BlockRead<WorkMap> work_mails("读工作的邮件", [&] {
        return load_work_ids_for_emails(context, "work_id", work_ids);
    });
    auto states = caller_read<ReadMarks>("读已读状态",
                                         [&] { return load_read_states(context, marked_ids); });
    auto links = member_links.join();
    return {std::move(links), work_mails.join(), std::move(states)};
}

MissingWorkMails read_missing_work_mails(const RequestContext& context,
                                         const std::vector<std::string>& missing_ids) {
    BlockRead<ReadMarks> states("读已读状态",
                                [&] { return load_read_states(context, missing_ids); });
    auto rows = caller_read<std::vector<nlohmann::json>>("读工作里的邮件", [&] {
        return gateway_get_by_ids(context, kInboxFeedView, "email_id", missing_ids,
                                  feed_rows_query(context, 1000));
    });
    return {std::move(rows), states.join()};
}

// Five independent reads for one mail. The labels come from `fetch_team_labels`, not from the
// cached variant that `read_labels_and_time_zone` uses.
DetailSources read_detail_sources(const RequestContext& context, const std::string& view_id) {
    BlockRead<std::vector<EmailLabel>> labels("读分类目录",
                                              [&] { return fetch_team_labels(context); });
    BlockRead<std::optional<nlohmann::json>> email("读邮件",
                                                   [&] { return load_mail_row(context, view_id); });
    BlockRead<std::vector<nlohmann::json>> events(
        "读处理记录", [&] { return load_mail_handling_events(context, view_id); });
    BlockRead<WorkMap> work("读邮件所属工作", [&] {
        const std::string ids[] = {view_id};
        return load_work_ids_for_emails(context, "email_id", ids);
    });
    auto row = caller_read<std::optional<nlohmann::json>>("读邮件行", [&] {
        GatewayQuery query = scope_filter(context);
        query.query_param("select", kFeedRowColumns).query_filter("email_id", "eq", view_id);
        return select_one_or_reply(context, kInboxFeedView, query);
    });
    // The caller's own read has finished by now, so the joins wait only for whatever is still
    // running, and a failed read does not discard the other four.
    DetailSources sources{std::move(row), labels.join(), email.join(), events.join(), work.join()};
    return sources;
}

// The owning work is read alongside two dependent stages: first the conversation's rows and the
// work's mail ids, then the rows still missing and the read marks. `span` is used only on the
// calling thread, outside the reads.
DetailRelations read_detail_relations(const AppState& state, const RequestContext& context,
                                      const std::string& view_id,
                                      const std::optional<std::string>& conversation_id,
                                      const std::optional<std::string>& work_id,
                                      std::string_view lang, TimingSpan& span,
                                      std::int64_t now_ms) {
    BlockRead<std::optional<nlohmann::json>> owning_work("读所属工作", [&] {
        return load_work_item(state, context, work_id, lang, now_ms);
    });

    // Called on the spot, so an early return on an error leaves only this block; the owning work
    // is still joined and returned beside the error.
    auto related = [&]() -> ApiResult<RelatedRows> {
        RelatedRows out;
        // Empty successes to start with, filled inside the inner scope. That scope ends before the
        // stage is timed, so the timing covers both reads.
        ApiResult<std::vector<nlohmann::json>> conversation_rows = std::vector<nlohmann::json>{};
        ApiResult<WorkMap> work_mails = WorkMap{};
        {
            BlockRead<WorkMap> mails("读工作的邮件", [&]() -> ApiResult<WorkMap> {
                if (!work_id) return WorkMap{};
                const std::string ids[] = {*work_id};
                return load_work_ids_for_emails(context, "work_id", ids);
            });
            conversation_rows = caller_read<std::vector<nlohmann::json>>(
                "读同会话邮件", [&]() -> ApiResult<std::vector<nlohmann::json>> {
                    if (!conversation_id) return std::vector<nlohmann::json>{};
                    GatewayQuery query = scope_filter(context);
                    // "alert_id" is added to the columns because `retain_rows_without_alert_id`
                    // needs it. That filter runs after the limit of 200, so fewer rows may remain
                    // even when more exist.
                    query.query_param("select", std::string(kFeedRowColumns) + ",alert_id")
                        .query_filter("conversation_id", "eq", *conversation_id)
                        .query_filter("mail_workflow_run_id", "is", "null")
                        .query_order("received_at.desc")
                        .query_param_number("limit", 200);
                    auto rows = select_or_reply(context, kInboxFeedView, query);
                    if (!rows) return refuse(std::move(rows.error()));
                    return retain_rows_without_alert_id(std::move(*rows));
                });
            work_mails = mails.join();
        }
        record_stage_timing(span, "同会话和工作里的邮件");
        if (!conversation_rows) return refuse(std::move(conversation_rows.error()));
        out.rows = std::move(*conversation_rows);

        // Finds the work's mails that the conversation did not bring. With rows a and b, viewed
        // mail v and work mails a, c and v, only c is missing, and the marks are read for a, b, v
        // and c. The viewed mail is added so that it gets a mark and is not fetched again.
        std::vector<std::string> all_ids = email_ids_of_rows(out.rows);
        all_ids.push_back(view_id);
        const std::set<std::string> present(all_ids.begin(), all_ids.end());
        std::vector<std::string> missing;
        // A failed lookup of the work's mails does not end the block: the result goes to
        // `owning_works_or_empty` unchecked, unlike the conversation rows above.
        for (const auto& [mail, work] : owning_works_or_empty(std::move(work_mails))) {
            if (missing.size() == kDetailWorkMailLimit) break;
            if (!present.contains(mail)) missing.push_back(mail);
        }
        all_ids.insert(all_ids.end(), missing.begin(), missing.end());

        ApiResult<std::vector<nlohmann::json>> missing_rows = std::vector<nlohmann::json>{};
        ApiResult<ReadMarks> states = ReadMarks{};
        {
            // The marks need only ids, which are all known by now, so they can be read while the
            // missing rows are still being fetched.
            BlockRead<ReadMarks> marks("读已读状态",
                                       [&] { return load_read_states(context, all_ids); });
            missing_rows = caller_read<std::vector<nlohmann::json>>("读工作里的邮件", [&] {
                return gateway_get_by_ids(context, kInboxFeedView, "email_id", missing,
                                          feed_rows_query(context, kDetailWorkMailLimit));
            });
            states = marks.join();
        }
        record_stage_timing(span, "补工作里的邮件和已读状态");
        if (!missing_rows) return refuse(std::move(missing_rows.error()));
        if (!states) return refuse(std::move(states.error()));
        // Appended after the conversation's rows without sorting again, so the newest-first order
        // holds only for the first part of the list.
        for (auto& row : *missing_rows) out.rows.push_back(std::move(row));
        out.read_states = std::move(*states);
        return out;
    }();
    return {std::move(related), owning_work.join()};
}

}  // namespace corvane
