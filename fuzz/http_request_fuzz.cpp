// Turns arbitrary bytes into a raw request (method line, URI line, "name:value" header lines up
// to a blank line, then the body) and checks the request form's promises; the same bytes also
// go through the response layer as a file reply's content type and name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/http.h"
#include "base/unicode.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::string_view next_line(std::string_view& input) {
    const auto newline = input.find('\n');
    const std::string_view line = input.substr(0, newline);
    input = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    return line;
}

bool is_sendable(std::string_view value) {
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    corvane::RawHttpRequest raw;
    raw.method = std::string(next_line(input));
    raw.uri = std::string(next_line(input));
    while (!input.empty()) {
        const std::string_view line = next_line(input);
        if (line.empty()) break;
        const auto colon = line.find(':');
        raw.headers.emplace_back(
            std::string(line.substr(0, colon)),
            colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1)));
    }
    raw.body = std::string(input);

    if (const auto request = corvane::parse_scheme_request(raw)) {
        check(std::string_view(raw.uri).find("/api/") != std::string_view::npos);
        check(request->lang == "en" || request->lang == "zh");
        check(request->body == raw.body && request->method == raw.method);
        for (const auto& segment : request->segments)
            check(!segment.empty() && corvane::is_valid_utf8(segment));
        for (const auto& [key, value] : request->query)
            check(corvane::is_valid_utf8(key) && corvane::is_valid_utf8(value));
        if (request->content_type) check(is_sendable(*request->content_type));
        for (const auto& [key, value] : request->query)
            if (const auto param = corvane::query_param(*request, key)) check(!param->empty());
    }

    for (const auto& [name, value] : raw.headers) {
        corvane::HttpResponse response = corvane::build_response(
            corvane::FileReply{name, value, raw.body, !value.empty() && value[0] == 'i'});
        corvane::set_owner_header(response, value);
        check(response.status == 200 || (response.status == 500 && response.body.empty()));
        for (const auto& header : response.headers) check(is_sendable(header.second));
    }
    return 0;
}
