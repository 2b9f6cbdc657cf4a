#include "base/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "base/secret_mask.h"
#include "base/unicode.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using SysClockTime = std::chrono::system_clock::time_point;

constexpr std::string_view kDayFileExtension = ".log";
// Day files this many days old (today minus the file's date) or older go at start-up.
constexpr int kKeepDays = 30;

// The one process-wide writer. `folder` is fixed at creation and read without the lock; the open
// day (`day_open`, `day`, `fd`) changes only under `lock`, date and handle together.
struct LogWriter {
    fs::path folder;
    std::mutex lock;
    bool day_open = false;
    date::year_month_day day{};
    int fd = -1;
};

// Installed once and, outside tests, never replaced or freed: threads read it without a lock.
std::atomic<LogWriter*> g_writer{nullptr};
std::atomic<SysClockTime (*)()> g_clock{nullptr};

SysClockTime wall_now() {
    auto* injected = g_clock.load(std::memory_order_acquire);
    return injected != nullptr ? injected() : std::chrono::system_clock::now();
}

struct LocalStamp {
    date::year_month_day day;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millis = 0;
};

LocalStamp local_stamp(SysClockTime when) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(when.time_since_epoch());
    const auto secs = floor<seconds>(ms);
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) gmtime_r(&t, &tm);
    LocalStamp stamp;
    stamp.day = date::year{tm.tm_year + 1900} / date::month{unsigned(tm.tm_mon + 1)} /
                date::day{unsigned(tm.tm_mday)};
    stamp.hour = tm.tm_hour;
    stamp.minute = tm.tm_min;
    stamp.second = tm.tm_sec;
    stamp.millis = static_cast<int>((ms - secs).count());
    return stamp;
}

// Writes every byte of the pieces, resuming after short writes; errors end it silently.
void logging_write_all(int fd, iovec* pieces, int count) {
    while (count > 0) {
        const ssize_t written = ::writev(fd, pieces, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        auto left = static_cast<std::size_t>(written);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
}

void write_stderr_copy(std::string_view message) {
    char feed[] = "\n";
    iovec pieces[2] = {{const_cast<char*>(message.data()), message.size()}, {feed, 1}};
    logging_write_all(STDERR_FILENO, pieces, 2);
}

// The inner step of `log_line` and `log_line_try`; the caller holds `writer.lock`.
void write_log_line(LogWriter& writer, std::string_view message) {
    const LocalStamp now = local_stamp(wall_now());
    if (!writer.day_open || writer.day != now.day) {
        const fs::path path = log_file_name(writer.folder, now.day);
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (writer.fd >= 0) ::close(writer.fd);
        writer.fd = fd;
        writer.day = now.day;
        writer.day_open = fd >= 0;
        if (!writer.day_open) return;
    }
    char stamp[32];
    const int length = std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d ", now.hour,
                                     now.minute, now.second, now.millis);
    char feed[] = "\n";
    iovec pieces[3] = {{stamp, static_cast<std::size_t>(std::max(length, 0))},
                       {const_cast<char*>(message.data()), message.size()},
                       {feed, 1}};
    logging_write_all(writer.fd, pieces, 3);
}

// "YYYY-MM-DD" with a real calendar date, nothing else.
bool parse_day(std::string_view text, date::year_month_day& day) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    auto number = [&](std::size_t from, std::size_t count, int& out) {
        out = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int y = 0, m = 0, d = 0;
    if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d)) return false;
    day = date::year{y} / date::month{unsigned(m)} / date::day{unsigned(d)};
    return day.ok();
}

}  // namespace

void init_logging(const fs::path& folder) {
    try {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder, ec)) {
            if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
            write_stderr_copy("[LOG] 建日志目录失败：" + ec.message());
            return;
        }
        const date::sys_days today{local_stamp(wall_now()).day};
        for (const auto& [day, path] : list_log_files(folder)) {
            if ((today - date::sys_days{day}).count() >= kKeepDays) fs::remove(path, ec);
        }
        auto* writer = new LogWriter{};
        writer->folder = folder;
        LogWriter* none = nullptr;
        if (!g_writer.compare_exchange_strong(none, writer, std::memory_order_acq_rel)) {
            delete writer;
        }
    } catch (...) {
        // Logging never fails its caller; without a writer the run logs to standard error.
    }
}

