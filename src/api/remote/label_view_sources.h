// The labels view's two reads, apart from the runners themselves so that the runners need
// nothing of the gateway (their race checks build them alone).
#pragma once

#include <vector>

#include "api/labels/catalogue.h"
#include "api/remote/parallel_reads.h"
#include "gateway/request_context.h"

namespace corvane {

// What the labels view of the workflow list counts, read side by side: the space's routing rows
// (the workflows in a personal space, the enabled auto-assign rules with label keys in a team
// space) and the team's catalogue. Each half keeps its own outcome.
struct LabelViewSources {
    ApiResult<JsonRows> rows;
    ApiResult<std::vector<EmailLabel>> catalogue;
};

// Reads the catalogue on one started thread ("parallel-read") and the rows on the calling thread.
// A catalogue read that throws gives 500 "并发请求崩溃了" for its half, a thread that cannot be
// started 500 "没能开始并发读取"; the rows are read either way.
LabelViewSources load_label_view_sources(const RequestContext& context);

}  // namespace corvane
