// The error reply of the local API: what every handler, gate and the scheme layer give back when a
// request is refused or fails, and the JSON body the page reads from it.
// Pure values and functions; safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Spelled with its folder: a plain "error.h" here would find this very file first.
#include "base/error.h"

namespace corvane {

struct ApiError {
    // The sentence shown to the user.
    std::string message;
    // The id of the AI workflow request that failed, when the error comes from one.
    std::optional<std::string> request_id;
    // A machine-readable code; always one of the program's fixed texts, never peer or request
    // text. "login_required" and "starting" also select response headers.
    std::optional<std::string> code;
    std::uint16_t status = 500;
};

// An error with `message`, no code and no request id. `status` is used when it lies in 100..999;
// any other number becomes 500.
ApiError api_error_with_status(int status, std::string_view message);

// {"code":…,"error":…,"request_id":…} with absent fields left out (keys in byte order).
nlohmann::json error_reply_json(const ApiError& error);

// The same error with its request id replaced by `request_id`.
ApiError with_request_id(ApiError error, std::string_view request_id);

// The answer to an unexpected failure: logs "[API] " and the error with its causes, and gives
// that same text with status 500, no code and no request id. The text form is for callers whose
// error is already text.
ApiError internal_error_reply(const Error& error);
ApiError internal_error_reply(std::string_view text);

// Same as `internal_error_reply`; both names are in use by handlers.
ApiError api_internal_error(const Error& error);

}  // namespace corvane
