#include "harness_server.h"

#include <future>

#include "api/scheme.h"
#include "program/assets.h"
#include "app/commands.h"
#include "app/deep_links.h"
#include "app/main_window.h"
#include "app/background_services.h"
#include "base/unicode.h"
#include "base/url.h"

namespace corvane::harness {

namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

// The request's Content-Type is kept under this name between the pre-routing step and the
// handler, so the HTTP library does not parse multipart bodies away: the API wants the raw body.
constexpr const char* kKeptContentType = "x-harness-content-type";

// Paths are matched by a regular expression inside the HTTP library; a bound keeps its
// recursion shallow.
constexpr std::size_t kMaxPathBytes = 4096;
// A 25 MiB upload with its multipart framing fits.
constexpr std::size_t kMaxBodyBytes = 40u << 20;

constexpr auto kEventPing = std::chrono::seconds(15);
// Each request holds one of the server's threads while it runs, and each event stream holds one
// until its next ping finds the page gone. The web view's scheme has no such limit; the library's
// default of eight let a flow that opens pages in quick succession wait for threads on a busy
// machine, so the harness keeps enough for a browser's connections plus the streams of pages it
// has just left.
constexpr std::size_t kServingThreads = 48;
// Log exports and uploads are the slowest commands; a wait this long means one hangs.
constexpr auto kCommandWait = std::chrono::seconds(180);

void answer_json(Response& response, int status, const nlohmann::json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view path_of_target(std::string_view target) {
    return target.substr(0, target.find_first_of("?#"));
}

}  // namespace

HarnessServer::HarnessServer() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(kServingThreads); };
    server_.set_payload_max_length(kMaxBodyBytes);
    server_.set_pre_routing_handler([this](const Request& request, Response& response) {
        if (!addressed_to_us(request)) {
            answer_json(response, 403, {{"error", "foreign origin"}});
            return HandlerResponse::Handled;
        }
        if (request.target.size() > kMaxPathBytes) {
            answer_json(response, 414, {{"error", "path too long"}});
            return HandlerResponse::Handled;
        }
        // The library hands the request over as const, but owns it as a plain object; moving
        // the header aside before it reads the body is safe.
        auto& headers = const_cast<Request&>(request).headers;
        // The program's web view gets its answers through schemes, uncompressed; the library
        // would compress every page file and answer for a browser that accepts it, with brotli at
        // its slowest setting (nine CPU seconds for the page's script under the sanitizers, at
        // every load of the page).
        headers.erase("Accept-Encoding");
        headers.erase(kKeptContentType);
        if (auto it = headers.find("Content-Type"); it != headers.end()) {
            std::string value = it->second;
            headers.erase(it);
            headers.emplace(kKeptContentType, std::move(value));
        }
        const std::string_view path = path_of_target(request.target);
        if (request.method == "GET" && path == "/__shell/events") {
            serve_events(response);
            return HandlerResponse::Handled;
        }
        if (request.method == "GET" && serve_shell_hook(request, response))
            return HandlerResponse::Handled;
        if (request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS") {
            if (starts_with(path, "/api/") || path == "/api")
                serve_api(request, response);
            else if (request.method == "OPTIONS")
                response.status = 405;
            else
                serve_page(request, response);
            return HandlerResponse::Handled;
        }
        // Requests with a body go on to the handlers below once the library has read it.
        return HandlerResponse::Unhandled;
    });
    const auto with_body = [this](const Request& request, Response& response) {
        const std::string_view path = path_of_target(request.target);
        if (request.method == "POST" && path == "/__shell/invoke")
            serve_invoke(request, response);
        else if (starts_with(path, "/__shell/") && serve_shell_hook(request, response))
            return;
        else if (starts_with(path, "/api/") || path == "/api")
            serve_api(request, response);
        else
            answer_json(response, 404, {{"error", "not found"}});
    };
    server_.Post(".*", with_body);
    server_.Put(".*", with_body);
    server_.Patch(".*", with_body);
    server_.Delete(".*", with_body);
}

void HarnessServer::set_command_shell(HarnessShell& shell) {
    std::lock_guard guard(state_lock_);
    command_shell_ = &shell;
}

void HarnessServer::register_state(AppState state) {
    std::lock_guard guard(state_lock_);
    state_ = std::make_shared<const AppState>(std::move(state));
}

std::shared_ptr<const AppState> HarnessServer::state() const {
    std::lock_guard guard(state_lock_);
    return state_;
}

