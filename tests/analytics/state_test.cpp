// analytics.json: the strict reader, the compact writer and the install id.

#include "analytics/state.h"

#include <gtest/gtest.h>

#include "base/read_file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

TEST(AnalyticsJson, ReadStrictly) {
    struct Row {
        const char* text;
        bool valid;
    };
    // installId and syncedMailboxes must be there with the right types; landingPage and
    // enabledAccount may be missing or null. Members of other names are let through, but a name
    // given twice is refused, even an unknown one. White space around the object is fine, anything
    // else after it is not.
    const Row rows[] = {
        {R"({"installId":"inst_1","syncedMailboxes":[]})", true},
        {R"({"installId":"inst_1","landingPage":null,"syncedMailboxes":["m"],"enabledAccount":false})", true},
        {" \n{\"installId\":\"inst_1\",\"syncedMailboxes\":[]}\n\t ", true},
        {R"({"installId":"inst_1","syncedMailboxes":[],"other":{"x":1}})", true},
        {R"({"installId":"inst_1"})", false},
        {R"({"syncedMailboxes":[]})", false},
        {R"({"installId":5,"syncedMailboxes":[]})", false},
        {R"({"installId":"inst_1","syncedMailboxes":[1]})", false},
        {R"({"installId":"inst_1","syncedMailboxes":null})", false},
        {R"({"installId":"inst_1","syncedMailboxes":[],"landingPage":3})", false},
        {R"({"installId":"inst_1","syncedMailboxes":[],"enabledAccount":"yes"})", false},
        {R"({"installId":"inst_1","installId":"inst_2","syncedMailboxes":[]})", false},
        {R"({"installId":"inst_1","syncedMailboxes":[],"other":1,"other":2})", false},
        {R"({"installId":"inst_1","syncedMailboxes":[]}x)", false},
        {R"({"installId":"inst_1","syncedMailboxes":[]}{})", false},
        {R"(["inst_1",[]])", false},
        {"", false},
        {"not json", false},
    };
    // This looks only at accepted or refused; the values read are checked below.
    for (const Row& row : rows) EXPECT_EQ(parse_analytics_json(row.text).has_value(), row.valid) << row.text;

    auto read = parse_analytics_json(
        R"({"enabledAccount":true,"syncedMailboxes":["a","b","a"],"landingPage":"spring","installId":"inst_1"})");
    ASSERT_TRUE(read);
    // The members came in another order than the writer's, which does not matter. The mailbox list
    // a, b, a is read as a, b: a repeat is dropped and the first place kept.
    EXPECT_EQ(*read, (Persisted{"inst_1", "spring", {"a", "b"}, true}));
}

TEST(AnalyticsJson, WrittenCompactInTheFixedOrder) {
    // Values that are not set are written as null and not left out, so the four members are in the
    // text each time.
    EXPECT_EQ(analytics_json(Persisted{"inst_1", std::nullopt, {}, std::nullopt}),
              R"({"installId":"inst_1","landingPage":null,"syncedMailboxes":[],"enabledAccount":null})");
    // The mailboxes keep the order they have in memory, m2 before m1; the writer does not sort
    // them.
    EXPECT_EQ(analytics_json(Persisted{"inst_1", "spring", {"m2", "m1"}, false}),
              R"({"installId":"inst_1","landingPage":"spring","syncedMailboxes":["m2","m1"],"enabledAccount":false})");

    // Members of other names are gone after the next write.
    test_support::TempDir dir;
    auto read = parse_analytics_json(R"({"installId":"inst_1","syncedMailboxes":[],"extra":1})");
    ASSERT_TRUE(read);
    save_analytics_state(dir.path() / "analytics.json", *read);
    // The whole text is compared, so a space or a closing line break added by the writer would
    // fail here.
    EXPECT_EQ(read_whole_file(dir.path() / "analytics.json"),
              R"({"installId":"inst_1","landingPage":null,"syncedMailboxes":[],"enabledAccount":null})");
}

TEST(AnalyticsJson, AFailedSaveIsOnlyLogged) {
    test_support::TempDir dir;
    test_support::LogCapture log;
    // A folder stands where the file should be.
    std::filesystem::create_directories(dir.path() / "analytics.json" / "inner");
    // The save has to return normally. A folder that is not empty cannot be replaced by a file, so
    // the only trace is the logged line, which says that saving this machine's id failed.
    save_analytics_state(dir.path() / "analytics.json", Persisted{"inst_1", {}, {}, {}});
    EXPECT_TRUE(log.contains("[ANALYTICS] 保存本机标识失败："));
}

TEST(InstallId, PrefixByIdentifier) {
    struct Row {
        const char* identifier;
        const char* prefix;
    };
    // The identifier has to match as a whole and in the same case to get inst_. "Corvane.dev" only
    // begins with a known one and "corvane" differs in case, so both get test-.
    const Row rows[] = {
        {"Corvane", "inst_"},
        {"com.quillnest", "inst_"},
        {"corvane", "test-"},
        {"Corvane.dev", "test-"},
        {"", "test-"},
    };
    for (const Row& row : rows) {
        const std::string id = new_install_id(row.identifier);
        EXPECT_EQ(id.size(), 37u);
        EXPECT_TRUE(id.starts_with(row.prefix)) << row.identifier << " " << id;
        // The search starts at 5, just past either prefix, because letters such as n and t are not
        // hex digits. The remaining 32 characters must be lower-case hex.
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 5), std::string::npos) << id;
    }
    // The same identifier gives a new id on each call; it chooses the prefix and nothing else.
    EXPECT_NE(new_install_id("Corvane"), new_install_id("Corvane"));
}

}  // namespace
}  // namespace corvane
