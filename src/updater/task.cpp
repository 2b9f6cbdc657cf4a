/*
 * Runs the updater's background thread: it waits, runs one check cycle, then waits again until the
 * period passes or the record is woken. A cycle claims the record with `begin_check_cycle`, asks
 * the feed for a release, downloads and verifies the package and hands it over with `mark_ready`.
 * The claim also tells whether a package is already held; such a quiet cycle leaves the page alone
 * until a download begins. A check or download that fails, by result or by exception, is logged
 * and ends only that cycle, so the loop goes on.
 */
#include "updater/task.h"

#include <fmt/format.h>

#include <exception>
#include <string_view>

#include "base/logging.h"
#include "gateway/http_agent.h"
#include "runtime/named_thread.h"
#include "updater/feed.h"
#include "updater/install.h"
#include "updater/installer.h"
#include "updater/minisign.h"

namespace corvane {

namespace {

// The loop calls this once and keeps the agent, so a follow-up request can reuse the idle
// connection. A cycle run directly without an agent makes its own.
std::shared_ptr<const HttpAgent> update_agent() {
    // One request at a time, so one idle connection is enough; it is dropped after a minute.
    return std::make_shared<const HttpAgent>(HttpAgentSettings{
        std::chrono::duration_cast<std::chrono::milliseconds>(kUpdateRequestLimit),
        std::chrono::seconds(60), 1, 1});
}

std::string what_of(const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to get at the type behind an exception_ptr, and so at its message.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// The download and its verification; the package when both succeed.
Result<std::string> fetch_verified(const UpdaterShared& shared, const UpdateTaskOptions& options,
                                   const HttpAgent& agent, const UpdateDescriptor& release) {
    std::uint64_t downloaded = 0;
    // Starting from now means a download shorter than the interval reports no progress at all;
    // `mark_ready` sets the final byte count anyway.
    auto last_report = options.now();
    FeedRequest request{options.version, options.ca_file};
    auto package = download_package(agent, release, request,
                                    [&](std::size_t chunk, std::optional<std::uint64_t> total) {
                                        downloaded += chunk;
                                        const auto now = options.now();
                                        // With 500 ms and chunks at 200, 400 and 600 ms, only the
                                        // third reports, carrying the sum of all three; the next
                                        // report comes at 1100 ms or later.
                                        if (now - last_report >= options.progress_interval) {
                                            last_report = now;
                                            report_download_progress(downloaded, total);
                                        }
                                    });
    if (!package) return package;
    // The release's version goes in as well, so the package is checked against the version the
    // feed announced. On failure the bytes are dropped here and never reach the record.
    auto verified = verify_package_signature(*package, release.signature, shared.public_key, release.version);
    if (!verified) return fail(std::move(verified.error()));
    return package;
}

}  // namespace

void run_update_cycle(UpdaterShared& shared, const UpdateTaskOptions& options) {
    if (!shared.endpoint) return;
    const std::optional<bool> quiet = begin_check_cycle();
    // None means another check or download is under way, so this cycle must not touch the record's
    // state.
    if (!quiet) return;
    const std::shared_ptr<const HttpAgent> agent = options.agent ? options.agent : update_agent();

    // In a quiet cycle the state stays "ready", so the page keeps offering the restart during the
    // check.
    if (!*quiet) mark_checking();
    Result<std::optional<UpdateDescriptor>> checked = fail("");
    try {
        checked = check_for_update(*agent, *shared.endpoint, FeedRequest{options.version, options.ca_file});
    } catch (...) {
        checked = fail(what_of(std::current_exception()));
    }
    if (!checked) {
        const std::string text = checked.error().full_text();
        log_line(fmt::format("[UPDATE] 检查升级失败：{}", text));
        if (!*quiet) mark_check_failed(text);
        return;
    }
    const std::optional<std::string> held = held_package_version();
    // No release, or the one already held, needs no download. With nothing held, `held` is empty
    // and equals no version, so any release goes on.
    if (!*checked || (*checked)->version == held) {
        if (!*quiet) mark_idle();
        return;
    }
    UpdateDescriptor release = std::move(**checked);
    // A copy that cannot install is told so now, rather than offered a restart that must fail.
    if (const auto installer = update_installer()) {
        if (auto refused = installer->refusal()) {
            // Both halves of the refusal, each after its own "there is a newer version".
            const std::string_view pair = *refused;
            // "甲 | A" gives "甲" and "A"; the 3 skips the separator. A text without a separator
            // serves as both halves.
            const auto bar = pair.find(" | ");
            const std::string_view zh = pair.substr(0, bar);
            const std::string_view en = bar == std::string_view::npos ? zh : pair.substr(bar + 3);
            const std::string text = fmt::format("有新版本 {0}，但{1} | Version {0} is out, but {2}",
                                                 release.version, zh, en);
            log_line(fmt::format("[UPDATE] {}", text));
            if (!*quiet) mark_check_failed(text);
            return;
        }
    }
    log_line(fmt::format("[UPDATE] 发现新版本 {}，开始下载", release.version));
    // Quiet cycles show this too. The older package stays held meanwhile, so
    // `mark_download_failed` can go back to offering it.
    mark_downloading(release.version);
    Result<std::string> package = fail("");
    try {
        package = fetch_verified(shared, options, *agent, release);
    } catch (...) {
        package = fail(what_of(std::current_exception()));
    }
    if (!package) {
        const std::string text = package.error().full_text();
        log_line(fmt::format("[UPDATE] 下载新版本 {} 失败：{}", release.version, text));
        mark_download_failed(text);
        return;
    }
    log_line(fmt::format("[UPDATE] 新版本 {} 已下载、验过签名", release.version));
    // `release` is moved from here, so its version has to be logged before this line.
    mark_ready(ReadyPackage(std::move(release), std::move(*package)));
}

void run_update_loop(UpdaterShared& shared, UpdateTaskOptions options) {
    // Made once for all cycles; otherwise each cycle would build an agent of its own.
    if (!options.agent) options.agent = update_agent();
    (void)options.wait(shared, options.first_wait);
    while (true) {
        run_update_cycle(shared, options);
        (void)options.wait(shared, options.period);
    }
}

void start_update_task(UpdaterShared& shared, UpdateTaskOptions options) {
    // The thread keeps a reference to `shared`, so the record must outlive it; the options move
    // into the lambda, which is mutable so they can be moved on.
    auto thread = spawn_named_thread("updater", [&shared, options = std::move(options)]() mutable {
        run_update_loop(shared, std::move(options));
    });
    if (!thread) {
        log_line(fmt::format("[UPDATE] 升级任务没能启动：{}", thread.error().full_text()));
        return;
    }
    thread->detach();
}

}  // namespace corvane
