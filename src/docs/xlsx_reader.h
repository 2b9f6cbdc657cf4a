// Office Open XML workbooks (xlsx, xlsm), ours over the zip reader and the XML tokenizer: sheet
// order and the 1904 date system from the workbook part, sheet parts through its relationships,
// the shared strings, and date cells told apart by the number formats of the styles part.
// A sheet's used range is the smallest rectangle holding all its cells with a value.
// Bounded by the zip reader's limits and `kMaxWorkbookCells`. Pure; any thread.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "docs/spreadsheet.h"
#include "docs/zip_reader.h"

namespace corvane::docs {

// The sheets in workbook order; a sheet whose part cannot be read has no grid. Fails when the
// workbook part cannot be read or a bound is reached.
Result<std::vector<SheetData>> read_xlsx_workbook(ZipArchive& archive);

// True for a number format (its id and, for custom ones, its code) that shows a date or time.
bool is_date_number_format(unsigned id, std::string_view code);

}  // namespace corvane::docs
