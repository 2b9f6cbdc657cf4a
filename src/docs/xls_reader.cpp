/*
 * Stages the workbook bytes in an in-memory file, opens that with FreeXL and copies the sheets out
 * one after another. read_xls_workbook drives it all, with cell_of converting a single value and
 * freexl_error wording a status code. XlsFd and Handle release their resource on scope exit, so
 * the early returns need no cleanup. FreeXL works on the active worksheet, so a sheet must be
 * selected before its dimensions or cells are read. All sheets draw on one cell budget.
 */
#include "docs/xls_reader.h"

#include <freexl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "base/unicode.h"

namespace corvane::docs {
namespace {

struct XlsFd {
    int fd = -1;
    ~XlsFd() {
        if (fd >= 0) ::close(fd);
    }
};

struct Handle {
    const void* handle = nullptr;
    ~Handle() {
        if (handle) freexl_close(handle);
    }
};

std::string freexl_error(int code) {
    switch (code) {
        case FREEXL_INSUFFICIENT_MEMORY:
            return "xls 工作簿太大，内存不够";
        case FREEXL_INVALID_CFBF_HEADER:
            return "不是 xls 工作簿";
        case FREEXL_CFBF_READ_ERROR:
        case FREEXL_CFBF_SEEK_ERROR:
        case FREEXL_BIFF_INVALID_BOF:
        case FREEXL_BIFF_INVALID_SST:
        case FREEXL_BIFF_ILLEGAL_SHEET_INDEX:
        case FREEXL_BIFF_ILLEGAL_SST_INDEX:
        case FREEXL_ILLEGAL_CELL_ROW_COL:
        case FREEXL_ILLEGAL_RK_VALUE:
        case FREEXL_INVALID_MINI_STREAM:
        case FREEXL_INVALID_CHARACTER:
            return "xls 工作簿已损坏";
        case FREEXL_UNSUPPORTED_CHARSET:
            return "xls 工作簿的字符集不支持";
        default:
            return fmt::format("xls 工作簿无法读取（FreeXL 错误 {}）", code);
    }
}

// A null text pointer or a type not listed leaves the default cell, which the caller takes as
// empty.
SpreadsheetCell cell_of(const FreeXL_CellValue& v) {
    using Kind = SpreadsheetCell::Kind;
    SpreadsheetCell c;
    switch (v.type) {
        case FREEXL_CELL_INT:
            c.kind = Kind::Int;
            c.integer = v.value.int_value;
            break;
        case FREEXL_CELL_DOUBLE:
            c.kind = Kind::Float;
            c.number = v.value.double_value;
            break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME:
            // Dates already come as "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS", the forms we write.
            if (v.value.text_value) c = SpreadsheetCell::of_text(to_valid_utf8(v.value.text_value));
            break;
        default:
            break;
    }
    return c;
}

}  // namespace

Result<std::vector<SheetData>> read_xls_workbook(std::string_view bytes) {
    XlsFd file;
    file.fd = memfd_create("corvane-xls", MFD_CLOEXEC);
    if (file.fd < 0) return fail("xls 工作簿无法读取（没有内存文件）");
    // write may take fewer bytes than asked, so the loop goes on from the new offset. A return of
    // 0 counts as failure, or the loop would never end.
    for (std::size_t off = 0; off < bytes.size();) {
        ssize_t n = ::write(file.fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0) return fail("xls 工作簿无法读取（内存文件写不进去）");
        off += static_cast<std::size_t>(n);
    }
    // Opening this path gives a new file description that starts at offset 0, so the writes above
    // need no rewind. The path is good only while the descriptor stays open.
    const std::string path = fmt::format("/proc/self/fd/{}", file.fd);

    // Declared after file and so destroyed before it: FreeXL closes its handle while the
    // descriptor still exists.
    Handle xls;
    int rc = freexl_open(path.c_str(), &xls.handle);
    if (rc != FREEXL_OK) return fail(freexl_error(rc));

    unsigned sheet_count = 0;
    rc = freexl_get_info(xls.handle, FREEXL_BIFF_SHEET_COUNT, &sheet_count);
    if (rc != FREEXL_OK) return fail(freexl_error(rc));

    std::vector<SheetData> out;
    std::uint64_t cells_left = kMaxWorkbookCells;
    // The cap keeps the casts to unsigned short lossless: the highest index is 65,535.
    for (unsigned s = 0; s < sheet_count && s < 65'536; ++s) {
        SheetData sheet;
        const char* name = nullptr;
        if (freexl_get_worksheet_name(xls.handle, static_cast<unsigned short>(s), &name) ==
                FREEXL_OK &&
            name) {
            sheet.name = to_valid_utf8(name);
        }
        unsigned rows = 0;
        unsigned short cols = 0;
        // On failure the sheet keeps its place and name but gets no grid.
        if (freexl_select_active_worksheet(xls.handle, static_cast<unsigned short>(s)) !=
                FREEXL_OK ||
            freexl_worksheet_dimensions(xls.handle, &rows, &cols) != FREEXL_OK) {
            out.push_back(std::move(sheet));
            continue;
        }
        // Tested before the allocation below; the product is widened to 64 bits so that it cannot
        // wrap.
        if (std::uint64_t(rows) * cols > cells_left)
            return fail(fmt::format("工作簿超过 {} 个单元格的上限", kMaxWorkbookCells));

        // The declared dimensions may include empty margins; the used range is the cells with
        // a value.
        std::vector<std::vector<SpreadsheetCell>> all(rows, std::vector<SpreadsheetCell>(cols));
        // The bounds start inverted so that the first cell with a value sets all four. Values at
        // row 2, column 1 and row 4, column 3 give top 2, bottom 4, left 1, right 3.
        unsigned top = rows, bottom = 0, left = cols, right = 0;
        bool any = false;
        bool damaged = false;
        for (unsigned r = 0; r < rows && !damaged; ++r) {
            for (unsigned short c = 0; c < cols; ++c) {
                FreeXL_CellValue v{};
                if (freexl_get_cell_value(xls.handle, r, c, &v) != FREEXL_OK) {
                    damaged = true;
                    break;
                }
                all[r][c] = cell_of(v);
                if (all[r][c].kind == SpreadsheetCell::Kind::Empty) continue;
                any = true;
                top = std::min(top, r);
                bottom = std::max(bottom, r);
                left = std::min<unsigned>(left, c);
                right = std::max<unsigned>(right, c);
            }
        }
        if (damaged) {
            out.push_back(std::move(sheet));
            continue;
        }
        SheetGrid grid;
        if (any) {
            // Only the used range is charged, 3 * 3 = 9 cells in that example. It is no larger
            // than the declared area tested above, so the subtraction cannot go below zero.
            cells_left -= std::uint64_t(bottom - top + 1) * (right - left + 1);
            for (unsigned r = top; r <= bottom; ++r) {
                grid.rows.emplace_back(std::make_move_iterator(all[r].begin() + left),
                                       std::make_move_iterator(all[r].begin() + right + 1));
            }
        }
        sheet.grid = std::move(grid);
        out.push_back(std::move(sheet));
    }
    return out;
}

}  // namespace corvane::docs
