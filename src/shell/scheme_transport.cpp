/*
 * Answers the web view's requests for the program's own URI schemes inside the process. Page
 * requests are served at once from the page files, while the two back-end schemes share one path:
 * method, target, headers and body are gathered into a heap-held record, which is then handed to
 * the route's handler. That record travels from one asynchronous read to the next until `dispatch`
 * or `answer_now` frees it. Each path ends in `finish`, which gives back the reference taken when
 * the request arrived, so a request must be finished exactly once.
 */
#include "scheme_transport.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "api/http.h"
#include "api/multipart.h"
#include "api/scheme.h"
#include "core/app_state.h"
#include "app/mail_image_server.h"
#include "main_thread.h"
#include "app/page_files.h"
#include "program/shell_port.h"
#include "test_hooks.h"

namespace corvane {

namespace {

// The largest request body the back end accepts; the largest upload the page sends is smaller.
constexpr std::size_t kSchemeTransportMaxBodyBytes = kMultipartMaxBodyBytes;
// Upper limit for one read, not a promise: a stream may return less. A 2.5 MiB body takes at least
// three reads with data, then an empty one that marks the end.
constexpr gsize kReadChunkBytes = 1024 * 1024;

using SchemeBody = void (*)(const AppState*, const RawHttpRequest&,
                            std::function<void(HttpResponse)>);

// One back-end scheme. WebKit keeps a plain pointer to it as callback data, so it must stay at the
// same address while the scheme is registered.
struct SchemeRoute {
    Shell* shell;
    SchemeBody body;
    // Serves both as the scheme registered with WebKit and as the label in test reports.
    const char* name;
};

// Main thread: hands `response` to WebKit and drops the request.
void finish(WebKitURISchemeRequest* request, const HttpResponse& response) {
    // Copies the body, so the stream stays valid after `response` is gone.
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(answer, response.status, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        // Append rather than replace, so a header name that occurs several times keeps all its
        // values.
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(answer, value.c_str());
    }
    // Takes ownership of `headers`, which is why they are not released below with the other
    // objects.
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    // Balances the `g_object_ref` made in the request callbacks; `request` must not be used after
    // this.
    g_object_unref(request);
}

// The request target in origin form: "quillnest://localhost/api/x?y" gives "/api/x?y".
std::string origin_form(const char* uri) {
    const std::string_view text(uri != nullptr ? uri : "");
    const auto authority = text.find("://");
    if (authority == std::string_view::npos) return "/";
    const auto path = text.find('/', authority + 3);
    if (path == std::string_view::npos) return "/";
    std::string target(text.substr(path));
    if (const auto hash = target.find('#'); hash != std::string::npos) target.erase(hash);
    return target;
}

// 32-bit FNV-1a; the unsigned product wraps modulo 2^32 by design. "a" gives 0xe40c292c, and empty
// input gives the starting value.
std::uint32_t fnv1a(std::string_view bytes) {
    std::uint32_t hash = 2166136261u;
    for (const char c : bytes) {
        // Without the cast, bytes from 0x80 up could be sign-extended and change the upper bits of
        // the hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

// What the end-to-end tests check: that bodies arrive whole through this transport.
void report_request(const char* scheme, const RawHttpRequest& raw) {
    nlohmann::json report = {{"kind", "scheme"},
                             {"scheme", scheme},
                             {"method", raw.method},
                             {"uri", raw.uri},
                             {"bodyBytes", raw.body.size()},
                             {"bodyHash", fnv1a(raw.body)}};
    if (auto lang = first_header(raw.headers, "x-ui-lang")) report["lang"] = std::string(*lang);
    if (auto type = first_header(raw.headers, "content-type")) report["contentType"] = std::string(*type);
    // Parsing here only feeds the report: the handler still gets the untouched `raw`. A multipart
    // body that can't be read is reported as an error instead of stopping the request.
    if (auto request = parse_scheme_request(raw); request && is_multipart_request(*request)) {
        if (auto form = read_multipart_body(*request)) {
            for (const auto& [name, value] : form->fields)
                report["fields"].push_back({{"name", name}, {"value", value}});
            for (const auto& file : form->files)
                report["files"].push_back({{"name", file.name},
                                           {"fileName", file.file_name},
                                           {"contentType", file.content_type},
                                           {"bytes", file.bytes.size()},
                                           {"hash", fnv1a(file.bytes)}});
        } else {
            report["multipartError"] = form.error().message;
        }
    }
    test_report(report);
}

// One back-end request on its way: the body is read in pieces on the main loop (it may come from
// files the page picked), then the scheme's handler answers.
struct PendingRequest {
    WebKitURISchemeRequest* request;
    GInputStream* body = nullptr;
    RawHttpRequest raw;
    const SchemeRoute* route;
};

// Ends the collecting phase. What is still needed is moved or copied out first, because the record
// is deleted before the handler runs.
void dispatch(PendingRequest* pending) {
    WebKitURISchemeRequest* request = pending->request;
    const SchemeRoute* route = pending->route;
    RawHttpRequest raw = std::move(pending->raw);
    if (pending->body != nullptr) g_object_unref(pending->body);
    delete pending;

    if (test_hooks_enabled()) report_request(route->name, raw);
    // A local copy of the state: the pointer given to the handler is valid only until that call
    // returns, and is null before the state is registered.
    const std::optional<AppState> state = route->shell->registered_state();
    // The handler may reply from any thread, so the reply is passed to the main loop, where WebKit
    // objects must be used. It has to reply once: a second reply would use a released request, and
    // none would leave the page waiting.
    route->body(state ? &*state : nullptr, raw, [request](HttpResponse response) {
        run_on_main_thread([request, response = std::move(response)]() { finish(request, response); });
    });
}

// Ends a request whose body could not be taken, without calling the route's handler. Like
// `dispatch`, it frees the record, so callers return straight after it.
void answer_now(PendingRequest* pending, int status, const char* message) {
    WebKitURISchemeRequest* request = pending->request;
    if (pending->body != nullptr) g_object_unref(pending->body);
    delete pending;
    finish(request, build_response(ApiReply::error(api_error_with_status(status, message))));
}

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingRequest*>(data);
    GError* error = nullptr;
    GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (chunk == nullptr) {
        g_clear_error(&error);
        return answer_now(pending, 400, "读请求内容失败");
    }
    gsize size = 0;
    const auto* data_bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
    // An empty chunk means end of stream, so the body is complete.
    if (size == 0) {
        g_bytes_unref(chunk);
        return dispatch(pending);
    }
    // Checked before appending, so the collected body never exceeds the limit; one that reaches it
    // exactly still passes.
    if (pending->raw.body.size() + size > kSchemeTransportMaxBodyBytes) {
        g_bytes_unref(chunk);
        return answer_now(pending, 413, "请求内容太大");
    }
    pending->raw.body.append(data_bytes, size);
    g_bytes_unref(chunk);
    // The next read starts only after this chunk is stored, which keeps one read in flight and the
    // bytes in order.
    g_input_stream_read_bytes_async(pending->body, kReadChunkBytes, G_PRIORITY_DEFAULT, nullptr,
                                    &on_body_read, pending);
}

void on_back_end_request(WebKitURISchemeRequest* request, gpointer data) {
    // The extra reference keeps the request alive after this callback returns, while the body is
    // read and the handler works.
    auto* pending = new PendingRequest{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), nullptr, {},
                                       static_cast<const SchemeRoute*>(data)};
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    pending->raw.method = method != nullptr ? method : "GET";
    pending->raw.uri = origin_form(webkit_uri_scheme_request_get_uri(request));
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value))
            pending->raw.headers.emplace_back(name, value);
    }
    // Pre-flights and requests before start-up finished are answered without their bodies.
    const bool needs_body = pending->raw.method != "OPTIONS" && pending->raw.method != "GET" &&
                            pending->raw.method != "HEAD" &&
                            pending->route->shell->registered_state().has_value();
    // WebKit hands over its reference to the stream, which `dispatch` or `answer_now` releases. It
    // is null when the request has no body, and the request then goes straight on.
    if (needs_body) pending->body = webkit_uri_scheme_request_get_http_body(request);
    if (pending->body == nullptr) return dispatch(pending);
    g_input_stream_read_bytes_async(pending->body, kReadChunkBytes, G_PRIORITY_DEFAULT, nullptr,
                                    &on_body_read, pending);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::optional<Asset> file = page_file_for(path != nullptr ? path : "/");
    if (test_hooks_enabled())
        test_report({{"kind", "page"}, {"path", path != nullptr ? path : ""}, {"found", file.has_value()}});
    HttpResponse response;
    if (file) {
        response.headers = {{"Content-Type", std::string(file->content_type)},
                            {"Cache-Control", "no-cache"}};
        // The asset's bytes are copied, since the response holds its own string.
        response.body = std::string(file->body);
    } else {
        response.status = 404;
        response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    }
    // `finish` drops one reference, so one is added here even though the answer is given at once.
    finish(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), response);
}

}  // namespace

// The routes are built on the first call only and keep a pointer to that call's `shell`, which
// must therefore outlive every request.
void register_schemes(WebKitWebContext* context, Shell& shell) {
    // Lives as long as the web context, which is the rest of the run.
    static SchemeRoute* routes = new SchemeRoute[2]{{&shell, &handle_scheme_request, "quillnest"},
                                                   {&shell, &serve_mail_image, "corvane-img"}};
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_web_context_register_uri_scheme(context, kPageScheme, &on_page_request, nullptr, nullptr);
    // Marks the scheme as a secure origin, so WebKit doesn't treat its content as insecure.
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    for (int i = 0; i < 2; ++i) {
        webkit_web_context_register_uri_scheme(context, routes[i].name, &on_back_end_request,
                                               &routes[i], nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, routes[i].name);
        // The page has a different scheme from the back end, so its requests there are
        // cross-origin; WebKit allows those only to schemes enabled for CORS.
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, routes[i].name);
    }
}

}  // namespace corvane
