/*
 * Checks the steps that turn an attachment into text within the calling process. A reader is
 * chosen from name and content type, it decodes the bytes, and a separate clean-up normalizes the
 * result, with extra rules for PDFs. Most tests are tables of input and exact expected text, with
 * edge cases placed beside the ordinary ones. The outcome's kind tells an unsupported file from
 * one that was recognized but could not be read.
 */
#include "docs/extract.h"

#include <gtest/gtest.h>

#include "support/extraction_print.h"

#include <string>

#include "base/read_file.h"
#include "docs/spreadsheet.h"
#include "docs/text_decode.h"

namespace corvane::docs {
namespace {

TEST(ChooseReader, FollowsTheRuleOrder) {
    struct Row {
        const char* name;
        const char* type;
        DocumentReader reader;
    };
    // Rows with conflicting hints fix the order: PDF beats Word, and Word beats plain text, so
    // "a.docx" sent as text/plain is still a Word file. Types match without regard to case, outer
    // blanks or anything after the semicolon. A type that says nothing, such as
    // application/octet-stream, leaves the choice to the extension.
    const Row rows[] = {
        {"Report.PDF", "application/octet-stream", DocumentReader::Pdf},
        {"notes.txt", "application/pdf", DocumentReader::Pdf},  // the content type wins
        {"notes.txt", " Application/PDF ; name=x", DocumentReader::Pdf},
        {"a.docx", "application/pdf", DocumentReader::Pdf},
        {"a.DOCX", "", DocumentReader::Word},
        {"a.docx", "text/plain", DocumentReader::Word},
        {"x", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         DocumentReader::Word},
        {"a.xls", "", DocumentReader::Spreadsheet},
        {"x", "application/vnd.ms-excel", DocumentReader::Spreadsheet},
        {"a.xlsx", "", DocumentReader::Spreadsheet},
        {"a.xlsm", "", DocumentReader::Spreadsheet},
        {"x", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
         DocumentReader::Spreadsheet},
        {"a.eml", "", DocumentReader::AttachedMail},
        {"x", "message/rfc822", DocumentReader::AttachedMail},
        {"data.bin", "Text/Plain; charset=GBK", DocumentReader::Text},
        {"README", "text/plain", DocumentReader::Text},
        {"README", "", DocumentReader::None},
        {"a.csv", "", DocumentReader::Text},
        {"a.md", "application/octet-stream", DocumentReader::Text},
        {"a.json", "", DocumentReader::Text},
        {"a.xlsb", "", DocumentReader::None},
        {"a.ods", "", DocumentReader::None},
        {"a.doc", "", DocumentReader::None},
        {"a.png", "image/png", DocumentReader::None},
        {"txt", "", DocumentReader::Text},  // a name without a dot is its own extension
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " | " + row.type);
        EXPECT_EQ(choose_reader(row.name, row.type), row.reader);
    }
}

TEST(ExtractDocumentText, ChoosesByNameAndTypeAndReadsTheBytes) {
    // The same bytes are unsupported without a type and read as text with one: the content is not
    // used to guess a reader.
    EXPECT_EQ(extract_document_text("README", "", "hello", std::nullopt).kind,
              ExtractionKind::Unsupported);
    EXPECT_EQ(extract_document_text("README", "text/plain", "hello", std::nullopt),
              text_outcome("hello"));
    // A text sent as a PDF is read as a PDF, and fails as one.
    auto pdf = extract_document_text("notes.txt", "application/pdf", "hello", std::nullopt);
    EXPECT_EQ(pdf.kind, ExtractionKind::Failed);
    EXPECT_TRUE(pdf.text.starts_with("PDF 解析失败：")) << pdf.text;
    auto as_pdf = extract_document_text("Report.PDF", "application/octet-stream",
                                        fixture("text.pdf"), std::nullopt);
    EXPECT_EQ(as_pdf.kind, ExtractionKind::Text);
    EXPECT_NE(as_pdf.text.find("Hello PDF"), std::string::npos);
    // GBK named in the charset plays no part; the bytes decide, through the fallback.
    EXPECT_EQ(extract_document_text("data.bin", "Text/Plain; charset=GBK", fixture("gbk.txt"),
                                    std::nullopt),
              text_outcome("中文文本，GBK 编码。"));
}

TEST(ExtractDocumentText, EmptyBytes) {
    // Zero bytes are no valid PDF, workbook or Word file, so those fail; for plain text they are
    // simply an empty text.
    EXPECT_EQ(extract_document_text("a.pdf", "", "", std::nullopt).kind, ExtractionKind::Failed);
    EXPECT_EQ(extract_document_text("a.xlsx", "", "", std::nullopt).kind, ExtractionKind::Failed);
    EXPECT_EQ(extract_document_text("a.docx", "", "", std::nullopt).kind, ExtractionKind::Failed);
    EXPECT_EQ(extract_document_text("a.txt", "", "", std::nullopt), text_outcome(""));
}

TEST(DecodeTextBytes, MarksUtf8AndGbk) {
    struct Row {
        std::string bytes;
        std::string text;
    };
    // The UTF-16 rows give their length because they contain NUL bytes. A leading mark decides the
    // byte order and is dropped from the text, and a doubled UTF-8 mark disappears whole. Without
    // a mark, UTF-8 is preferred and GBK is taken when it reads with less damage.
    const Row rows[] = {
        {std::string("\xFF\xFEh\0i\0", 6), "hi"},
        {std::string("\xFE\xFF\0h\0i", 6), "hi"},
        {"\xEF\xBB\xBFplain", "plain"},
        {"\xEF\xBB\xBF\xEF\xBB\xBFtwo marks", "two marks"},
        {"plain \xE4\xB8\xAD", "plain 中"},
        {"\xD6\xD0\xCE\xC4", "中文"},  // GBK: invalid as UTF-8, clean as GBK
        // A UTF-8 mark followed by damage: the second reading (after the mark) has as many
        // replacement characters as the first, so the first stands, mark included.
        {"\xEF\xBB\xBFok\xFF", "\xEF\xBB\xBFok\xEF\xBF\xBD"},
        // Bytes that are bad in both: the tie goes to UTF-8.
        {"\xFF", "\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(decode_text_bytes(row.bytes), row.text);
    }
    EXPECT_EQ(decode_text_bytes(fixture("utf16le-bom.txt")), "UTF-16 文本");
    EXPECT_EQ(decode_text_bytes(fixture("utf16be-bom.txt")), "UTF-16 文本");
    EXPECT_EQ(decode_text_bytes(fixture("utf8-bom.txt")), "UTF-8 text");
}

TEST(NormalizeExtractedText, PdfCleanUpAndPlainTrim) {
    // Holds each thing the PDF clean-up handles: the four CR LF pairs shrink to two line feeds,
    // the page marker and form feed between b and c leave one empty line, and the last blank is
    // trimmed.
    const std::string raw = "a\r\n\r\n\r\n\r\nb\n-- 1 of 2 --\n\fc ";
    EXPECT_EQ(normalize_extracted_text("x.pdf", "", raw), "a\n\nb\n\nc");
    EXPECT_EQ(normalize_extracted_text("x", "application/pdf; name=x", raw), "a\n\nb\n\nc");
    // Not a PDF: only the trim; markers and empty lines stay.
    EXPECT_EQ(normalize_extracted_text("x.txt", "text/plain", " a\n\n\n\nb\n-- 1 of 2 --\n "),
              "a\n\n\n\nb\n-- 1 of 2 --");
    // The trim also takes the ideographic space U+3000, so a page of nothing but blanks becomes
    // empty.
    EXPECT_EQ(normalize_extracted_text("x.pdf", "", " \f\n \u3000"), "");
    // A lone CR ends a run of line feeds.
    EXPECT_EQ(normalize_extracted_text("x.pdf", "", "a\n\n\r\r\n\n\nb"), "a\n\n\r\n\nb");
    EXPECT_EQ(normalize_extracted_text("x.pdf", "", "-- 1 of 1 --\nonly"), "only");
}

TEST(NormalizeExtractedText, PageMarkers) {
    // Blanks and tabs are optional around the dashes, but the words between them are fixed.
    for (const char* yes : {"-- 3 of 12 --", "--3 of 12--", "  -- 1 of 1 --  ", "--\t3 of 12\t--"}) {
        SCOPED_TRACE(yes);
        EXPECT_TRUE(is_page_marker_line(yes));
    }
    // Close misses have to stay, because a matching line is deleted from the document's text. Both
    // numbers are required, in ASCII digits (the full-width 3 is refused), with a lowercase "of"
    // and two dashes on each side.
    for (const char* no : {"-- page of 12 --", "-- 3 of 12 pages --", "----", "-- 3 of --",
                           "-- 3 Of 12 --", "-- ３ of 12 --", "- 3 of 12 -", "--"}) {
        SCOPED_TRACE(no);
        EXPECT_FALSE(is_page_marker_line(no));
    }
}

TEST(IsPdfAttachment, TypeOrName) {
    EXPECT_TRUE(is_pdf_attachment("a.PDF", ""));
    EXPECT_TRUE(is_pdf_attachment("", " application/PDF ;x"));
    // Only the last extension counts, and a type that merely resembles application/pdf is not
    // enough.
    EXPECT_FALSE(is_pdf_attachment("a.pdf.txt", "application/x-pdf"));
    // A CR goes only when a line feed follows it directly. In "c\r\r\n" the second one is dropped
    // and the first stays, and the new pair this makes is not converted again.
    EXPECT_EQ(normalize_line_breaks("a\r\nb\rc\r\r\n"), "a\nb\rc\r\n");
}

TEST(SpreadsheetCellText, EveryKind) {
    using Kind = SpreadsheetCell::Kind;
    // Builds the cells that hold a floating-point value: plain numbers and dates, which are both
    // stored as a double.
    auto number = [](Kind kind, double v, bool date1904 = false) {
        SpreadsheetCell c;
        c.kind = kind;
        c.number = v;
        c.date1904 = date1904;
        return c;
    };
    SpreadsheetCell integer;
    integer.kind = Kind::Int;
    integer.integer = -42;
    SpreadsheetCell yes;
    yes.kind = Kind::Bool;
    yes.boolean = true;
    struct Row {
        SpreadsheetCell cell;
        std::string text;
    };
    // Numbers are written out in full, without an exponent, and minus zero loses its sign. Dates
    // are day counts: the fraction .354340277778 of 86400 seconds is 30615, or 08:30:15. The 1904
    // system starts 1462 days later, so 43951 there and 45413 here are the same day. Serial 61 is
    // March 1, 1900, because spreadsheets count a February 29 in that year. Counts outside the
    // date range, such as -1 or 1e12, appear as plain numbers.
    const Row rows[] = {
        {integer, "-42"},
        {number(Kind::Float, 3.0), "3"},
        {number(Kind::Float, 0.1), "0.1"},
        {number(Kind::Float, 1e21), "1000000000000000000000"},
        {number(Kind::Float, 1.5e-7), "0.00000015"},
        {number(Kind::Float, -0.0), "0"},
        {yes, "TRUE"},
        {SpreadsheetCell{}, ""},
        {SpreadsheetCell::of_text("#DIV/0!", Kind::Error), "#DIV/0!"},
        {SpreadsheetCell::of_text("2024-05-01T08:30:15", Kind::IsoDateTime), "2024-05-01T08:30:15"},
        {SpreadsheetCell::of_text("PT1H", Kind::IsoDuration), "PT1H"},
        {number(Kind::DateTime, 45413.0), "2024-05-01"},
        {number(Kind::DateTime, 45413.354340277778), "2024-05-01 08:30:15"},
        {number(Kind::DateTime, 43951.0, true), "2024-05-01"},
        {number(Kind::DateTime, 1.0), "1900-01-01"},
        {number(Kind::DateTime, 61.0), "1900-03-01"},
        {number(Kind::DateTime, -1.0), "-1"},
        {number(Kind::DateTime, 1e12), "1000000000000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(spreadsheet_cell_text(row.cell), row.text);
    }
}

}  // namespace
}  // namespace corvane::docs
