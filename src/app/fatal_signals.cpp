/*
 * Writes a small JSON crash record when one of five fatal signals arrives, then lets the signal
 * end the process. Install does what may need the heap or a lock in advance: it copies the folder,
 * id, version and UTC offset into static memory and only then sets the handlers. The first handler
 * to run builds the record in fixed buffers, writes it under a temporary name, renames it and
 * raises the signal again. Atomic flags keep it to one record at most, and to none when the
 * termination path has already written its own.
 */
#include "app/fatal_signals.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/build_info.h"
#include "runtime/named_thread.h"
#include "base/uuid.h"
#include "program/build_settings.h"

namespace corvane {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kPathBytes = 4096;

// Everything the handler needs, made before any signal can come.
char fatal_signals_g_folder[kPathBytes];
char g_id[37];
// The running version, copied at install: the handler may not build a string.
char g_version[64];
// Worked out at install because localtime_r may take a lock that the interrupted thread already
// holds; records use this offset for the rest of the run.
long g_utc_offset_seconds = 0;
std::atomic<bool> g_prepared{false};
std::atomic<bool> g_handling{false};
std::atomic<bool> g_termination_recorded{false};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];
bool g_installed = false;

// A bounded text buffer for signal context: appends never overflow, they are cut.
struct Text {
    char bytes[16384];
    std::size_t size = 0;
    void add(const char* text) {
        for (; *text != '\0' && size + 1 < sizeof bytes; ++text) bytes[size++] = *text;
    }
    void add_char(char c) {
        if (size + 1 < sizeof bytes) bytes[size++] = c;
    }
    // Digits come out lowest first and are added in reverse, after the zeros that fill up to
    // width: 7 with width 2 gives "07". A wider value is not cut to width.
    void add_number(unsigned long long value, int width) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && count < 24);
        for (int pad = count; pad < width; ++pad) add_char('0');
        while (count > 0) add_char(digits[--count]);
    }
    void add_hex(unsigned long long value) {
        add("0x");
        char digits[16];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0 && count < 16);
        while (count > 0) add_char(digits[--count]);
    }
    // A JSON string's content: quotes, backslashes and controls escaped.
    void add_json(const char* text) {
        for (; *text != '\0'; ++text) {
            // Unsigned, so that the bytes of UTF-8 text (0x80 and up) are not negative and taken
            // for controls; they pass unchanged.
            const unsigned char c = static_cast<unsigned char>(*text);
            if (c == '"' || c == '\\') {
                add_char('\\');
                add_char(static_cast<char>(c));
            } else if (c < 0x20) {
                add("\\u00");
                add_char("0123456789abcdef"[c >> 4]);
                add_char("0123456789abcdef"[c & 0xF]);
            } else {
                add_char(static_cast<char>(c));
            }
        }
    }
    void terminate() { bytes[size] = '\0'; }
};

const char* signal_name(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "SIG?";
    }
}

// Days since 1970-01-01 as a civil date (Howard Hinnant's algorithm; plain arithmetic).
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
    // Moves the zero day to 0000-03-01, so a leap day falls at the end of a counted year, and
    // splits into eras of 400 years (146097 days). Day 0 becomes 719468: era 4, day 135080 of it,
    // year 369, day 306 of that year, month index 10, hence 1 January. January and February belong
    // to the next civil year, so 1969 becomes 1970.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

