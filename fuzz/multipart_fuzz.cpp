// Feeds arbitrary bodies (and, for odd first bytes, arbitrary content types) to the multipart
// reader and checks what it promises: every text it gives is valid UTF-8, file bytes come from
// the body, and every refusal is the one 400 answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/multipart.h"
#include "base/unicode.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    corvane::ApiRequest request;
    request.method = "POST";
    if (data[0] % 2 == 0) {
        request.content_type = "multipart/form-data; boundary=XyZ";
    } else {
        const auto newline = input.find('\n');
        request.content_type = std::string(input.substr(0, newline));
        input = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    }
    request.body = std::string(input);

    const auto form = corvane::read_multipart_body(request);
    if (!form) {
        check(form.error().status == 400 && form.error().message == "请求格式不对");
        check(!form.error().code && !form.error().request_id);
        return 0;
    }
    for (const auto& [name, text] : form->fields)
        check(corvane::is_valid_utf8(name) && corvane::is_valid_utf8(text));
    for (const auto& file : form->files) {
        check(corvane::is_valid_utf8(file.name) && corvane::is_valid_utf8(file.file_name));
        check(corvane::is_valid_utf8(file.content_type));
        check(request.body.find(file.bytes) != std::string::npos);
    }
    return 0;
}
