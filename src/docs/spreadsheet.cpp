/*
 * Turns workbook bytes into tab-separated lines. The leading bytes pick a reader, both readers
 * deliver SheetData, and workbook_text writes it out cell by cell, so the formats share one set of
 * rules for numbers and dates.
 */
#include "docs/spreadsheet.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include "docs/xls_reader.h"
#include "docs/xlsx_reader.h"
#include "docs/zip_reader.h"

namespace corvane::docs {
namespace {

// A serial day number as a calendar date and time; none outside years 1900..9999 or for a value
// that is not finite.
std::optional<std::string> serial_date_text(double serial, bool date1904) {
    // Day 2,958,465 is 9999-12-31 in the 1900 system, so the bound is the first day past it. The
    // check also keeps the product below well inside 64 bits.
    if (!std::isfinite(serial) || serial < 0 || serial >= 2'958'466.0) return std::nullopt;
    using namespace std::chrono;
    // Excel counts 29 February 1900, a day that never was; serials before it are one day early
    // against a 30 December 1899 epoch.
    const sys_days epoch = date1904 ? sys_days(year(1904) / January / 1)
                                    : sys_days(year(1899) / December / 30);
    // Rounding to whole milliseconds first hides binary error in the fraction, which could
    // otherwise show a time one second early. 45413.5 becomes 2024-05-01 12:00:00.
    auto ms = static_cast<std::int64_t>(std::llround(serial * 86'400'000.0));
    // Serial 59 lands on 1900-02-27 from this epoch and the extra day makes it 1900-02-28; serial
    // 61 needs none and gives 1900-03-01.
    if (!date1904 && serial < 60) ms += 86'400'000;
    const std::int64_t day_ms = 86'400'000;
    const auto days_part = ms / day_ms;
    const auto rest = ms % day_ms;
    const year_month_day ymd{epoch + days(days_part)};
    const auto secs = rest / 1000;
    // A serial at exact midnight is shown as a date alone.
    if (rest == 0) {
        return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                           static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    }
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       secs / 3600, secs / 60 % 60, secs % 60);
}

}  // namespace

std::string shortest_decimal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[400];  // fixed form of the largest double has 309 digits
    // Fixed format without a precision writes the fewest digits that read back exactly: 3.0 gives
    // "3", 0.1 gives "0.1". Tiny values are the long ones, 5e-324 taking 326 characters, which
    // still fits.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return "NaN";
    std::string out(buffer, end);
    // to_chars keeps the sign of a negative zero.
    if (out == "-0") out = "0";
    return out;
}

std::string spreadsheet_cell_text(const SpreadsheetCell& cell) {
    using Kind = SpreadsheetCell::Kind;
    switch (cell.kind) {
        case Kind::Empty:
            return {};
        case Kind::Int:
            return std::to_string(cell.integer);
        case Kind::Float:
            return shortest_decimal(cell.number);
        case Kind::Text:
        case Kind::IsoDateTime:
        case Kind::IsoDuration:
        case Kind::Error:
            return cell.text;
        case Kind::Bool:
            return cell.boolean ? "TRUE" : "FALSE";
        case Kind::DateTime:
            // A serial that is no valid date falls back to its number, so -1.5 appears as "-1.5"
            // instead of vanishing.
            if (auto text = serial_date_text(cell.number, cell.date1904)) return *text;
            return shortest_decimal(cell.number);
    }
    return {};
}

std::string workbook_text(const std::vector<SheetData>& sheets) {
    std::string out;
    bool first = true;
    auto line = [&](std::string_view text) {
        if (!first) out += '\n';
        first = false;
        out += text;
    };
    for (const SheetData& sheet : sheets) {
        line("[工作表] " + sheet.name);
        // An unreadable sheet keeps its heading, so the reader of the text can see that it exists.
        if (!sheet.grid) continue;
        for (const auto& row : sheet.grid->rows) {
            std::string text;
            for (std::size_t c = 0; c < row.size(); ++c) {
                // The tab depends on the column, not on the content, so empty cells hold their
                // place: 1, empty, x gives "1", two tabs, "x".
                if (c > 0) text += '\t';
                text += spreadsheet_cell_text(row[c]);
            }
            line(text);
        }
    }
    return out;
}

Result<std::string> extract_spreadsheet_text(std::string_view bytes) {
    if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        auto sheets = read_xls_workbook(bytes);
        if (!sheets) return fail(sheets.error());
        return workbook_text(*sheets);
    }
    if (bytes.starts_with("PK")) {
        auto archive = ZipArchive::open(bytes);
        if (!archive) return fail(archive.error());
        // XLSB and OpenDocument files are zips too; testing for them before the missing
        // xl/workbook.xml gives the more exact message.
        if (archive->find("xl/workbook.bin")) return fail("不读取 XLSB 格式的工作簿");
        if (archive->find("content.xml") && archive->find("mimetype"))
            return fail("不读取 OpenDocument 格式的表格");
        if (!archive->find("xl/workbook.xml")) return fail("不是能识别的工作簿（zip 里没有 xl/workbook.xml）");
        auto sheets = read_xlsx_workbook(*archive);
        if (!sheets) return fail(sheets.error());
        return workbook_text(*sheets);
    }
    return fail("不是能识别的工作簿格式");
}

}  // namespace corvane::docs
