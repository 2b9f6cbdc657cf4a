#include "app/downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "api/dispatch.h"
#include "app/app_state.h"
#include "base/logging.h"
#include "app/shell_port.h"
#include "base/unicode.h"
#include "base/url.h"

namespace corvane {

namespace {

// Past this many taken names the folder is treated as unusable rather than searched forever.
constexpr unsigned kMaxNumberedNames = 10000;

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
    std::string name(trim_unicode_space(sanitize_download_file_name(reply_name)));
    const std::size_t dots = name.find_first_not_of('.');
    name.erase(0, dots == std::string::npos ? name.size() : dots);
    return name.empty() ? std::string("download") : name;
}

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
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail(save_error(std::strerror(errno)));
        }
        const bool written = write_all(fd, bytes);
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

void download_api_file(Shell& shell, std::string_view path, DownloadDone done) {
    const std::optional<AppState> state = shell.registered_state();
    if (!state) return done(fail("正在启动，请稍候"));

    auto address = parse_url(fmt::format("quillnest://localhost{}", path));
    if (!address) return done(fail(address.error()));
    RawHttpRequest raw;
    raw.method = "GET";
    raw.uri = address->query ? address->path + "?" + *address->query : address->path;
    std::optional<ApiRequest> request = parse_scheme_request(raw);
    if (!request) return done(fail("下载地址不对"));

    dispatch_on_blocking_pool(
        *state, std::move(*request), [&shell, done = std::move(done)](DispatchResult result) {
            auto folder = shell.downloads_folder();
            if (!folder) return done(fail(folder.error()));
            auto saved = save_download_reply(result.reply, *folder);
            if (saved) {
                if (auto shown = shell.reveal_file(*saved); !shown)
                    log_line(fmt::format("[DOWNLOAD] 在文件管理器里显示失败：{}",
                                         shown.error().full_text()));
            }
            done(std::move(saved));
        });
}

}  // namespace corvane
