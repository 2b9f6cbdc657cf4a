/*
 * Reads the catalogue on a started thread while the calling thread reads the rows, then joins and
 * assembles both outcomes.
 */
#include "api/remote/label_view_sources.h"

#include <optional>
#include <utility>

#include "api/mail_workflows/workflow_record.h"
#include "api/team_assign/rules.h"
#include "runtime/panic_report.h"

namespace corvane {

LabelViewSources load_label_view_sources(const RequestContext& context) {
    std::optional<ApiResult<std::vector<EmailLabel>>> catalogue;
    auto started = start_parallel_thread("parallel-read", [&] {
        // An exception leaving a thread's body would end the process, so it becomes this half's
        // error.
        if (run_catching([&] { catalogue.emplace(fetch_team_labels(context)); }))
            catalogue.emplace(refuse(parallel_crash_error()));
    });
    std::optional<ApiResult<JsonRows>> rows;
    // Caught here so that the join below is still reached when the rows read throws.
    const bool rows_crashed = run_catching([&] {
        rows.emplace(context.is_personal ? load_team_workflows(context)
                                         : load_assign_rule_label_keys(context));
    }).has_value();
    // The thread borrows the context and its slot: it ends before either goes.
    if (started) started->join();
    // Each half starts as the error that stands if nothing replaces it: rows crashed, catalogue
    // not started.
    LabelViewSources sources{refuse(parallel_crash_error()), refuse(parallel_start_error())};
    if (!rows_crashed && rows) sources.rows = std::move(*rows);
    if (started) sources.catalogue = catalogue ? std::move(*catalogue) : refuse(parallel_crash_error());
    return sources;
}

}  // namespace corvane
