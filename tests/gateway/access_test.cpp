/*
 * Checks how open_gateway_access ties a gateway, a credential store and a session together.
 * Without a gateway, the session accepts tokens but nothing reaches the store; with one, the saved
 * session is loaded and a change of account empties the response cache. Both tests use an
 * in-memory store.
 */
#include "gateway/access.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

Tokens account(const char* email, const char* access) {
    return Tokens{email, access, 4'000'000'000, std::string(40, 'r')};
}

TEST(GatewayAccess, WithoutAGatewayNothingIsKept) {
    auto keyring = std::make_shared<MemoryCredentialStore>();
    // Reads are made to fail, so the test passes only if opening without a gateway works without a
    // readable store and logs nothing.
    keyring->fail_reads(true);
    test_support::LogCapture log;
    GatewayAccess access = open_gateway_access(std::nullopt, keyring);
    EXPECT_EQ(access.gateway, nullptr);
    EXPECT_EQ(access.tables, nullptr);
    ASSERT_NE(access.session, nullptr);
    EXPECT_FALSE(is_signed_in(*access.session));
    store_session(*access.session, account("a@example.com", "1"));
    EXPECT_TRUE(keyring->entries().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST(GatewayAccess, LoadsTheSavedSessionOfThisGatewayAndClearsTheCacheOnAccountChanges) {
    GatewayClient gateway = build_gateway_client("https://gw.example.com/", "proj");
    auto keyring = std::make_shared<MemoryCredentialStore>();
    // The store entry is keyed by workflow_base, so a session saved for another gateway or project
    // has another key.
    keyring->write(gateway.workflow_base, tokens_json(account("a@example.com", "1")));
    GatewayAccess access = open_gateway_access(gateway, keyring);
    ASSERT_NE(access.tables, nullptr);
    EXPECT_EQ(access.tables->base, "https://gw.example.com/api/v1/proj");
    EXPECT_EQ(access.gateway->workflow_base, "https://gw.example.com/workflow/proj");
    EXPECT_EQ(session_email(*access.session), "a@example.com");

    ResponseCache& cache = access.tables->cache;
    auto cached = [&] { return gateway_cache_get(cache, "label|o|t", 30s).value.has_value(); };
    // The generation is read at each call, so the second put does not reuse the value from before
    // the sign-out.
    auto put = [&] { gateway_cache_put(cache, "label|o|t", cache.generation.load(), 1); };
    put();
    store_session(*access.session, account("a@example.com", "2"));  // a refresh
    // The email is the same and only the token differs, so the entry must survive.
    EXPECT_TRUE(cached());
    store_session(*access.session, std::nullopt);  // sign-out
    EXPECT_FALSE(cached());
    put();
    store_session(*access.session, account("b@example.com", "3"));  // sign-in
    EXPECT_FALSE(cached());
}

}  // namespace
}  // namespace corvane
