#include "api/mailboxes/connect.h"

#include <fmt/format.h>

#include <future>
#include <memory>

#include "analytics/track_event.h"
#include "api/mailbox_access/account_refresh.h"
#include "api/mailbox_access/local_mirror.h"
#include "api/mailbox_access/mailbox_save.h"
#include "api/mailboxes/connect_body.h"
#include "gateway/request_context.h"
#include "program/shell_port.h"
#include "base/json_record.h"
#include "base/logging.h"
#include "base/timing.h"
#include "base/unicode.h"
#include "mail/imap_session.h"
#include "mail/smtp_client.h"
#include "runtime/named_thread.h"

namespace corvane {

namespace {

std::string normalised(const std::optional<std::string>& text) {
    return text ? unicode_lower(trim_unicode_space(*text)) : std::string();
}

bool has_white_space(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (is_unicode_space(utf8_next(text, pos))) return true;
    }
    return false;
}

bool connect_valid_address(std::string_view address) {
    std::size_t at = address.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    if (address.substr(at + 1).find('.') == std::string_view::npos) return false;
    return !has_white_space(address);
}

std::string email_domain(std::string_view address) {
    std::size_t at = address.find('@');
    if (at == std::string_view::npos) return {};
    std::string_view rest = address.substr(at + 1);
    return std::string(rest.substr(0, rest.find('@')));
}

SmtpSecurity smtp_security_of(const std::optional<std::string>& text) {
    if (text == "none") return SmtpSecurity::none;
    if (text == "starttls") return SmtpSecurity::starttls;
    return SmtpSecurity::tls;
}

std::optional<std::string> progress_id_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view trimmed = trim_unicode_space(*text);
    if (trimmed.empty() || trimmed.size() > 64) return std::nullopt;
    return std::string(trimmed);
}

// A JSON integer of 0 or more (parsed text holds them unsigned, built values signed).
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

bool same_host(const nlohmann::json& settings, const char* key, std::string_view host) {
    auto stored = settings.find(key);
    if (stored == settings.end() || !stored->is_string()) return host.empty();
    return ascii_iequals(stored->get_ref<const std::string&>(), host);
}

bool same_port(const nlohmann::json& settings, const char* key, std::uint16_t port,
               std::uint16_t missing) {
    auto stored = settings.find(key);
    auto value = stored == settings.end() ? std::nullopt : non_negative_integer(*stored);
    if (!value) return port == missing;
    return *value == port;
}

struct FailureClass {
    const char* code;
    std::initializer_list<std::string_view> keywords;
};

std::string class_message(std::string_view code, std::string_view stage, std::string_view label) {
    if (code == "auth") return "邮箱认证失败，请检查账号和应用专用密码";
    if (code == "timeout") {
        return fmt::format(
            "连接{}服务器超时，请检查主机和端口；填写无误的话，可能是服务器网络暂时不通，请稍后重试",
            label);
    }
    if (code == "dns") return fmt::format("找不到{}服务器，请检查主机名", label);
    if (code == "tls") {
        return fmt::format("{}服务器的安全连接（TLS）建立失败，请检查端口和加密方式", label);
    }
    if (code == "refused") return fmt::format("{}服务器拒绝连接或网络不通，请检查主机和端口", label);
    return stage == "smtp" ? "无法连接 SMTP 发信服务，请检查主机、端口和加密方式"
                           : "无法连接 IMAP 服务，请检查主机、端口和 TLS 设置";
}

// Runs `body` on a detached thread of its own; the future gets its result, or the exception
// that ended it. Dropping the future leaves the thread to finish on its own.
template <class T>
std::future<T> detached_task(std::string name, std::function<T()> body) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(body));
    std::future<T> result = task->get_future();
    auto thread = spawn_named_thread(std::move(name), [task] { (*task)(); });
    if (thread) thread->detach();
    return result;
}

void start_refresh(const AppState& state) {
    AppState copy = state;
    auto thread = spawn_named_thread("mailbox-refresh", [copy] {
        if (auto rows = refresh_mail_accounts(copy); !rows) {
            log_line(fmt::format("[MAILBOX] 接入后刷新邮箱失败：{}", rows.error().message));
        }
        if (copy.sync_wake) copy.sync_wake->notify();
    });
    if (thread) {
        thread->detach();
    } else {
        log_line(fmt::format("[MAILBOX] 接入后刷新邮箱失败：{}", thread.error().message));
    }
}

}  // namespace

