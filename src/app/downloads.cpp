/*
 * Turns a page's API path into a GET request, runs it on the blocking pool and makes a file on
 * disk of the reply. Both commands share one fetch step, whose refusals reach the callback on the
 * caller's thread, while the reply is handled on a worker. One command saves into the download
 * folder and reveals the file; the other writes a short-lived copy into a given folder and hands
 * it to another program. Both end in the same save routine, which moves on to the next numbered
 * name when one is taken.
 */
#include "app/downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "api/dispatch.h"
#include "core/app_state.h"
#include "base/logging.h"
#include "program/shell_port.h"
#include "base/unicode.h"
#include "base/url.h"

namespace corvane {

namespace {

// Past this many taken names the folder is treated as unusable rather than searched forever.
constexpr unsigned kMaxNumberedNames = 10000;

// Must be asked about decoded code points, not bytes: "É" is the bytes C3 89, and 0x89 (137) lies
// in the range refused here.
bool is_replaced(char32_t c) {
    switch (c) {
        case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\':
        case U'|':
            return true;
        default:
            return c < 32 || (c >= 127 && c <= 159);
    }
}

Error save_error(std::string_view reason) { return make_error(fmt::format("保存文件失败：{}", reason)); }

// Writes all of `bytes` to `fd`; false with errno set on failure.
bool write_all(int fd, std::string_view bytes) {
    // write may take only part of the bytes, so the loop drops what was taken and goes on; an
    // empty input succeeds without a call.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string sanitize_download_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t pos = 0; pos < name.size();) {
        const char32_t c = utf8_next(name, pos);
        if (is_replaced(c)) out.push_back('_');
        else utf8_append(out, c);
    }
    return out;
}

std::string download_file_name(std::string_view reply_name) {
    // Sanitising comes first, so a leading tab is already "_" when the ends are trimmed. Dots go
    // last, so " .env" gives "env" and "../x" gives "_x"; a name of dots alone, such as "..", is
    // erased whole and becomes "download".
    std::string name(trim_unicode_space(sanitize_download_file_name(reply_name)));
    const std::size_t dots = name.find_first_not_of('.');
    name.erase(0, dots == std::string::npos ? name.size() : dots);
    return name.empty() ? std::string("download") : name;
}

// "report.pdf" with n = 2 gives "report (2).pdf"; 0 counts as 1. Names from download_file_name
// never start with ".", so for them the stem before the last dot is not empty.
std::string numbered_download_name(std::string_view name, unsigned n) {
    if (n <= 1) return std::string(name);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return fmt::format("{} ({})", name, n);
    return fmt::format("{} ({}).{}", name.substr(0, dot), n, name.substr(dot + 1));
}

Result<std::filesystem::path> save_download(const std::filesystem::path& folder,
                                            std::string_view name, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(save_error(ec.message()));
    for (unsigned n = 1; n <= kMaxNumberedNames; ++n) {
        const std::filesystem::path path = folder / numbered_download_name(name, n);
        // O_EXCL makes the test for a taken name and the creation one step; a separate check
        // beforehand would leave a gap in which another download could take the name.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail(save_error(std::strerror(errno)));
        }
        const bool written = write_all(fd, bytes);
        // Kept before close, which may set errno itself. A failed close counts as a failed save,
        // as it can report a write error that came late; when both fail, the write's reason is
        // given.
        const int write_errno = errno;
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            const int reason = written ? errno : write_errno;
            ::unlink(path.c_str());
            return fail(save_error(std::strerror(reason)));
        }
        return path;
    }
    return fail(save_error("同名文件太多"));
}

Result<std::filesystem::path> save_download_reply(const ApiReply& reply,
                                                  const std::filesystem::path& folder) {
    if (const auto* error = std::get_if<ApiError>(&reply.form)) return fail(error->message);
    if (std::holds_alternative<JsonReply>(reply.form)) return fail("这个链接不是文件");
    const auto& file = std::get<FileReply>(reply.form);
    return save_download(folder, download_file_name(file.file_name), file.bytes);
}

