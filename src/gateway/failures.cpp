#include "gateway/failures.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "gateway/page_language.h"

namespace corvane {

std::string format_table_api_error(const GatewayError& error) {
    std::string text = first_chars(error.text, 300);
    if (error.status == 0) return fmt::format("连不上数据表接口：{}", text);
    return fmt::format("数据表接口返回 HTTP {}：{}", error.status, text);
}

ApiError map_gateway_error(GatewayError error) {
    log_line(fmt::format("[SERVER] {}", format_table_api_error(error)));
    if (error.status == 0)
        return api_error_with_status(502, in_page_language("连不上 corvane 服务，请检查网络后重试",
                                                           "Can't reach the corvane service. Check your network and try again."));
    if (error.status == 401 || error.status == 403)
        return api_error_with_status(403, in_page_language("没有权限访问这些数据，请重新登录后再试",
                                                           "You may not see this data. Sign in again and retry."));
    return api_error_with_status(502, in_page_language("corvane 服务出错了，请稍后再试",
                                                       "The corvane service had a problem. Please try again later."));
}

bool is_duplicate_key_error(const GatewayError& error) {
    return error.status == 409 || error.text.find("23505") != std::string::npos ||
           error.text.find("duplicate key") != std::string::npos;
}

std::optional<GatewayCode> error_code_of(const nlohmann::json& body) {
    if (!body.is_object()) return std::nullopt;
    auto found = body.find("code");
    if (found == body.end()) return std::nullopt;
    std::uint64_t number = 0;
    if (found->is_string()) {
        const auto& text = found->get_ref<const std::string&>();
        if (text.size() != 5) return std::nullopt;
        for (char c : text) {
            if (c < '0' || c > '9') return std::nullopt;
            number = number * 10 + static_cast<std::uint64_t>(c - '0');
        }
    } else if (found->is_number_unsigned()) {
        number = found->get<std::uint64_t>();
    } else if (found->is_number_integer()) {
        auto value = found->get<std::int64_t>();
        if (value < 0) return std::nullopt;
        number = static_cast<std::uint64_t>(value);
    } else {
        return std::nullopt;  // absent, null, boolean, fractional numbers, …
    }
    if (number < 10000 || number > 99999) return std::nullopt;
    auto code = static_cast<std::uint32_t>(number);
    bool session = code == 40110 || code == 40111;
    return GatewayCode{session ? GatewayCodeKind::SessionInvalid : GatewayCodeKind::Unavailable,
                       code};
}

std::string gateway_code_text(const GatewayCode& code) {
    if (code.kind == GatewayCodeKind::SessionInvalid) return "SessionInvalid";
    return fmt::format("Unavailable({})", code.code);
}

std::string reply_error_text(const nlohmann::json& body) {
    if (!body.is_object()) return {};
    if (auto error = body.find("error"); error != body.end() && error->is_string())
        return error->get<std::string>();
    if (auto code = body.find("code"); code != body.end() && code->is_string())
        return code->get<std::string>();
    return {};
}

}  // namespace corvane
