// Reading an update package: a tar archive compressed with Zstandard, as scripts/package-update
// writes it. The package is read only after its signature was verified, but the reader still
// trusts nothing in it: only regular files and folders with plain relative names are accepted
// (no links, devices, absolute paths or ".."), and every size, alone and together, is bounded,
// so a broken package cannot write outside the folder it is unpacked into or fill the disk
// beyond the bound.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane {

struct ArchiveEntry {
    std::string path;  // relative, "/"-separated, never empty, no "." or ".." parts
    bool directory = false;
    std::uint32_t mode = 0;  // the permission bits as stored (0..07777)
    std::uint64_t size = 0;  // 0 for folders
};

// What the reader hands over, in archive order: every entry once, then for a file its bytes in
// pieces (in order, `size` in all), then `end_file`. A failure returned by a callback stops the
// reading and is the reader's answer.
struct ArchiveSink {
    std::function<Result<void>(const ArchiveEntry&)> begin_entry;
    std::function<Result<void>(std::string_view)> file_data;
    std::function<Result<void>()> end_file;
};

// Unpacks `compressed` (one or more Zstandard frames holding a ustar/GNU tar stream) into `sink`.
// `max_bytes` bounds every entry's size and the whole decompressed stream.
Result<void> read_package_archive(std::string_view compressed, std::uint64_t max_bytes,
                                  const ArchiveSink& sink);

}  // namespace corvane
