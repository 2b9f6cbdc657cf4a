// The signed-in user's in-app notifications: rows of the gateway table `notifications` that the
// platform writes and this program reads, counts and marks read. A personal space also shows the
// notifications that belong to no team. Every call blocks on the gateway: run it on the blocking
// pool. Gateway failures come back as the reply of `map_gateway_error`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"
#include "gateway/query.h"
#include "gateway/request_context.h"

namespace corvane {

// One filter set for a team space; for the personal space a second one whose team is null.
std::vector<GatewayQuery> notification_owner_filters(const RequestContext& context);

// The unread notifications of every owner filter set, added up.
ApiResult<std::uint64_t> count_unread_notifications(const RequestContext& context);

// Counts the unread notifications and shows the count in the tray; a failed count leaves the
// tray as it was.
ApiResult<std::uint64_t> refresh_unread_notification_count(const RequestContext& context);

// The viewer's rows among `ids` (repeats dropped, 100 ids a request), with the columns of
// `select`; first filter set first. No ids: no request.
ApiResult<std::vector<nlohmann::json>> fetch_notifications_by_ids(
    const RequestContext& context, std::span<const std::string> ids, std::string_view select);

// The newest `count` rows of the five newest of each owner filter set.
ApiResult<std::vector<nlohmann::json>> fetch_recent_notifications(const RequestContext& context,
                                                                  std::size_t count);

// Up to 30 newest rows, created after `after` when given.
ApiResult<std::vector<nlohmann::json>> fetch_notification_page(
    const RequestContext& context, const std::optional<std::string>& after);

// Rows by "created_at" text, larger first; rows without one last; stable.
void newest_notification_first(std::vector<nlohmann::json>& rows);

// The page's item of one row, and of every row of an array (an empty array otherwise).
nlohmann::ordered_json notification_item_json(const nlohmann::json& row);
nlohmann::ordered_json notification_items_json(const nlohmann::json& rows);

// The "after" query value as a gateway time filter: the date and time as given, "T" between
// them, a fraction of 1 to 6 digits kept, the zone written as "Z" or "+HH:MM". Anything that is
// not such a time gives none, and the list is read without a cursor.
std::optional<std::string> normalize_notification_cursor(std::string_view after);

// GET notifications[?after=<time>]: {"items": up to 30 page items newest first, "unreadCount",
// "serverTime"}. The page and the count are read side by side; either failure answers the
// request. Every listing also refreshes the tray's count.
ApiReply list_notifications(const AppState& state, const ApiRequest& request);

// POST notifications/read: {"all": true} or {"ids": [1 to 100 distinct UUIDs]}.
ApiReply mark_notifications_read(const AppState& state, const ApiRequest& request);

}  // namespace corvane
