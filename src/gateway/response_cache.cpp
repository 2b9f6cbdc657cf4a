#include "gateway/response_cache.h"

namespace corvane {

namespace {

// Whether a write to `path` may have changed what the entry of `key` holds: the key's text before
// any of its "|" occurs in the path. A key without "|" is never dropped here.
bool touched_by(std::string_view key, std::string_view path) {
    for (std::size_t bar = key.find('|'); bar != std::string_view::npos;
         bar = key.find('|', bar + 1)) {
        if (path.find(key.substr(0, bar)) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

CacheRead gateway_cache_get(ResponseCache& cache, std::string_view key,
                            std::chrono::steady_clock::duration max_age) {
    CacheRead read{std::nullopt, cache.generation.load()};
    std::lock_guard lock(cache.mutex);
    auto found = cache.entries.find(std::string(key));
    if (found != cache.entries.end() && cache.now() - found->second.stored < max_age)
        read.value = found->second.value;
    return read;
}

void gateway_cache_put(ResponseCache& cache, std::string key, std::uint64_t generation,
                       nlohmann::json value) {
    std::lock_guard lock(cache.mutex);
    if (cache.generation.load() != generation) return;
    cache.entries.insert_or_assign(std::move(key),
                                   ResponseCache::Entry{cache.now(), std::move(value)});
}

void invalidate_response_cache(ResponseCache& cache, std::string_view method,
                               std::string_view path) {
    // Read-only procedures: the app switch caches itself, and the inbox's label facet count runs
    // beside every catalogue read of the inbox feed, whose memo it would otherwise always drop.
    if (method == "GET" || path == "rpc/organization_app_enabled" ||
        path == "rpc/count_inbox_label_facet_counts")
        return;
    std::lock_guard lock(cache.mutex);
    std::erase_if(cache.entries, [&](const auto& entry) { return touched_by(entry.first, path); });
    cache.generation.fetch_add(1);
}

void clear_response_cache(ResponseCache& cache) {
    std::lock_guard lock(cache.mutex);
    cache.entries.clear();
    cache.generation.fetch_add(1);
}

std::size_t response_cache_size(ResponseCache& cache) {
    std::lock_guard lock(cache.mutex);
    return cache.entries.size();
}

}  // namespace corvane
