/*
 * Checks how load_gateway_config turns environment variables, the file stonewick.json and built-in
 * defaults into a gateway client, and which values it refuses, corrects or logs. The fixture
 * unsets the variables and gives each test an empty folder, so a test sees only the settings it
 * makes itself. A refused address or project yields no client at all, while an unusable file is
 * treated as if it were empty. The last test covers the order of sources by calling
 * env_or_file_setting directly.
 */
#include "gateway/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using test_support::LogCapture;
using test_support::TempDir;

// A variable the loader reads must be listed here, or a value from the developer's own shell would
// leak into the tests and a test's value into later ones.
constexpr const char* kVariables[] = {"CORVANE_GATEWAY_URL", "CORVANE_GATEWAY_PROJECT",
                                      "DESKTOP_AI_SCREENING", "WORKS_BACKFILL_DAYS"};

// Clears the gateway variables for a test and restores them afterwards; a temp data folder.
class GatewayConfig : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = getenv(name);
            // The value is copied before unsetenv, since the pointer from getenv may not outlive
            // it. An unset variable is kept as nullopt, apart from one set to an empty text.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void write_settings(const std::string& text) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before load() reads it.
        std::ofstream(data_.path() / "stonewick.json", std::ios::binary) << text;
    }
    std::optional<GatewayClient> load() { return load_gateway_config(data_.path()); }

    TempDir data_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(GatewayConfig, DefaultsWithoutVariablesOrFile) {
    LogCapture log;
    auto client = load();
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->table_base, "https://gateway.corvane.app/api/v1/quillnest");
    EXPECT_EQ(client->workflow_base, "https://gateway.corvane.app/workflow/quillnest");
    EXPECT_EQ(client->changes_url, "https://gateway.corvane.app/events/corvane-my-changes");
    EXPECT_EQ(client->works_backfill_days, 30);
    EXPECT_FALSE(client->desktop_screening.has_value());
    // The [AI] line belongs to a local screening override; with none configured it must not
    // appear.
    EXPECT_FALSE(log.contains("[AI]"));
    ASSERT_NE(client->agent, nullptr);
    EXPECT_EQ(client->agent->settings().total_time_limit, std::chrono::seconds(120));
}

TEST_F(GatewayConfig, TrailingSlashesAreRemoved) {
    setenv("CORVANE_GATEWAY_URL", "https://gw.example.com///", 1);
    auto client = load();
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->table_base, "https://gw.example.com/api/v1/quillnest");
    // The slashes are also removed when the client is built directly, without the loader.
    EXPECT_EQ(build_gateway_client("https://gw.example.com//", "p").workflow_base,
              "https://gw.example.com/workflow/p");
}

TEST_F(GatewayConfig, AddressesAcceptedAndRefused) {
    struct Case {
        const char* address;
        bool accepted;
    };
    const Case cases[] = {
        {"https://gw.example.com", true},
        {"https://gw.example.com:8443", true},
        {"https://gw.example.com/path", false},
        {"HTTPS://gw.example.com", false},
        {"ftp://gw.example.com", false},
        {"https://", false},
        {"gw.example.com", false},
        // Plain http only where the tokens never leave the machine.
        {"http://127.0.0.1:8080", true},
        {"http://localhost:3000", true},
        {"http://127.10.0.2", true},
        {"http://[::1]:9000", true},
        {"http://gw.example.com:8080", false},
        {"http://gw.example.com", false},
        {"http://10.0.0.1:8080", false},
        {"http://127.0.0.1.example.com", false},
        {"http://user@127.0.0.1", false},
        {"http://127.0.0.256", false},
    };
    for (const Case& c : cases) {
        setenv("CORVANE_GATEWAY_URL", c.address, 1);
        LogCapture log;
        auto client = load();
        EXPECT_EQ(client.has_value(), c.accepted) << c.address;
        // A refused address does not fall back to the default gateway: there is no client, and the
        // log line repeats the address.
        if (!c.accepted) {
            EXPECT_TRUE(log.contains(std::string("[STONEWICK] 没配网关域名（CORVANE_GATEWAY_URL，"
                                                 "只填 https://域名）：") +
                                     c.address))
                << c.address;
        }
    }
}

