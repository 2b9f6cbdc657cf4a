// The saved session in the desktop keyring, through the Secret Service (libsecret): one item per
// gateway in the default collection, found by three attributes — "service" (the application
// identifier and ".session"), "user" (the key: the gateway's workflow base address) and "target"
// (user, ".", service) — so another gateway or project never finds it. The secret is the text as
// given (the session's JSON), stored as UTF-8 text.
//
// Blocking calls over D-Bus; safe from any thread (calls are serialised). Never from the window
// thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "session/credential_store.h"

namespace corvane {

class SecretCredentialStore final : public CredentialStore {
public:
    // Errors: "打开系统钥匙串失败" (no Secret Service on the session bus), then for each operation
    // "从系统钥匙串读登录状态失败", "登录状态存进系统钥匙串失败" or "从系统钥匙串删除登录状态失败"
    // with the service's error beneath. A missing item reads as none and removes without error.
    Result<std::optional<std::string>> read(const std::string& key) override;
    Result<void> write(const std::string& key, const std::string& text) override;
    Result<void> remove(const std::string& key) override;

private:
    std::mutex mutex_;
};

}  // namespace corvane
