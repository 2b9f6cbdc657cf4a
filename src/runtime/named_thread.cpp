/*
 * A spawned thread names itself before it runs its body, so a panic report made inside
 * run_catching already finds the full name in the thread-local string.
 */
#include "runtime/named_thread.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "runtime/panic_report.h"

namespace corvane {
namespace {

thread_local std::string t_thread_name;

constexpr std::size_t kSystemNameBytes = 15;

}  // namespace

const std::string& current_thread_name() { return t_thread_name; }

void set_current_thread_name(std::string_view name) {
    t_thread_name.assign(name);
    // name[cut] is the first byte left out. One ASCII letter and five three-byte characters make
    // 16 bytes: cut goes 15, 14, 13, which drops the split fifth character whole.
    std::size_t cut = std::min(name.size(), kSystemNameBytes);
    // Step back over UTF-8 continuation bytes so the system name ends on a whole character.
    while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    const std::string system_name(name.substr(0, cut));
    pthread_setname_np(pthread_self(), system_name.c_str());
}

Result<std::thread> spawn_named_thread(std::string name, std::function<void()> body) {
    try {
        return std::thread([name = std::move(name), body = std::move(body)] {
            set_current_thread_name(name);
            run_catching(body);
        });
    } catch (const std::system_error& error) {
        return fail("failed to spawn thread", make_error(error.code().message()));
    }
}

}  // namespace corvane
