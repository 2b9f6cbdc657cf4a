// The request and response forms of the local API. The scheme layer turns each incoming request
// into an `ApiRequest` with `parse_scheme_request` and each handler's `ApiReply` into the HTTP
// answer with `build_response`; handlers never see HTTP. Pure values and functions; safe from any
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/api_error.h"
#include "base/url.h"

namespace corvane {

// Header lines in the order they were sent or are to be sent. Names compare without regard to
// ASCII case.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A request as the transport (WebKit scheme handler, loopback harness) hands it over.
struct RawHttpRequest {
    std::string method;
    // Path and optional "?query" (origin form, e.g. "/api/works?id=1"); a "#fragment" is ignored.
    std::string uri;
    HttpHeaders headers;
    std::string body;
};

struct HttpResponse {
    std::uint16_t status = 200;
    HttpHeaders headers;
    std::string body;
};

// What every local API handler receives.
struct ApiRequest {
    std::string method;
    // The decoded, non-empty path segments after "/api/".
    std::vector<std::string> segments;
    // The decoded query; the last occurrence of a key wins.
    std::map<std::string, std::string> query;
    // The Content-Type header, when present and made of visible ASCII.
    std::optional<std::string> content_type;
    // The body bytes as received.
    std::string body;
    // The page's language, "en" or "zh".
    std::string lang = "zh";
};

struct JsonReply {
    // Object members are written in the order they hold: a `nlohmann::json` map arrives here with
    // its keys already in byte order, a record built as `ordered_json` keeps its declared order.
    nlohmann::ordered_json value;
    std::uint16_t status = 200;
};

struct FileReply {
    std::string content_type;
    std::string file_name;
    std::string bytes;
    // Shown in place ("inline") rather than saved ("attachment").
    bool is_inline = false;
};

// What a handler returns: JSON with a status, an error, or a file.
struct ApiReply {
    std::variant<JsonReply, ApiError, FileReply> form;

    ApiReply(JsonReply reply) : form(std::move(reply)) {}
    ApiReply(ApiError error) : form(std::move(error)) {}
    ApiReply(FileReply file) : form(std::move(file)) {}

    // A map-built value (keys written in byte order).
    static ApiReply json(const nlohmann::json& value, std::uint16_t status = 200);
    // A value whose objects keep their declared member order.
    static ApiReply json_record(nlohmann::ordered_json value, std::uint16_t status = 200);
    static ApiReply error(ApiError error) { return ApiReply(std::move(error)); }
    static ApiReply file(FileReply file) { return ApiReply(std::move(file)); }
};

// The value of the first header named `name` (ASCII case ignored), or none.
std::optional<std::string_view> first_header(const HttpHeaders& headers, std::string_view name);

// The request form of a raw request, or none when its path is not under "/api/" (the caller
// answers 404). Never fails otherwise: malformed escapes stay literal, invalid UTF-8 becomes
// U+FFFD, a header with non-visible characters counts as absent.
std::optional<ApiRequest> parse_scheme_request(const RawHttpRequest& request);

// One raw path segment decoded: "%XX" becomes that byte ("%" without two hex digits stays), "+"
// and every other character stay, and the bytes are read as UTF-8 with U+FFFD for invalid input.
std::string decode_path_segment(std::string_view raw);

// The path split at "/" with empty pieces dropped, each piece decoded by `decode_path_segment`.
std::vector<std::string> decoded_path_segments(std::string_view path);

// The path split at "/" with empty pieces dropped, pieces unchanged (deep-link paths).
std::vector<std::string> path_segments(std::string_view path);

// The value of query key `key` (exact, case-sensitive) with white space trimmed at both ends, or
// none when the key is absent or its trimmed value is empty.
std::optional<std::string> query_param(const ApiRequest& request, std::string_view key);

// application/x-www-form-urlencoded pairs in order: split at "&" (empty pieces skipped), key and
// value at the first "=", "+" read as a space, percent escapes decoded, U+FFFD for invalid UTF-8;
// a piece without "=" has the empty value.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

// One byte per character of `name`: "!".."~" kept except backslash and double quote ("_"), a
// space kept, every other character (controls, anything outside ASCII) "_".
std::string ascii_fallback_file_name(std::string_view name);

// A response with `status` and the common CORS and cache headers, no body.
HttpResponse add_api_response_headers(std::uint16_t status);

// The HTTP answer of a reply: the common headers first, then Content-Type (and
// Content-Disposition for files, "x-corvane-login" or "x-corvane-starting" for errors with those
// codes). A reply that cannot be sent as HTTP (a header value holding a control character, a
// status outside 100..999) becomes status 500 with the common headers and an empty body. A file's
// bytes move into the body.
HttpResponse build_response(ApiReply reply);

// Sets "x-corvane-owner" to the form-urlencoded owner key (empty without one).
void set_owner_header(HttpResponse& response, const std::optional<std::string>& owner_key);

// Sets "x-corvane-took" to the milliseconds in decimal digits.
void set_took_header(HttpResponse& response, std::uint64_t millis);

}  // namespace corvane
