// Sending logs and crash records to the maker's support storage: the gateway function
// "desktop-upload-url" hands out a one-time signed address, and the data is PUT there. The log
// upload (`logs_upload`, declared with the start-up services) packs the log bundle and leaves out
// the oldest day files until the archive fits 50 MiB. Blocking: worker pool or the crash thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "base/error.h"

namespace corvane {

struct AppState;
struct LogBundle;

// The largest log archive sent; one of exactly this size is still sent.
inline constexpr std::size_t kMaxLogUploadBytes = 52'428'800;

// The storage base address when nothing else is set.
inline constexpr const char* kDefaultStorageBase = "https://storage.googleapis.com/";
// Its setting (environment, build table; the settings file has no member for it).
inline constexpr const char* kStorageUrlSetting = "CORVANE_STORAGE_URL";

struct UploadFailure {
    enum class Kind { login_required, failed };
    Kind kind = Kind::failed;
    std::string message;  // empty for login_required
};

// The address every signed upload address must begin with: the setting, else the default. A
// set value must be "https://host[:port]/…" (plain "http://" only for a loopback host) and gets
// a closing "/" when it lacks one; any other value fails the upload.
Result<std::string> storage_base_address();

// Asks "desktop-upload-url" for an address for `data` of kind "log" (`is_log`) or "crash" and
// sends it there; the storage's object name on success (empty when the gateway named none). The
// failure's text is in `lang` ("en" English, else Chinese): the About page shows it as it is.
tl::expected<std::string, UploadFailure> upload_logs(const AppState& state, bool is_log,
                                                     std::string_view data,
                                                     std::string_view lang = "zh");

// Packs and uploads the bundle, leaving out one more of the oldest day files each time the
// archive is above `limit` bytes (never the newest day, crash records or "about.txt").
// Its errors, and the gateway's own answers, are in the page's language `lang`.
Result<std::string> upload_logs_blocking(const AppState& state, const LogBundle& bundle,
                                         std::size_t limit = kMaxLogUploadBytes,
                                         std::string_view lang = "zh");

// "连不上谷歌云存储：" (English for `lang` "en") and the transport error.
std::string storage_unreachable_text(std::string_view error, std::string_view lang = "zh");

}  // namespace corvane
