// The short-lived cache of a few gateway reads that almost every page request makes (an
// organization row, an app switch, a team's label catalogue). Opt-in: only callers that pass a
// key use it. Keys are "<subject>|<id>|…"; a write whose path contains a key's text before one of
// its "|" drops that entry. A generation counter, raised by every invalidation, lets a read that
// raced a write discard its possibly outdated answer:
//
//     auto [cached, generation] = gateway_cache_get(cache, key, std::chrono::seconds(30));
//     if (cached) return *cached;
//     auto rows = gateway_select(…);                     // from the gateway
//     if (rows) gateway_cache_put(cache, key, generation, rows_json);
//
// Safe from any thread: one lock guards the map, held only for a lookup, an insertion or one
// invalidation pass, never across network calls. No size limit, no eviction: the keys in use are
// few (one per organization, team or app).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane {

struct ResponseCache {
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `now` is the monotonic clock entries are stamped and aged with (tests pass their own).
    explicit ResponseCache(Clock now = [] { return std::chrono::steady_clock::now(); })
        : now(std::move(now)) {}

    struct Entry {
        std::chrono::steady_clock::time_point stored;
        nlohmann::json value;
    };

    Clock now;
    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;
    std::atomic<std::uint64_t> generation{0};
};

struct CacheRead {
    std::optional<nlohmann::json> value;  // a copy; absent when missing or not younger than max
    std::uint64_t generation;             // as read at the start; hand it to gateway_cache_put
};

CacheRead gateway_cache_get(ResponseCache& cache, std::string_view key,
                            std::chrono::steady_clock::duration max_age);

// Stores the value only when no invalidation happened since the get that gave `generation`.
void gateway_cache_put(ResponseCache& cache, std::string key, std::uint64_t generation,
                       nlohmann::json value);

// After every data-table request, whatever its outcome. GET requests and the read-only
// procedures "rpc/organization_app_enabled" and "rpc/count_inbox_label_facet_counts" change
// nothing; every other request
// drops the entries it may have made stale and raises the generation.
void invalidate_response_cache(ResponseCache& cache, std::string_view method,
                               std::string_view path);

// Drops every entry and raises the generation: at sign-in and sign-out, so one account never
// reads another's cached rows (a read still running for the old account cannot store either).
void clear_response_cache(ResponseCache& cache);

// The number of entries held, expired ones included.
std::size_t response_cache_size(ResponseCache& cache);

}  // namespace corvane
