/*
 * Builds error values and turns them into JSON. The internal-error functions all end in the text
 * form, which writes the log line before it builds the reply, so one call gives one log entry.
 */
#include "base/api_error.h"

#include <string>

#include "base/logging.h"

namespace corvane {

ApiError api_error_with_status(int status, std::string_view message) {
    ApiError error;
    error.message = std::string(message);
    // The range is checked before the cast: 65736 becomes 500 instead of wrapping to 200 in 16
    // bits.
    error.status = (status >= 100 && status <= 999) ? static_cast<std::uint16_t>(status) : 500;
    return error;
}

nlohmann::json error_reply_json(const ApiError& error) {
    nlohmann::json body = nlohmann::json::object();
    body["error"] = error.message;
    if (error.code) body["code"] = *error.code;
    if (error.request_id) body["request_id"] = *error.request_id;
    return body;
}

ApiError with_request_id(ApiError error, std::string_view request_id) {
    error.request_id = std::string(request_id);
    return error;
}

ApiError internal_error_reply(std::string_view text) {
    std::string line = "[API] ";
    line += text;
    log_line(line);
    return api_error_with_status(500, text);
}

ApiError internal_error_reply(const Error& error) {
    return internal_error_reply(error.full_text());
}

ApiError api_internal_error(const Error& error) { return internal_error_reply(error); }

}  // namespace corvane
