/*
 * Pins what the JSON reader accepts for ConnectBody and Candidates: unknown keys are passed over,
 * while a wrong type, a repeated key or a missing required one fails the whole read.
 */
#include "api/mailboxes/connect_body.h"

#include <gtest/gtest.h>

#include "api/attachment_passwords/password_candidates.h"

namespace corvane {
namespace {

TEST(ConnectBody, ReadsKeysNullsAndRawPorts) {
    auto body = read_json_text<ConnectBody>(
        R"({"email": "a@b.org", "host": null, "port": "587", "smtpPort": 465, "secure": null,
            "password": "", "smtpSecurity": "starttls", "progressId": "p1", "extra": [1]})");
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(body->email, "a@b.org");
    EXPECT_FALSE(body->host);
    // The port stays raw JSON, so "587" remains a string and 465 a number; a missing port is null.
    // Judging the value is left to later code.
    EXPECT_EQ(body->port, "587");
    EXPECT_EQ(body->smtpPort, 465);
    EXPECT_FALSE(body->secure);
    EXPECT_EQ(body->password, "");
    EXPECT_EQ(body->smtpSecurity, "starttls");
    EXPECT_EQ(body->progressId, "p1");
    auto empty = read_json_text<ConnectBody>("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->port.is_null());
}

TEST(ConnectBody, InvalidBodies) {
    // The brackets balance, so it is the depth of 129 nested arrays that gets this body refused.
    std::string deep(129, '[');
    deep += std::string(129, ']');
    const std::string rows[] = {
        R"({"email": "a@b.org"} x)",
        R"({"email": 5})",
        R"({"secure": "yes"})",
        R"({"email": "a@b.org", "email": "c@d.org"})",
        R"({"port": )" + deep + "}",
        "",
    };
    for (const std::string& text : rows) {
        EXPECT_FALSE(read_json_text<ConnectBody>(text)) << text;
    }
}

TEST(Candidates, RequireIdAndPassword) {
    EXPECT_TRUE(read_json_text<Candidates>(R"({"candidates": []})"));
    // One entry without a password fails the whole list, though an empty list is fine.
    EXPECT_FALSE(read_json_text<Candidates>(R"({"candidates": [{"id": "a"}]})"));
    auto read = read_json_text<Candidates>(R"({"candidates": [{"id": "a", "password": "p", "x": 1}]})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->candidates.at(0).password, "p");
}

}  // namespace
}  // namespace corvane
