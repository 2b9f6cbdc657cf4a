#include "docs/extract.h"

#include <vector>

#include "base/unicode.h"
#include "docs/docx_text.h"
#include "docs/mail_text.h"
#include "docs/pdf_text.h"
#include "docs/spreadsheet.h"
#include "docs/text_decode.h"

namespace corvane::docs {
namespace {

std::string extension_of(std::string_view filename) {
    std::size_t dot = filename.rfind('.');
    return unicode_lower(dot == std::string_view::npos ? filename : filename.substr(dot + 1));
}

std::string main_content_type(std::string_view content_type) {
    std::string_view main = content_type.substr(0, content_type.find(';'));
    return unicode_lower(trim_unicode_space(main));
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool is_ascii_digits(std::string_view word) {
    if (word.empty()) return false;
    for (char c : word)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

DocumentReader choose_reader(std::string_view filename, std::string_view content_type) {
    const std::string ext = extension_of(filename);
    const std::string type = main_content_type(content_type);
    if (type == "application/pdf") return DocumentReader::Pdf;
    if (ext == "docx") return DocumentReader::Word;
    if (ext == "pdf") return DocumentReader::Pdf;
    if (contains(type, "wordprocessingml")) return DocumentReader::Word;
    if (ext == "xls" || type == "application/vnd.ms-excel") return DocumentReader::Spreadsheet;
    if (ext == "xlsx" || ext == "xlsm" || contains(type, "spreadsheetml"))
        return DocumentReader::Spreadsheet;
    if (ext == "eml" || type == "message/rfc822") return DocumentReader::AttachedMail;
    if (type.starts_with("text/")) return DocumentReader::Text;
    for (std::string_view text_ext : {"txt", "csv", "xml", "htm", "json", "html", "md"})
        if (ext == text_ext) return DocumentReader::Text;
    return DocumentReader::None;
}

ExtractionOutcome extract_document_text(std::string_view filename, std::string_view content_type,
                                        std::string_view bytes,
                                        const std::optional<std::string>& password,
                                        std::uint32_t depth) {
    ExtractionOutcome outcome;
    switch (choose_reader(filename, content_type)) {
        case DocumentReader::None:
            return {ExtractionKind::Unsupported, {}};
        case DocumentReader::Pdf:
            outcome = extract_pdf_text(bytes, password);
            break;
        case DocumentReader::Word:
            outcome = extract_docx_text(bytes);
            break;
        case DocumentReader::Spreadsheet: {
            auto text = extract_spreadsheet_text(bytes);
            outcome = text ? text_outcome(std::move(*text)) : failed_outcome(text.error().full_text());
            break;
        }
        case DocumentReader::AttachedMail:
            outcome = extract_mail_text(bytes, depth);
            break;
        case DocumentReader::Text:
            outcome = text_outcome(decode_text_bytes(bytes));
            break;
    }
    // Readers pass on bytes of the document as they found them; what leaves here is UTF-8.
    if (!is_valid_utf8(outcome.text)) outcome.text = to_valid_utf8(outcome.text);
    return outcome;
}

bool is_page_marker_line(std::string_view line) {
    std::string_view t = trim_unicode_space(line);
    if (t.size() < 4 || !t.starts_with("--") || !t.ends_with("--")) return false;
    std::string_view inner = t.substr(2, t.size() - 4);
    std::vector<std::string> words;
    std::string word;
    for (std::size_t pos = 0; pos < inner.size();) {
        std::size_t start = pos;
        char32_t cp = utf8_next(inner, pos);
        if (is_unicode_space(cp)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.append(inner.substr(start, pos - start));
        }
        if (words.size() > 3) return false;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words.size() == 3 && is_ascii_digits(words[0]) && words[1] == "of" &&
           is_ascii_digits(words[2]);
}

bool is_pdf_attachment(std::string_view filename, std::string_view content_type) {
    return main_content_type(content_type) == "application/pdf" ||
           unicode_lower(filename).ends_with(".pdf");
}

std::string normalize_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::string normalize_extracted_text(std::string_view filename, std::string_view content_type,
                                     std::string_view text) {
    if (!is_pdf_attachment(filename, content_type))
        return std::string(trim_unicode_space(text));

    std::string kept;
    kept.reserve(text.size());
    bool first = true;
    for (std::size_t pos = 0;;) {
        std::size_t lf = text.find('\n', pos);
        std::string_view line = text.substr(pos, lf == std::string_view::npos ? lf : lf - pos);
        if (!is_page_marker_line(line)) {
            if (!first) kept += '\n';
            first = false;
            kept += line;
        }
        if (lf == std::string_view::npos) break;
        pos = lf + 1;
    }
    for (char& c : kept)
        if (c == '\f') c = '\n';
    std::string unified = normalize_line_breaks(kept);
    std::string out;
    out.reserve(unified.size());
    std::size_t run = 0;
    for (char c : unified) {
        run = c == '\n' ? run + 1 : 0;
        if (run <= 2) out += c;
    }
    return std::string(trim_unicode_space(out));
}

}  // namespace corvane::docs
