/*
 * Pins the JSON form of the server settings from both sides. One test feeds single texts to
 * read_json_text and checks only whether each is taken. The other sends a value through
 * serialize_server_settings and back through the same reader, so writer and reader must agree on
 * keys, order and security words.
 */
#include "mail/server_settings.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// The writer knows six keys; ai_note is a seventh. The first row expects this text to be read, so
// an unknown key is ignored.
constexpr const char* kSettings =
    R"({"host": "h", "port": 993, "secure": true, "smtpHost": "s", "smtpPort": 465, "smtpSecurity": "starttls", "ai_note": "x"})";

TEST(ServerSettingsText, RefusesWhatIsNotOneSettingsRecord) {
    struct Row {
        std::string text;
        bool ok;
    };
    // An array is read by position and needs exactly six values: five or seven fail. The security
    // word may also come as an object with one key whose value is null. Case and spaces count in
    // it.
    const Row rows[] = {
        {kSettings, true},
        {R"({"host": "h", "host": "h2", "port": 993, "secure": true, "smtpHost": "s", "smtpPort": 465, "smtpSecurity": "tls"})", false},
        {R"({"host": "h", "port": 70000, "secure": true, "smtpHost": "s", "smtpPort": 465, "smtpSecurity": "tls"})", false},
        {R"({"host": "h", "port": -1, "secure": true, "smtpHost": "s", "smtpPort": 465, "smtpSecurity": "tls"})", false},
        {R"({"host": "h", "port": 993, "smtpHost": "s", "smtpPort": 465, "smtpSecurity": "tls"})", false},
        {R"(["h", 993, true, "s", 465])", false},
        {R"(["h", 993, true, "s", 465, "tls", 1])", false},
        {R"(["h", 993, true, "s", 465, {"tls": null}])", true},
        {R"(["h", 993, true, "s", 465, {}])", false},
        {R"(["h", 993, true, "s", 465, {"tls": null, "none": null}])", false},
        {R"(["h", 993, true, "s", 465, {"tls": 1}])", false},
        {R"(["h", 993, true, "s", 465, "SSL"])", false},
        {R"(["h", 993, true, "s", 465, ["tls"]])", false},
        {R"(["h", 993, true, "s", 465, " tls"])", false},
        {"\"h\"", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(read_json_text<ServerSettings>(row.text).has_value(), row.ok) << row.text;
    }
}

TEST(ServerSettingsText, WritesInDeclaredOrderAndReadsBackEqual) {
    for (SmtpSecurity security : {SmtpSecurity::tls, SmtpSecurity::starttls, SmtpSecurity::none}) {
        ServerSettings settings{"imap.example.org", 993, false, "smtp.example.org", 587, security};
        std::string text = serialize_server_settings(settings).dump();
        EXPECT_EQ(text, R"({"host":"imap.example.org","port":993,"secure":false,"smtpHost":"smtp.example.org","smtpPort":587,"smtpSecurity":")" +
                            std::string(smtp_security_text(security)) + "\"}");
        auto back = read_json_text<ServerSettings>(text);
        // ASSERT stops the test here, because *back below needs a value.
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, settings);
    }
}

}  // namespace
}  // namespace corvane