namespace {

// Runs the page's API path as a GET of the page would be run, and hands its reply to `answer` on
// a worker thread; the early refusals go to `refused` at once.
void fetch_api_file(Shell& shell, std::string_view path, const std::function<void(Error)>& refused,
                    std::function<void(ApiReply)> answer) {
    const std::optional<AppState> state = shell.registered_state();
    if (!state) return refused(make_error("正在启动，请稍候"));

    // The fixed scheme and host only turn the path into an address for parse_url; the request
    // takes just the path and query from it.
    auto address = parse_url(fmt::format("quillnest://localhost{}", path));
    if (!address) return refused(address.error());
    RawHttpRequest raw;
    raw.method = "GET";
    raw.uri = address->query ? address->path + "?" + *address->query : address->path;
    std::optional<ApiRequest> request = parse_scheme_request(raw);
    if (!request) return refused(make_error("下载地址不对"));

    dispatch_on_blocking_pool(*state, std::move(*request),
                              [answer = std::move(answer)](DispatchResult result) {
                                  answer(std::move(result.reply));
                              });
}

// The MIME type of a reply's content type: the part before any parameter, trimmed, lower case.
std::string mime_type_of(std::string_view content_type) {
    return ascii_lower(trim_unicode_space(content_type.substr(0, std::min(content_type.find(';'), content_type.size()))));
}

}  // namespace

// The refusal callback may hold done by reference because fetch_api_file calls it only before
// returning. The reply callback can outlive this call and so owns a copy; shell stays a reference
// and must outlive the requests in flight.
void download_api_file(Shell& shell, std::string_view path, DownloadDone done) {
    fetch_api_file(
        shell, path, [&done](Error error) { done(fail(std::move(error))); },
        [&shell, done](ApiReply reply) {
            auto folder = shell.downloads_folder();
            if (!folder) return done(fail(folder.error()));
            auto saved = save_download_reply(reply, *folder);
            if (saved) {
                if (auto shown = shell.reveal_file(*saved); !shown)
                    log_line(fmt::format("[DOWNLOAD] 在文件管理器里显示失败：{}",
                                         shown.error().full_text()));
            }
            done(std::move(saved));
        });
}

bool opens_in_program(std::string_view content_type) {
    const std::string type = mime_type_of(content_type);
    for (const char* shown : {"image/png", "image/gif", "image/jpeg", "image/webp", "application/pdf"})
        if (type == shown) return true;
    return false;
}

void prune_opened_copies(const std::filesystem::path& folder,
                         std::filesystem::file_time_type before) {
    std::error_code ec;
    // A folder that does not exist yet sets ec and the loop never starts. Errors of single entries
    // go to entry_ec, so one unreadable file does not end the sweep.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || entry_ec) continue;
        const auto written = it->last_write_time(entry_ec);
        if (!entry_ec && written < before) std::filesystem::remove(it->path(), entry_ec);
    }
}

Result<OpenedApiFile> open_file_reply(Shell& shell, const ApiReply& reply,
                                      const std::filesystem::path& folder) {
    if (const auto* error = std::get_if<ApiError>(&reply.form)) return fail(error->message);
    if (std::holds_alternative<JsonReply>(reply.form)) return fail("这个链接不是文件");
    const auto& file = std::get<FileReply>(reply.form);
    if (!opens_in_program(file.content_type)) return fail("这种文件不能直接打开，请下载");
    // The name in the answer has no number, even when the copy is saved as "a (2).pdf" because an
    // earlier "a.pdf" is still there.
    OpenedApiFile answer{false, download_file_name(file.file_name), {}};
    prune_opened_copies(folder, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
    auto saved = save_download(folder, answer.name, file.bytes);
    if (!saved) return fail(saved.error());
    auto opened = shell.open_file(*saved, mime_type_of(file.content_type));
    // Three outcomes: an error gives opened = false with a reason, a plain false gives no reason,
    // and true keeps the copy. The first two remove the copy below, yet still count as a
    // successful result.
    answer.opened = opened && *opened;
    if (!opened) {
        answer.reason = opened.error().full_text();
        log_line(fmt::format("[DOWNLOAD] 打开文件失败：{}", answer.reason));
    }
    if (!answer.opened) {
        std::error_code ec;
        std::filesystem::remove(*saved, ec);
    }
    return answer;
}

void open_api_file(Shell& shell, std::string_view path, std::filesystem::path opened_folder,
                   OpenDone done) {
    fetch_api_file(
        shell, path, [&done](Error error) { done(fail(std::move(error))); },
        [&shell, folder = std::move(opened_folder), done](ApiReply reply) {
            done(open_file_reply(shell, reply, folder));
        });
}

}  // namespace corvane
