/*
 * Runs start-up as a chain in which the first failed step returns its error and the later ones are
 * skipped: folders, log, data folder, then migrations.
 */
#include "app/app.h"

#include <fmt/format.h>
#include <malloc.h>

#include <system_error>

#include "base/build_info.h"
#include "base/logging.h"
#include "app/migrations.h"
#include "program/build_settings.h"

namespace corvane {

std::string start_line_details() {
    return fmt::format("{} {} {} {}", kAppIdentifier, running_version(), kBuildOs, kBuildArch);
}

void limit_memory_arenas() { mallopt(M_ARENA_MAX, 2); }

Result<BackEndStart> start_back_end() {
    auto paths = resolve_app_paths();
    if (!paths) return fail(paths.error());

    init_logging(paths->log_folder);
    log_line(fmt::format("[APP] 启动 {}", start_line_details()));

    // With an error_code the call reports failure as a value, not an exception; a folder that
    // already exists leaves it clear, so later starts pass.
    std::error_code ec;
    std::filesystem::create_directories(paths->data_folder, ec);
    if (ec)
        return fail(fmt::format("建数据目录失败：{}", paths->data_folder.string()),
                    make_error(ec.message()));

    auto db_path = run_migrations(paths->database_file);
    if (!db_path) return fail(db_path.error());
    return BackEndStart{*paths, *db_path};
}

}  // namespace corvane
