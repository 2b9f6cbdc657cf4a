/*
 * Checks that secret values in log-like text are replaced by three asterisks while the text around
 * them stays byte for byte, and that text without such values is reported as unchanged.
 */
#include "base/secret_mask.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(SecretMask, MasksTheValuesOfSecretKeysInEveryWrittenForm) {
    // The form decides where a value ends: at the closing quote, at '&' in a query, at a space
    // after PASSWORD=, at the line end for the session header. An unquoted null stays.
    const std::pair<const char*, const char*> cases[] = {
        {"Authorization: Bearer abc.def-ghi", "Authorization: Bearer ***"},
        {"curl said: bearer xyz rest", "curl said: bearer *** rest"},
        {R"({"access_token":"a1","refresh_token": "r2","email":"ann@x"})",
         R"({"access_token":"***","refresh_token": "***","email":"ann@x"})"},
        {R"({"accessToken":"a1","refreshToken":"r2"})",
         R"({"accessToken":"***","refreshToken":"***"})"},
        {R"(body {\"password\":\"p w\"})", R"(body {\"password\":\"***\"})"},
        {"GET /x?token=abc&page=2", "GET /x?token=***&page=2"},
        {"PASSWORD=hunter2 next", "PASSWORD=*** next"},
        {"X-Mail-Session: tok\nnext line", "X-Mail-Session: ***\nnext line"},
        {"client_secret='s3'", "client_secret='***'"},
        {R"({"token": null})", R"({"token": null})"},
    };
    for (const auto& [text, masked] : cases) EXPECT_EQ(mask_secrets(text), masked) << text;
}

// A key must match as a whole, so "token_type", "tokens" and "tokenizer" do not count as "token".
TEST(SecretMask, LeavesOrdinaryTextAlone) {
    for (const char* text : {"[SYNC] 同步失败：连接超时", R"({"token_type":"bearer","tokens":3})",
                             "the password dialog opened", "Bearer", "tokenizer=on", ""}) {
        EXPECT_FALSE(mask_secrets_if_any(text)) << text;
    }
}

}  // namespace
}  // namespace corvane
