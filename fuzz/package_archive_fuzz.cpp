// Feeds arbitrary bytes to the update package reader, both as they come (a compressed package)
// and compressed first (so the tar reader sees them). Beyond "no crash": every entry it hands
// over has a plain relative name, and no file's bytes run past its size or the cap.
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/package_archive.h"

namespace {

void check(std::string_view package) {
    constexpr std::uint64_t kCap = 1 << 20;
    std::uint64_t expected = 0;
    std::uint64_t total = 0;
    corvane::ArchiveSink sink;
    sink.begin_entry = [&](const corvane::ArchiveEntry& entry) -> corvane::Result<void> {
        const std::string& path = entry.path;
        if (path.empty() || path.front() == '/' || path.back() == '/' || path.find("//") != std::string::npos ||
            path == ".." || path.starts_with("../") || path.ends_with("/..") ||
            path.find("/../") != std::string::npos || entry.size > kCap)
            std::abort();
        expected = entry.size;
        return {};
    };
    sink.file_data = [&](std::string_view bytes) -> corvane::Result<void> {
        if (bytes.size() > expected) std::abort();
        expected -= bytes.size();
        total += bytes.size();
        if (total > kCap) std::abort();
        return {};
    };
    sink.end_file = [&]() -> corvane::Result<void> {
        if (expected != 0) std::abort();
        return {};
    };
    (void)corvane::read_package_archive(package, kCap, sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(input);
    std::string compressed(ZSTD_compressBound(size), '\0');
    const std::size_t n = ZSTD_compress(compressed.data(), compressed.size(), data, size, 1);
    if (!ZSTD_isError(n)) {
        compressed.resize(n);
        check(compressed);
    }
    return 0;
}
