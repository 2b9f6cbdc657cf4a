// What the release pipeline compiles into this build for the updater, with the version it
// checks against. Both settings are CMake cache variables, empty by default, so dev, CI and
// scripts/run builds are not configured and never reach a feed. The key can come from nowhere
// else (not the environment, not "stonewick.json"): a key from outside could make the program
// trust any package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane {

// The whole package is held in memory until the user restarts, so a wrong or hostile feed entry
// could otherwise exhaust memory. Our packages are a few tens of MiB; this lies far above.
inline constexpr std::size_t kMaxPackageSize = 256 * 1024 * 1024;

// The name of the key's build setting, for the "not configured" log line.
inline constexpr const char* kUpdaterKeySetting = "CORVANE_UPDATER_PUBKEY";

// The base64 of the minisign public-key file; empty when the build has none.
std::string updater_public_key();
// The built-in feed folder (https), used when neither the environment nor the settings file
// names one; empty when the build has none.
std::string updater_default_feed();
// This build's version, as the feed's and the server's versions are compared with it.
std::string running_version();
// The most an update package may hold unpacked (every file and the whole stream): the download
// cap. Only the update test programs of the sanitizer build, whose program alone is larger, set
// more.
std::uint64_t updater_unpacked_cap();

}  // namespace corvane
