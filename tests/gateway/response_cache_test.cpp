/*
 * Exercises the cache as its callers use it: a get returns a value or a miss together with a
 * generation, and the later put hands that generation back. Any invalidation that raises the
 * generation in between makes the put a no-op, so a read that overlapped a write cannot store old
 * data. The age limit belongs to each get, not to the entry. Time comes from a clock function,
 * which lets the tests move it without waiting.
 */
#include "gateway/response_cache.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A cache on a clock the test moves by hand.
struct ManualCache {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    // The clock captures this, so a ManualCache must stay where it was built; a copy would go on
    // reading the time of the original.
    ResponseCache cache{[this] { return now; }};
};

TEST(ResponseCache, EntriesExpireByAgeButStayInTheMap) {
    ManualCache m;
    auto miss = gateway_cache_get(m.cache, "label|o|t", 30s);
    EXPECT_FALSE(miss.value.has_value());
    gateway_cache_put(m.cache, "label|o|t", miss.generation, {{"rows", 1}});
    m.now += 29900ms;
    EXPECT_EQ(gateway_cache_get(m.cache, "label|o|t", 30s).value, (nlohmann::json{{"rows", 1}}));
    // The age is now exactly 30 s, which already counts as expired; 29.9 s was still a hit.
    m.now += 100ms;
    EXPECT_FALSE(gateway_cache_get(m.cache, "label|o|t", 30s).value.has_value());
    EXPECT_EQ(response_cache_size(m.cache), 1u);
}

TEST(ResponseCache, AReadThatRacedAWriteStoresNothing) {
    ManualCache m;
    auto before = gateway_cache_get(m.cache, "label|o|t", 30s);
    invalidate_response_cache(m.cache, "PATCH", "email_labels");
    // Carries the generation from before the PATCH, so it is dropped without an error.
    gateway_cache_put(m.cache, "label|o|t", before.generation, 1);
    EXPECT_FALSE(gateway_cache_get(m.cache, "label|o|t", 30s).value.has_value());

    auto again = gateway_cache_get(m.cache, "label|o|t", 30s);
    invalidate_response_cache(m.cache, "GET", "email_labels");  // reads change nothing
    gateway_cache_put(m.cache, "label|o|t", again.generation, 2);
    EXPECT_EQ(gateway_cache_get(m.cache, "label|o|t", 30s).value, 2);

    gateway_cache_put(m.cache, "label|o|t", again.generation, 3);  // the later put wins
    EXPECT_EQ(gateway_cache_get(m.cache, "label|o|t", 30s).value, 3);
}

TEST(ResponseCache, InvalidationMatchesKeyPrefixesInPaths) {
    struct Case {
        const char* method;
        const char* path;
        bool label_dropped, organization_dropped, purchase_dropped, generation_raised;
    };
    // A key is dropped when the part before its bar occurs in the path. So
    // "organization_app_purchases" leaves "organizations|o" alone, as the path does not contain
    // "organizations". An unknown rpc drops nothing yet raises the generation, while the two
    // read-only ones do neither.
    const Case cases[] = {
        {"DELETE", "email_labels", true, false, false, true},
        {"POST", "rpc/merge_email_labels_with_rule_evidence", true, false, false, true},
        {"PATCH", "organizations", false, true, false, true},
        {"POST", "organization_app_purchases", false, false, true, true},
        {"POST", "rpc/organization_app_enabled", false, false, false, false},
        // The inbox's label facet count only reads, beside every memoised catalogue read.
        {"POST", "rpc/count_inbox_label_facet_counts", false, false, false, false},
        {"POST", "rpc/something_else", false, false, false, true},
        {"GET", "email_labels", false, false, false, false},
        // Forwarded fetches pass their query text along with the path.
        {"PATCH", "works?label=1", true, false, false, true},
    };
    for (const Case& c : cases) {
        ManualCache m;
        for (const char* key :
             {"label|o|t", "organizations|o", "organization_app_purchases|o|app", "nobar"}) {
            // A new cache starts at generation 0, so these puts are accepted, and a nonzero
            // generation below means that the call raised it.
            gateway_cache_put(m.cache, key, 0, 1);
        }
        invalidate_response_cache(m.cache, c.method, c.path);
        auto present = [&](const char* key) {
            return gateway_cache_get(m.cache, key, 1h).value.has_value();
        };
        EXPECT_EQ(!present("label|o|t"), c.label_dropped) << c.path;
        EXPECT_EQ(!present("organizations|o"), c.organization_dropped) << c.path;
        EXPECT_EQ(!present("organization_app_purchases|o|app"), c.purchase_dropped) << c.path;
        EXPECT_TRUE(present("nobar")) << c.path;
        EXPECT_EQ(m.cache.generation.load() != 0, c.generation_raised) << c.path;
    }
}

TEST(ResponseCache, ClearingDropsEverythingAndRaisesTheGeneration) {
    ManualCache m;
    gateway_cache_put(m.cache, "label|o|t", 0, 1);
    auto during = gateway_cache_get(m.cache, "organizations|o", 1h);
    clear_response_cache(m.cache);
    EXPECT_EQ(response_cache_size(m.cache), 0u);
    // This get began before the clear, so its result must not refill the emptied cache.
    gateway_cache_put(m.cache, "organizations|o", during.generation, 1);
    EXPECT_EQ(response_cache_size(m.cache), 0u);
}

}  // namespace
}  // namespace corvane
