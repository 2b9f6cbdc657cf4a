// Sign-in by a one-time code sent to the user's e-mail address, and sign-out. The back end only
// forwards the two sign-in steps to the gateway's named functions, stores the tokens it gets
// back and resets every cached view of the previous account; the gateway decides what a valid
// code is. Handlers run on the blocking pool like every local API request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "app_state.h"
#include "json_record.h"

namespace corvane {

// The body of both sign-in routes: "email" and "code", texts, each empty when absent. A body
// that does not read as this record (not JSON, not an object, a repeated key, a value that is
// not a text, null included, anything after the value) counts as no body: both fields empty.
struct CodeBody {
    std::string email;
    std::string code;

    static const RecordForm<CodeBody>& json_form();
};

CodeBody read_code_body(std::string_view body);

// "桌面版 · Linux · <name>", or "桌面版 · Linux" without a name. The name is USER when set and not
// empty, else USERNAME likewise; `getenv` stands for the process environment.
std::string device_label(const char* (*getenv)(const char*));

// The page to open after a sign-up, from the gateway's "redirect" with white space trimmed:
// "/mailboxes?welcome=1" and "/" stay, "/inbox" becomes "/dashboard"; anything else is none.
std::optional<std::string> landing_path(std::string_view redirect);

}  // namespace corvane
