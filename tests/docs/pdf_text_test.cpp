/*
 * Runs PDF fixtures and damaged bytes through extract_pdf_text and checks which of three kinds
 * comes back: Text, PasswordRequired or Failed. Raw text still holds page breaks and page markers;
 * normalize_extracted_text is the second step that removes them. read_pdf_page_count is checked
 * beside it, and gives no value where the document can't be opened without a password or isn't a
 * PDF.
 */
#include "docs/pdf_text.h"

#include <gtest/gtest.h>

#include "support/extraction_print.h"
#include "support/text_fixtures.h"

#include "base/read_file.h"

namespace corvane::docs {
namespace {

TEST(PdfText, PagesEndInFormFeedsAndTheCleanUpDropsMarkers) {
    auto outcome = extract_pdf_text(fixture("text.pdf"), std::nullopt);
    ASSERT_EQ(outcome.kind, ExtractionKind::Text) << outcome.text;
    // Each page, the last included, ends in a form feed. The clean-up turns the break between
    // pages into one blank line and drops the "-- 2 of 2 --" line, which here is part of the
    // second page's text.
    EXPECT_EQ(outcome.text, "Hello PDF\nfirst page\n\n\fSecond page\n-- 2 of 2 --\n\n\f");
    EXPECT_EQ(normalize_extracted_text("text.pdf", "", outcome.text),
              "Hello PDF\nfirst page\n\nSecond page");
    EXPECT_EQ(read_pdf_page_count(fixture("text.pdf")), 2);
}

// A page with no text is still a successful Text outcome, empty after the clean-up. The page count
// of 1 is what tells it from a document without pages.
TEST(PdfText, APageWithoutTextLayer) {
    auto outcome = extract_pdf_text(fixture("scan.pdf"), std::nullopt);
    ASSERT_EQ(outcome.kind, ExtractionKind::Text) << outcome.text;
    EXPECT_EQ(normalize_extracted_text("scan.pdf", "", outcome.text), "");
    EXPECT_EQ(read_pdf_page_count(fixture("scan.pdf")), 1);
}

TEST(PdfText, Passwords) {
    const std::string locked = fixture("encrypted.pdf");
    // No password, a wrong one and an empty one all give the same kind, so a caller can't tell
    // from the outcome whether a password was tried.
    EXPECT_EQ(extract_pdf_text(locked, std::nullopt).kind, ExtractionKind::PasswordRequired);
    EXPECT_EQ(extract_pdf_text(locked, "wrong").kind, ExtractionKind::PasswordRequired);
    EXPECT_EQ(extract_pdf_text(locked, "").kind, ExtractionKind::PasswordRequired);
    auto right = extract_pdf_text(locked, "secret");
    ASSERT_EQ(right.kind, ExtractionKind::Text);
    EXPECT_NE(right.text.find("Hello PDF"), std::string::npos);
    // The owner password opens it too, as it does in every reader.
    EXPECT_EQ(extract_pdf_text(locked, "owner-secret").kind, ExtractionKind::Text);
    // The count takes no password, so a locked document has none to give.
    EXPECT_EQ(read_pdf_page_count(locked), std::nullopt);

    // An empty user password: opens without one.
    auto open = extract_pdf_text(fixture("encrypted-empty.pdf"), std::nullopt);
    ASSERT_EQ(open.kind, ExtractionKind::Text);
    EXPECT_NE(open.text.find("Second page"), std::string::npos);
}

// A key is made of at most 127 bytes of the password: longer ones are wrong or right by those
// bytes alone, and a long wrong one is a wrong password, never a reader that died.
TEST(PdfText, LongPasswordsCountByTheirFirst127Bytes) {
    const std::string locked = fixture("encrypted.pdf");
    const std::string long_locked = fixture("encrypted-long.pdf");  // 127 times "k"
    struct Row {
        const char* what;
        // A reference, so the two PDF strings above have to outlive the rows.
        const std::string& pdf;
        std::string password;
        ExtractionKind kind;
    };
    // The limit is in bytes, not characters: 200 Chinese characters are 600 bytes, and byte 127 is
    // the first byte of the 43rd character, so the cut falls inside it. "secret" followed by 200 x
    // is cut to "secret" and 121 x, which still differs from "secret". With 127 k and 73 z the cut
    // removes exactly the z, leaving the right password; 126 k show that the last byte counts as
    // well.
    const Row rows[] = {
        {"200 ASCII characters", locked, std::string(200, 'x'), ExtractionKind::PasswordRequired},
        {"200 Chinese characters", locked, test_support::repeat_text("密", 200), ExtractionKind::PasswordRequired},
        {"the right one with more after it is another", locked, "secret" + std::string(200, 'x'),
         ExtractionKind::PasswordRequired},
        {"127 bytes, right", long_locked, std::string(127, 'k'), ExtractionKind::Text},
        {"126 of them", long_locked, std::string(126, 'k'), ExtractionKind::PasswordRequired},
        {"the 127 with more after them", long_locked, std::string(127, 'k') + std::string(73, 'z'),
         ExtractionKind::Text},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto outcome = extract_pdf_text(row.pdf, row.password);
        EXPECT_EQ(outcome.kind, row.kind) << outcome.text;
    }
}

TEST(PdfText, DamagedDocuments) {
    const std::string good = fixture("text.pdf");
    struct Row {
        const char* what;
        std::string bytes;
    };
    const Row rows[] = {
        {"empty", ""},
        {"not a pdf", "hello"},
        {"only the header", "%PDF-1.7\n"},
        {"cut in half", good.substr(0, good.size() / 2)},
    };
    // Accepts either a repaired Text or a Failed with the common prefix. The exact messages are
    // pinned after the loop, for the two inputs that must fail.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto outcome = extract_pdf_text(row.bytes, std::nullopt);
        if (outcome.kind == ExtractionKind::Text) continue;  // poppler may repair a cut file
        EXPECT_EQ(outcome.kind, ExtractionKind::Failed);
        EXPECT_TRUE(outcome.text.starts_with("PDF 解析失败：")) << outcome.text;
    }
    // Compares whole outcomes, kind and message together. Empty input has a message of its own,
    // apart from bytes that are not a PDF.
    EXPECT_EQ(extract_pdf_text("", std::nullopt), failed_outcome("PDF 解析失败：文件是空的"));
    EXPECT_EQ(extract_pdf_text("hello", std::nullopt),
              failed_outcome("PDF 解析失败：文件已损坏或不是 PDF"));
    EXPECT_EQ(read_pdf_page_count("hello"), std::nullopt);
}

}  // namespace
}  // namespace corvane::docs
