// Accessors over the generated table of embedded files (see embedded_files.h).
#include "program/assets.h"

#include <zlib.h>

#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "embedded_files.h"
#include "base/error.h"

namespace corvane {
namespace {

using embedded::EmbeddedFile;

// One decompressed file, filled at most once however many threads ask at the same time.
struct Slot {
    std::once_flag once;
    std::string body;
};

// The compressed bytes were written by our own build, so a stream that does not inflate to exactly
// the recorded size is a broken build, not an input error.
std::string inflate_file(const EmbeddedFile& file) {
    if (file.gzip_size > UINT_MAX || file.original_size > UINT_MAX) {
        throw Panic(fmt::format("embedded file {} is too large", file.path));
    }
    std::string out(file.original_size, '\0');
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) {
        throw Panic(fmt::format("cannot start inflating embedded file {}", file.path));
    }
    zs.next_in = const_cast<Bytef*>(file.gzip_bytes);
    zs.avail_in = static_cast<uInt>(file.gzip_size);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && zs.total_out == file.original_size;
    inflateEnd(&zs);
    if (!whole) throw Panic(fmt::format("embedded file {} is damaged", file.path));
    return out;
}

std::string_view body_of(const EmbeddedFile& file, Slot& slot) {
    std::call_once(slot.once, [&] { slot.body = inflate_file(file); });
    return slot.body;
}

}  // namespace

std::optional<Asset> find_asset(std::string_view path) {
    static std::vector<Slot> slots(embedded::page_file_count);
    for (std::size_t i = 0; i < embedded::page_file_count; ++i) {
        const EmbeddedFile& file = embedded::page_files[i];
        if (path == file.path) return Asset{file.path, file.content_type, body_of(file, slots[i])};
    }
    return std::nullopt;
}

std::optional<std::string_view> embedded_text(std::string_view name) {
    static std::vector<Slot> slots(embedded::source_text_count);
    for (std::size_t i = 0; i < embedded::source_text_count; ++i) {
        const EmbeddedFile& file = embedded::source_texts[i];
        if (name == file.path) return body_of(file, slots[i]);
    }
    return std::nullopt;
}

std::string_view kit_script() {
    static Slot slot;
    return body_of(embedded::kit_file, slot);
}

}  // namespace corvane
