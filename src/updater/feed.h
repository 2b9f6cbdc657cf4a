// The update feed and the package download, over the gateway client's HTTP agent: https only, no
// redirects, one time limit per request, proxies from the environment, the system's roots. The
// feed answers "<base>/<channel>/linux-x86_64.json"; a 204 means no update. Texts of failures are
// the ones the page recognises ("Could not fetch a valid release JSON from the remote", "error
// sending request for url (…)", "Download request failed with status: …").
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "program/build_settings.h"
#include "updater/state.h"

namespace corvane {

class HttpAgent;

// The feed answer is a small JSON file; anything longer is not one.
inline constexpr std::size_t kMaxFeedBody = 1024 * 1024;
// Each request (the check, the download), body included.
inline constexpr std::chrono::seconds kUpdateRequestLimit{900};

// "linux-x86_64" on this build: the feed file's name and its platform entry.
std::string update_platform();

struct FeedRequest {
    std::string version;                 // sent as "X-Corvane-Version"; also the running version
    std::optional<std::string> ca_file;  // tests only: their feed host's CA
};

// The endpoint with "{{target}}" and "{{arch}}" (also percent-encoded) filled in, parsed as an
// absolute address; "下载目录地址不对：{}" with the parser's reason when it does not parse.
Result<std::string> feed_address(std::string_view endpoint);

// A feed file's body: the release when its version is newer than `running`, none when it is not.
// Fails with the JSON reader's own text for malformed JSON, and with a text of ours for a file
// that does not describe a release or lacks this platform's entry.
Result<std::optional<UpdateDescriptor>> read_feed(std::string_view body, std::string_view running);

// The text for a request that could not be sent: "error sending request for url (<url>): " and
// libcurl's text, with a word the page reads as "unreachable" for a refused connection, an
// unresolved host and a time-out.
std::string transport_failure_text(std::string_view url, int curl_code, std::string_view curl_text);

// One check of the feed: the newer release, or none (204, or not newer).
Result<std::optional<UpdateDescriptor>> check_for_update(const HttpAgent& agent,
                                                         std::string_view endpoint,
                                                         const FeedRequest& request);

// Called with each chunk's size and the announced total (none when not announced).
using DownloadProgress = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// The package into memory, bounded by `kMaxPackageSize` (a larger announced length is refused
// before the body comes; a body passing the cap is cut off).
Result<std::string> download_package(const HttpAgent& agent, const UpdateDescriptor& release,
                                     const FeedRequest& request, const DownloadProgress& progress);

}  // namespace corvane