Result<void> validate_mail_host(std::string_view host, std::string_view label) {
    auto refuse_host = [&] {
        return fail(fmt::format("请输入有效的 {} 域名，不支持直接填写 IP 或 localhost", label));
    };
    if (host.empty() || host == "localhost" || host.size() > 253) return refuse_host();
    bool digits_and_dots = true;
    for (char c : host) {
        bool digit = c >= '0' && c <= '9';
        if (!digit && c != '.') digits_and_dots = false;
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !digit && c != '-' && c != '.') return refuse_host();
    }
    if (digits_and_dots) return refuse_host();
    return {};
}

std::optional<std::uint16_t> parse_mail_port(const nlohmann::json& value,
                                             std::uint16_t default_port) {
    auto in_range = [](std::uint64_t port) -> std::optional<std::uint16_t> {
        if (port < 1 || port > 65535) return std::nullopt;
        return static_cast<std::uint16_t>(port);
    };
    if (value.is_null()) return default_port;
    if (value.is_number()) {
        auto whole = non_negative_integer(value);
        return whole ? in_range(*whole) : std::nullopt;
    }
    if (!value.is_string()) return std::nullopt;
    std::string_view text = trim_unicode_space(value.get_ref<const std::string&>());
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<std::uint64_t>(c - '0');
        if (port > 65535) return std::nullopt;
    }
    return in_range(port);
}

bool same_mail_servers(const nlohmann::json& row, const ServerSettings& settings) {
    static const nlohmann::json kNoSettings = nlohmann::json::object();
    const nlohmann::json* stored = &kNoSettings;
    if (row.is_object()) {
        if (auto found = row.find("settings"); found != row.end() && found->is_object()) {
            stored = &*found;
        }
    }
    return same_host(*stored, "host", settings.host) &&
           same_port(*stored, "port", settings.port, 993) &&
           same_host(*stored, "smtpHost", settings.smtpHost) &&
           same_port(*stored, "smtpPort", settings.smtpPort, 465);
}

ApiResult<std::optional<std::string>> stored_mailbox_password(const AppState& state,
                                                              const std::string& mailbox_id) {
    auto credentials = fetch_mailbox_credentials(state, mailbox_id);
    if (!credentials) return refuse(std::move(credentials.error()));
    for (MailAccountRow& row : credentials->rows) {
        if (row.id == mailbox_id) return std::move(row.password);
    }
    return std::optional<std::string>();
}

void emit_mailbox_connect_progress(const AppState& state,
                                   const std::optional<std::string>& progress_id,
                                   std::string_view stage) {
    if (!progress_id || state.shell == nullptr) return;
    auto sent = state.shell->emit_event(kConnectProgressEvent,
                                        nlohmann::json{{"id", *progress_id}, {"stage", stage}});
    if (!sent) log_line(fmt::format("[MAILBOX] 发送接入进度失败：{}", sent.error().message));
}

ApiError connect_failure_reply(std::string_view email_domain, std::string_view stage,
                               const Error& error) {
    static const FailureClass kClasses[] = {
        {"auth",
         {"登录失败", "authentication", "auth failed", "login failed", "invalid credentials", "535",
          "unsafe login"}},
        {"timeout", {"timed out", "timeout", "超时"}},
        {"dns", {"解析", "failed to lookup", "nodename", "no such host", "name or service not known"}},
        {"tls", {"tls", "ssl", "certificate", "加密连接", "wrong version number", "handshake"}},
        {"refused", {"refused", "连不上", "unreachable", "network is down"}},
    };
    std::string text = error.full_text();
    log_line(fmt::format("[IMAP] 邮箱连接失败（{}）：{}", stage, text));
    std::string lower = unicode_lower(text);
    std::string_view code = "other";
    for (const FailureClass& candidate : kClasses) {
        bool found = false;
        for (std::string_view keyword : candidate.keywords) {
            if (lower.find(keyword) != std::string::npos) {
                found = true;
                break;
            }
        }
        if (found) {
            code = candidate.code;
            break;
        }
    }
    std::string_view label = stage == "smtp" ? "SMTP 发信" : "IMAP 收信";
    track_event("mailbox_connect_failed", {{"error_code", code}, {"email_domain", email_domain}});
    return api_error_with_status(502, class_message(code, stage, label));
}

ApiError save_failure_reply(std::string_view email_domain, ApiError error) {
    track_event("mailbox_connect_failed", {{"error_code", "save"}, {"email_domain", email_domain}});
    return error;
}

