// Which embedded page file answers a request to the page's own origin. The page is a single-page
// application: every in-app route ("/", "/works", "/open/mail/…") is answered with index.html,
// and its router takes over from there.
#pragma once

#include <optional>
#include <string_view>

#include "program/assets.h"

namespace corvane {

// The scheme of the page's origin ("corvane-app://localhost/").
inline constexpr const char* kPageScheme = "corvane-app";
inline constexpr const char* kPageOrigin = "corvane-app://localhost";

// `path` is the request's path with an optional "?query" or "#fragment" (ignored). An embedded
// file at that path answers as itself; a missing file under "/assets/" or with the name of the
// icon answers none (404), since a missing script must not be answered with HTML; every other
// path answers index.html.
std::optional<Asset> page_file_for(std::string_view path);

}  // namespace corvane
