/*
 * Turns a raw request into an `ApiRequest` and an `ApiReply` into the response to send. Incoming
 * text is split at its separators first, then percent-decoded, then made valid UTF-8, in that
 * order, so an encoded separator stays data. On the way out `build_response` picks the form, adds
 * the common headers and replaces a response that has an unsendable header by an empty 500. The
 * owner and timing headers are set on an already built response.
 */
#include "api/http.h"

#include <string>

#include "base/json_dump.h"
#include "base/unicode.h"

namespace corvane {
namespace {

// Returns -1 for anything but a hex digit, so callers must test the sign before using the value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" becomes the byte it names; a "%" without two hex digits after it stays as it is.
std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text: "%41" becomes "A", while "%4" at the end is copied
        // unchanged. Decoded output is not looked at again, so "%2541" gives "%41".
        if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// HTTP field values may hold visible ASCII, space, tab and (obsolete but allowed) bytes from
// 0x80 up; control characters and DEL would break the header block.
bool is_sendable_header_value(std::string_view value) {
    for (const char ch : value) {
        // Without the cast, bytes from 0x80 up would be negative where `char` is signed and would
        // be refused as control characters.
        const auto b = static_cast<unsigned char>(ch);
        if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
    }
    return true;
}

// Space to tilde and tab only.
bool http_is_visible_ascii(std::string_view value) {
    for (const char ch : value) {
        const auto b = static_cast<unsigned char>(ch);
        if (!((b >= 0x20 && b <= 0x7E) || b == '\t')) return false;
    }
    return true;
}

// Empty pieces are dropped, so "/a//b/" gives "a" and "b". Decoding comes after the split:
// "a%2Fb/c" gives "a/b" and "c", not three pieces.
std::vector<std::string> split_path(std::string_view path, bool decode) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view piece = path.substr(start, end - start);
        if (!piece.empty())
            pieces.push_back(decode ? decode_path_segment(piece) : std::string(piece));
        start = end + 1;
    }
    return pieces;
}

// Leaves exactly one field of this name, compared without regard to case: the first match gets the
// value and later ones are erased.
void set_header(HttpResponse& response, std::string_view name, std::string value) {
    auto& headers = response.headers;
    bool set = false;
    for (auto it = headers.begin(); it != headers.end();) {
        if (!ascii_iequals(it->first, name)) {
            ++it;
        } else if (!set) {
            // The value is moved away here, so the flag must keep a second match from reaching
            // this line.
            it->second = std::move(value);
            set = true;
            ++it;
        } else {
            it = headers.erase(it);
        }
    }
    if (!set) headers.emplace_back(std::string(name), std::move(value));
}

std::string compact_json(const nlohmann::ordered_json& value) {
    // Invalid UTF-8 inside a string (a peer's text that slipped through) is written as U+FFFD
    // rather than failing the whole answer.
    return dump_json_compact(value);
}

std::string content_disposition(const FileReply& file) {
    std::string value = file.is_inline ? "inline" : "attachment";
    value += "; filename=\"";
    // The fallback holds no quote or backslash, so a file name cannot end the quoted string early.
    value += ascii_fallback_file_name(file.file_name);
    value += "\"; filename*=UTF-8''";
    // Spaces must become %20, because in `filename*` a "+" is a literal plus sign.
    value += form_urlencode(file.file_name, SpaceForm::percent20);
    return value;
}

}  // namespace

// The members come out in the key order of `nlohmann::json`, which is sorted; use `json_record`
// where insertion order matters.
ApiReply ApiReply::json(const nlohmann::json& value, std::uint16_t status) {
    return ApiReply(JsonReply{nlohmann::ordered_json(value), status});
}

ApiReply ApiReply::json_record(nlohmann::ordered_json value, std::uint16_t status) {
    return ApiReply(JsonReply{std::move(value), status});
}

// The view points into the given headers and is valid only as long as they are unchanged.
std::optional<std::string_view> first_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (ascii_iequals(key, name)) return std::string_view(value);
    return std::nullopt;
}

// No value means the path lies outside "/api/". "/api" without the last slash is outside too,
// while "/api/" passes with no segments.
std::optional<ApiRequest> parse_scheme_request(const RawHttpRequest& request) {
    std::string_view uri = request.uri;
    // The fragment goes first, since a "?" behind the "#" belongs to it and must not start a
    // query.
    if (const auto hash = uri.find('#'); hash != std::string_view::npos) uri = uri.substr(0, hash);
    std::string_view path = uri;
    std::optional<std::string_view> query;
    if (const auto mark = uri.find('?'); mark != std::string_view::npos) {
        path = uri.substr(0, mark);
        query = uri.substr(mark + 1);
    }
    if (path.empty()) path = "/";
    if (path.size() < 5 || !path.starts_with("/api/")) return std::nullopt;

    ApiRequest out;
    out.method = request.method;
    out.segments = decoded_path_segments(path.substr(5));
    if (query) {
        // The last of several equal keys wins: "q=a&q=b" leaves "b".
        for (auto& [key, value] : parse_form_urlencoded(*query))
            out.query.insert_or_assign(std::move(key), std::move(value));
    }
    if (const auto type = first_header(request.headers, "Content-Type");
        type && http_is_visible_ascii(*type)) {
        out.content_type = std::string(*type);
    }
    out.lang = "zh";
    // Only "en" itself switches the language; "EN" and "en-US" stay at "zh".
    if (const auto lang = first_header(request.headers, "x-ui-lang");
        lang && http_is_visible_ascii(*lang) && trim_unicode_space(*lang) == "en") {
        out.lang = "en";
    }
    out.body = request.body;
    return out;
}

