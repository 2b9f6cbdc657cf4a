// Document text of attachments: the outcome type, the choice of reader, the readers' dispatch,
// and the pure clean-up helpers every caller applies to an extracted text.
//
// `extract_document_text` runs the readers in the calling process. Outside the extraction
// program (`corvane-extract`) callers go through `extract_attachment_text` of
// docs/extract_process.h instead, so that a fault inside a third-party reader cannot take the
// client down. Everything here keeps no state and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::docs {

enum class ExtractionKind { Text, Unsupported, PasswordRequired, Failed };

struct ExtractionOutcome {
    ExtractionKind kind = ExtractionKind::Unsupported;
    std::string text;  // the text for Text, the message for Failed, empty otherwise

    bool operator==(const ExtractionOutcome&) const = default;
};

inline ExtractionOutcome text_outcome(std::string text) {
    return {ExtractionKind::Text, std::move(text)};
}
inline ExtractionOutcome failed_outcome(std::string message) {
    return {ExtractionKind::Failed, std::move(message)};
}

enum class DocumentReader { None, Pdf, Word, Spreadsheet, AttachedMail, Text };

// The reader for a file name and content type (parameters allowed); the bytes play no part.
DocumentReader choose_reader(std::string_view filename, std::string_view content_type);

// Reads the text of one attachment in this process. `depth` is 0 for every caller but the
// attached-mail reader, which reads its own attachments at depth 1.
ExtractionOutcome extract_document_text(std::string_view filename, std::string_view content_type,
                                        std::string_view bytes,
                                        const std::optional<std::string>& password,
                                        std::uint32_t depth = 0);

// The clean-up applied to every extracted text: page-marker lines, form feeds, line breaks and
// runs of empty lines for PDFs; a trim (Unicode White_Space) for everything.
std::string normalize_extracted_text(std::string_view filename, std::string_view content_type,
                                     std::string_view text);

// True for the content type application/pdf (parameters allowed) or a name ending in ".pdf".
bool is_pdf_attachment(std::string_view filename, std::string_view content_type);

// Every CR LF pair as LF; a lone CR stays.
std::string normalize_line_breaks(std::string_view text);

// A line such as "-- 3 of 12 --" that a PDF writer leaves between pages.
bool is_page_marker_line(std::string_view line);

}  // namespace corvane::docs
