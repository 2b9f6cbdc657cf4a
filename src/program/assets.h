// The page (HTML, script, style sheet, icon) and the works kit bundle, compiled into the program
// at build time. Safe to call from any thread; each file is decompressed on first use and kept
// for the rest of the run, so the returned views stay valid until the program ends.
#pragma once

#include <optional>
#include <string_view>

namespace corvane {

struct Asset {
    std::string_view path;          // as stored: "/index.html", "/assets/index.js" …
    std::string_view content_type;  // Content-Type value, e.g. "text/css; charset=utf-8"
    std::string_view body;          // the decompressed bytes
};

// The page file at a request path: exact, case-sensitive, with its leading "/" and without a
// query or fragment (the caller strips those). "/" and in-app routes give nothing here: mapping
// them to "/index.html" is the caller's decision. Unknown paths give nothing.
std::optional<Asset> find_asset(std::string_view path);

// The works kit: one classic script (no module syntax) that defines the global `kit`.
std::string_view kit_script();

// A source text embedded by name: "kit/bills/banks.ts", "kit/trips/carriers.ts" (the kit's table
// modules) and "data/public_mail_domains.json". Unknown names give nothing.
std::optional<std::string_view> embedded_text(std::string_view name);

}  // namespace corvane
