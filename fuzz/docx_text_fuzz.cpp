// Arbitrary bytes as a Word document: as the zip itself when they look like one, else as the
// document.xml of a stored zip around them. The outcome is Text or Failed, valid UTF-8 once the
// dispatcher has cleaned it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/support/zip_writer.h"
#include "base/unicode.h"
#include "docs/docx_text.h"
#include "docs/extract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::docs;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string bytes =
        input.starts_with("PK")
            ? std::string(input)
            : corvane::test_support::make_zip({{"word/document.xml", std::string(input), 0}});
    ExtractionOutcome outcome = extract_docx_text(bytes);
    if (outcome.kind != ExtractionKind::Text && outcome.kind != ExtractionKind::Failed)
        std::abort();
    ExtractionOutcome via = extract_document_text("a.docx", "", bytes, std::nullopt);
    if (via.kind != outcome.kind || !corvane::is_valid_utf8(via.text)) std::abort();
    return 0;
}
