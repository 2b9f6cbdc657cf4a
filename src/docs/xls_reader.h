// Legacy Excel workbooks (BIFF, xls) through FreeXL. FreeXL opens only a path, so the bytes go
// into an anonymous memory file (memfd) that is opened through /proc/self/fd: nothing is written
// to disk. FreeXL gives dates as ISO text, which is kept as such; booleans and error cells come
// back from it as plain numbers. Bounded by `kMaxWorkbookCells`.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "docs/spreadsheet.h"

namespace corvane::docs {

Result<std::vector<SheetData>> read_xls_workbook(std::string_view bytes);

}  // namespace corvane::docs
