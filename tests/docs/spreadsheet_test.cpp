/*
 * Checks the plain text made from workbooks: a heading per sheet, then its rows with cells parted
 * by tabs. Fixtures cover files written by real programs, while hand_xlsx builds small xlsx
 * packages around a given piece of sheet XML. The workbook helper turns both results and errors
 * into one string, so the tests compare a single value. The last test checks the date format rule
 * that decides whether a number is printed as a date.
 */
#include "docs/spreadsheet.h"

#include <gtest/gtest.h>

#include "support/extraction_print.h"

#include "base/read_file.h"
#include "docs/extract.h"
#include "docs/xlsx_reader.h"
#include "support/zip_writer.h"

namespace corvane::docs {
namespace {

using test_support::make_zip;
using test_support::ZipInput;

// The prefix keeps a failure from passing for sheet text, and a mismatch prints the error message
// itself.
std::string workbook(std::string_view bytes) {
    auto text = extract_spreadsheet_text(bytes);
    return text ? *text : "error: " + text.error().message;
}

// A workbook written by hand, for the cases openpyxl does not write.
std::string hand_xlsx(std::string_view sheet_data, std::string_view shared = "",
                      std::string_view workbook_pr = "", std::uint16_t method = 8) {
    // The escaped name has to come out as S&1. The second sheet points to rId9, which has no
    // relationship, so it can't be read; its heading is expected all the same and ends each result
    // built here.
    std::string wb = "<workbook xmlns:r=\"r\">" + std::string(workbook_pr) +
                     "<sheets><sheet name=\"S&amp;1\" sheetId=\"1\" r:id=\"rId1\"/>"
                     "<sheet name=\"Missing\" sheetId=\"2\" r:id=\"rId9\"/></sheets></workbook>";
    // One target is relative to xl/ and one starts at the package root, so both ways of resolving
    // a path are used.
    std::string rels =
        "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/s1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"x/sharedStrings\" Target=\"/xl/strings.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"x/styles\" Target=\"styles.xml\"/></Relationships>";
    // A cell's s attribute counts from 0 in cellXfs: s=1 is the custom date, s=2 the number with
    // the quoted word, s=3 the built-in 22. The xf in cellStyleXfs must not be counted; if it
    // were, each index would be off by one and s=1 would print 45413 instead of a date.
    std::string styles =
        "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy/mm/dd\"/>"
        "<numFmt numFmtId=\"165\" formatCode=\"&quot;day&quot;0.00\"/></numFmts>"
        "<cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs>"
        "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"22\"/></cellXfs>"
        "</styleSheet>";
    std::string sheet = "<worksheet><sheetData>" + std::string(sheet_data) + "</sheetData></worksheet>";
    std::vector<ZipInput> entries{{"xl/workbook.xml", wb, method},
                                  {"xl/_rels/workbook.xml.rels", rels, method},
                                  {"xl/styles.xml", styles, method},
                                  {"xl/worksheets/s1.xml", sheet, method}};
    // Without shared strings the part is left out though its relationship stays, so the reader
    // must cope with a target that isn't there.
    if (!shared.empty()) entries.push_back({"xl/strings.xml", std::string(shared), method});
    return make_zip(entries);
}

TEST(Spreadsheet, TheWorkbookExample) {
    // The short second row is padded with a tab to the width of the sheet's range, and an empty
    // sheet gives just its heading.
    EXPECT_EQ(workbook(fixture("book.xlsx")), "[工作表] Data\n1\t2.5\nTRUE\t\n[工作表] Empty");
}

TEST(Spreadsheet, DatesBooleansAndErrorsFromOpenpyxl) {
    const std::string want =
        "[工作表] 日期\n2024-05-01\t2024-05-01 08:30:15\tFALSE\t#DIV/0!\nA & B\t0.1\t-3\t";
    EXPECT_EQ(workbook(fixture("dates.xlsx")), want);
    EXPECT_EQ(workbook(fixture("dates1904.xlsx")), want);
}

TEST(Spreadsheet, LegacyXlsThroughFreeXl) {
    // FreeXL gives booleans as the number 1, the error of 1/0 (a formula) as its cached value
    // (a blank), and dates in the ISO forms we write ourselves.
    EXPECT_EQ(workbook(fixture("book.xls")),
              "[工作表] Legacy\n1\t2.5\ttext\n1\t\t2024-05-01\n\t\t2024-05-01 08:30:15\n[工作表] Second");
}

TEST(Spreadsheet, HandWrittenParts) {
    struct Row {
        const char* what;
        std::string sheet;
        std::string text;
    };
    // Index 1 joins its two runs into "rich text"; the phonetic reading in rPh is not part of the
    // value.
    const std::string shared =
        "<sst><si><t>first</t></si><si><r><t>rich </t></r><r><t>text</t></r>"
        "<rPh><t>ルビ</t></rPh></si><si/></sst>";
    // Serial 45413 is 2024-05-01 and the fraction .5 is noon. In the used-range row the values in
    // C3 and D5 span C3:D5, so three lines of two cells come out, the absent row 4 among them as a
    // lone tab. In the damaged row the cell is never closed, and the value read before the error
    // is dropped with the rest of the sheet.
    const Row rows[] = {
        {"shared, inline, formula and ISO text",
         "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
         "<c r=\"C1\" t=\"inlineStr\"><is><t>in&lt;line</t></is></c><c r=\"D1\" t=\"str\"><v>f</v></c>"
         "<c r=\"E1\" t=\"d\"><v>2024-05-01T08:30:00</v></c></row>",
         "[工作表] S&1\nfirst\trich text\tin<line\tf\t2024-05-01T08:30:00\n[工作表] Missing"},
        {"date styles: built-in, custom, and a number format that only looks like one",
         "<row r=\"2\"><c r=\"B2\" s=\"1\"><v>45413</v></c><c r=\"C2\" s=\"2\"><v>45413</v></c>"
         "<c r=\"D2\" s=\"3\"><v>45413.5</v></c></row>",
         "[工作表] S&1\n2024-05-01\t45413\t2024-05-01 12:00:00\n[工作表] Missing"},
        {"the used range starts at the first cell with a value",
         "<row r=\"3\"><c r=\"C3\"><v>1</v></c><c r=\"D3\"/></row><row r=\"5\"><c r=\"D5\"><v>2</v></c></row>",
         "[工作表] S&1\n1\t\n\t\n\t2\n[工作表] Missing"},
        {"cells without references follow each other",
         "<row><c><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row>",
         "[工作表] S&1\n1\t2\n3\t\n[工作表] Missing"},
        {"a damaged sheet keeps its heading", "<row><c r=\"A1\"><v>1</v></row>",
         "[工作表] S&1\n[工作表] Missing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(workbook(hand_xlsx(row.sheet, shared)), row.text);
    }
    // The 1904 date system starts 1,462 days later, so 45413 - 1462 = 43951 is the same day as
    // above. Method 93 also takes the whole workbook through Zstandard.
    EXPECT_EQ(workbook(hand_xlsx("<row><c s=\"1\"><v>43951</v></c></row>", "",
                                 "<workbookPr date1904=\"true\"/>", 93)),
              "[工作表] S&1\n2024-05-01\n[工作表] Missing");
}

TEST(Spreadsheet, FormatsNotReadAndBounds) {
    EXPECT_EQ(workbook(make_zip({{"xl/workbook.bin", "x"}})), "error: 不读取 XLSB 格式的工作簿");
    EXPECT_EQ(workbook(make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", 0},
                                 {"content.xml", "<x/>"}})),
              "error: 不读取 OpenDocument 格式的表格");
    EXPECT_EQ(workbook("plain text"), "error: 不是能识别的工作簿格式");
    EXPECT_EQ(workbook(""), "error: 不是能识别的工作簿格式");
    // These leading bytes are enough to take the input for an xls file, so it is reported as
    // damaged and not as an unknown format.
    EXPECT_EQ(workbook(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "junk"),
              "error: xls 工作簿已损坏");
    // Two cells at opposite corners of the grid claim a range of 17 billion cells.
    EXPECT_EQ(workbook(hand_xlsx("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                                 "<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>")),
              "error: 工作簿超过 10000000 个单元格的上限");
    // The name does not choose the format: an xlsx sent as .xls is read as what it is.
    EXPECT_EQ(extract_document_text("old.xls", "", fixture("book.xlsx"), std::nullopt).kind,
              ExtractionKind::Text);
}

TEST(Spreadsheet, DateFormatCodes) {
    // A built-in id decides by itself, with no code given; ids such as 164 are judged by their
    // code.
    EXPECT_TRUE(is_date_number_format(14, ""));
    EXPECT_TRUE(is_date_number_format(164, "yyyy-mm-dd hh:mm"));
    EXPECT_TRUE(is_date_number_format(164, "[h]:mm"));
    EXPECT_TRUE(is_date_number_format(164, "[$-409]d-mmm"));
    // The d in [Red] and in the quoted "days" must not count as a day field, so brackets and
    // quotes are skipped. [h] above is the exception among brackets, as it means elapsed hours.
    EXPECT_FALSE(is_date_number_format(164, "[Red]0.00"));
    EXPECT_FALSE(is_date_number_format(164, "\"days\" 0"));
    EXPECT_FALSE(is_date_number_format(164, "0.00_);\\(0.00\\)"));
    EXPECT_FALSE(is_date_number_format(2, ""));
}

}  // namespace
}  // namespace corvane::docs
