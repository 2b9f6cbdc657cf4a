// Opens arbitrary bytes as a zip archive and reads every entry it lists: no crash, no read past
// the buffer, and no entry longer than its directory record or the size bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "docs/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::docs;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto archive = ZipArchive::open(bytes);
    if (!archive) return 0;
    const auto entries = archive->entries();
    for (const ZipEntry& entry : entries) {
        auto contents = archive->read(entry);
        if (contents && (contents->size() != entry.size || entry.size > kMaxZipEntryBytes))
            std::abort();
    }
    return 0;
}