void fatal_signals_write_all(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, bytes, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

void write_signal_record(int signal) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long local = static_cast<long long>(now.tv_sec) + g_utc_offset_seconds;
    long long days = local / 86400;
    long long seconds = local % 86400;
    // Division rounds toward zero, so a time before the epoch needs correcting: -3600 gives day 0
    // and -3600 s, which becomes day -1 and 82800 s, or 23:00.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    long long year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(days, year, month, day);
    const auto hour = static_cast<unsigned>(seconds / 3600);
    const auto minute = static_cast<unsigned>(seconds % 3600 / 60);
    const auto second = static_cast<unsigned>(seconds % 60);

    // Static buffers keep 16 KB each off the interrupted thread's stack; g_handling lets one
    // thread in at a time, so they are not written by two.
    static Text name;
    name.size = 0;
    name.add(fatal_signals_g_folder);
    name.add("/");
    name.add_number(static_cast<unsigned long long>(year), 4);
    name.add_number(month, 2);
    name.add_number(day, 2);
    name.add_char('-');
    name.add_number(hour, 2);
    name.add_number(minute, 2);
    name.add_number(second, 2);
    name.add_char('-');
    for (int i = 0; i < 8; ++i) name.add_char(g_id[i]);
    name.add(".json");
    name.terminate();
    static Text partial;
    partial.size = 0;
    partial.add(name.bytes);
    partial.add(".partial");
    partial.terminate();

    static Text record;
    record.size = 0;
    record.add("{\"arch\":\"");
    record.add(kBuildArch);
    record.add("\",\"backtrace\":\"");
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    for (int i = 0; i < count; ++i) {
        // Backslash and n as two characters, the JSON escape; a raw line break would make the
        // string invalid.
        if (i > 0) record.add("\\n");
        record.add("  ");
        record.add_number(static_cast<unsigned long long>(i), 1);
        record.add(": ");
        record.add_hex(reinterpret_cast<unsigned long long>(frames[i]));
    }
    record.add("\",\"id\":\"");
    record.add(g_id);
    record.add(
        "\",\"kind\":\"panic\",\"location\":\"\",\"log_tail\":\"\",\"message\":\"收到致命信号 ");
    record.add(signal_name(signal));
    record.add("\",\"os\":\"linux\",\"thread\":\"");
    const std::string& thread = current_thread_name();
    record.add_json(thread.empty() ? "未命名" : thread.c_str());
    record.add("\",\"time\":\"");
    record.add_number(static_cast<unsigned long long>(year), 4);
    record.add_char('-');
    record.add_number(month, 2);
    record.add_char('-');
    record.add_number(day, 2);
    record.add_char('T');
    record.add_number(hour, 2);
    record.add_char(':');
    record.add_number(minute, 2);
    record.add_char(':');
    record.add_number(second, 2);
    const long offset = g_utc_offset_seconds / 60;
    record.add_char(offset < 0 ? '-' : '+');
    record.add_number(static_cast<unsigned long long>((offset < 0 ? -offset : offset) / 60), 2);
    record.add_char(':');
    record.add_number(static_cast<unsigned long long>((offset < 0 ? -offset : offset) % 60), 2);
    record.add("\",\"version\":\"");
    record.add_json(g_version);
    record.add("\"}");

    // The rename puts the record under its final name in one step, so a search for ".json" files
    // does not meet one still being written.
    const int fd = ::open(partial.bytes, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    fatal_signals_write_all(fd, record.bytes, record.size);
    ::close(fd);
    ::rename(partial.bytes, name.bytes);

    static Text line;
    line.size = 0;
    line.add("[CRASH] 收到致命信号 ");
    line.add(signal_name(signal));
    line.add("，崩溃记录已写下\n");
    fatal_signals_write_all(STDERR_FILENO, line.bytes, line.size);
}

void on_fatal_signal(int signal) {
    // exchange lets only the first signal through, also when a second thread crashes or the
    // writing itself faults; later ones go straight to raise.
    if (!g_handling.exchange(true) && g_prepared.load() && !g_termination_recorded.load())
        write_signal_record(signal);
    // The handler was installed to run once: the default action now ends the process.
    ::raise(signal);
}

}  // namespace

void install_fatal_signal_handlers(const std::filesystem::path& folder) {
    const std::string path = folder.string();
    // The file name adds 30 bytes and ".partial" 8 more, so 64 spare bytes are enough. A longer
    // path, or a second call, installs nothing.
    if (path.size() + 64 >= kPathBytes || g_installed) return;
    std::memcpy(fatal_signals_g_folder, path.c_str(), path.size() + 1);
    const std::string id = new_uuid_v4();
    std::memcpy(g_id, id.c_str(), sizeof g_id);
    const std::string version = running_version();
    // Leaves the last byte of the zeroed array alone, so a version cut at 63 bytes is still
    // terminated.
    std::memcpy(g_version, version.c_str(), std::min(version.size(), sizeof g_version - 1));
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (localtime_r(&now, &tm) != nullptr) g_utc_offset_seconds = tm.tm_gmtoff;
    // The first backtrace loads its unwinder, which may allocate: never in signal context.
    void* frames[4];
    (void)::backtrace(frames, 4);
    g_prepared = true;

    struct sigaction action {};
    action.sa_handler = &on_fatal_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action on entry and SA_NODEFER leaves the signal
    // unblocked, so the raise in the handler takes effect right there.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    g_installed = true;
}

void mark_termination_recorded() { g_termination_recorded = true; }

// Clears the flags too, so that a later install starts afresh and can record again.
void restore_fatal_signal_handlers() {
    if (!g_installed) return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed = false;
    g_prepared = false;
    g_handling = false;
    g_termination_recorded = false;
}

}  // namespace corvane
