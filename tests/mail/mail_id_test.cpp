/*
 * Pins the id that derive_mail_id computes from a raw message and a delivery time, as fixed
 * SHA-256 hex strings. A table of small messages runs through the function, and rows that share an
 * expected hash show which spellings of a header must count as the same mail. Two further tests
 * cover raw bytes and the whole-second UTC text that format_mail_id_time makes from a parsed time.
 * The tests share only the constants, so they run in any order.
 */
#include "mail/mail_id.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

// Expected ids were computed outside this code base: the hashed text written by hand and fed to
// `printf '…' | sha256sum`, e.g. printf 'corvane:v2:id:\n\n\n' for a message without fields.
constexpr const char* kEmpty = "bf8cf3371cf2e1c595636546d8894fca85cd722ecfce79413cd7340adb9788b5";
// "corvane:v2:id:abc.def\na@x\nb@y\n"
constexpr const char* kAbc = "605ce456900106f452f1c7886e1562988092fba79e1dcde4bcb0824e49ac9991";
// "corvane:v2:id:\n\nf\n"
constexpr const char* kOnlyFrom =
    "01357a47d3bb67823ef070a572408047caba642b097d8d24e68de1e362a444d1";

TEST(MailId, HashesTheHeaderIdentity) {
    // The name is printed when a row fails. An empty delivery_time stands for a message without
    // one; a given time changes the hash, as the two rows with 2025-01-02T03:04:05Z show.
    struct Row {
        const char* name;
        std::string raw;
        const char* delivery_time;
        const char* expected;
    };
    // The expected hashes are literals, not values computed here, so a change to the hashed text
    // fails even if it is consistent. Rows that expect kOnlyFrom must end with empty id and To
    // parts and the From value f.
    const Row rows[] = {
        {"no header fields", "", "", kEmpty},
        {"only a body", "\r\nTo: body@x\r\n", "", kEmpty},
        {"no fields, with delivery time", "\r\n", "2025-01-02T03:04:05Z",
         "433d6cf3732b5654915fd4634a4eacbcc1d592d6100cac72d978ccefa108c4ca"},
        {"bracketed id with blanks around it",
         "Message-ID:  <Abc.Def>  \r\nTo: a@x\r\nFrom: b@y\r\n\r\nbody", "", kAbc},
        {"bracketed id folded over two lines",
         "Message-ID:\r\n <Abc.Def>\r\nTo: a@x\r\nFrom: b@y\r\n\r\nbody", "", kAbc},
        {"text around the brackets is dropped",
         "Message-ID: junk <Abc.Def> more>\r\nTo: a@x\r\nFrom: b@y\r\n", "", kAbc},
        {"same message, delivery time given",
         "Message-ID: <Abc.Def>\r\nTo: a@x\r\nFrom: b@y\r\n\r\n", "2025-01-02T03:04:05Z",
         "ed2f30e431908b54fb775bbeff2ea30fb14ec89957574620ba9c04cf58aef2b2"},
        {"id without brackets loses its blanks and case", "Message-Id: Foo Bar@X\r\n", "",
         "015888b668e76ede3401e22a9047d58a10c26d541902c7b56825933ed9b3d007"},
        {"<> gives an empty id part", "Message-ID: <>\r\nFrom: f\r\n", "", kOnlyFrom},
        {"a lone < at the end is no bracket pair", "Message-ID: abc<\r\n", "",
         "4f11f255e4de392637c785d4723cc531ce41f3098e50e3b9a80a6a5be3fb6f73"},
        {"names in any case, blanks before the colon",
         "MESSAGE-ID \t: <M1@X>\r\ntO : to@x\r\nFrom\t:from@x\r\n", "",
         "a15a3ec6928c0d7a4cf9bf3a0afdaf6c5c0a88503114a4facdf65792956f57de"},
        {"only the first To and From count",
         "Message-ID: <Abc.Def>\r\nTo: a@x\r\nFrom: b@y\r\nTo: other@x\r\nFrom: other@y\r\n", "",
         kAbc},
        {"Delivered-To stands in for a missing To", "Delivered-To: d@x\r\nFrom: f\r\n", "",
         "3f2a6a69ea43f8562361b3fcfa319ba0f1c608753f655eb6cdcfb2459ca9c48e"},
        {"an empty To wins over Delivered-To", "To:\r\nDelivered-To: d@x\r\nFrom: f\r\n", "",
         kOnlyFrom},
        {"continuation of a line without colon is dropped", "To: a\r\nnocolon\r\n more@x\r\n", "",
         "05e68110eaa2db55c205676ed853748bf5de6f4ba6a55d4edd42d6a61a54e7ad"},
        {"a one-byte line has no colon", "To: a\r\nx\r\n more@x\r\n", "",
         "05e68110eaa2db55c205676ed853748bf5de6f4ba6a55d4edd42d6a61a54e7ad"},
        {"continuation at the very start is ignored", " From: x\r\nFrom: f\r\n", "", kOnlyFrom},
        {"a field with an empty name takes its continuations", ": odd\r\n To: x\r\nFrom: f\r\n", "",
         kOnlyFrom},
        {"runs of white space become one blank",
         "To:   \"Ann  B\"  <a@x>,\r\n\t b@y  \r\nFrom:\tF <f@y>\r\n", "",
         "009f2ed8d822c982ce18a3d4fd3f9c1944384a56ee8a17bd59897c7355ac6781"},
        {"bare LF line ends; the body is not read", "From: f\n\nTo: body@x\nMessage-ID: <b>\n", "",
         kOnlyFrom},
        {"no empty line: every line is header", "From: f", "", kOnlyFrom},
        {"letter case of To is kept", "To: A@X\r\n", "",
         "949404cc516ea480fcf27bcbc2060144ec5367a7c67a141288af5e3414dfa89d"},
        {"letter case of To is kept (lower)", "To: a@x\r\n", "",
         "6a4c0907501d27ce3d46180a462559e7d6ecd8c26adfcdcc404da6f72112fc8d"},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    for (const Row& row : rows) {
        EXPECT_EQ(derive_mail_id(row.raw, row.delivery_time), row.expected) << row.name;
    }
}

// The explicit length 9 keeps the bytes behind the NUL; built from the bare literal, the string
// would end after "To: a".
TEST(MailId, ReadsBytesNotCharacters) {
    // NUL and non-UTF-8 bytes in the header pass through unchanged; an 8-bit byte is not a blank.
    const std::string with_nul("To: a\0b\r\n", 9);
    const std::string latin1 = "To: \xe9\r\n";
    // Dropping the NUL would turn a\0b into ab and make both ids equal.
    EXPECT_NE(derive_mail_id(with_nul, ""), derive_mail_id("To: ab\r\n", ""));
    // If 0xE9 were trimmed as a blank, the To value would be empty and both ids would match.
    EXPECT_NE(derive_mail_id(latin1, ""), derive_mail_id("To: \r\n", ""));
    // SHA-256 gives 32 bytes, written as 64 hex digits.
    EXPECT_EQ(derive_mail_id(latin1, "").size(), 64u);
}

// Fractions are cut towards the past, not rounded: 05.999 stays 05, and 11:04 at +08:00 becomes
// 03:04 UTC.
TEST(MailId, FormatsWholeSecondsInUtc) {
    const auto t = parse_rfc3339("2025-01-02T11:04:05.999+08:00");
    ASSERT_TRUE(t);
    EXPECT_EQ(format_mail_id_time(*t), "2025-01-02T03:04:05Z");
    // Half a second before the epoch is -0.5 s. Rounding down gives -1 s, which is 23:59:59;
    // cutting towards zero would give 1970-01-01T00:00:00Z.
    const auto before_epoch = parse_rfc3339("1969-12-31T23:59:59.500Z");
    ASSERT_TRUE(before_epoch);
    EXPECT_EQ(format_mail_id_time(*before_epoch), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace corvane
