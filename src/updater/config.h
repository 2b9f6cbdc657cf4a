// Whether this run can update itself, decided once at start-up: a feed address (environment or
// "stonewick.json", else the build's own folder) that is https, and a public key compiled into
// the build. Either way the updater's record is installed, so the page can always ask for the
// status and see whether updating is configured.
#pragma once

#include <optional>
#include <string>

#include "updater/state.h"

namespace corvane {

class Shell;

// The feed settings as read (environment first, then the settings file; trimmed, empty = none).
struct UpdateFeedSettings {
    std::optional<std::string> url;
    std::optional<std::string> channel;
    std::string default_feed;  // the built-in folder
};

// The feed address template: base (trimmed, trailing "/"s removed), "/", channel ("beta" or
// "stable", any other word "stable"), "/{{target}}-{{arch}}.json". None, with the
// "[UPDATE] 下载目录要是 https 地址：" line, unless the base begins with "https://" exactly.
std::optional<std::string> resolve_update_endpoint(const UpdateFeedSettings& settings);

struct UpdaterSetup {
    UpdateFeedSettings feed;
    std::string public_key;  // trimmed here; empty means none
    std::string current_version;
};

// Builds and installs the process-wide record (state "idle", configured when both an endpoint
// and a key are there, with the "没配下载目录" line otherwise). Returns the record when it was
// installed now and is configured, so the caller starts the update task; nullptr when not
// configured or when a record was already installed (then nothing changes).
UpdaterShared* setup_updater(Shell& shell, const UpdaterSetup& setup);

}  // namespace corvane
