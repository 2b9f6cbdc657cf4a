#include "analytics/client_key.h"

#include "base/unicode.h"

namespace corvane {

std::string analytics_client_key() {
    // Passed by the release pipeline at build time; empty in every other build.
    return std::string(trim_unicode_space(CORVANE_ANALYTICS_CLIENT_KEY));
}

}  // namespace corvane
