/*
 * Checks the saved login from its text form upwards: tokens to JSON and back, loading a store from
 * a keyring, replacing or clearing its tokens, and the questions asked of it. A store keeps the
 * tokens in memory and mirrors them to the keyring under the gateway's address; when the keyring
 * refuses, memory still changes and the result and the log tell of it. MemoryCredentialStore can
 * be told to refuse and outlives the store, so a second load_session on it acts as a restart.
 */
#include "session/session_store.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/log_capture.h"

namespace corvane {
namespace {

using test_support::LogCapture;

constexpr const char* kServer = "https://gw.example.com/workflow/quillnest";

// The default expiry is the very second FixedClock starts at, so a sample token already counts as
// expired until a test turns the clock back.
Tokens sample(std::string email = "a@example.com", std::string access = "access-1") {
    return Tokens{std::move(email), std::move(access), 1'700'000'000,
                  "refresh-0123456789-0123456789-0123456789"};
}

// A wall clock the test sets.
struct FixedClock {
    std::atomic<std::int64_t> unix{1'700'000'000};
    // The first function keeps a pointer to this object, so a FixedClock has to outlive the stores
    // that were given its clock.
    SessionClock clock() {
        return SessionClock{[this] { return unix.load(); },
                            [] { return std::chrono::steady_clock::now(); }};
    }
};

TEST(Tokens, WrittenCompactInDeclaredOrder) {
    EXPECT_EQ(
        tokens_json(Tokens{"a@b.c", "tok\"en", -5, "r"}),
        R"({"email":"a@b.c","accessToken":"tok\"en","accessExpiresAt":-5,"refreshToken":"r"})");
}

TEST(Tokens, ReadRules) {
    struct Case {
        const char* text;
        bool readable;
    };
    // Objects may have their keys in any order and carry unknown ones, and an array has to hold
    // exactly four items in declared order. A missing or repeated key, a null, a quoted number and
    // 5.0 are all refused, and so is 9223372036854775808, one more than a signed 64-bit integer
    // can hold.
    const Case cases[] = {
        {R"({"email":"a","accessToken":"b","accessExpiresAt":5,"refreshToken":"c"})", true},
        {R"({"refreshToken":"c","accessExpiresAt":5,"email":"a","accessToken":"b","x":[1]})", true},
        {R"(["a","b",5,"c"])", true},
        {R"({"email":"a","accessToken":"b","accessExpiresAt":5})", false},
        {R"({"email":"a","accessToken":"b","accessExpiresAt":5,"refreshToken":"c","email":"d"})",
         false},
        {R"({"email":"a","accessToken":"b","accessExpiresAt":"5","refreshToken":"c"})", false},
        {R"({"email":"a","accessToken":"b","accessExpiresAt":5.0,"refreshToken":"c"})", false},
        {R"({"email":"a","accessToken":"b","accessExpiresAt":9223372036854775808,"refreshToken":"c"})",
         false},
        {R"({"email":null,"accessToken":"b","accessExpiresAt":5,"refreshToken":"c"})", false},
        {R"(["a","b",5])", false},
        {R"(["a","b",5,"c","d"])", false},
        {"{}", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_tokens(c.text).has_value(), c.readable) << c.text;
    EXPECT_EQ(parse_tokens(tokens_json(sample())), sample());
}

TEST(SessionStore, LoadsWhatWasSavedEvenWhenExpired) {
    auto keyring = std::make_shared<MemoryCredentialStore>();
    FixedClock clock;
    {
        auto store = load_session(kServer, keyring, clock.clock());
        EXPECT_FALSE(is_signed_in(*store));
        EXPECT_TRUE(store_session(*store, sample()));
    }
    EXPECT_EQ(keyring->entries().at(kServer), tokens_json(sample()));
    clock.unix = 1'800'000'000;  // long past the access expiry
    auto restarted = load_session(kServer, keyring, clock.clock());
    // Being signed in depends on having tokens, not on their age: the access token ran out
    // 100,000,000 seconds ago, yet the refresh token is still there to get a new one. Only the
    // peek below looks at the expiry.
    EXPECT_TRUE(is_signed_in(*restarted));
    EXPECT_EQ(session_tokens(*restarted), sample());
    EXPECT_EQ(session_email(*restarted), "a@example.com");
    EXPECT_EQ(session_refresh_token(*restarted), sample().refresh_token);
    EXPECT_EQ(peek_access_token(*restarted), std::nullopt);
}

TEST(SessionStore, UnreadableOrFailingKeyringMeansSignedOut) {
    auto keyring = std::make_shared<MemoryCredentialStore>();
    // This entry lacks its refreshToken, so it cannot be parsed. That counts as signed out without
    // a log line, whereas a keyring that refuses the read is logged.
    keyring->write(kServer, R"({"email":"a","accessToken":"b","accessExpiresAt":5})");
    {
        LogCapture log;
        EXPECT_FALSE(is_signed_in(*load_session(kServer, keyring)));
        EXPECT_TRUE(log.lines().empty());
    }
    keyring->fail_reads(true);
    LogCapture log;
    EXPECT_FALSE(is_signed_in(*load_session(kServer, keyring)));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "[SESSION] 从系统钥匙串读登录状态失败: test store refuses reads"});
}

TEST(SessionStore, WithoutKeyringTokensLiveInMemoryOnly) {
    auto store = load_session("", nullptr);
    EXPECT_FALSE(is_signed_in(*store));
    EXPECT_TRUE(store_session(*store, sample()));
    EXPECT_TRUE(is_signed_in(*store));
    // With no keyring there is nothing to remove, and clearing the tokens still counts as a
    // success.
    EXPECT_TRUE(store_session(*store, std::nullopt));
}

TEST(SessionStore, EachGatewayHasItsOwnEntryAndSigningOutTwiceIsFine) {
    auto keyring = std::make_shared<MemoryCredentialStore>();
    auto first = load_session(kServer, keyring);
    auto second = load_session("https://other.example.com/workflow/quillnest", keyring);
    store_session(*first, sample("a@example.com"));
    store_session(*second, sample("b@example.com"));
    EXPECT_EQ(keyring->entries().size(), 2u);
    EXPECT_EQ(session_email(*load_session(kServer, keyring)), "a@example.com");

    LogCapture log;
    EXPECT_TRUE(store_session(*first, std::nullopt));
    // The entry is already gone by now; the second sign-out succeeds all the same and logs
    // nothing.
    EXPECT_TRUE(store_session(*first, std::nullopt));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(keyring->entries().count(kServer), 0u);
    EXPECT_TRUE(
        is_signed_in(*load_session("https://other.example.com/workflow/quillnest", keyring)));
}

TEST(SessionStore, FailedWriteIsLoggedAndTheTokensStayInMemory) {
    auto keyring = std::make_shared<MemoryCredentialStore>();
    auto store = load_session(kServer, keyring);
    store_session(*store, sample("a@example.com", "old"));
    keyring->fail_writes(true);
    LogCapture log;
    // False means the keyring did not take the tokens. The two then differ: this run goes on with
    // "new", while a restart would load "old".
    EXPECT_FALSE(store_session(*store, sample("a@example.com", "new")));
    EXPECT_EQ(session_tokens(*store)->access_token, "new");
    EXPECT_EQ(parse_tokens(keyring->entries().at(kServer))->access_token, "old");
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "[SESSION] 登录状态存进系统钥匙串失败: test store refuses writes"});
}

