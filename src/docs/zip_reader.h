// Reading entries of a zip archive held in memory (the containers of Word documents and
// workbooks). Ours rather than libzip's because the Debian 12 libzip cannot read Zstandard
// entries. The central directory is the index; an entry is read whole, stored, deflated (zlib raw
// inflate) or Zstandard-compressed (method 93), and its CRC-32 is checked.
//
// Every archive comes from a stranger's mail, so every size is bounded: the archive bytes
// (`kMaxZipArchiveBytes`), the entry count (`kMaxZipEntries`), each entry's declared and produced
// size (`kMaxZipEntryBytes`), the compression ratio of a large entry (`kMaxZipRatio`), and the
// bytes inflated through one `ZipArchive` (`kMaxZipTotalBytes`). An entry that inflates to more
// or fewer bytes than its directory record says is damaged. Reaching a bound gives an error that
// names it. Not thread-safe per object (it counts the bytes it inflated); separate objects may be
// used on any threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvane::docs {

inline constexpr std::size_t kMaxZipArchiveBytes = 256u << 20;
inline constexpr std::size_t kMaxZipEntries = 20'000;
inline constexpr std::uint64_t kMaxZipEntryBytes = 128u << 20;
inline constexpr std::uint64_t kMaxZipTotalBytes = 256u << 20;
// Entries that inflate past 1 MiB must keep below this many bytes out per byte in.
inline constexpr std::uint64_t kMaxZipRatio = 1'000;

struct ZipEntry {
    std::string name;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_header_offset = 0;
};

class ZipArchive {
public:
    // Reads the central directory. Fails on bytes that are no zip archive, a damaged directory or
    // a bound reached. `bytes` must outlive the object.
    // `total_limit` is `kMaxZipTotalBytes` but for tests of the bound itself.
    static Result<ZipArchive> open(std::string_view bytes,
                                   std::uint64_t total_limit = kMaxZipTotalBytes);

    const std::vector<ZipEntry>& entries() const { return entries_; }

    // The entry with exactly this name, or null.
    const ZipEntry* find(std::string_view name) const;

    // The whole contents of the entry with exactly this name; fails when there is none, or on a
    // damaged entry, a wrong checksum, an unknown method, encryption or a bound.
    Result<std::string> read(std::string_view name);
    Result<std::string> read(const ZipEntry& entry);

private:
    std::string_view bytes_;
    std::vector<ZipEntry> entries_;
    std::uint64_t inflated_ = 0;
    std::uint64_t total_limit_ = kMaxZipTotalBytes;
};

}  // namespace corvane::docs
