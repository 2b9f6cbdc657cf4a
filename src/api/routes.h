// The vocabulary of the local API: every pair of method and path it serves, each naming the
// handler of the area that owns it. Matching is exact: literal segments compare byte for byte,
// a parameter ("{id}", "{key}", "{name}") matches any one segment, and the segment count must be
// the pattern's. Where two patterns of one method and length both match, the one with a literal
// at the first position where they differ wins.
// The table is a compile-time constant; everything here is safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "core/app_state.h"

namespace corvane {

// The parameter segments of a matched request, in path order, viewing the request's segments.
using RouteParams = std::span<const std::string_view>;

// Calls the owning handler with the inputs it takes.
using RouteHandler = ApiReply (*)(const AppState& state, const ApiRequest& request,
                                  RouteParams params);

inline constexpr std::size_t kMaxRouteSegments = 5;

struct Route {
    std::string_view method;
    // Segments after "/api/" joined by "/", e.g. "emails/{id}/attachments/{name}".
    std::string_view pattern;
    // The owning handler's name, or "inline reply" for the replies the router builds itself.
    std::string_view handler;
    // None while the owning area is not built: the route answers 501 like an unknown one.
    RouteHandler call;

    std::array<std::string_view, kMaxRouteSegments> segments{};
    std::size_t segment_count = 0;

    consteval Route(std::string_view method_, std::string_view pattern_,
                    std::string_view handler_, RouteHandler call_)
        : method(method_), pattern(pattern_), handler(handler_), call(call_) {
        std::size_t start = 0;
        while (start <= pattern.size()) {
            std::size_t end = pattern.find('/', start);
            if (end == std::string_view::npos) end = pattern.size();
            if (segment_count == kMaxRouteSegments || end == start)
                throw "route patterns have one to five non-empty segments";
            segments[segment_count++] = pattern.substr(start, end - start);
            start = end + 1;
        }
    }

    static constexpr bool is_parameter(std::string_view segment) {
        return !segment.empty() && segment.front() == '{';
    }
};

// All routes, grouped by the area that serves them.
std::span<const Route> route_table();

struct RouteMatch {
    const Route* route;
    std::vector<std::string_view> params;
};

// The route for a method and the decoded segments, or none (the caller answers 501). The
// parameters view `segments`, which must outlive the match.
std::optional<RouteMatch> match_route(std::string_view method,
                                      const std::vector<std::string>& segments);

// True when some route has the literal `segment` at position `index` under the first segment
// `area` (the router lets "emails/deleted" through its mail check on this).
bool is_literal_route_segment(std::string_view area, std::size_t index, std::string_view segment);

}  // namespace corvane