TEST(SessionStore, SignOutThatCannotRemoveTheEntryOverwritesIt) {
    auto keyring = std::make_shared<MemoryCredentialStore>();
    auto store = load_session(kServer, keyring);
    store_session(*store, sample());
    keyring->fail_removes(true);
    {
        LogCapture log;
        // The removal is refused, but writes still work, so the entry is overwritten with
        // something that does not load as a session. The reload below shows it, and that is enough
        // for the sign-out to count as saved.
        EXPECT_TRUE(store_session(*store, std::nullopt));
        EXPECT_FALSE(is_signed_in(*store));
        EXPECT_EQ(log.lines(), std::vector<std::string>{"[SESSION] 从系统钥匙串删除登录状态失败: "
                                                        "test store refuses removals"});
        EXPECT_FALSE(is_signed_in(*load_session(kServer, keyring)));
    }
    // When neither works, the sign-out is not reported as saved.
    store_session(*store, sample());
    keyring->fail_writes(true);
    LogCapture log;
    EXPECT_FALSE(store_session(*store, std::nullopt));
    EXPECT_FALSE(is_signed_in(*store));
    // One line for the refused removal and one for the refused overwrite. The old entry is then
    // still in the keyring, which is why the result above is false.
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(SessionStore, PeekNeedsATokenThatHasNotExpiredAndNeverWaits) {
    FixedClock clock;
    auto store = load_session("", nullptr, clock.clock());
    EXPECT_EQ(peek_access_token(*store), std::nullopt);
    store_session(*store, sample());
    // The expiry second itself no longer counts: 1'699'999'999 gives the token, 1'700'000'000
    // gives none.
    clock.unix = sample().access_expires_at - 1;
    EXPECT_EQ(peek_access_token(*store), "access-1");
    clock.unix = sample().access_expires_at;
    EXPECT_EQ(peek_access_token(*store), std::nullopt);
    clock.unix = sample().access_expires_at - 1;
    // The clock was turned back first, so a missing token can now come from the held lock alone. A
    // peek that waited for the mutex would hang here, as this same thread holds it.
    std::lock_guard held(store->tokens_mutex);
    EXPECT_EQ(peek_access_token(*store), std::nullopt);
}

TEST(SessionStore, ConditionalStoreOnlyReplacesTheSessionItStartedFrom) {
    auto keyring = std::make_shared<MemoryCredentialStore>();
    auto store = load_session(kServer, keyring);
    store_session(*store, sample("a@example.com", "first"));
    // The condition is the access token the caller started from. The store holds "first", so
    // "other" changes nothing and the user stays signed in.
    EXPECT_FALSE(store_session_if_current(*store, "other", std::nullopt));
    EXPECT_TRUE(is_signed_in(*store));
    EXPECT_TRUE(store_session_if_current(*store, "first", sample("a@example.com", "second")));
    EXPECT_EQ(parse_tokens(keyring->entries().at(kServer))->access_token, "second");
    EXPECT_TRUE(store_session_if_current(*store, "second", std::nullopt));
    // A refresh that ends after the sign-out still names "second"; it must not sign the user in
    // again.
    EXPECT_FALSE(store_session_if_current(*store, "second", sample()));
    EXPECT_FALSE(is_signed_in(*store));
    EXPECT_EQ(keyring->entries().count(kServer), 0u);
}

TEST(SessionStore, AccountChangesAreAnnouncedButRefreshesAreNot) {
    auto store = load_session("", nullptr);
    int changes = 0;
    // The calls follow the account's email: none to a, a to b and b to none count, while a to a
    // and none to none do not. The callback has run by the time store_session returns, so the
    // count can be read right after it.
    store->account_changed = [&] { ++changes; };
    store_session(*store, sample("a@example.com", "1"));  // sign-in
    EXPECT_EQ(changes, 1);
    store_session(*store, sample("a@example.com", "2"));  // refresh of the same account
    EXPECT_EQ(changes, 1);
    store_session(*store, sample("b@example.com", "3"));  // another account
    EXPECT_EQ(changes, 2);
    store_session(*store, std::nullopt);  // sign-out
    EXPECT_EQ(changes, 3);
    store_session(*store, std::nullopt);
    EXPECT_EQ(changes, 3);
}

TEST(SessionStore, StoringClearsTheRefreshFailure) {
    auto store = load_session("", nullptr);
    record_refresh_failure(*store);
    EXPECT_TRUE(last_refresh_failure(*store).has_value());
    store_session(*store, sample());
    EXPECT_FALSE(last_refresh_failure(*store).has_value());
}

}  // namespace
}  // namespace corvane
