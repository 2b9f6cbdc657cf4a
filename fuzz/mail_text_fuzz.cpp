// Arbitrary bytes as an attached mail at depth 0 and 1: Text or Unsupported, never anything
// else, and the text always valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/unicode.h"
#include "docs/mail_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::docs;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::uint32_t depth : {0u, 1u}) {
        ExtractionOutcome outcome = extract_mail_text(bytes, depth);
        if (outcome.kind != ExtractionKind::Text && outcome.kind != ExtractionKind::Unsupported)
            std::abort();
        if (!corvane::is_valid_utf8(outcome.text)) std::abort();
    }
    return 0;
}