Result<int> HarnessServer::bind(int port) {
    const int bound = port == 0 ? server_.bind_to_any_port("127.0.0.1")
                                : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return fail(fmt::format("cannot listen on 127.0.0.1:{}", port));
    host_ = fmt::format("127.0.0.1:{}", bound);
    origin_ = "http://" + host_;
    return bound;
}

void HarnessServer::run() { server_.listen_after_bind(); }

void HarnessServer::stop() {
    events_.close();
    server_.stop();
}

bool HarnessServer::addressed_to_us(const Request& request) const {
    if (request.get_header_value("Host") != host_) return false;
    return !request.has_header("Origin") || request.get_header_value("Origin") == origin_;
}

void HarnessServer::serve_page(const Request& request, Response& response) const {
    const std::string_view path = path_of_target(request.target);
    std::optional<Asset> asset = find_asset(path);
    // Every in-app route is the page itself; only a missing file of the build is really missing.
    if (!asset && !starts_with(path, "/assets/")) asset = find_asset("/index.html");
    if (!asset) {
        response.status = 404;
        response.set_content("not found", "text/plain; charset=utf-8");
        return;
    }
    response.status = 200;
    response.set_header("Cache-Control", "no-cache");
    response.set_content(std::string(asset->body), std::string(asset->content_type));
}

void HarnessServer::serve_api(const Request& request, Response& response) const {
    RawHttpRequest raw;
    raw.method = request.method;
    raw.uri = request.target;
    for (const auto& [name, value] : request.headers) {
        if (ascii_iequals(name, kKeptContentType))
            raw.headers.emplace_back("Content-Type", value);
        else
            raw.headers.emplace_back(name, value);
    }
    raw.body = request.body;

    std::promise<HttpResponse> answered;
    const std::shared_ptr<const AppState> state = this->state();
    handle_scheme_request(state.get(), raw, [&answered](HttpResponse answer) {
        answered.set_value(std::move(answer));
    });
    HttpResponse answer = answered.get_future().get();

    response.status = answer.status;
    std::string content_type;
    for (auto& [name, value] : answer.headers) {
        if (ascii_iequals(name, "Content-Type"))
            content_type = value;
        else if (ascii_iequals(name, "Access-Control-Allow-Origin"))
            response.set_header(name, origin_);
        else
            response.set_header(name, value);
    }
    response.set_header("Vary", "Origin");
    if (!answer.body.empty() || !content_type.empty())
        response.set_content(std::move(answer.body), content_type);
}

void HarnessServer::serve_invoke(const Request& request, Response& response) const {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("command") || !body["command"].is_string()) {
        answer_json(response, 400, {{"error", "expected {\"command\": name, \"args\": value}"}});
        return;
    }
    HarnessShell* shell = nullptr;
    {
        std::lock_guard guard(state_lock_);
        shell = command_shell_;
    }
    if (shell == nullptr) {
        answer_json(response, 503, {{"error", "正在启动，请稍候"}});
        return;
    }
    const std::string name = body["command"].get<std::string>();
    const nlohmann::json args = body.contains("args") ? body["args"] : nlohmann::json::object();

    // The answer may come later from a worker thread; the page waits for it like for a promise.
    auto answered = std::make_shared<std::promise<CommandAnswer>>();
    bool known = false;
    {
        std::lock_guard serial(command_lock_);
        known = invoke_command(*shell, name, args, [answered](CommandAnswer answer) {
            answered->set_value(std::move(answer));
        });
    }
    if (!known) {
        answer_json(response, 404, {{"error", unknown_command_text(name)}});
        return;
    }
    auto future = answered->get_future();
    if (future.wait_for(kCommandWait) != std::future_status::ready) {
        answer_json(response, 504, {{"error", fmt::format("命令 {} 没有回答", name)}});
        return;
    }
    CommandAnswer answer = future.get();
    if (answer) {
        response.status = 200;
        response.set_content(answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                             "application/json");
    } else {
        answer_json(response, 400, {{"error", answer.error()}});
    }
}

