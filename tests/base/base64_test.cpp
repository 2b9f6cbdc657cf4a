/*
 * Checks standard and URL-safe Base64 in both directions, then the inputs that each decoder
 * refuses.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Base64, Rfc4648VectorsInBothForms) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(plain), encoded);
        EXPECT_EQ(base64_decode(encoded), std::string(plain)) << encoded;
        // The URL form is the standard one without its trailing padding.
        std::string unpadded(encoded);
        while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
        EXPECT_EQ(base64url_encode(plain), unpadded);
        EXPECT_EQ(base64url_decode(unpadded), std::string(plain)) << unpadded;
    }
    // The two alphabets differ only in the last two characters.
    EXPECT_EQ(base64_encode("\xfb\xff\xbf"), "+/+/");
    // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63.
    EXPECT_EQ(base64url_encode("\xfb\xff\xbf"), "-_-_");
}

TEST(Base64, DecodingIsStrict) {
    // "Zh==" is refused because h leaves a non-zero bit after the one full byte, where g leaves
    // zeros. Padding is required here and refused in the URL form.
    const char* refused_standard[] = {"Zg", "Zg=", "Zh==", "Z===", "Zm9v\n", "Zm 9v", "-_-_", "Zg==Zg=="};
    for (const char* text : refused_standard) EXPECT_FALSE(base64_decode(text)) << text;
    const char* refused_url[] = {"Zg==", "Zg=", "+/+/", "Zh", "Z", "Zm9vYmFyZ", "Zm9v Y"};
    for (const char* text : refused_url) EXPECT_FALSE(base64url_decode(text)) << text;
}

}  // namespace
}  // namespace corvane
