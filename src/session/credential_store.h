// Where the saved session lives between runs: one secret text per key in the user's keyring.
// The key is the gateway's workflow base address, so each configured gateway and project has its
// own entry. The desktop implementation (Secret Service) is in the shell layer; the in-memory one
// below serves tests and stands in where no keyring is wanted.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"

namespace corvane {

// The service name under which the session entry is kept: the application identifier, ".session".
std::string session_service_name();

// Every method may be called from any thread; implementations serialise as they need.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The entry's text; none when there is no entry. An error only when the store could not be
    // asked or answered wrongly.
    virtual Result<std::optional<std::string>> read(const std::string& key) = 0;
    // Creates or replaces the entry.
    virtual Result<void> write(const std::string& key, const std::string& text) = 0;
    // Removes the entry; an entry that is not there is no error.
    virtual Result<void> remove(const std::string& key) = 0;
};

// Entries in a map. `fail_*` make the next operations of that kind fail (for tests of the failure
// paths); the map stays as it was when an operation fails.
class MemoryCredentialStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> read(const std::string& key) override;
    Result<void> write(const std::string& key, const std::string& text) override;
    Result<void> remove(const std::string& key) override;

    void fail_reads(bool on);
    void fail_writes(bool on);
    void fail_removes(bool on);
    // A copy of the entries, for checks.
    std::map<std::string, std::string> entries() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> entries_;
    bool fail_reads_ = false;
    bool fail_writes_ = false;
    bool fail_removes_ = false;
};

}  // namespace corvane
