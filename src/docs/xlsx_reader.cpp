/*
 * Turns the XML parts of a workbook package into trimmed cell grids. read_xlsx_workbook reads the
 * workbook part, then the relationships that locate the other parts, then the shared strings and
 * date styles, because sheet cells refer into those two lists by index. Parts are walked by
 * for_each_event, which feeds XML events to a callback; for sheets that is a SheetReader, whose
 * placed cells are laid out as a grid afterwards. An unreadable workbook or shared-strings part
 * fails the whole read, while missing relationships or styles fall back to defaults.
 */
#include "docs/xlsx_reader.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "docs/xml_events.h"

namespace corvane::docs {
namespace {

constexpr std::uint32_t kMaxColumns = 16'384;
constexpr std::uint32_t kMaxRows = 1'048'576;

// Collects the text of one element (text, CDATA and references) while it is open.
struct TextCollector {
    bool active = false;
    std::string text;

    // Appends, because one run of text can come in pieces: text with a reference in the middle
    // arrives as Text, Reference, Text. A reference that does not decode adds nothing.
    void take(const XmlEvent& e) {
        if (!active) return;
        if (e.kind == XmlEventKind::Text || e.kind == XmlEventKind::CData) {
            text += e.text;
        } else if (e.kind == XmlEventKind::Reference) {
            if (auto t = xml_reference_text(e.name)) text += *t;
        }
    }
};

// Runs `on_event` over every event of `xml`; the XML reader's error on malformed input.
template <class F>
Result<void> for_each_event(std::string_view xml, F on_event) {
    XmlReader reader(xml);
    for (;;) {
        auto e = reader.next();
        if (!e) return fail(e.error());
        if (e->kind == XmlEventKind::EndOfDocument) return {};
        if (auto r = on_event(*e); !r) return r;
    }
}

bool is_true(const std::optional<std::string>& v) { return v && (*v == "1" || *v == "true"); }

// Missing, non-numeric and overflowing values all give 0, as from_chars then leaves n alone;
// leading digits count, so 12x gives 12.
unsigned to_unsigned(const std::optional<std::string>& v) {
    unsigned n = 0;
    if (v) std::from_chars(v->data(), v->data() + v->size(), n);
    return n;
}

// "B12" as column 1, row 11 (from 0); none when malformed or outside the sheet grid.
std::optional<std::pair<std::uint32_t, std::uint32_t>> cell_position(std::string_view ref) {
    std::size_t i = 0;
    std::uint32_t col = 0;
    // Letters are base-26 digits running from 1 to 26: AB is 1 * 26 + 2 = 28, returned as column
    // 27. A fourth letter is left for from_chars, which rejects it.
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && i < 3) {
        col = col * 26 + static_cast<std::uint32_t>(ref[i] - 'A' + 1);
        ++i;
    }
    if (i == 0 || i == ref.size()) return std::nullopt;
    std::uint32_t row = 0;
    auto [end, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
    // The end test refuses trailing characters, as in B12x, and row 0 must be refused before the
    // subtraction below could wrap. Three letters can reach 18,278 (ZZZ), hence the column test.
    if (ec != std::errc() || end != ref.data() + ref.size() || row == 0 || row > kMaxRows ||
        col > kMaxColumns) {
        return std::nullopt;
    }
    return std::make_pair(col - 1, row - 1);
}

// Targets are relative to xl/ unless they start with a slash: worksheets/a.xml becomes
// xl/worksheets/a.xml, /xl/a.xml becomes xl/a.xml and ../a.xml becomes a.xml. Further ../ steps
// stay at the root.
std::string resolve_target(std::string_view target) {
    if (target.starts_with("/")) return std::string(target.substr(1));
    std::string path = "xl/";
    while (target.starts_with("../")) {
        target.remove_prefix(3);
        path.clear();
    }
    return path + std::string(target);
}

struct Workbook {
    bool date1904 = false;
    std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
};

Result<Workbook> read_workbook_part(ZipArchive& archive) {
    auto xml = archive.read("xl/workbook.xml");
    if (!xml) return fail(xml.error());
    Workbook wb;
    auto r = for_each_event(*xml, [&](const XmlEvent& e) -> Result<void> {
        if (e.kind != XmlEventKind::StartElement && e.kind != XmlEventKind::EmptyElement) return {};
        std::string_view local = xml_local_name(e.name);
        if (local == "workbookPr") {
            wb.date1904 = is_true(xml_attribute(e.attributes, "date1904"));
        } else if (local == "sheet") {
            // The id is matched by local name because its namespace prefix is up to the document;
            // sheetId is a different name and does not match.
            wb.sheets.emplace_back(xml_attribute(e.attributes, "name").value_or(""),
                                   xml_attribute_local(e.attributes, "id").value_or(""));
        }
        return {};
    });
    if (!r) return fail(r.error());
    return wb;
}

// Relationship id to part path, and the shared-strings and styles parts.
struct Relationships {
    std::map<std::string, std::string> targets;
    std::string shared_strings = "xl/sharedStrings.xml";
    std::string styles = "xl/styles.xml";
};

// Never fails: without the part the default paths stay and no sheet target is known, and on
// malformed XML the relationships read so far are kept.
Relationships read_relationships(ZipArchive& archive) {
    Relationships rels;
    auto xml = archive.read("xl/_rels/workbook.xml.rels");
    if (!xml) return rels;
    (void)for_each_event(*xml, [&](const XmlEvent& e) -> Result<void> {
        if ((e.kind == XmlEventKind::StartElement || e.kind == XmlEventKind::EmptyElement) &&
            xml_local_name(e.name) == "Relationship") {
            std::string id = xml_attribute(e.attributes, "Id").value_or("");
            std::string target = resolve_target(xml_attribute(e.attributes, "Target").value_or(""));
            std::string type = xml_attribute(e.attributes, "Type").value_or("");
            // Types are matched by their ending because the URI before it differs between the
            // transitional and strict forms of the format.
            if (type.ends_with("/sharedStrings")) rels.shared_strings = target;
            if (type.ends_with("/styles")) rels.styles = target;
            rels.targets[id] = target;
        }
        return {};
    });
    return rels;
}

Result<std::vector<std::string>> read_shared_strings(ZipArchive& archive, const std::string& path) {
    std::vector<std::string> strings;
    if (!archive.find(path)) return strings;
    auto xml = archive.read(path);
    if (!xml) return fail(xml.error());
    TextCollector item;
    TextCollector t;
    int phonetic = 0;  // inside <rPh>: the reading aid of East Asian text, not its text
    auto r = for_each_event(*xml, [&](const XmlEvent& e) -> Result<void> {
        std::string_view local = xml_local_name(e.name);
        switch (e.kind) {
            case XmlEventKind::StartElement:
                if (local == "si") {
                    item.active = true;
                    item.text.clear();
                } else if (local == "rPh") {
                    ++phonetic;
                } else if (local == "t" && phonetic == 0) {
                    t.active = true;
                    t.text.clear();
                }
                break;
            case XmlEventKind::EndElement:
                // The active test skips the end of a phonetic t, where t.text still holds the
                // previous run and would be added twice. Runs of one item are joined: ab and cd
                // become abcd.
                if (local == "t" && t.active) {
                    item.text += t.text;
                    t.active = false;
                } else if (local == "rPh") {
                    --phonetic;
                } else if (local == "si") {
                    if (strings.size() >= kMaxWorkbookCells)
                        return fail(fmt::format("工作簿的共享文本超过 {} 条上限", kMaxWorkbookCells));
                    strings.push_back(std::move(item.text));
                    item.active = false;
                }
                break;
            case XmlEventKind::EmptyElement:
                // An empty item still takes up an index; without it every later string would shift
                // by one.
                if (local == "si") strings.emplace_back();
                break;
            default:
                t.take(e);
        }
        return {};
    });
    if (!r) return fail(r.error());
    return strings;
}

// For each cell style (xf) of the styles part, whether its number format shows a date.
std::vector<bool> read_date_styles(ZipArchive& archive, const std::string& path) {
    std::vector<bool> dates;
    if (!archive.find(path)) return dates;
    auto xml = archive.read(path);
    if (!xml) return dates;
    std::map<unsigned, std::string> custom;
    bool in_cell_xfs = false;
    (void)for_each_event(*xml, [&](const XmlEvent& e) -> Result<void> {
        std::string_view local = xml_local_name(e.name);
        bool opens = e.kind == XmlEventKind::StartElement || e.kind == XmlEventKind::EmptyElement;
        if (opens && local == "numFmt") {
            // The codes are looked up as each xf is met, so this relies on numFmt elements
            // preceding cellXfs, as the schema orders them.
            custom[to_unsigned(xml_attribute(e.attributes, "numFmtId"))] =
                xml_attribute(e.attributes, "formatCode").value_or("");
        } else if (e.kind == XmlEventKind::StartElement && local == "cellXfs") {
            in_cell_xfs = true;
        } else if (e.kind == XmlEventKind::EndElement && local == "cellXfs") {
            in_cell_xfs = false;
        } else if (opens && local == "xf" && in_cell_xfs && dates.size() < 65'536) {
            // A cell's s attribute indexes the cellXfs list, so xf elements elsewhere must not be
            // counted. Styles beyond the cap read as not a date.
            unsigned id = to_unsigned(xml_attribute(e.attributes, "numFmtId"));
            auto found = custom.find(id);
            dates.push_back(is_date_number_format(id, found == custom.end() ? "" : found->second));
        }
        return {};
    });
    return dates;
}

struct PlacedCell {
    std::uint32_t row;
    std::uint32_t col;
    SpreadsheetCell cell;
};

// Builds the cell list of a single sheet from its events. The start of a c element sets the
// position and clears the collected text, v, is and t fill it, and the end of c turns it into a
// cell. The strings and date styles are held by reference and must outlive the reader.
struct SheetReader {
    SheetReader(const std::vector<std::string>& s, const std::vector<bool>& d, bool d1904)
        : strings(s), date_styles(d), date1904(d1904) {}

