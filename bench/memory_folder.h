// A folder of this process on a memory file system, for the benchmarks that hold what is ours
// apart from what is the disk's: the same work written into memory leaves the disk's time out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvane::bench_support {

// The folder (under /dev/shm, a tmpfs), made at the first call and removed when the process
// ends, when at least `needed` bytes are free there; empty otherwise.
const std::filesystem::path& memory_folder(std::uint64_t needed);

// What a benchmark that needs `needed` bytes of it says when there is none.
std::string no_memory_folder(std::uint64_t needed);

}  // namespace corvane::bench_support
