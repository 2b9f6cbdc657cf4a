#include "mail/server_settings.h"

namespace corvane {

namespace {

Result<std::string> read_text(const nlohmann::json& v, const char* key) {
    if (!v.is_string()) return fail(fmt::format("\"{}\" 应为字符串", key));
    return v.get<std::string>();
}

Result<std::uint16_t> read_port(const nlohmann::json& v, const char* key) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFF) {
        return static_cast<std::uint16_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 0xFFFF) {
        return static_cast<std::uint16_t>(v.get<std::int64_t>());
    }
    return fail(fmt::format("\"{}\" 应为 0 到 65535 的整数", key));
}

Result<bool> read_bool(const nlohmann::json& v, const char* key) {
    if (!v.is_boolean()) return fail(fmt::format("\"{}\" 应为 true 或 false", key));
    return v.get<bool>();
}

std::optional<SmtpSecurity> security_from_text(const std::string& text) {
    if (text == "tls") return SmtpSecurity::tls;
    if (text == "starttls") return SmtpSecurity::starttls;
    if (text == "none") return SmtpSecurity::none;
    return std::nullopt;
}

Result<SmtpSecurity> read_security(const nlohmann::json& v) {
    std::optional<SmtpSecurity> security;
    if (v.is_string()) {
        security = security_from_text(v.get<std::string>());
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
        security = security_from_text(v.begin().key());
    }
    if (!security) return fail("\"smtpSecurity\" 应为 \"tls\"、\"starttls\" 或 \"none\"");
    return *security;
}

Result<ServerSettings> read_members(const nlohmann::json* const members[6]) {
    ServerSettings s;
    auto host = read_text(*members[0], "host");
    if (!host) return fail(host.error());
    auto port = read_port(*members[1], "port");
    if (!port) return fail(port.error());
    auto secure = read_bool(*members[2], "secure");
    if (!secure) return fail(secure.error());
    auto smtp_host = read_text(*members[3], "smtpHost");
    if (!smtp_host) return fail(smtp_host.error());
    auto smtp_port = read_port(*members[4], "smtpPort");
    if (!smtp_port) return fail(smtp_port.error());
    auto security = read_security(*members[5]);
    if (!security) return fail(security.error());
    s.host = std::move(*host);
    s.port = *port;
    s.secure = *secure;
    s.smtpHost = std::move(*smtp_host);
    s.smtpPort = *smtp_port;
    s.smtpSecurity = *security;
    return s;
}

}  // namespace

Result<ServerSettings> deserialize_server_settings(const nlohmann::json& value) {
    static const char* const keys[6] = {"host",     "port",     "secure",
                                        "smtpHost", "smtpPort", "smtpSecurity"};
    const nlohmann::json* members[6] = {};
    if (value.is_object()) {
        for (int i = 0; i < 6; ++i) {
            auto it = value.find(keys[i]);
            if (it == value.end()) return fail(fmt::format("缺少 \"{}\"", keys[i]));
            members[i] = &*it;
        }
    } else if (value.is_array()) {
        if (value.size() != 6) return fail("服务器设置数组应有 6 个元素");
        for (int i = 0; i < 6; ++i) members[i] = &value[static_cast<std::size_t>(i)];
    } else {
        return fail("服务器设置应为对象");
    }
    return read_members(members);
}

}  // namespace corvane