ApiReply connect_imap_mailbox(const AppState& state, const ApiRequest& request) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    if (context->role != "team_admin") {
        return api_error_with_status(403, "只有团队管理者可以接入邮箱");
    }
    ConnectBody body = read_json_text<ConnectBody>(request.body).value_or(ConnectBody{});
    const std::string address = normalised(body.email);
    const std::string imap_host = normalised(body.host);
    const std::string smtp_host = normalised(body.smtpHost);
    std::string password = body.password ? std::string(trim_unicode_space(*body.password)) : "";
    const bool secure = body.secure.value_or(true);
    const SmtpSecurity smtp_security = smtp_security_of(body.smtpSecurity);
    const std::optional<std::string> progress_id = progress_id_of(body.progressId);
    TimingSpan span("接入邮箱");

    if (!connect_valid_address(address)) return api_error_with_status(400, "请输入有效的邮箱地址");
    if (auto ok = validate_mail_host(imap_host, "IMAP"); !ok) {
        return api_error_with_status(400, ok.error().message);
    }
    auto imap_port = parse_mail_port(body.port, 993);
    if (!imap_port) return api_error_with_status(400, "IMAP 端口无效");
    if (auto ok = validate_mail_host(smtp_host, "SMTP"); !ok) {
        return api_error_with_status(400, ok.error().message);
    }
    auto smtp_port = parse_mail_port(body.smtpPort, 465);
    if (!smtp_port) return api_error_with_status(400, "SMTP 端口无效");
    const ServerSettings settings{imap_host, *imap_port, secure, smtp_host, *smtp_port, smtp_security};

    GatewayQuery query = scope_filter(*context);
    query.query_param("select", "id,settings").query_filter("email", "eq", address);
    auto existing = select_one_or_reply(*context, "mailbox_connections", query);
    if (!existing) return std::move(existing.error());
    if (password.empty()) {
        constexpr std::string_view kChanged =
            "改了服务器地址或端口，需要重新输入邮箱密码或应用专用密码";
        if (!*existing) return api_error_with_status(400, "新邮箱需要输入邮箱密码或应用专用密码");
        const nlohmann::json& row = **existing;
        auto id = row.is_object() ? row.find("id") : row.end();
        if (!same_mail_servers(row, settings) || id == row.end() || !id->is_string()) {
            return api_error_with_status(400, kChanged);
        }
        auto stored = stored_mailbox_password(state, id->get<std::string>());
        if (!stored) return std::move(stored.error());
        if (!*stored) return api_error_with_status(400, kChanged);
        password = std::move(**stored);
    }
    const std::string domain = email_domain(address);
    record_stage_timing(span, "查重");

    // The sealing key is fetched while the servers are tested, so the save usually finds it.
    AppState prefetch_state = state;
    std::future<ApiResult<std::string>> prefetch = detached_task<ApiResult<std::string>>(
        "seal-key-prefetch", [prefetch_state] { return prefetch_seal_key(prefetch_state); });
    track_event("mailbox_connect_started", {{"email_domain", domain}});

    emit_mailbox_connect_progress(state, progress_id, "imap");
    if (auto ok = test_imap_login(imap_connect_params(settings, address, password)); !ok) {
        return connect_failure_reply(domain, "imap", ok.error());
    }
    record_stage_timing(span, "验证收信");
    emit_mailbox_connect_progress(state, progress_id, "smtp");
    if (auto ok = test_smtp_connection(smtp_connect_params(settings, address, password)); !ok) {
        return connect_failure_reply(domain, "smtp", ok.error());
    }
    record_stage_timing(span, "验证发信");
    if (prefetch.valid()) {
        try {
            if (auto key = prefetch.get(); !key) {
                log_line(fmt::format("[MAILBOX] 预取服务端加密公钥失败：{}", key.error().message));
            }
        } catch (...) {
            // The prefetch thread itself failed (or never started); the save fetches the key.
        }
    }
    record_stage_timing(span, "预取公钥");

    emit_mailbox_connect_progress(state, progress_id, "save");
    auto saved = save_mailbox(state, address, settings, password);
    if (!saved) return save_failure_reply(domain, std::move(saved.error()));
    record_stage_timing(span, "保存");
    track_event("mailbox_connected", {{"mailbox_id", *saved}, {"email_domain", domain}});

    if (auto mirrored = upsert_local_mailbox(state, *saved, address, settings, *context);
        !mirrored) {
        log_line(fmt::format("[MAILBOX] 接入后写本机镜像失败：{}", mirrored.error().message));
    }
    start_refresh(state);
    record_stage_timing(span, "返回");
    return ApiReply::json({{"connected", true},
                           {"mailboxId", *saved},
                           {"email", address},
                           {"team", {{"id", context->team_id}, {"name", context->space_name}}}});
}

}  // namespace corvane
