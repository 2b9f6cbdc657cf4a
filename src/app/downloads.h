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

}  // namespace corvane
