/*
 * Reads the sign-in request body, names this device for the user, and chooses the page that
 * follows a sign-up. The functions hold no state of their own and do not call the gateway.
 */
#include "api/auth.h"

#include <fmt/format.h>

#include "unicode.h"

namespace corvane {

namespace {

constexpr const char* kPlatform = "Linux";

}  // namespace

const RecordForm<CodeBody>& CodeBody::json_form() {
    static const RecordForm<CodeBody> form("CodeBody", 0,
                                           {
                                               field("email", &CodeBody::email, read_string),
                                               field("code", &CodeBody::code, read_string),
                                           });
    return form;
}

CodeBody read_code_body(std::string_view body) {
    auto record = read_json_text<CodeBody>(body);
    return record ? std::move(*record) : CodeBody{};
}

std::string device_label(const char* (*getenv)(const char*)) {
    // An empty variable counts as unset, so USER="" with USERNAME="li" gives "桌面版 · Linux · li".
    for (const char* name : {"USER", "USERNAME"}) {
        const char* value = getenv(name);
        if (value != nullptr && *value != '\0')
            return fmt::format("桌面版 · {} · {}", kPlatform, value);
    }
    return fmt::format("桌面版 · {}", kPlatform);
}

std::optional<std::string> landing_path(std::string_view redirect) {
    const std::string_view path = trim_unicode_space(redirect);
    // The whole text must match: " /inbox " becomes "/dashboard" after trimming, but
    // "/inbox?tab=1" gives none.
    if (path == "/mailboxes?welcome=1" || path == "/") return std::string(path);
    if (path == "/inbox") return std::string("/dashboard");
    return std::nullopt;
}

}  // namespace corvane
