#include "app/log_upload.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "app/background_services.h"
#include "gateway/config.h"
#include "gateway/http_agent.h"
#include "gateway/workflow.h"
#include "app/log_bundle.h"
#include "base/logging.h"

namespace corvane {
namespace {

using Json = nlohmann::json;

constexpr std::chrono::seconds kLogUploadTime{600};
constexpr std::chrono::seconds kCrashUploadTime{60};

// The person's text in the page's language: English when `lang` is "en".
std::string said(std::string_view lang, std::string zh, std::string en) {
    return lang == "en" ? std::move(en) : std::move(zh);
}

tl::unexpected<UploadFailure> failed(std::string message) {
    return tl::unexpected(UploadFailure{UploadFailure::Kind::failed, std::move(message)});
}

// A "code" that is a five-digit gateway code (a number, or a text of exactly five digits).
bool has_business_code(const Json& body) {
    if (!body.is_object()) return false;
    const auto code = body.find("code");
    if (code == body.end()) return false;
    if (code->is_number_integer() || code->is_number_unsigned()) {
        const auto value = code->get<long long>();
        return value >= 10000 && value <= 99999;
    }
    if (code->is_string()) {
        const auto& text = code->get_ref<const std::string&>();
        if (text.size() != 5 || text[0] == '0') return false;
        for (char c : text)
            if (c < '0' || c > '9') return false;
        return true;
    }
    return false;
}

// The reply's own "error" or "code" text; without one, which check the reply failed, so the
// person never reads an empty reason. The signed address itself is not shown.
std::string refusal_word(const Json& body, std::string_view base, std::string_view lang) {
    if (!body.is_object()) return said(lang, "回复不是 JSON 对象", "the reply is not a JSON object");
    for (const char* key : {"error", "code"}) {
        const auto value = body.find(key);
        if (value != body.end() && value->is_string()) return value->get<std::string>();
    }
    if (has_business_code(body))
        return fmt::format("{}{}", said(lang, "错误码 ", "error code "), body["code"].dump());
    if (body.value("success", Json()) != true)
        return said(lang, "回复没有说上传可以开始", "the reply did not say the upload may begin");
    const auto url = body.find("upload_url");
    if (url == body.end() || !url->is_string() || url->get_ref<const std::string&>().empty())
        return said(lang, "回复里没有上传地址", "the reply holds no upload address");
    if (!url->get_ref<const std::string&>().starts_with(base))
        return lang == "en" ? fmt::format("the upload address given is not under the storage address {}", base)
                            : fmt::format("给的上传地址不在存储地址 {} 之下", base);
    return said(lang, "回复没有说明原因", "the reply gave no reason");
}

}  // namespace

Result<std::string> storage_base_address() {
    auto set = env_or_file_setting(build_time_settings(), kStorageUrlSetting, std::nullopt);
    if (!set) return std::string(kDefaultStorageBase);
    std::string base = *set;
    for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
        if (!std::string_view(base).starts_with(scheme)) continue;
        const std::string_view rest = std::string_view(base).substr(scheme.size());
        const std::string_view authority = rest.substr(0, rest.find('/'));
        if (authority.empty() || (scheme == "http://" && !is_loopback_authority(authority))) break;
        if (!base.ends_with('/')) base += '/';
        return base;
    }
    return fail(
        fmt::format("{} 不是能用的存储地址（要 https，或本机的 http）", kStorageUrlSetting));
}

std::string storage_unreachable_text(std::string_view error, std::string_view lang) {
    return lang == "en" ? fmt::format("can't reach Google Cloud Storage: {}", error)
                        : fmt::format("连不上谷歌云存储：{}", error);
}

tl::expected<std::string, UploadFailure> upload_logs(const AppState& state, bool is_log,
                                                     std::string_view data, std::string_view lang) {
    Json::object_t input;
    input["kind"] = is_log ? "log" : "crash";
    input["size"] = data.size();
    auto reply = call_workflow(state.access, kUploadUrl, std::move(input));
    if (!reply) {
        if (reply.error().code == "login_required")
            return tl::unexpected(UploadFailure{UploadFailure::Kind::login_required, {}});
        return failed(reply.error().message);
    }
    auto base = storage_base_address();
    if (!base) return failed(base.error().full_text());

    const Json& body = reply->body;
    const bool accepted = reply->status >= 200 && reply->status <= 299 &&
                          !has_business_code(body) && body.is_object() &&
                          body.value("success", Json()) == true && body.contains("upload_url") &&
                          body["upload_url"].is_string() &&
                          body["upload_url"].get_ref<const std::string&>().starts_with(*base);
    if (!accepted)
        return failed(fmt::format(fmt::runtime(lang == "en" ? "{} answered HTTP {}: {}" : "{} 返回 HTTP {}：{}"),
                                  kUploadUrl, reply->status, refusal_word(body, *base, lang)));

    HttpRequest put{"PUT", body["upload_url"].get<std::string>(), {}, std::string(data)};
    if (const auto headers = body.find("headers"); headers != body.end() && headers->is_object()) {
        for (const auto& [name, value] : headers->items())
            if (value.is_string()) put.headers.emplace_back(name, value.get<std::string>());
    }
    // A fresh agent per upload: its one time limit bounds the whole exchange.
    const HttpAgent agent(HttpAgentSettings{is_log ? kLogUploadTime : kCrashUploadTime,
                                            std::chrono::seconds(1), 1, 1});
    auto stored = agent.send(put);
    if (!stored) return failed(storage_unreachable_text(stored.error().text, lang));
    if (stored->status < 200 || stored->status > 299)
        return failed(fmt::format("{}{}", said(lang, "谷歌云存储返回 HTTP ", "Google Cloud Storage answered HTTP "),
                                  stored->status));
    const auto object = body.find("object");
    return object != body.end() && object->is_string() ? object->get<std::string>() : std::string();
}

Result<std::string> upload_logs_blocking(const AppState& state, const LogBundle& bundle,
                                         std::size_t limit, std::string_view lang) {
    // What the gateway itself answers is read by the same person.
    const PageLanguageScope language(lang);
    for (std::size_t skip = 0;;) {
        auto zip = build_log_zip(bundle, skip);
        if (!zip)
            return fail(fmt::format("{}{}", said(lang, "打包日志失败：", "Couldn't pack the logs: "),
                                    zip.error().message));
        if (zip->size() <= limit) {
            auto sent = upload_logs(state, true, *zip, lang);
            if (sent) {
                log_line(fmt::format("[LOG] 已上传日志 {}（{} 字节，去掉最旧的 {} 天）", *sent,
                                     zip->size(), skip));
                return *sent;
            }
            if (sent.error().kind == UploadFailure::Kind::login_required)
                return fail(said(lang, "请先登录再上传日志", "Sign in before uploading the logs"));
            log_line(fmt::format("[LOG] 上传日志失败：{}", sent.error().message));
            return fail(fmt::format("{}{}", said(lang, "上传失败：", "Upload failed: "), sent.error().message));
        }
        ++skip;
        if (skip >= bundle.logs.size())
            return fail(said(lang, "日志太大，传不上去，请改为保存到本机后发给我们",
                             "The logs are too large to upload. Save them on this computer and send them to us instead"));
    }
}

Result<std::string> logs_upload(const AppState& state, std::string_view lang) {
    auto bundle = log_bundle_about();
    if (!bundle) return fail(bundle.error());
    return upload_logs_blocking(state, *bundle, kMaxLogUploadBytes, lang);
}

}  // namespace corvane