// The logged address has lost its outer blanks but keeps its path and last slash. The address is
// checked before the project, so the equally bad project is not reported.
TEST_F(GatewayConfig, RefusedAddressIsLoggedAsConfiguredAndOnlyTheAddressLineAppears) {
    setenv("CORVANE_GATEWAY_URL", "  https://gw.example.com/x/  ", 1);
    setenv("CORVANE_GATEWAY_PROJECT", "bad project", 1);
    LogCapture log;
    EXPECT_FALSE(load().has_value());
    EXPECT_TRUE(log.contains("：https://gw.example.com/x/"));
    EXPECT_FALSE(log.contains("没配网关项目"));
}

TEST_F(GatewayConfig, Projects) {
    setenv("CORVANE_GATEWAY_URL", "https://gw.example.com", 1);
    // A blank, a dot and non-ASCII letters are each refused, whereas the accepted name below mixes
    // letters, digits, "_" and "-".
    for (const char* bad : {"with blank", "dot.ted", "中文"}) {
        setenv("CORVANE_GATEWAY_PROJECT", bad, 1);
        LogCapture log;
        EXPECT_FALSE(load().has_value()) << bad;
        EXPECT_TRUE(log.contains("[STONEWICK] 没配网关项目（CORVANE_GATEWAY_PROJECT）")) << bad;
    }
    setenv("CORVANE_GATEWAY_PROJECT", "Proj_2-x", 1);
    auto client = load();
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->table_base, "https://gw.example.com/api/v1/Proj_2-x");
}

TEST_F(GatewayConfig, FileValuesAndTheBlankVariableThatHidesThem) {
    write_settings(R"({"gatewayUrl": "https://file.example.com", "gatewayProject": "fromfile",
                      "worksBackfillDays": 45, "desktopScreening": false, "other": [1]})");
    {
        LogCapture log;
        auto client = load();
        ASSERT_TRUE(client.has_value());
        EXPECT_EQ(client->table_base, "https://file.example.com/api/v1/fromfile");
        EXPECT_EQ(client->works_backfill_days, 45);
        // The optional holds false, which is an override to off; an absent value would leave the
        // choice to the server.
        EXPECT_EQ(client->desktop_screening, false);
        EXPECT_TRUE(log.contains("[AI] 本机配了 DESKTOP_AI_SCREENING=false，不跟服务端的初筛开关"));
    }
    // A variable of blanks still hides the file's address, yet supplies none, so the default
    // address is used. The project has no variable and still comes from the file.
    setenv("CORVANE_GATEWAY_URL", "   ", 1);
    auto client = load();
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->table_base, "https://gateway.corvane.app/api/v1/fromfile");
}

