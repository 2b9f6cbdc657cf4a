// The connection settings of one mailbox as the gateway, the local mirror and the mail account
// registry hold them, and the reading of their JSON form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_record.h"

namespace corvane {

enum class SmtpSecurity { tls, starttls, none };

// "tls", "starttls" or "none" exactly, or an object with exactly one of those keys and a null
// value ({"starttls": null}); everything else is refused.
Result<SmtpSecurity> read_smtp_security(JsonIn in);
// "tls", "starttls" or "none".
std::string_view smtp_security_text(SmtpSecurity security);

struct ServerSettings {
    std::string host;  // IMAP server name
    std::uint16_t port = 0;
    bool secure = true;  // true: implicit TLS; false: STARTTLS
    std::string smtpHost;
    std::uint16_t smtpPort = 0;
    SmtpSecurity smtpSecurity = SmtpSecurity::tls;

    friend bool operator==(const ServerSettings&, const ServerSettings&) = default;

    // Six required fields in this order; the array form holds exactly six values.
    static const RecordForm<ServerSettings>& json_form();
};

// Reads the object form (other keys ignored) or the array form; fails with the record reader's
// text when a member is missing or of the wrong type, or the value is neither.
Result<ServerSettings> deserialize_server_settings(const nlohmann::json& value);

// The object form with the six keys in declared order ("host", "port", "secure", "smtpHost",
// "smtpPort", "smtpSecurity"); `dump()` of it is the compact text the gateway and the mirror keep.
nlohmann::ordered_json serialize_server_settings(const ServerSettings& settings);

}  // namespace corvane
