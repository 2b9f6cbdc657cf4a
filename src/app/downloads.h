// Files the page asks to download: fetched from the local API like any page request, saved in the
// user's download folder under a safe name that is not taken yet, then shown in the file manager.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "base/error.h"

namespace corvane {

class Shell;

// Each of " * / : < > ? \ | and every code point below 32 or from 127 to 159 becomes "_"; every
// other character (non-ASCII included) stays. Invalid UTF-8 is read with U+FFFD first.
std::string sanitize_download_file_name(std::string_view name);

// The name a downloaded file is saved under: sanitised, white space trimmed at both ends, leading
// "." removed; "download" when nothing is left.
std::string download_file_name(std::string_view reply_name);

// The n-th candidate for `name`: the name itself for n = 1, else "stem (n).ext" split at the last
// "." (a.tar.gz gives "a.tar (2).gz"), or "name (n)" when it has no ".".
std::string numbered_download_name(std::string_view name, unsigned n);

// Writes `bytes` into a new file in `folder` (created when missing) named `name`, or the first
// numbered candidate not taken yet. Each candidate is created exclusively, so two downloads of the
// same name never write into one file, and an existing file or link is never opened. Gives the
// saved file's path; fails with "保存文件失败：{}" (nothing is left behind on a failed write).
Result<std::filesystem::path> save_download(const std::filesystem::path& folder,
                                            std::string_view name, std::string_view bytes);

// What a download's API reply becomes: an error reply fails with the error's message, a JSON
// reply with "这个链接不是文件"; a file reply is saved with `save_download` under
// `download_file_name` of its name.
Result<std::filesystem::path> save_download_reply(const ApiReply& reply,
                                                  const std::filesystem::path& folder);

using DownloadDone = std::function<void(Result<std::filesystem::path>)>;

// The body of the command `download_api_file`: `path` is the page's API path ("/api/…"). Fails
// with "正在启动，请稍候" before the state is registered, the address parser's text for a path an
// address cannot hold, "下载地址不对" outside "/api/", then as `save_download_reply`; a failed
// reveal in the file manager is only logged ("[DOWNLOAD] 在文件管理器里显示失败：{}"). Returns at
// once; `done` runs once, on a worker thread (or at once for the early failures).
void download_api_file(Shell& shell, std::string_view path, DownloadDone done);

// What opening a file of the local API came to. Not opened: no program on this desktop takes its
// type (`reason` empty), or the program did not start (`reason` says why); then no copy is kept and
// the page offers to save it instead, so one click never leaves a file in Downloads.
struct OpenedApiFile {
    bool opened = false;
    std::string name;  // the name it is saved under, as `download_file_name` makes it
    std::string reason;
};

using OpenDone = std::function<void(Result<OpenedApiFile>)>;

// The types handed to another program: those the page shows in place (pictures and PDF). Anything
// else (a script, a desktop entry) could run code in the program the desktop picks for it.
bool opens_in_program(std::string_view content_type);

// Removes the files in `folder` last written before `before`: the copies programs were given are
// kept while they may still be reading them, not for ever.
void prune_opened_copies(const std::filesystem::path& folder,
                         std::filesystem::file_time_type before);

// What an "open" reply becomes: an error reply fails with the error's message, a JSON reply with
// "这个链接不是文件", a file of a type `opens_in_program` refuses with "这种文件不能直接打开，请下载";
// otherwise the file is written under `download_file_name` of its name into `folder` (copies older
// than a day are removed first) and handed to the shell's `open_file` with its MIME type. A failed
// start is logged ("[DOWNLOAD] 打开文件失败：{}").
Result<OpenedApiFile> open_file_reply(Shell& shell, const ApiReply& reply,
                                      const std::filesystem::path& folder);

// The body of the command `open_api_file`: fetched and refused as by `download_api_file`, then as
// `open_file_reply` with `opened_folder`. `done` runs once, as for `download_api_file`.
void open_api_file(Shell& shell, std::string_view path, std::filesystem::path opened_folder,
                   OpenDone done);

}  // namespace corvane
