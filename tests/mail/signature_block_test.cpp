/*
 * Checks how a stored signature becomes the part of an outgoing mail that carries it: HTML, plain
 * text and inline attachments. The HTML is cleaned first, then each sig-image reference left in it
 * is turned into a cid link to an attachment. The helpers build the same img tag in its stored and
 * its sent form, so the tests can compare whole strings. The last test goes through AppState,
 * where the signature has to be fetched first.
 */
#include "mail/signature_block.h"

#include <gtest/gtest.h>

#include "api/mailbox_access/signature_store.h"
#include "core/app_state.h"
#include "base/base64.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

constexpr const char* kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kB = "11111111-2222-4333-8444-555555555555";
constexpr const char* kC = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

StoredImage image(const char* id, const char* type, std::string bytes) {
    // The last field is the size of the raw bytes, not of the longer base64 text.
    return StoredImage{id, type, base64_encode(bytes), 1, 1, bytes.size()};
}

std::string img(const char* id) {
    return std::string(R"(<img src="sig-image:)") + id + R"(" alt="" width="1" height="1">)";
}

// Differs from img() in src alone. Both use the attributes and order that cleaning writes for a
// 1x1 image, so cleaning leaves the rest of the tag as it is.
std::string cid_img(const char* id) {
    return std::string(R"(<img src="cid:signature-)") + id + R"(@corvane" alt="" width="1" height="1">)";
}

TEST(SignatureBlock, NothingWithoutTextOrImage) {
    for (const char* html : {"", "<p></p><div><br></div>", "<b> </b>"}) {
        EXPECT_FALSE(signature_block_from(MailboxSignature{html, {}, ""})) << html;
    }
    // An img that names no stored image is dropped, and then nothing is left.
    EXPECT_FALSE(signature_block_from(MailboxSignature{img(kA), {}, ""}));
}

TEST(SignatureBlock, ImagesBecomeInlinePartsInOrderOfFirstUse) {
    MailboxSignature signature{
        "<p>Ann</p>" + img(kB) + img(kA) + img(kB) + R"(<img src="https://x.org/a.png">)",
        {image(kA, "image/png", "PNGDATA"), image(kB, "image/jpeg", "JPEG"),
         image(kC, "image/png", "unused")},
        ""};
    auto block = signature_block_from(signature);
    ASSERT_TRUE(block);
    // The second kB tag points at the part made for the first, and the https image is gone.
    EXPECT_EQ(block->html, "<p>Ann</p>" + cid_img(kB) + cid_img(kA) + cid_img(kB));
    EXPECT_EQ(block->text, "Ann");
    ASSERT_EQ(block->attachments.size(), 2u);
    EXPECT_EQ(block->attachments[0].filename, "signature-1.jpg");
    EXPECT_EQ(block->attachments[0].content_type, "image/jpeg");
    EXPECT_EQ(block->attachments[0].data, "JPEG");
    EXPECT_EQ(block->attachments[0].content_id, std::string("signature-") + kB + "@corvane");
    EXPECT_EQ(block->attachments[1].filename, "signature-2.png");
    EXPECT_EQ(block->attachments[1].data, "PNGDATA");
    // 7 bytes of PNGDATA and 4 of JPEG; kC is stored but not referenced, so it adds nothing.
    EXPECT_EQ(block->images_size, 11u);
}

TEST(SignatureBlock, ImageOnlyUndecodableDataAndAnUnclosedTag) {
    auto only = signature_block_from(
        MailboxSignature{img(kA), {StoredImage{kA, "image/gif", "not base64!", 1, 1, 3}}, ""});
    ASSERT_TRUE(only);
    EXPECT_EQ(only->text, "");
    ASSERT_EQ(only->attachments.size(), 1u);
    EXPECT_EQ(only->attachments[0].filename, "signature-1.jpg");
    EXPECT_EQ(only->attachments[0].data, "");
    // Counts decoded bytes: the row claims a size of 3, but its data decodes to nothing. The image
    // still keeps its attachment.
    EXPECT_EQ(only->images_size, 0u);

    // The cleaning drops a tag left open.
    auto unclosed = signature_block_from(MailboxSignature{"Ann<img src=\"sig-image:x", {}, ""});
    ASSERT_TRUE(unclosed);
    EXPECT_EQ(unclosed->html, "Ann");
}

TEST(SignatureBlock, AStoredRowWrittenPastThePageIsCleanedBeforeItGoesOut) {
    auto block = signature_block_from(MailboxSignature{
        "<p onclick=\"steal()\">Ann<script>steal()</script></p><style>p{}</style>"
        "<a href=\"javascript:steal()\">site</a><iframe src=\"https://x.org\"></iframe>" + img(kA),
        {image(kA, "image/png", "PNGDATA")},
        ""});
    ASSERT_TRUE(block);
    // The plain names also catch leftovers of a tag or its content, such as the script's own text.
    for (const char* gone : {"onclick", "script", "steal", "style", "javascript", "iframe"})
        EXPECT_EQ(block->html.find(gone), std::string::npos) << gone << " in " << block->html;
    EXPECT_EQ(block->text.find("steal"), std::string::npos) << block->text;
    EXPECT_NE(block->html.find(std::string("cid:signature-") + kA + "@corvane"), std::string::npos);
    EXPECT_EQ(block->attachments.size(), 1u);
}

TEST(SignatureBlock, AnUnreadableSignatureIsLoggedAndLeftOut) {
    test_support::LogCapture log;
    AppState state;  // no gateway configured
    // A failed read gives an empty result and a log line, not an error, so the caller can go on
    // without a signature.
    EXPECT_FALSE(build_signature_block(state, "ann@example.org"));
    EXPECT_TRUE(log.contains("[signature] 读取签名失败，本封不带签名："));
}

}  // namespace
}  // namespace corvane
