// Which gateway this program talks to, worked out once at start-up from the environment, a table
// compiled into the program (empty in this release), the settings file "stonewick.json" in the
// data folder and built-in defaults, in that order. A configured value that is unusable leaves the
// program without a gateway (logged); it never falls back to the default.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/http_agent.h"
#include "base/json_record.h"

namespace corvane {

// The settings file, every member optional (absent and null both mean unset).
struct Config {
    std::optional<std::string> update_url;            // "updateUrl", read by the updater
    std::optional<std::string> update_channel;        // "updateChannel", read by the updater
    std::optional<std::string> gateway_url;           // "gatewayUrl"
    std::optional<std::string> gateway_project;       // "gatewayProject"
    std::optional<bool> desktop_screening;            // "desktopScreening"
    std::optional<std::int64_t> works_backfill_days;  // "worksBackfillDays"

    static const RecordForm<Config>& json_form();
};

// The text of a settings file as a `Config`; none when it is not JSON or does not fit the record
// (a member of the wrong type, a repeated member; the array form of the record is accepted).
std::optional<Config> parse_config(std::string_view text);

// "stonewick.json" in `data_folder`. Never fails: a missing, unreadable or unfitting file gives a
// `Config` with every member unset, and nothing is logged.
Config read_config_file(const std::filesystem::path& data_folder);

// Setting names mapped to texts compiled into the program.
using BuildSettings = std::map<std::string, std::string, std::less<>>;
const BuildSettings& build_time_settings();

// The lookup rule of every setting: a process environment variable of that name (when its value
// is valid UTF-8) decides alone, even when blank; otherwise the build-time table's entry, else
// the file value. The value taken is trimmed of Unicode white space; empty means unset.
std::optional<std::string> env_or_file_setting(const BuildSettings& table, std::string_view name,
                                               std::optional<std::string> file_value);

// Agent settings of workflow posts and of data-table requests.
inline constexpr HttpAgentSettings kWorkflowAgentSettings{std::chrono::seconds(120),
                                                          std::chrono::seconds(15), 3, 10};
inline constexpr HttpAgentSettings kTableAgentSettings{std::chrono::seconds(60),
                                                       std::chrono::seconds(50), 8, 10};

// The gateway's addresses and the agent of workflow posts; read-only after start-up and shared by
// every thread (the agent is safe for concurrent use).
struct GatewayClient {
    std::string workflow_base;  // base + "/workflow/" + project
    std::string table_base;     // base + "/api/v1/" + project
    std::string changes_url;    // base + "/events/corvane-my-changes"
    std::shared_ptr<HttpAgent> agent;
    std::int64_t works_backfill_days = 30;  // 1 to 90
    std::optional<bool> desktop_screening;  // present: replaces the server's screening switch
};

// Trailing slashes of `base` are removed; `works_backfill_days` 30, `desktop_screening` unset.
GatewayClient build_gateway_client(std::string_view base, std::string_view project);

// Whether host[:port] names this machine's loopback interface ("localhost", 127.0.0.0/8, [::1]):
// the only hosts plain "http://" is spoken to, because tokens and uploads would otherwise travel
// in clear.
bool is_loopback_authority(std::string_view authority);

// Reads the settings and builds the client; none (with the "[STONEWICK] " line) when the address
// or the project is unusable. An address must be "https://" and a host (with an optional port),
// no path; plain "http://" is accepted only for a loopback host ("localhost", 127.0.0.0/8, [::1]),
// because tokens would otherwise travel in clear. Logs "[AI] 本机配了 …" when the screening
// override is set. Runs once on the main thread at start-up.
std::optional<GatewayClient> load_gateway_config(const std::filesystem::path& data_folder);

// The platform's built-in no-reply sender address, trimmed and lower-cased: the setting
// "CORVANE_PLATFORM_NO_REPLY_ADDRESS" (environment first, then the build-time table); empty when
// unset. Read on every call, so a changed environment is seen at once.
std::string platform_no_reply_address();

// The host of the hosted mail service whose interception notices AI screening recognises in a
// mail's text, trimmed and lower-cased: the setting "CORVANE_INTERCEPTION_NOTICE_HOST" (read like
// the no-reply address); empty when unset, and then only the fixed notice phrases count.
std::string interception_notice_host();

// The product's public web address that invitation links begin with: the setting
// "CORVANE_INVITE_BASE_URL" (read like the no-reply address) without its trailing "/". Empty when
// unset, and when unusable: it must be "https://" and a host, or "http://" and a loopback host,
// with an optional path but no query, fragment, user part, blank or backslash; an unusable value
// logs "[INVITATIONS] CORVANE_INVITE_BASE_URL …" once per read.
std::string invite_base_url();

}  // namespace corvane
