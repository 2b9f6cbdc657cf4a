// The body of the mailbox connect request: nine optional keys, each null read as absent. The
// two ports stay raw JSON values (number or text) for the connect handler's own port reading;
// the SMTP mode stays text for it to map. Read with `read_json_text<ConnectBody>`, which refuses
// a repeated key, a value of the wrong JSON type, anything after the value and nesting beyond
// 128 levels; the handler treats every refusal like an empty body.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_record.h"

namespace corvane {

struct ConnectBody {
    std::optional<std::string> email;
    std::optional<std::string> host;
    nlohmann::json port;  // null when absent
    std::optional<std::string> password;
    std::optional<bool> secure;
    std::optional<std::string> smtpHost;
    nlohmann::json smtpPort;  // null when absent
    std::optional<std::string> smtpSecurity;
    std::optional<std::string> progressId;

    static const RecordForm<ConnectBody>& json_form();
};

}  // namespace corvane
