// The connection settings of one mailbox as the gateway, the local mirror and the mail account
// registry hold them, and the reader of their JSON form.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "error.h"

namespace corvane {

enum class SmtpSecurity { tls, starttls, none };

struct ServerSettings {
    std::string host;  // IMAP server name
    std::uint16_t port = 0;
    bool secure = true;  // true: implicit TLS; false: STARTTLS
    std::string smtpHost;
    std::uint16_t smtpPort = 0;
    SmtpSecurity smtpSecurity = SmtpSecurity::tls;

    friend bool operator==(const ServerSettings&, const ServerSettings&) = default;
};

// Reads the object form (the six keys "host", "port", "secure", "smtpHost", "smtpPort",
// "smtpSecurity", other keys ignored) or the array form (exactly six elements in that order).
// "smtpSecurity" is one of "tls", "starttls", "none", or an object with exactly one of those keys
// and a null value. Ports must fit 16 bits without sign. Fails, naming the first fault, when a
// member is missing or of the wrong type or the value is neither object nor array.
Result<ServerSettings> deserialize_server_settings(const nlohmann::json& value);

}  // namespace corvane
