// Setting up usage analytics at start-up: the state file, the queue database, the shared state
// and the channel, the analytics thread, and the first launch of an installation.
#pragma once

#include <filesystem>
#include <string_view>

#include "analytics/track_event.h"
#include "analytics/uploader.h"

namespace corvane {

// In this order: loads analytics.json (a missing, unreadable or invalid file gives a fresh state
// with a new install id, saved at once; an empty `installId` gets a new one, keeping the rest),
// opens and migrates analytics.db, fills the two slots, starts the thread "analytics", and on a
// first launch sends "app_first_launch" with `landing_page_properties`. Never fails its caller:
// a failure after the state file logs "[ANALYTICS] 初始化失败，本次运行不采集：…" (a second call
// fails with "重复初始化" and leaves the first set-up working) and the run goes on without
// analytics. Main thread, at start-up.
void init_analytics(const std::filesystem::path& data_folder, std::string_view app_identifier,
                    UploaderContext context, AnalyticsSlots& slots = analytics_slots(),
                    MonotonicClock monotonic = {});

}  // namespace corvane
