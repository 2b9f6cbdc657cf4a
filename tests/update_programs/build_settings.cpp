// The build settings of the two update test programs (tests/update_programs/CMakeLists.txt): the
// program's own objects with this file in place of the release settings, so each is only a
// relink. Both trust the test key beside this file, have no built-in feed (the test names the
// feed host with CORVANE_UPDATE_URL), unpack packages up to 1 GiB and differ only in their version.
#include "program/build_settings.h"

namespace corvane {

// The base64 of update-test.pub; its secret half, update-test.key, signs the test packages.
std::string updater_public_key() {
    return "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDI2QjgzQjZBN0YwMkM5NQpSV1NWTFBDbnRvTnJRbUxp"
           "cHJLU01DSW9DY2EzQlh5S2RteHpheS9jWjI3aXVUc1c1OGdEOWczQwo=";
}
std::string updater_default_feed() { return ""; }
std::string running_version() { return CORVANE_TEST_PROGRAM_VERSION; }
// The sanitizer build's program alone is over 300 MiB unpacked (its globals' descriptors), past
// the release cap; the download itself stays under the download cap.
std::uint64_t updater_unpacked_cap() { return 1ull << 30; }

}  // namespace corvane
