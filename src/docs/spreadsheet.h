// Workbooks as text: the cell model both workbook readers deliver, the text of one cell, and the
// lines of a whole workbook. The format comes from the bytes, never the file name: the legacy
// Excel format (xls reader), Office Open XML (xlsx reader); XLSB and OpenDocument workbooks are
// recognised and refused by name.
//
// Bounds: the used ranges of all sheets together hold at most `kMaxWorkbookCells` cells (an empty
// cell inside a range counts, since it still becomes a TAB), so a sparse sheet claiming the far
// corner of the grid cannot blow up the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvane::docs {

inline constexpr std::uint64_t kMaxWorkbookCells = 10'000'000;

struct SpreadsheetCell {
    enum class Kind { Empty, Int, Float, Text, Bool, DateTime, IsoDateTime, IsoDuration, Error };
    Kind kind = Kind::Empty;
    std::int64_t integer = 0;
    double number = 0;  // Float, and the serial number of DateTime
    bool boolean = false;
    bool date1904 = false;  // the date system of a DateTime
    std::string text;       // Text, IsoDateTime, IsoDuration, Error

    static SpreadsheetCell of_text(std::string t, Kind kind = Kind::Text) {
        SpreadsheetCell c;
        c.kind = kind;
        c.text = std::move(t);
        return c;
    }
};

std::string spreadsheet_cell_text(const SpreadsheetCell& cell);

// The shortest decimal that reads back to `value`, never with an exponent, without a fraction
// when whole.
std::string shortest_decimal(double value);

// One sheet's used range, row by row; every row has the same number of cells.
struct SheetGrid {
    std::vector<std::vector<SpreadsheetCell>> rows;
};

struct SheetData {
    std::string name;
    std::optional<SheetGrid> grid;  // none when the sheet could not be read
};

// "[工作表] <name>", then one TAB-joined line per row of the used range, all joined with LF; an
// empty workbook gives empty text. Errors are the readers' messages.
Result<std::string> extract_spreadsheet_text(std::string_view bytes);

// The text of sheets as the function above writes them.
std::string workbook_text(const std::vector<SheetData>& sheets);

}  // namespace corvane::docs