    const std::vector<std::string>& strings;
    const std::vector<bool>& date_styles;
    bool date1904;

    std::vector<PlacedCell> cells;
    // the cell being read
    std::string type;
    unsigned style = 0;
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    std::uint32_t next_row = 0;  // where a row or cell without a reference goes
    std::uint32_t next_col = 0;
    TextCollector value;
    TextCollector inline_text;
    bool has_value = false;
    bool bound_reached = false;  // the workbook as a whole fails, not just this sheet

    // Decides by the t attribute first; the number path at the end takes whatever type is left. An
    // empty result, such as for a string index past the list, makes the caller drop the cell.
    SpreadsheetCell make_cell() const {
        using Kind = SpreadsheetCell::Kind;
        const std::string& v = value.text;
        if (type == "s") {
            std::size_t index = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), index);
            if (ec != std::errc() || index >= strings.size()) return {};
            return SpreadsheetCell::of_text(strings[index]);
        }
        if (type == "inlineStr") return SpreadsheetCell::of_text(inline_text.text);
        if (type == "str") return SpreadsheetCell::of_text(v);
        if (type == "b") {
            SpreadsheetCell c;
            c.kind = Kind::Bool;
            c.boolean = v == "1" || v == "true";
            return c;
        }
        if (type == "e") return SpreadsheetCell::of_text(v, Kind::Error);
        if (type == "d") return SpreadsheetCell::of_text(v, Kind::IsoDateTime);
        if (v.empty()) return {};
        double number = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
        // Anything that is not wholly a double, such as 1.5x or the out-of-range 1e999, is kept as
        // text instead of being lost.
        if (ec != std::errc() || end != v.data() + v.size()) return SpreadsheetCell::of_text(v);
        SpreadsheetCell c;
        // Dates outside type d are stored as plain numbers, and the style alone tells them apart.
        // A style past the end of the list means a plain number.
        c.kind = style < date_styles.size() && date_styles[style] ? Kind::DateTime : Kind::Float;
        c.number = number;
        c.date1904 = date1904;
        return c;
    }

