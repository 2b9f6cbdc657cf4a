// PDF text through poppler-cpp: the plain text of every page in reading order, each page ending
// in the form feed poppler writes (as pdftotext does), and the page count. Poppler gives no error kinds; a document it keeps
// but reports locked (encrypted, and the password missing or refused) means PasswordRequired,
// one it cannot load at all is damaged.
//
// Poppler is a large C++ library fed with a stranger's bytes: these run inside the extraction
// program only (see docs/extract_process.h). Bounded by `kMaxPdfBytes` and `kMaxPdfPages`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "docs/extract.h"

namespace corvane::docs {

inline constexpr std::size_t kMaxPdfBytes = 256u << 20;
inline constexpr int kMaxPdfPages = 5'000;

// Text, PasswordRequired, or Failed with "PDF 解析失败：<why>". A password counts by its first 127
// bytes, as every document key does; a longer wrong one is PasswordRequired like any other.
ExtractionOutcome extract_pdf_text(std::string_view bytes, const std::optional<std::string>& password);

// The number of pages; none when the document cannot be loaded (a locked one included).
std::optional<int> read_pdf_page_count(std::string_view bytes);

}  // namespace corvane::docs
