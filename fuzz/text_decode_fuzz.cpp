// Decodes arbitrary bytes with an arbitrary label (the first line), and the whole input as a
// text attachment; the result must always be valid UTF-8, whatever the encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text_decode.h"
#include "base/unicode.h"
#include "docs/text_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view label = input.substr(0, newline);
    const std::string_view bytes =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    if (!corvane::is_valid_utf8(corvane::decode_text(bytes, label))) std::abort();
    if (!corvane::is_valid_utf8(corvane::docs::decode_text_bytes(input))) std::abort();
    return 0;
}