    Result<void> on_event(const XmlEvent& e) {
        std::string_view local = xml_local_name(e.name);
        bool start = e.kind == XmlEventKind::StartElement;
        bool empty = e.kind == XmlEventKind::EmptyElement;
        if ((start || empty) && local == "row") {
            if (auto r = xml_attribute(e.attributes, "r")) {
                unsigned n = to_unsigned(r);
                if (n == 0 || n > kMaxRows) return fail("工作表的行号无效");
                next_row = n - 1;
            }
            next_col = 0;
            // An empty row element brings no end event, so it advances here.
            if (empty) ++next_row;
        } else if (e.kind == XmlEventKind::EndElement && local == "row") {
            ++next_row;
        } else if ((start || empty) && local == "c") {
            type = xml_attribute(e.attributes, "t").value_or("n");
            style = to_unsigned(xml_attribute(e.attributes, "s"));
            row = next_row;
            col = next_col;
            if (auto ref = xml_attribute(e.attributes, "r")) {
                auto pos = cell_position(*ref);
                if (!pos) return fail("工作表的单元格位置无效");
                std::tie(col, row) = *pos;
            }
            // References are already bounded; this catches cells without one that run past the
            // last column.
            if (col >= kMaxColumns) return fail("工作表的单元格位置无效");
            // A cell without a reference that follows C5 thus lands in column 3. An empty c
            // element stores no cell but still takes its column.
            next_col = col + 1;
            value.text.clear();
            inline_text.text.clear();
            has_value = false;
        } else if (start && local == "v") {
            value.active = true;
            has_value = true;
        } else if (e.kind == XmlEventKind::EndElement && local == "v") {
            value.active = false;
        } else if (start && local == "is") {
            // An inline string has its text under is and not in v, so this marks the cell as
            // filled.
            has_value = true;
        } else if (start && local == "t") {
            inline_text.active = true;
        } else if (e.kind == XmlEventKind::EndElement && local == "t") {
            inline_text.active = false;
        } else if (e.kind == XmlEventKind::EndElement && local == "c") {
            // Cells that carry only a style end here and do not widen the used range.
            if (!has_value) return {};
            SpreadsheetCell cell = make_cell();
            if (cell.kind == SpreadsheetCell::Kind::Empty) return {};
            if (cells.size() >= kMaxWorkbookCells) {
                bound_reached = true;
                return fail(fmt::format("工作簿超过 {} 个单元格的上限", kMaxWorkbookCells));
            }
            cells.push_back(PlacedCell{row, col, std::move(cell)});
        } else {
            // Formula text also arrives here, but neither collector is active inside f, so it is
            // ignored.
            value.take(e);
            inline_text.take(e);
        }
        return {};
    }
};

}  // namespace

