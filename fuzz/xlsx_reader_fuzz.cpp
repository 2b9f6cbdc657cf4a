// Arbitrary bytes as the parts of a workbook: split at "\n--\n" into the workbook part, its
// relationships, the shared strings, the styles and one sheet, stored in a zip (or, when the
// bytes look like a zip, read as one). The reader must answer text or an error, within its
// cell bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/support/zip_writer.h"
#include "docs/spreadsheet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string bytes(input);
    if (!input.starts_with("PK")) {
        const char* names[] = {"xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                               "xl/sharedStrings.xml", "xl/styles.xml", "xl/worksheets/sheet1.xml"};
        std::vector<test_support::ZipInput> parts;
        std::size_t pos = 0;
        for (const char* name : names) {
            std::size_t cut = input.find("\n--\n", pos);
            std::string_view part = input.substr(pos, cut == std::string_view::npos ? cut : cut - pos);
            parts.emplace_back(name, std::string(part), 0);
            if (cut == std::string_view::npos) break;
            pos = cut + 4;
        }
        bytes = test_support::make_zip(parts);
    }
    auto text = docs::extract_spreadsheet_text(bytes);
    if (text && text->size() > 64 * docs::kMaxWorkbookCells + (64u << 20)) std::abort();
    return 0;
}
