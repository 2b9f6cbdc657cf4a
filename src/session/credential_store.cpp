/*
 * An in-memory store whose map and three failure switches share one mutex. Each operation tests
 * its switch before touching the map, and a switch stays on until it is turned off again.
 */
#include "session/credential_store.h"

#include "program/app_paths.h"

namespace corvane {

std::string session_service_name() { return std::string(kAppIdentifier) + ".session"; }

Result<std::optional<std::string>> MemoryCredentialStore::read(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (fail_reads_)
        return fail("从系统钥匙串读登录状态失败", make_error("test store refuses reads"));
    auto found = entries_.find(key);
    // A missing key is a success holding an empty optional, so callers can tell "nothing saved"
    // from a store that could not be read.
    if (found == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{found->second};
}

Result<void> MemoryCredentialStore::write(const std::string& key, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (fail_writes_)
        return fail("登录状态存进系统钥匙串失败", make_error("test store refuses writes"));
    entries_[key] = text;
    return {};
}

Result<void> MemoryCredentialStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (fail_removes_)
        return fail("从系统钥匙串删除登录状态失败", make_error("test store refuses removals"));
    // The count erase returns is ignored, so removing an absent key succeeds too.
    entries_.erase(key);
    return {};
}

void MemoryCredentialStore::fail_reads(bool on) {
    std::lock_guard lock(mutex_);
    fail_reads_ = on;
}
void MemoryCredentialStore::fail_writes(bool on) {
    std::lock_guard lock(mutex_);
    fail_writes_ = on;
}
void MemoryCredentialStore::fail_removes(bool on) {
    std::lock_guard lock(mutex_);
    fail_removes_ = on;
}

std::map<std::string, std::string> MemoryCredentialStore::entries() const {
    // The lock is held while the map is copied, so the result is one consistent moment.
    std::lock_guard lock(mutex_);
    return entries_;
}

}  // namespace corvane
