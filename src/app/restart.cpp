/*
 * Replaces the running process with a program through execv, keeping the process id. The
 * descriptors are marked just before that call, so they stay open and usable here if it fails. The
 * argument filter is separate: exec_program passes on whatever list it is given.
 */
#include "app/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/autostart.h"

namespace corvane {

namespace {

// Kernels before 5.11 lack the close-on-exec form of close_range; the descriptor list of
// /proc/self/fd does the same there.
void mark_descriptors_close_on_exec() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are no numbers, the three standard streams, and the descriptor
        // of this listing, which closedir closes below.
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(folder);
}

}  // namespace

std::vector<std::string> restart_arguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> kept;
    std::copy_if(arguments.begin(), arguments.end(), std::back_inserter(kept),
                 [](const std::string& argument) { return argument != kAutostartArgument; });
    return kept;
}

Result<void> exec_program(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.push_back(program.string());
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of `owned`, so they are taken only once that vector is
    // complete; growing it later could leave them dangling. The null pointer ends the list for
    // execv.
    for (std::string& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);
    mark_descriptors_close_on_exec();
    ::execv(program.c_str(), argv.data());
    return fail(fmt::format("启动不了 {}：{}", program.string(), std::strerror(errno)));
}

}  // namespace corvane
