/*
 * Packs an about text, the log files and the crash records into a ZIP built in memory, then writes
 * it to the download folder and reveals it. Listing and reading are separate steps: the bundle
 * holds only names and paths, and the bytes are read while the archive is built, so a file may
 * vanish in between. The output file is opened only once the archive is complete, so a failed
 * build leaves none.
 */
#include "app/log_bundle.h"

#include <fmt/format.h>
#include <zip.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <system_error>

#include "program/app_paths.h"
#include "core/app_state.h"
#include "app/background_services.h"
#include "base/build_info.h"
#include "base/logging.h"
#include "base/read_file.h"
#include "program/shell_port.h"
#include "base/unicode.h"
#include "program/build_settings.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::string archive_error(zip_t* archive) {
    const char* text = zip_strerror(archive);
    return text != nullptr ? text : "未知错误";
}

// Owns the archive until it is closed or discarded.
struct Archive {
    zip_source_t* buffer = nullptr;
    zip_t* zip = nullptr;
    ~Archive() {
        // The archive goes first, as it holds its own reference to the buffer; zip is set to null
        // after a successful close, which has already freed it.
        if (zip != nullptr) zip_discard(zip);
        if (buffer != nullptr) zip_source_free(buffer);
    }
};

}  // namespace

std::string log_bundle_about_text(SysTime now) {
    return fmt::format("{} {}（{}）\n系统 linux {}\n打包时间 {}\n", kProductName, running_version(),
                       kAppIdentifier, kBuildArch, format_rfc3339_local(now));
}

Result<LogBundle> log_bundle_about() {
    const fs::path folder = log_folder();
    if (folder.empty()) return fail("日志还没开始记录");
    LogBundle bundle;
    bundle.about = log_bundle_about_text(std::chrono::system_clock::now());
    bundle.logs = log_bundle_entry_names(list_log_files(folder));
    std::error_code ec;
    fs::directory_iterator it(folder / "crashes", ec);
    // A missing crashes folder just means no crash entries, and an error midway keeps those
    // already found.
    if (!ec) {
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            if (auto entry = crash_bundle_entry(it->path()))
                bundle.crashes.push_back(std::move(*entry));
        }
    }
    return bundle;
}

std::vector<BundleEntry> log_bundle_entry_names(
    const std::vector<std::pair<date::year_month_day, fs::path>>& files) {
    std::vector<BundleEntry> entries;
    entries.reserve(files.size());
    // The name in the archive comes from the day alone, so the days must differ: zip_file_add as
    // called here refuses a name that is already there.
    for (const auto& [day, path] : files)
        entries.push_back({"logs/" + log_file_name({}, day).filename().string(), path});
    return entries;
}

std::optional<BundleEntry> crash_bundle_entry(const fs::path& file) {
    const std::string name = file.filename().string();
    // Entry names are added as UTF-8, so others are skipped. A signal record still being written
    // ends in ".json.partial" and does not match.
    if (!is_valid_utf8(name) || name.size() < 5 || !std::string_view(name).ends_with(".json"))
        return std::nullopt;
    return BundleEntry{"crashes/" + name, file};
}

// skip leaves out that many logs from the front: with 5 logs and skip = 2 the last three are
// packed, and with 5 or more none. The about text and the crash records go in regardless.
Result<std::string> build_log_zip(const LogBundle& bundle, std::size_t skip) {
    const std::time_t started = std::time(nullptr);
    zip_error_t error;
    zip_error_init(&error);
    Archive archive;
    archive.buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (archive.buffer == nullptr) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    archive.zip = zip_open_from_source(archive.buffer, ZIP_TRUNCATE, &error);
    if (archive.zip == nullptr) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    zip_error_fini(&error);
    // The archive now owns one reference of the buffer; ours keeps it past zip_close.
    zip_source_keep(archive.buffer);

    // libzip reads entry data only when the archive is closed: the bytes stay here until then.
    std::deque<std::string> contents;
    auto add = [&](const std::string& name, std::string bytes) -> Result<void> {
        // A deque does not move its elements on push_back, so pointers given to libzip for earlier
        // entries stay valid; a vector could move short strings along with their bytes. The final
        // 0 passed to zip_source_buffer tells libzip not to free the data.
        contents.push_back(std::move(bytes));
        const std::string& data = contents.back();
        zip_source_t* source = zip_source_buffer(archive.zip, data.data(), data.size(), 0);
        if (source == nullptr) return fail(archive_error(archive.zip));
        const zip_int64_t index = zip_file_add(archive.zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // libzip takes over the source only when the add succeeds.
            zip_source_free(source);
            return fail(archive_error(archive.zip));
        }
        const auto at = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive.zip, at, ZIP_CM_DEFLATE, 6) != 0 ||
            zip_file_set_mtime(archive.zip, at, started, 0) != 0)
            return fail(archive_error(archive.zip));
        return {};
    };

    if (auto added = add("about.txt", bundle.about); !added) return fail(added.error());
    auto add_file = [&](const BundleEntry& entry) -> Result<void> {
        auto bytes = read_whole_file(entry.path);
        if (!bytes) return {};  // deleted or unreadable meanwhile: left out
        return add(entry.name, std::move(*bytes));
    };
    for (std::size_t i = skip; i < bundle.logs.size(); ++i)
        if (auto added = add_file(bundle.logs[i]); !added) return fail(added.error());
    for (const BundleEntry& entry : bundle.crashes)
        if (auto added = add_file(entry); !added) return fail(added.error());

    // A failed close leaves the archive open for the destructor to discard; a successful one frees
    // it, so the pointer must be cleared.
    if (zip_close(archive.zip) != 0) return fail(archive_error(archive.zip));
    archive.zip = nullptr;

    zip_source_t* buffer = archive.buffer;
    if (zip_source_open(buffer) != 0) return fail("读不出打好的压缩包");
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const zip_int64_t got = zip_source_read(buffer, chunk, sizeof chunk);
        if (got < 0) {
            zip_source_close(buffer);
            return fail("读不出打好的压缩包");
        }
        if (got == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    zip_source_close(buffer);
    return bytes;
}

std::string log_bundle_file_name(SysTime now) {
    return fmt::format("Corvane-日志-{}.zip", format_local_compact(now));
}

Result<std::string> logs_export(const AppState& state) {
    auto bundle = log_bundle_about();
    if (!bundle) return fail(bundle.error());
    if (state.shell == nullptr) return fail("unknown path");
    auto downloads = state.shell->downloads_folder();
    if (!downloads) return fail("unknown path");
    std::error_code ec;
    // A fresh home may not have its Downloads folder yet.
    fs::create_directories(*downloads, ec);
    const fs::path file =
        fs::absolute(*downloads / log_bundle_file_name(std::chrono::system_clock::now()), ec);
    auto zip = build_log_zip(*bundle, 0);
    if (!zip) return fail(fmt::format("导出日志失败：{}", zip.error().message));
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (out) out.write(zip->data(), static_cast<std::streamsize>(zip->size()));
        // Closed by hand so that an error in the last flush still shows in the stream's state,
        // which is tested next.
        if (out) out.close();
        if (!out) {
            const int code = errno;
            return fail(fmt::format("导出日志失败：{}",
                                    std::error_code(code, std::generic_category()).message()));
        }
    }
    // The export has succeeded by now, so a failed reveal is only logged and the path is still
    // returned.
    if (auto shown = state.shell->reveal_file(file); !shown)
        log_line(fmt::format("[LOG] 在文件管理器里显示失败：{}", shown.error().full_text()));
    return file.string();
}

}  // namespace corvane
