/*
 * Keeps one folder per process in a function-local static, but measures free space again on later
 * calls, so a path given once can come back empty.
 */
#include "memory_folder.h"

#include <fmt/format.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace corvane::bench_support {

namespace {

constexpr const char* kMemoryFileSystem = "/dev/shm";

struct Folder {
    std::filesystem::path path;
    Folder() {
        struct statfs fs{};
        if (statfs(kMemoryFileSystem, &fs) != 0 || fs.f_type != TMPFS_MAGIC) return;
        path = fmt::format("{}/corvane-bench-{}", kMemoryFileSystem, ::getpid());
        std::error_code ignored;
        // A leftover under a reused process id must go first: create_directories returns false for
        // an existing folder, which would clear the path.
        std::filesystem::remove_all(path, ignored);
        if (!std::filesystem::create_directories(path, ignored)) path.clear();
    }
    ~Folder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::filesystem::path& memory_folder(std::uint64_t needed) {
    static const Folder folder;
    static const std::filesystem::path none;
    if (folder.path.empty()) return none;
    struct statfs fs{};
    // Counts blocks open to unprivileged users: 262,144 free blocks of 4,096 bytes just meet a
    // need of 1 << 30.
    if (statfs(folder.path.c_str(), &fs) != 0 ||
        static_cast<std::uint64_t>(fs.f_bavail) * fs.f_bsize < needed) {
        return none;
    }
    return folder.path;
}

std::string no_memory_folder(std::uint64_t needed) {
    // The shift rounds down: 1 << 30 prints as 1024.
    return fmt::format("no memory file system ({}, tmpfs) with {} MB free", kMemoryFileSystem,
                       needed >> 20);
}

}  // namespace corvane::bench_support