void log_line(std::string_view given) {
    try {
        // A secret that slipped into a message never reaches standard error or the file.
        const auto masked = mask_secrets_if_any(given);
        const std::string_view message = masked ? std::string_view(*masked) : given;
        write_stderr_copy(message);
        LogWriter* writer = g_writer.load(std::memory_order_acquire);
        if (writer == nullptr) return;
        std::lock_guard hold(writer->lock);
        write_log_line(*writer, message);
    } catch (...) {
    }
}

void log_line_try(std::string_view given) {
    try {
        const auto masked = mask_secrets_if_any(given);
        const std::string_view message = masked ? std::string_view(*masked) : given;
        write_stderr_copy(message);
        LogWriter* writer = g_writer.load(std::memory_order_acquire);
        if (writer == nullptr) return;
        std::unique_lock hold(writer->lock, std::try_to_lock);
        if (!hold.owns_lock()) return;
        write_log_line(*writer, message);
    } catch (...) {
    }
}

fs::path log_folder() {
    LogWriter* writer = g_writer.load(std::memory_order_acquire);
    return writer != nullptr ? writer->folder : fs::path{};
}

fs::path log_file_name(const fs::path& folder, date::year_month_day day) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02u-%02u%s", int(day.year()), unsigned(day.month()),
                  unsigned(day.day()), kDayFileExtension.data());
    return folder / name;
}

std::vector<std::pair<date::year_month_day, fs::path>> list_log_files(const fs::path& folder) {
    std::vector<std::pair<date::year_month_day, fs::path>> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return files;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!is_valid_utf8(name) || name.size() <= kDayFileExtension.size() ||
            !std::string_view(name).ends_with(kDayFileExtension)) {
            continue;
        }
        date::year_month_day day;
        if (!parse_day(std::string_view(name).substr(0, name.size() - kDayFileExtension.size()),
                       day)) {
            continue;
        }
        files.emplace_back(day, it->path());
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second < b.second;
    });
    return files;
}

std::string read_log_tail(std::uint64_t budget) {
    try {
        LogWriter* writer = g_writer.load(std::memory_order_acquire);
        if (writer == nullptr) return {};
        const fs::path path = log_file_name(writer->folder, local_stamp(wall_now()).day);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return {};
        struct stat info {};
        std::uint64_t start = 0;
        if (::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > budget) {
            start = static_cast<std::uint64_t>(info.st_size) - budget;
        }
        if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) {
            ::close(fd);
            return {};
        }
        // Never more than the budget, even when the file grows while it is read.
        std::string bytes;
        char chunk[16384];
        while (bytes.size() < budget) {
            const auto want = static_cast<std::size_t>(
                std::min<std::uint64_t>(sizeof chunk, budget - bytes.size()));
            const ssize_t got = ::read(fd, chunk, want);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            bytes.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(fd);
        if (start != 0) {
            // Dropping the partial first line before decoding gives the same text (a line feed
            // is never part of an invalid sequence) and keeps a cut character out of the result.
            const std::size_t feed = bytes.find('\n');
            if (feed != std::string::npos) bytes.erase(0, feed + 1);
        }
        return to_valid_utf8(bytes);
    } catch (...) {
        return {};
    }
}

namespace log_testing {

void set_clock(SysClockTime (*now)()) { g_clock.store(now, std::memory_order_release); }

void reset_writer() {
    LogWriter* writer = g_writer.exchange(nullptr, std::memory_order_acq_rel);
    if (writer == nullptr) return;
    if (writer->fd >= 0) ::close(writer->fd);
    delete writer;
}

std::unique_lock<std::mutex> hold_writer_lock() {
    LogWriter* writer = g_writer.load(std::memory_order_acquire);
    if (writer == nullptr) return {};
    return std::unique_lock<std::mutex>(writer->lock);
}

}  // namespace log_testing

}  // namespace corvane
