#include "gateway/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/json_record.h"
#include "base/logging.h"
#include "base/unicode.h"

namespace corvane {

namespace {

// The maker's production gateway; a build setting, not something a user types.
constexpr const char* kDefaultGatewayUrl = "https://gateway.corvane.app";
constexpr const char* kDefaultProject = "quillnest";
constexpr std::int64_t kDefaultBackfillDays = 30;

constexpr const char* kGatewayUrl = "CORVANE_GATEWAY_URL";
constexpr const char* kGatewayProject = "CORVANE_GATEWAY_PROJECT";
constexpr const char* kDesktopScreening = "DESKTOP_AI_SCREENING";
constexpr const char* kWorksBackfillDays = "WORKS_BACKFILL_DAYS";
constexpr const char* kPlatformNoReply = "CORVANE_PLATFORM_NO_REPLY_ADDRESS";
constexpr const char* kInterceptionNoticeHost = "CORVANE_INTERCEPTION_NOTICE_HOST";
constexpr const char* kInviteBaseUrl = "CORVANE_INVITE_BASE_URL";

std::string strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

bool is_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_loopback_ipv4(std::string_view host) {
    if (!host.starts_with("127.")) return false;
    int parts = 0;
    while (true) {
        auto dot = host.find('.');
        std::string_view part = host.substr(0, dot);
        if (!is_digits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return parts == 4;
}

}  // namespace

bool is_loopback_authority(std::string_view authority) {
    std::string_view host = authority;
    if (host.starts_with("[")) {
        auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !(rest.front() == ':' && is_digits(rest.substr(1)))) return false;
        return host.substr(0, close + 1) == "[::1]";
    }
    if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
        if (!is_digits(host.substr(colon + 1))) return false;
        host = host.substr(0, colon);
    }
    return ascii_iequals(host, "localhost") || is_loopback_ipv4(host);
}

namespace {

bool usable_address(std::string_view address) {
    for (std::string_view prefix : {std::string_view("https://"), std::string_view("http://")}) {
        if (!address.starts_with(prefix)) continue;
        std::string_view rest = address.substr(prefix.size());
        if (rest.empty() || rest.find('/') != std::string_view::npos) return false;
        return prefix == "https://" || is_loopback_authority(rest);
    }
    return false;
}

bool usable_project(std::string_view project) {
    for (char c : project) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::int64_t backfill_days_from(const std::optional<std::string>& value) {
    if (!value) return kDefaultBackfillDays;
    std::string_view text = *value;
    bool negative = text.starts_with("-");
    std::string_view digits = negative ? text.substr(1) : text;
    if (!is_digits(digits)) return kDefaultBackfillDays;
    // Any number of digits: a value past the 64-bit range is past the bound on its side.
    std::int64_t number = 0;
    bool beyond = false;
    for (char c : digits) {
        if (number > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
            beyond = true;
            break;
        }
        number = number * 10 + (c - '0');
    }
    if (negative) return 1;  // every negative value and -0 lie below the bound
    if (beyond) return 90;
    return std::clamp<std::int64_t>(number, 1, 90);
}

// An invitation link is opened by somebody else's browser: only an address it can reach safely.
bool usable_site_base(std::string_view base) {
    for (unsigned char c : base)
        if (c <= 0x20 || c == 0x7f || c == '\\' || c == '?' || c == '#') return false;
    for (std::string_view prefix : {std::string_view("https://"), std::string_view("http://")}) {
        if (!base.starts_with(prefix)) continue;
        std::string_view rest = base.substr(prefix.size());
        std::string_view authority = rest.substr(0, rest.find('/'));
        if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
        return prefix == "https://" || is_loopback_authority(authority);
    }
    return false;
}

}  // namespace

const RecordForm<Config>& Config::json_form() {
    static const RecordForm<Config> form(
        "Config", 0,
        {
            field("updateUrl", &Config::update_url, read_optional(read_string)),
            field("updateChannel", &Config::update_channel, read_optional(read_string)),
            field("gatewayUrl", &Config::gateway_url, read_optional(read_string)),
            field("gatewayProject", &Config::gateway_project, read_optional(read_string)),
            field("desktopScreening", &Config::desktop_screening, read_optional(read_bool)),
            field("worksBackfillDays", &Config::works_backfill_days, read_optional(read_i64)),
        });
    return form;
}

std::optional<Config> parse_config(std::string_view text) {
    auto config = read_json_text<Config>(text);
    if (!config) return std::nullopt;
    return std::move(*config);
}

Config read_config_file(const std::filesystem::path& data_folder) {
    std::ifstream in(data_folder / "stonewick.json", std::ios::binary);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return {};
    return parse_config(text.str()).value_or(Config{});
}

const BuildSettings& build_time_settings() {
    static const BuildSettings table;  // nothing is compiled in for this release
    return table;
}

std::optional<std::string> env_or_file_setting(const BuildSettings& table, std::string_view name,
                                               std::optional<std::string> file_value) {
    std::optional<std::string> taken;
    const char* variable = std::getenv(std::string(name).c_str());
    if (variable != nullptr && is_valid_utf8(variable)) {
        taken = variable;
    } else if (auto entry = table.find(name); entry != table.end()) {
        taken = entry->second;
    } else {
        taken = std::move(file_value);
    }
    if (!taken) return std::nullopt;
    std::string trimmed(trim_unicode_space(*taken));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

GatewayClient build_gateway_client(std::string_view base, std::string_view project) {
    GatewayClient client;
    client.agent = std::make_shared<HttpAgent>(kWorkflowAgentSettings);
    std::string trimmed = strip_trailing_slashes(base);
    client.workflow_base = fmt::format("{}/workflow/{}", trimmed, project);
    client.table_base = fmt::format("{}/api/v1/{}", trimmed, project);
    client.changes_url = trimmed + "/events/corvane-my-changes";
    return client;
}

std::optional<GatewayClient> load_gateway_config(const std::filesystem::path& data_folder) {
    const Config file = read_config_file(data_folder);
    const BuildSettings& table = build_time_settings();

    auto configured_url = env_or_file_setting(table, kGatewayUrl, file.gateway_url);
    std::string address = configured_url.value_or(kDefaultGatewayUrl);
    std::string base = strip_trailing_slashes(address);
    if (!usable_address(base)) {
        log_line(fmt::format("[STONEWICK] 没配网关域名（{}，只填 https://域名）：{}", kGatewayUrl,
                             address));
        return std::nullopt;
    }

    std::string project =
        env_or_file_setting(table, kGatewayProject, file.gateway_project).value_or(kDefaultProject);
    if (!usable_project(project)) {
        log_line(fmt::format("[STONEWICK] 没配网关项目（{}）", kGatewayProject));
        return std::nullopt;
    }

    GatewayClient client = build_gateway_client(base, project);

    std::optional<std::string> screening_file;
    if (file.desktop_screening) screening_file = *file.desktop_screening ? "true" : "false";
    if (auto screening = env_or_file_setting(table, kDesktopScreening, screening_file)) {
        std::string lowered = ascii_lower(*screening);
        bool on = lowered == "1" || lowered == "on" || lowered == "yes" || lowered == "true";
        client.desktop_screening = on;
        log_line(fmt::format("[AI] 本机配了 {}={}，不跟服务端的初筛开关", kDesktopScreening,
                             on ? "true" : "false"));
    }

    std::optional<std::string> backfill_file;
    if (file.works_backfill_days) backfill_file = std::to_string(*file.works_backfill_days);
    client.works_backfill_days =
        backfill_days_from(env_or_file_setting(table, kWorksBackfillDays, backfill_file));
    return client;
}

std::string platform_no_reply_address() {
    return ascii_lower(env_or_file_setting(build_time_settings(), kPlatformNoReply, std::nullopt)
                           .value_or(std::string()));
}

std::string interception_notice_host() {
    return unicode_lower(
        env_or_file_setting(build_time_settings(), kInterceptionNoticeHost, std::nullopt)
            .value_or(std::string()));
}

std::string invite_base_url() {
    auto configured = env_or_file_setting(build_time_settings(), kInviteBaseUrl, std::nullopt);
    if (!configured) return {};
    std::string base = strip_trailing_slashes(*configured);
    if (!usable_site_base(base)) {
        log_line(fmt::format("[INVITATIONS] {} 不能用（只填 https://域名，可带路径），不给邀请链接：{}",
                             kInviteBaseUrl, *configured));
        return {};
    }
    return base;
}

}  // namespace corvane
