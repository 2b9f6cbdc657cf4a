// Links the gateway hands the billing pages (invoices, receipts): only https addresses in their
// normalised form reach the page, which opens them outside the program. Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>

namespace corvane {

// A text that parses as an absolute https address gives its normalised text (scheme and host in
// lower case, the default port 443 dropped, other characters percent-encoded); anything else,
// and every value that is no text, gives null.
nlohmann::json https_link_or_null(const nlohmann::json& value);

}  // namespace corvane