bool HarnessServer::serve_shell_hook(const Request& request, Response& response) const {
    const std::string_view path = path_of_target(request.target);
    const std::string_view method = request.method;
    const bool known =
        (path == "/__shell/notifications" && (method == "GET" || method == "DELETE")) ||
        (path == "/__shell/notifications/click" && method == "POST") ||
        (path == "/__shell/window" && method == "GET") ||
        (path == "/__shell/opened" && method == "GET") ||
        (path == "/__shell/restarts" && method == "GET") ||
        ((path == "/__shell/window/focus" || path == "/__shell/window/close") && method == "POST") ||
        (path == "/__shell/deep-link" && method == "POST");
    if (!known) return false;
    HarnessShell* shell = nullptr;
    {
        std::lock_guard guard(state_lock_);
        shell = command_shell_;
    }
    if (shell == nullptr) {
        answer_json(response, 503, {{"error", "正在启动，请稍候"}});
        return true;
    }
    const auto body = method == "POST" && !request.body.empty()
                          ? nlohmann::json::parse(request.body, nullptr, false)
                          : nlohmann::json::object();
    // The desktop runs these on its main thread, one at a time, as it runs the commands.
    std::lock_guard serial(command_lock_);
    if (path == "/__shell/notifications") {
        if (method == "GET") {
            answer_json(response, 200, shell->notifications());
        } else {
            answer_json(response, 200, {{"removed", shell->clear_notifications()}});
        }
    } else if (path == "/__shell/notifications/click") {
        const auto index = body.is_object() ? body.find("index") : body.end();
        const auto extras = body.is_object() ? body.find("extras") : body.end();
        const auto action = body.is_object() ? body.find("action") : body.end();
        const bool index_ok = index != body.end() && index->is_number_unsigned();
        const bool extras_ok = extras != body.end() && extras->is_object();
        if (index_ok == extras_ok || (action != body.end() && !action->is_string())) {
            answer_json(response, 400,
                        {{"error", R"(expected {"index": n} or {"extras": {...}}, and an optional "action" text)"}});
            return true;
        }
        std::optional<nlohmann::json> clicked;
        if (index_ok) {
            auto shown = shell->notification_at(index->get<std::size_t>());
            if (!shown) {
                answer_json(response, 404, {{"error", "no notification was shown at that index"}});
                return true;
            }
            clicked = shown->extras;
        } else {
            clicked = *extras;
        }
        const std::string name = action != body.end() ? action->get<std::string>() : "tap";
        if (!shell->click_notification(name, clicked)) {
            answer_json(response, 409, {{"error", "no notification handler is installed"}});
            return true;
        }
        answer_json(response, 200, {{"clicked", true}});
    } else if (path == "/__shell/opened") {
        answer_json(response, 200, shell->opened_addresses());
    } else if (path == "/__shell/restarts") {
        answer_json(response, 200, shell->restarts());
    } else if (path == "/__shell/window") {
        answer_json(response, 200,
                    {{"shown", shell->window_shown()}, {"focused", main_window_focused()}});
    } else if (path == "/__shell/window/focus") {
        const auto focused = body.is_object() ? body.find("focused") : body.end();
        if (focused == body.end() || !focused->is_boolean()) {
            answer_json(response, 400, {{"error", R"(expected {"focused": true or false})"}});
            return true;
        }
        on_main_window_focus_changed(focused->get<bool>());
        answer_json(response, 200, {{"focused", main_window_focused()}});
    } else if (path == "/__shell/deep-link") {
        const auto link = body.is_object() ? body.find("url") : body.end();
        auto url = link != body.end() && link->is_string()
                       ? parse_url(link->get_ref<const std::string&>())
                       : Result<Url>(fail("expected {\"url\": text}"));
        if (!url) {
            answer_json(response, 400, {{"error", url.error().full_text()}});
            return true;
        }
        handle_deep_link(*shell, *url);
        answer_json(response, 200, {{"opened", true}});
    } else {
        on_main_window_close_requested(*shell);
        answer_json(response, 200, {{"shown", shell->window_shown()}});
    }
    return true;
}

void HarnessServer::serve_events(Response& response) {
    response.status = 200;
    response.set_header("Cache-Control", "no-cache");
    auto after = std::make_shared<std::uint64_t>(events_.current());
    auto opened = std::make_shared<bool>(false);
    response.set_chunked_content_provider(
        "text/event-stream", [this, after, opened](std::size_t, httplib::DataSink& sink) {
            if (!*opened) {
                *opened = true;
                const std::string hello = ": connected\n\n";
                return sink.write(hello.data(), hello.size());
            }
            auto message = events_.next(*after, kEventPing);
            if (!message) {
                sink.done();
                return false;
            }
            return sink.write(message->data(), message->size());
        });
}

}  // namespace corvane::harness