bool is_date_number_format(unsigned id, std::string_view code) {
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
        (id >= 50 && id <= 58)) {
        return true;
    }
    // Ids from 164 on are custom; lower ones outside the ranges above are never dates, whatever
    // code they carry.
    if (id < 164 || code.empty()) return false;
    // Letters of dates and times outside quoted text, escapes and bracketed colours or locales
    // ([h], [mm] and [ss], elapsed time, count as times).
    for (std::size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == '"') {
            // Quoted text is skipped whole, so 0.0" days" is not a date for its d.
            std::size_t close = code.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            // These three act on the character after them, so it is not a format letter: \d0 is a
            // plain number.
            ++i;
        } else if (c == '[') {
            std::size_t close = code.find(']', i + 1);
            if (close == std::string_view::npos) return false;
            std::string_view inner = code.substr(i + 1, close - i - 1);
            if (!inner.empty() && (inner[0] == 'h' || inner[0] == 'H' || inner[0] == 'm' ||
                                   inner[0] == 'M' || inner[0] == 's' || inner[0] == 'S')) {
                return true;
            }
            i = close;
        } else if (c == ';') {
            return false;  // only the first section, the one for positive numbers, decides
        } else {
            // Setting bit 0x20 lowers ASCII letters. yyyy-mm-dd returns at its first y, while
            // #,##0.00 runs to the end and is no date.
            char lower = static_cast<char>(c | 0x20);
            if (lower == 'd' || lower == 'm' || lower == 'y' || lower == 'h' || lower == 's')
                return true;
        }
    }
    return false;
}

Result<std::vector<SheetData>> read_xlsx_workbook(ZipArchive& archive) {
    auto wb = read_workbook_part(archive);
    if (!wb) return fail(wb.error());
    Relationships rels = read_relationships(archive);
    auto strings = read_shared_strings(archive, rels.shared_strings);
    if (!strings) return fail(strings.error());
    std::vector<bool> date_styles = read_date_styles(archive, rels.styles);

    std::vector<SheetData> out;
    std::uint64_t cells_left = kMaxWorkbookCells;
    for (const auto& [name, rid] : wb->sheets) {
        SheetData sheet;
        sheet.name = name;
        auto target = rels.targets.find(rid);
        // Starts as a failure so that an unknown relationship id takes the same path as an
        // unreadable part.
        Result<std::string> xml = fail("工作表不存在");
        if (target != rels.targets.end()) xml = archive.read(target->second);
        if (!xml) {
            out.push_back(std::move(sheet));
            continue;
        }
        SheetReader reader(*strings, date_styles, wb->date1904);
        auto r = for_each_event(*xml, [&](const XmlEvent& e) { return reader.on_event(e); });
        if (!r) {
            // Reaching the cell limit fails the workbook. After other errors the cells gathered so
            // far are discarded, so a sheet is never returned half read.
            if (reader.bound_reached) return fail(r.error());
            out.push_back(std::move(sheet));
            continue;
        }
        SheetGrid grid;
        if (!reader.cells.empty()) {
            std::uint32_t top = UINT32_MAX, left = UINT32_MAX, bottom = 0, right = 0;
            for (const PlacedCell& c : reader.cells) {
                top = std::min(top, c.row);
                bottom = std::max(bottom, c.row);
                left = std::min(left, c.col);
                right = std::max(right, c.col);
            }
            // Two cells in opposite corners, A1 and XFD1048576, would span 17,179,869,184
            // positions, so the area is computed in 64 bits and tested before the grid is
            // allocated.
            std::uint64_t area = std::uint64_t(bottom - top + 1) * (right - left + 1);
            if (area > cells_left)
                return fail(fmt::format("工作簿超过 {} 个单元格的上限", kMaxWorkbookCells));
            cells_left -= area;
            grid.rows.assign(bottom - top + 1, std::vector<SpreadsheetCell>(right - left + 1));
            // Positions without a cell stay default cells; if two cells name the same position,
            // the later one wins.
            for (PlacedCell& c : reader.cells)
                grid.rows[c.row - top][c.col - left] = std::move(c.cell);
        }
        sheet.grid = std::move(grid);
        out.push_back(std::move(sheet));
    }
    return out;
}

}  // namespace corvane::docs
