/*
 * Turns feed settings into an address template and installs the updater's shared record.
 * `setup_updater` calls `resolve_update_endpoint` and needs a key as well before it reports
 * updating as configured.
 */
#include "updater/config.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "base/unicode.h"
#include "program/build_settings.h"

namespace corvane {

std::optional<std::string> resolve_update_endpoint(const UpdateFeedSettings& settings) {
    std::string base(trim_unicode_space(to_valid_utf8(settings.url.value_or(settings.default_feed))));
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (!base.starts_with("https://")) {
        // A build without a feed folder and no setting: only the "not configured" line says so.
        if (base.empty()) return std::nullopt;
        log_line(fmt::format("[UPDATE] 下载目录要是 https 地址：{}", base));
        return std::nullopt;
    }
    std::string channel =
        ascii_lower(trim_unicode_space(to_valid_utf8(settings.channel.value_or("stable"))));
    if (channel != "beta") channel = "stable";
    // The braces stay literal because this is concatenation, not formatting. Channel " Beta " ends
    // in "/beta/{{target}}-{{arch}}.json".
    return base + "/" + channel + "/{{target}}-{{arch}}.json";
}

UpdaterShared* setup_updater(Shell& shell, const UpdaterSetup& setup) {
    const std::string key(trim_unicode_space(to_valid_utf8(setup.public_key)));
    std::optional<std::string> endpoint = resolve_update_endpoint(setup.feed);
    if (!endpoint || key.empty()) {
        // A missing key also discards a valid endpoint, so the record never holds one without the
        // other.
        endpoint.reset();
        log_line(fmt::format("[UPDATE] 没配下载目录（CORVANE_UPDATE_URL）或升级公钥（{} 构建设置）：不检查升级",
                             kUpdaterKeySetting));
    }
    auto shared = std::make_unique<UpdaterShared>();
    shared->shell = &shell;
    shared->endpoint = endpoint;
    if (endpoint) shared->public_key = key;
    shared->state.current = setup.current_version;
    shared->state.configured = endpoint.has_value();
    // Taken before the move, which empties `shared`.
    UpdaterShared* record = shared.get();
    if (!install_updater_shared(std::move(shared))) return nullptr;
    return endpoint ? record : nullptr;
}

}  // namespace corvane