TEST_F(GatewayConfig, FileThatDoesNotFitTheRecordCountsAsEmpty) {
    // One wrong type, a repeated key or an array that is too long discards the whole file, so even
    // its valid address is not used and the defaults return.
    for (const char* text :
         {R"({"gatewayUrl": "https://f.example.com", "worksBackfillDays": "45"})",
          R"({"gatewayUrl": "https://f.example.com", "desktopScreening": "yes"})",
          R"({"gatewayUrl": "https://f.example.com", "worksBackfillDays": 4.5})",
          R"({"gatewayUrl": "https://a.example.com", "gatewayUrl": "https://b.example.com"})",
          R"(["u", "c", "https://f.example.com", "p", true, 5, "extra"])", "not json"}) {
        write_settings(text);
        auto client = load();
        ASSERT_TRUE(client.has_value()) << text;
        EXPECT_EQ(client->table_base, "https://gateway.corvane.app/api/v1/quillnest") << text;
    }
    // Null counts as a value not given and not as a wrong type, so the project beside it is still
    // used.
    write_settings(R"({"gatewayUrl": null, "gatewayProject": "p"})");
    EXPECT_EQ(load()->table_base, "https://gateway.corvane.app/api/v1/p");
    // The record may also be an array read by position, with the address third and the project
    // fourth. It may stop early, unlike the seven entries refused above.
    write_settings(R"([null, null, "https://arr.example.com", "arr"])");
    EXPECT_EQ(load()->table_base, "https://arr.example.com/api/v1/arr");
}

TEST_F(GatewayConfig, ScreeningOverride) {
    struct Case {
        const char* value;
        bool on;
    };
    // Only "yes", "true", "on" and "1" in any letter case switch screening on. Other text, even
    // "2" or "enabled", is an override to off and is logged as false.
    for (const Case& c : {Case{"yes", true}, Case{"TRUE", true}, Case{"On", true}, Case{"1", true},
                          Case{"2", false}, Case{"enabled", false}, Case{"false", false}}) {
        setenv("DESKTOP_AI_SCREENING", c.value, 1);
        LogCapture log;
        auto client = load();
        ASSERT_TRUE(client.has_value());
        EXPECT_EQ(client->desktop_screening, c.on) << c.value;
        EXPECT_TRUE(log.contains(std::string("[AI] 本机配了 DESKTOP_AI_SCREENING=") +
                                 (c.on ? "true" : "false") + "，不跟服务端的初筛开关"))
            << c.value;
    }
}

TEST_F(GatewayConfig, BackfillWindow) {
    struct Case {
        const char* value;
        std::int64_t days;
    };
    // Whole numbers are held to 1 to 90: "-5" gives 1 and "365" gives 90, and numbers too large
    // for 64 bits go to the nearer end instead of failing. Text that is no plain whole number,
    // including "+5" and "1 2", gives the default 30; outer blanks are ignored.
    const Case cases[] = {
        {"0", 1},
        {"-5", 1},
        {"45", 45},
        {"365", 90},
        {"12345678901234567890", 90},
        {"-12345678901234567890", 1},
        {"+5", 30},
        {"4.5", 30},
        {"ten", 30},
        {"-", 30},
        {" 12 ", 12},
        {"1 2", 30},
        {"90", 90},
        {"1", 1},
    };
    for (const Case& c : cases) {
        setenv("WORKS_BACKFILL_DAYS", c.value, 1);
        auto client = load();
        ASSERT_TRUE(client.has_value());
        EXPECT_EQ(client->works_backfill_days, c.days) << "'" << c.value << "'";
    }
}

TEST(EnvOrFileSetting, BuildTableComesBetweenEnvironmentAndFile) {
    unsetenv("CORVANE_TEST_SETTING");
    // The padded value shows that the table's entries are trimmed like those of the other two
    // sources.
    BuildSettings table{{"CORVANE_TEST_SETTING", " built "}};
    EXPECT_EQ(env_or_file_setting(table, "CORVANE_TEST_SETTING", "file"), "built");
    EXPECT_EQ(env_or_file_setting({}, "CORVANE_TEST_SETTING", " file "), "file");
    EXPECT_EQ(env_or_file_setting({}, "CORVANE_TEST_SETTING", std::nullopt), std::nullopt);
    setenv("CORVANE_TEST_SETTING", "\xff\xfe", 1);  // not UTF-8: as if it were not set
    EXPECT_EQ(env_or_file_setting(table, "CORVANE_TEST_SETTING", "file"), "built");
    setenv("CORVANE_TEST_SETTING",
           "\xe3\x80\x80"
           "env\t",
           1);  // ideographic space trimmed
    EXPECT_EQ(env_or_file_setting(table, "CORVANE_TEST_SETTING", "file"), "env");
    // This test runs outside the fixture, so it must remove its variable itself.
    unsetenv("CORVANE_TEST_SETTING");
}

}  // namespace
}  // namespace corvane
