// Attached mails (message/rfc822 parts, .eml files) as a short block of text: Chinese header
// lines, the body, and at depth 0 the text of the first five of its own attachments, each cut to
// `kMaxNestedAttachmentChars` characters. At depth 1 the attachments are listed but not opened,
// so nesting ends there and the work stays bounded by five nested extractions. Never Failed:
// bytes that are no message give Unsupported. Runs inside the extraction program; pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "docs/extract.h"

namespace corvane::docs {

inline constexpr std::size_t kMaxNestedAttachments = 5;
inline constexpr std::size_t kMaxNestedAttachmentChars = 8000;

ExtractionOutcome extract_mail_text(std::string_view bytes, std::uint32_t depth);

}  // namespace corvane::docs
