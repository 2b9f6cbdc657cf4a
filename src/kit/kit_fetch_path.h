// Which data-table addresses the works kit may reach through its "fetch" host operation. The kit
// builds every table URL on one placeholder base that names no real server; the host sends what
// follows the base to the gateway's table base with the signed-in user's token. Only a table or a
// stored procedure may follow, so no kit text (which is built from mail and gateway data) can
// step out of the table interface onto other gateway routes under the same token.
// Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The base the kit builds its table URLs on: a TLS address on a reserved host name that never
// resolves, ending in "/db". The kit's prelude holds the same text (kit/prelude/constants.ts).
inline constexpr std::string_view kKitDataBaseUrl = "https://kit-db.invalid/db";

// The table path of `url` (for `gateway_forward_fetch`): what follows `kKitDataBaseUrl` and "/",
// one further leading "/" dropped. Accepted only when that path is a name or "rpc/" and a name
// (names of a-z, 0-9 and "_"), optionally followed by "?" and a query; anywhere in the text a
// "#", a blank or a control character refuses it, as does every other path ("..", a further "/"
// or "\", percent-escapes). Nothing when refused.
std::optional<std::string> kit_fetch_table_path(std::string_view url);

}  // namespace corvane
