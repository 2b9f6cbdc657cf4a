// Word documents (Office Open XML): the text of word/document.xml, with two line feeds after each
// paragraph, one for each line break, a TAB for each tab; only text inside text runs (<w:t>), so
// deleted runs and field codes stay out. Messages of Failed are the zip reader's and the XML
// tokenizer's. Bounded by their limits. Pure; any thread.
#pragma once

#include <string_view>

#include "docs/extract.h"

namespace corvane::docs {

ExtractionOutcome extract_docx_text(std::string_view bytes);

}  // namespace corvane::docs
