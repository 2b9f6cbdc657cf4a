/*
 * Reads and saves the signed-in user's display name through one row of the gateway's `profiles`
 * table. Both handlers build a request context first and then load the row by that context's
 * profile id. Saving checks the text before either step, writes only a name that differs, and
 * touches the cached name last, so a failed read or write leaves the cache as it was.
 */
#include "api/account/profile.h"

#include "gateway/request_context.h"
#include "api/shell/shell_cache.h"
#include "base/json_record.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace corvane {

std::string normalize_profile_name(std::string_view name) {
    std::string out;
    bool pending_blank = false;
    // A blank is only remembered when something has already been written, and is only written when
    // another visible piece follows. That drops blanks at both ends and folds runs into one: "
    // Ann \t Lee " becomes "Ann Lee".
    for (std::size_t pos = 0; pos < name.size();) {
        // utf8_next moves pos past the character, so its start is kept in order to copy the
        // original bytes.
        const std::size_t start = pos;
        const char32_t cp = utf8_next(name, pos);
        if (cp < 33 || cp == 127 || is_unicode_space(cp)) {
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        out.append(name.substr(start, pos - start));
    }
    return out;
}

namespace {

bool profile_english(std::string_view lang) { return lang == "en"; }

const nlohmann::json* profile_text_member(const nlohmann::json& row, const char* key) {
    if (!row.is_object()) return nullptr;
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

ApiResult<nlohmann::json> load_profile_row(const RequestContext& context) {
    GatewayQuery query;
    query.query_param("select", "display_name,email").query_filter("id", "eq", context.profile_id);
    auto row = select_one_or_reply(context, "profiles", query);
    // Two layers: the outer one is a failed gateway call, the inner one a query that found no row.
    // Only the first is an error.
    if (!row) return refuse(std::move(row.error()));
    if (!*row) return nlohmann::json{{"display_name", ""}, {"email", nullptr}};
    return std::move(**row);
}

ApiReply get_profile(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto row = load_profile_row(*context);
    if (!row) return std::move(row.error());

    std::string email;
    // An address in the context wins even when it is blank; the answer then holds null and the row
    // is not consulted.
    if (context->email)
        email = *context->email;
    else if (const nlohmann::json* stored = profile_text_member(*row, "email"))
        email = stored->get<std::string>();
    // A view into `email`, which must stay alive and unchanged until the JSON below has copied it.
    const std::string_view trimmed = trim_unicode_space(email);
    const nlohmann::json* name = profile_text_member(*row, "display_name");
    return ApiReply::json({
        {"displayName", name ? name->get<std::string>() : std::string()},
        {"email", trimmed.empty() ? nlohmann::json(nullptr) : nlohmann::json(trimmed)},
        {"maxLength", kProfileNameMaxUnits},
    });
}

ApiReply put_profile(const AppState& state, const ApiRequest& request) {
    const bool en = profile_english(request.lang);
    std::string given;
    // Invalid JSON, a body that is not an object and a missing or non-text name all leave `given`
    // empty and end in the same 400.
    if (auto body = parse_json_text(request.body); body && body->value.is_object()) {
        if (const nlohmann::json* name = profile_text_member(body->value, "displayName"))
            given = name->get<std::string>();
    }
    const std::string name = normalize_profile_name(given);
    if (name.empty()) return api_error_with_status(400, en ? "Enter your name" : "请填写你的姓名");
    // Measured after normalising, so surplus blanks do not count. A character beyond U+FFFF takes
    // two units: 30 such emoji fill the limit of 60.
    if (utf16_length(name) > kProfileNameMaxUnits)
        return api_error_with_status(
            400, en ? "Names can be up to 60 characters" : "姓名最多 60 个字");

    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    // Covers the read and the write of the row; a failure to build the context is returned with
    // its own reply.
    const auto save_failed = [en](const ApiError& error) {
        log_line("[PROFILE] 保存姓名失败：" + error.message);
        return api_error_with_status(500,
                                     en ? "Could not save. Try again later." : "保存失败，请稍后重试");
    };
    auto row = load_profile_row(*context);
    if (!row) return save_failed(row.error());
    const nlohmann::json* stored = profile_text_member(*row, "display_name");
    // An unchanged name costs no write, but the cache is still set below, as it may hold an older
    // name than the row.
    if (!stored || *stored != name) {
        GatewayQuery query;
        query.query_filter("id", "eq", context->profile_id);
        auto written = update_or_reply(*context, "profiles", query, {{"display_name", name}});
        if (!written) return save_failed(written.error());
    }
    set_cached_user_name(state, name);
    return ApiReply::json({{"success", true}, {"displayName", name}, {"maxLength", kProfileNameMaxUnits}});
}

}  // namespace corvane
