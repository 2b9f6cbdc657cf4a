// The stand-in a test is done with serves the next test of the same start of this binary; the
// next test must still meet a fresh stand-in, at an address the earlier test never had.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "gateway/http_agent.h"
#include "support/standin.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::Standin;

// Where the first test left its stand-in, for the test after it.
std::string left_at;

TEST(StandinHandOver, ATestLeavesItsStandinFullOfState) {
    Standin standin;
    standin.seed({{"users", {{{"email", "ann@example.com"}}}},
                  {"tokens", {{{"email", "ann@example.com"}}}},
                  {"rows", {{"email_messages", {{{"id", "m1"}, {"team_id", "t1"}}}}}}});
    standin.control("PATCH", "settings", {{"clock", "2026-03-01T09:00:00Z"}, {"ruleBasedAi", true}});
    standin.fault({{"path", "/api/v1/*"}, {"status", 503}});
    standin.fault({{"path", "/workflow/*"}, {"hold", true}});
    standin.script({{"name", "desktop-shell"}, {"reply", {{"status", 500}}}, {"sticky", true}});
    left_at = standin.url();
}

TEST(StandinHandOver, TheNextTestMeetsAFreshOneAtANewAddress) {
    if (left_at.empty()) GTEST_SKIP() << "runs after ATestLeavesItsStandinFullOfState";
    Standin standin;
    // The same process, handed over: it has served the earlier test's requests.
    EXPECT_GT(standin.control("GET", "health")["requests"].get<int>(), 5);
    EXPECT_NE(standin.url(), left_at);
    EXPECT_EQ(standin.control("GET", "users"), json::array());
    EXPECT_EQ(standin.control("GET", "rows/email_messages"), json::array());
    EXPECT_EQ(standin.control("GET", "faults"), json::array());
    EXPECT_EQ(standin.control("GET", "scripts"), json::array());
    EXPECT_EQ(standin.requests(), json::array());
    auto settings = standin.control("GET", "settings");
    EXPECT_TRUE(settings["clock"].is_null());
    EXPECT_EQ(settings["ruleBasedAi"], false);

    // A client of the earlier test still running finds no stand-in at its address.
    HttpAgent agent(HttpAgentSettings{std::chrono::seconds(5), std::chrono::seconds(5), 1, 1},
                    ProxySettings{});
    auto old = agent.send(HttpRequest{"GET", left_at + "/__standin/health", {}, std::nullopt}, 4096);
    EXPECT_FALSE(old) << "the earlier address answered " << old->status;

    // Two at once are two stand-ins: what one is given the other does not see.
    Standin other;
    EXPECT_NE(other.url(), standin.url());
    standin.seed({{"users", {{{"email", "bo@example.com"}}}}});
    EXPECT_EQ(other.control("GET", "users"), json::array());
}

}  // namespace
}  // namespace corvane