std::string decode_path_segment(std::string_view raw) {
    // The UTF-8 repair has to follow the decoding, because one character may be spread over
    // several "%XX" groups.
    return to_valid_utf8(percent_decode(raw, /*plus_is_space=*/false));
}

std::vector<std::string> decoded_path_segments(std::string_view path) {
    return split_path(path, true);
}

std::vector<std::string> path_segments(std::string_view path) { return split_path(path, false); }

std::optional<std::string> query_param(const ApiRequest& request, std::string_view key) {
    const auto it = request.query.find(std::string(key));
    if (it == request.query.end()) return std::nullopt;
    // A blank value counts as absent, so callers need not tell "?q=" from no `q` at all.
    const std::string_view trimmed = trim_unicode_space(it->second);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        // Moved on before the `continue` below, or an empty piece as in "a=1&&b=2" would loop
        // forever.
        start = end + 1;
        if (piece.empty()) continue;
        // Split at the first "=" only: "a=b=c" gives key "a" and value "b=c". Without any "=", the
        // whole piece is the key and the value is empty.
        const auto eq = piece.find('=');
        const std::string_view key = piece.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        pairs.emplace_back(to_valid_utf8(percent_decode(key, true)),
                           to_valid_utf8(percent_decode(value, true)));
    }
    return pairs;
}

std::string ascii_fallback_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    std::size_t pos = 0;
    while (pos < name.size()) {
        // Reads whole characters, not bytes, so a character outside ASCII gives one underscore:
        // "é.pdf" becomes "_.pdf".
        const char32_t cp = utf8_next(name, pos);
        if (cp == ' ' || (cp >= '!' && cp <= '~' && cp != '\\' && cp != '"'))
            out += static_cast<char>(cp);
        else
            out += '_';
    }
    return out;
}

// Every response built here starts from these headers, the replacement 500 included. A browser
// page from another origin can read a custom header only if it is listed as exposed, so a new one
// has to be added to that list.
HttpResponse add_api_response_headers(std::uint16_t status) {
    HttpResponse response;
    response.status = status;
    response.headers = {
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
        {"Access-Control-Allow-Headers", "*"},
        {"Access-Control-Expose-Headers",
         "Content-Disposition, x-corvane-login, x-corvane-starting, x-corvane-took, "
         "x-corvane-owner"},
        {"Cache-Control", "no-store"},
    };
    return response;
}

HttpResponse build_response(ApiReply reply) {
    HttpResponse response;
    if (const auto* json = std::get_if<JsonReply>(&reply.form)) {
        response = add_api_response_headers(json->status);
        response.headers.emplace_back("Content-Type", "application/json");
        response.body = compact_json(json->value);
    } else if (const auto* error = std::get_if<ApiError>(&reply.form)) {
        response = add_api_response_headers(error->status);
        response.headers.emplace_back("Content-Type", "application/json");
        // The code stays in the JSON body as well; the header lets a client notice this case
        // without parsing it.
        if (error->code == "login_required")
            response.headers.emplace_back("x-corvane-login", "required");
        if (error->code == "starting") response.headers.emplace_back("x-corvane-starting", "1");
        response.body = compact_json(nlohmann::ordered_json(error_reply_json(*error)));
    } else {
        auto& file = std::get<FileReply>(reply.form);
        response = add_api_response_headers(200);
        response.headers.emplace_back("Content-Type", file.content_type);
        response.headers.emplace_back("Content-Disposition", content_disposition(file));
        response.body = std::move(file.bytes);
    }

    // One bad value is enough to discard the whole response, body included. The values that vary
    // here are a file's content type and its disposition.
    bool sendable = response.status >= 100 && response.status <= 999;
    for (const auto& header : response.headers)
        sendable = sendable && is_sendable_header_value(header.second);
    if (!sendable) return add_api_response_headers(500);
    return response;
}

void set_owner_header(HttpResponse& response, const std::optional<std::string>& owner_key) {
    // Without an owner the header is still sent, with an empty value. The key is form-encoded,
    // which keeps control characters out, as the check in `build_response` has already run on a
    // finished response.
    set_header(response, "x-corvane-owner", owner_key ? form_urlencode(*owner_key) : std::string());
}

void set_took_header(HttpResponse& response, std::uint64_t millis) {
    set_header(response, "x-corvane-took", std::to_string(millis));
}

}  // namespace corvane
