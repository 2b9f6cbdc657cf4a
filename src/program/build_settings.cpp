/*
 * Hands build-time macros out as function results; the two updater settings have fallbacks, while
 * CORVANE_VERSION has none and must come from the build.
 */
#include "program/build_settings.h"

#ifndef CORVANE_UPDATER_PUBKEY
#define CORVANE_UPDATER_PUBKEY ""
#endif
#ifndef CORVANE_UPDATER_DEFAULT_FEED
#define CORVANE_UPDATER_DEFAULT_FEED ""
#endif

namespace corvane {

std::string updater_public_key() { return CORVANE_UPDATER_PUBKEY; }
std::string updater_default_feed() { return CORVANE_UPDATER_DEFAULT_FEED; }
std::string running_version() { return CORVANE_VERSION; }
std::uint64_t updater_unpacked_cap() { return kMaxPackageSize; }

}  // namespace corvane
